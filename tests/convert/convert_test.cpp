// convertToMono and expandToColour on PCX files built byte by byte by the
// fixtures, checked against results computed here independently.

#include "convert/convert.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <iterator>
#include <ostream>
#include <string>
#include <vector>

#include "convert/halftone.h"
#include "support/fixtures.h"

namespace {

using namespace kamtest;
using kam::ErrorCode;
using Bytes = std::vector<uint8_t>;

// Bytes one black-and-white line needs, rounded up to whole bytes: width 12 gives (12 + 7) / 8 =
// 2, width 1 gives 1, width 640 gives 80.
int monoBytes(int width) { return (width + 7) / 8; }

// Stores a header word little-endian, low byte first: 639 (0x27F) becomes 0x7F at `offset` and
// 0x02 after it.
void putWord(Bytes& file, std::size_t offset, int value) {
    file[offset] = static_cast<uint8_t>(value & 0xFF);
    file[offset + 1] = static_cast<uint8_t>((value >> 8) & 0xFF);
}

int wordAt(const Bytes& file, std::size_t offset) {
    // Reads a little-endian word through int16_t, so it comes back signed: the bytes 0xFF 0xFF
    // read as -1, and words up to 32767 read unchanged.
    return static_cast<int16_t>(file[offset] | (file[offset + 1] << 8));
}

// The header a conversion writes: `base` (the source's header or the
// template) with the fields the writer sets, run-length coded among them.
Bytes writtenHeader(Bytes base, int width, int height, int planes) {
    // `base` is taken by value, so this cuts the caller's copy to 128 bytes. A whole source file
    // loses its picture data, and a shorter template would be padded with zeros.
    base.resize(128);
    base[2] = 1;
    base[3] = 1;
    // The window is moved to the origin, so a source with xMin 100 gives xMin 0 and xMax width -
    // 1.
    putWord(base, 4, 0);
    putWord(base, 6, 0);
    putWord(base, 8, width - 1);
    putWord(base, 10, height - 1);
    putWord(base, 12, 1);
    putWord(base, 14, 1);
    base[65] = static_cast<uint8_t>(planes);
    // Bytes per line becomes the width's minimum, not the source's padding: a width of 100 padded
    // to 14 is written as 13.
    putWord(base, 66, monoBytes(width));
    putWord(base, 68, 1);
    return base;
}

// Uncoded black-and-white scan lines of a picture through `table`, the
// positions up to the byte boundary included (they take `fill`).
Bytes monoScanLines(const Picture& picture, uint8_t fill, const kam::HalftoneTable& table) {
    // Positions past the width up to the byte boundary take colour `fill` and go through the table
    // like real pixels. Since x % 8 equals `bit`, table bit b (counted from the least significant)
    // lands at output bit 0x80 >> b. A set table bit means black and leaves the output bit clear,
    // so a row of 0xFF gives a byte of 0x00.
    const int m = monoBytes(picture.width);
    Bytes raw;
    for (int y = 0; y < picture.height; ++y)
        for (int k = 0; k < m; ++k) {
            uint8_t byte = 0;
            for (int bit = 0; bit < 8; ++bit) {
                const int x = 8 * k + bit;
                const uint8_t colour = x < picture.width ? picture.at(x, y) : fill;
                const bool black = (table[colour][y % 8] >> (x % 8)) & 1;
                if (!black) byte |= static_cast<uint8_t>(0x80 >> bit);
            }
            raw.push_back(byte);
        }
    return raw;
}

// A whole result file: header, then the lines coded as the library's writer
// codes them (runs cut at 63, at a change of value and at every line end).
Bytes resultFile(const Bytes& header, const Bytes& raw, int lineBytes) {
    // `file` starts as a copy of `header`, and the coded lines are appended directly after its 128
    // bytes.
    Bytes file = header;
    const Bytes coded = codeRuns(raw, static_cast<std::size_t>(lineBytes), Coding::plain);
    file.insert(file.end(), coded.begin(), coded.end());
    return file;
}

// Empty when equal, else where and how the files differ.
std::string difference(const Bytes& actual, const Bytes& expected) {
    // The common prefix is compared before the sizes, so a differing byte is reported ahead of a
    // length mismatch. Comparing the returned string with "" makes a failure print the position
    // and both values.
    const std::size_t n = std::min(actual.size(), expected.size());
    for (std::size_t i = 0; i < n; ++i)
        if (actual[i] != expected[i])
            return "byte " + std::to_string(i) + ": " + std::to_string(actual[i]) + " instead of " +
                   std::to_string(expected[i]);
    if (actual.size() != expected.size())
        return "size " + std::to_string(actual.size()) + " instead of " +
               std::to_string(expected.size());
    return {};
}

Picture bandedPicture(int width, int height) {
    // Long runs of one colour, so that runs of a crossing coding carry on
    // over plane-line and scan-line ends.
    Picture p = makePicture(width, height);
    // Colour (y / 3 * 5) % 16 changes every three rows: rows 0–2 take 0, rows 3–5 take 5, rows 6–8
    // take 10, rows 9–11 take 15, and rows 12–14 take 20 % 16 = 4.
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) p.at(x, y) = static_cast<uint8_t>((y / 3 * 5) % 16);
    return p;
}

class ConversionTest : public ::testing::Test {
protected:
    // The halftone table is reset both before and after each test, so a mask applied by one test
    // cannot change the expected output of the next. The tests pass bare names such as
    // "colour.pcx" and then read them back through `dir`, so the working directory must be the
    // scratch directory.
    void SetUp() override {
        kam::resetHalftoneTable();
        dir.chdir();
    }
    void TearDown() override { kam::resetHalftoneTable(); }

    // `dir.list()` is compared with exact name lists to show that the library left no extra files
    // behind.
    ScratchDir dir;
};

// ---------------------------------------------------------------------------
// convertToMono: the picture

// What a test picture looks like: short runs of random colours, horizontal
// bands of one colour, or runs whose lengths spread from 1 to hundreds.
enum class Kind { noise, bands, runs };

struct PictureCase {
    const char* name;
    int width;
    int height;
    int xMin;
    int yMin;
    int bytesPerLine;  // 0: exactly the width's need
    // Used twice: as the source's padding value and as the colour the expected result gives to
    // positions past the width.
    uint8_t fill;
    Coding coding;
    Kind kind;
    // Only the noise and runs generators take the seed; banded pictures ignore it.
    unsigned seed;
};
// Lets gtest print the case by its name rather than as raw struct bytes.
void PrintTo(const PictureCase& c, std::ostream* os) { *os << c.name; }

class ConvertToMonoPicture : public ConversionTest,
                             public ::testing::WithParamInterface<PictureCase> {};

TEST_P(ConvertToMonoPicture, GivesTheDitheredPictureExactly) {
    const PictureCase& c = GetParam();
    // The picture is chosen by `kind`, with noise as the fallback for any other value.
    const Picture picture = c.kind == Kind::bands  ? bandedPicture(c.width, c.height)
                            : c.kind == Kind::runs ? runsPicture(c.width, c.height, c.seed)
                                                   : randomPicture(c.width, c.height, c.seed);
    PcxOptions options;
    options.xMin = c.xMin;
    options.yMin = c.yMin;
    options.bytesPerLine = c.bytesPerLine;
    options.fillBits = c.fill;
    options.coding = c.coding;
    // A nonzero palette seed makes the source's palette bytes distinct, so the byte-exact check
    // below shows that the result carries them over.
    options.paletteSeed = 0x31;
    const Bytes source = pcxFile(picture, options);
    writeFile(dir / "colour.pcx", source);

    kam::Error error;
    // A return of 1 means success; on failure the error text is attached to the assertion.
    ASSERT_EQ(kam::convertToMono("colour.pcx", "mono.pcx", &error), 1) << kam::errorText(error);

    const Bytes result = readFile(dir / "mono.pcx");
    DecodedPcx decoded;
    ASSERT_TRUE(decodePcx(result, decoded));
    EXPECT_EQ(decoded.planes, 1);
    EXPECT_EQ(decoded.bytesPerLine, monoBytes(c.width));
    // This is checked against the default table because SetUp reset any mask. Only positions
    // inside the width are compared here; the byte check below also covers the padding bits.
    EXPECT_EQ(decoded.picture.pixels, expectedMono(picture, kam::kDefaultHalftoneTable).pixels);

    // The expected header is built from the source itself, so every header byte the writer does
    // not set must match the source.
    const Bytes expected =
        resultFile(writtenHeader(source, c.width, c.height, 1),
                   monoScanLines(picture, c.fill, kam::kDefaultHalftoneTable), monoBytes(c.width));
    EXPECT_EQ(difference(result, expected), "");
    // Exactly the two named files may exist afterwards, so the conversion must leave no temporary
    // file.
    EXPECT_EQ(dir.list(), (std::vector<std::string>{"colour.pcx", "mono.pcx"}));
}

// The cases cover widths that are not a multiple of 8, windows starting away from 0 (including
// negative ones), padding larger than the width needs (Width203 needs 26 bytes but is padded to
// 30), every source coding, and lines longer than one 63-byte run.
INSTANTIATE_TEST_SUITE_P(
    Pictures, ConvertToMonoPicture,
    ::testing::Values(
        PictureCase{"Width16", 16, 8, 0, 0, 0, 0, Coding::plain, Kind::noise, 1},
        PictureCase{"Width12FillColour15", 12, 9, 0, 0, 0, 15, Coding::plain, Kind::noise, 2},
        PictureCase{"Width1", 1, 3, 0, 0, 0, 6, Coding::withZeroRuns, Kind::noise, 3},
        PictureCase{"WindowFrom100", 100, 17, 100, 7, 0, 5, Coding::crossing, Kind::noise, 4},
        PictureCase{"NegativeWindow", 70, 10, -3, -20, 0, 9, Coding::countPairs, Kind::noise, 5},
        PictureCase{"Width100PaddedTo14", 100, 12, 0, 0, 14, 7, Coding::plain, Kind::noise, 6},
        PictureCase{"Width203PaddedTo30", 203, 11, 40, 0, 30, 3, Coding::withZeroRuns, Kind::noise,
                    7},
        PictureCase{"PaddedWithRunsAcrossLines", 90, 20, 0, 0, 16, 12, Coding::crossing,
                    Kind::bands, 8},
        PictureCase{"BandsWithRunsAcrossLines", 517, 19, 0, 0, 0, 0, Coding::crossing, Kind::bands,
                    9},
        PictureCase{"BandsAsCountPairs", 33, 16, 0, 0, 0, 10, Coding::countPairs, Kind::bands, 10},
        PictureCase{"Width640", 640, 9, 0, 0, 0, 0, Coding::crossing, Kind::noise, 11},
        PictureCase{"WideRuns", 3001, 40, 0, 0, 0, 5, Coding::plain, Kind::runs, 12},
        PictureCase{"WideRunsAcrossLines", 2048, 33, 0, 0, 0, 0, Coding::crossing, Kind::runs, 13},
        PictureCase{"WideRunsPadded", 1999, 17, 0, 0, 300, 11, Coding::countPairs, Kind::runs, 14},
        PictureCase{"WideNoise", 4000, 12, 0, 0, 0, 0, Coding::plain, Kind::noise, 15},
        PictureCase{"TallRuns", 640, 300, 0, 0, 0, 3, Coding::crossing, Kind::runs, 16},
        PictureCase{"TallWideRuns", 3001, 200, 0, 0, 400, 9, Coding::plain, Kind::runs, 17},
        PictureCase{"TallNarrowNoise", 9, 1000, 0, 0, 0, 2, Coding::withZeroRuns, Kind::noise, 18}),
    [](const auto& info) { return std::string(info.param.name); });

struct SolidCase {
    const char* name;
    uint8_t colour;
    // Each coded line is expected byte for byte; all 480 lines of a solid picture are identical.
    Bytes line;  // each coded line of the result
};
void PrintTo(const SolidCase& c, std::ostream* os) { *os << c.name; }

class ConvertToMonoSolid : public ConversionTest,
                           public ::testing::WithParamInterface<SolidCase> {};

TEST_P(ConvertToMonoSolid, Picture640x480CodesEveryLineTheSame) {
    const SolidCase& c = GetParam();
    PcxOptions options;
    options.coding = Coding::crossing;
    writeFile(dir / "colour.pcx", pcxFile(makePicture(640, 480, c.colour), options));

    ASSERT_EQ(kam::convertToMono("colour.pcx", "mono.pcx"), 1);

    const Bytes result = readFile(dir / "mono.pcx");
    // 128 header bytes plus 480 identical coded lines. Colour 0 gives 0xFF 0x00 0xD1 0x00: PCX
    // count bytes of 63 and 17, totalling 80 bytes of value 0x00, which is one full line at width
    // 640.
    ASSERT_EQ(result.size(), 128u + 480u * c.line.size());
    // These fields (bits per pixel, planes, window and bytes per line) are checked here directly
    // rather than through writtenHeader.
    EXPECT_EQ(result[3], 1);
    EXPECT_EQ(result[65], 1);
    EXPECT_EQ(wordAt(result, 4), 0);
    EXPECT_EQ(wordAt(result, 6), 0);
    EXPECT_EQ(wordAt(result, 8), 639);
    EXPECT_EQ(wordAt(result, 10), 479);
    EXPECT_EQ(wordAt(result, 66), 80);
    for (std::size_t y = 0; y < 480; ++y) {
        // Line y starts after the header at 128 + y × the coded line's length.
        const auto at = result.begin() + 128 + static_cast<long>(y * c.line.size());
        ASSERT_EQ(Bytes(at, at + static_cast<long>(c.line.size())), c.line) << "line " << y;
    }
}

INSTANTIATE_TEST_SUITE_P(Colours, ConvertToMonoSolid,
                         ::testing::Values(SolidCase{"Colour0IsBlack", 0, {0xFF, 0x00, 0xD1, 0x00}},
                                           SolidCase{
                                               "Colour15IsWhite", 15, {0xFF, 0xFF, 0xD1, 0xFF}}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// convertToMono: the header

TEST_F(ConversionTest, ConvertToMonoHeaderKeepsTheSourcesOtherBytes) {
    // The source window starts at (10, 300). The result must still start at 0, with width 10
    // giving xMax 9 and (10 + 7) / 8 = 2 bytes per line.
    PcxOptions options;
    options.xMin = 10;
    options.yMin = 300;
    options.paletteSeed = 0x77;
    const Bytes source = pcxFile(randomPicture(10, 4, 1), options);
    writeFile(dir / "colour.pcx", source);

    ASSERT_EQ(kam::convertToMono("colour.pcx", "mono.pcx"), 1);

    const Bytes result = readFile(dir / "mono.pcx");
    ASSERT_GE(result.size(), 128u);
    const Bytes header(result.begin(), result.begin() + 128);
    // The header is compared whole against writtenHeader and then by single words, so a slip in
    // writtenHeader itself would still show up.
    EXPECT_EQ(header, writtenHeader(source, 10, 4, 1));
    EXPECT_EQ(wordAt(header, 8), 9);
    EXPECT_EQ(wordAt(header, 66), 2);
    EXPECT_EQ(wordAt(header, 12), 1);
    EXPECT_EQ(wordAt(header, 14), 1);
}

TEST_F(ConversionTest, ConvertToMonoHeaderTakesTheTemplateWhenPresent) {
    // A 128-byte pattern, 0xA5 ^ i, whose bytes differ from anything in the source header. When
    // "color.sys" is present in the working directory, the result header is built from it rather
    // than from the source.
    Bytes colorSys(128);
    for (int i = 0; i < 128; ++i)
        colorSys[static_cast<std::size_t>(i)] = static_cast<uint8_t>(0xA5 ^ i);
    writeFile(dir / "color.sys", colorSys);
    PcxOptions options;
    options.paletteSeed = 0x10;
    writeFile(dir / "colour.pcx", pcxFile(randomPicture(21, 5, 2), options));

    ASSERT_EQ(kam::convertToMono("colour.pcx", "mono.pcx"), 1);

    const Bytes result = readFile(dir / "mono.pcx");
    ASSERT_GE(result.size(), 128u);
    EXPECT_EQ(Bytes(result.begin(), result.begin() + 128), writtenHeader(colorSys, 21, 5, 1));
    // Using the template must not alter it.
    EXPECT_EQ(readFile(dir / "color.sys"), colorSys);
}

// ---------------------------------------------------------------------------
// convertToMono: masks

struct MaskCase {
    const char* name;
    const char* mask;
    // -1 skips the uniform-byte check, for masks that mix black and white colours.
    int allBytes;  // every result byte has this value, or -1
};
void PrintTo(const MaskCase& c, std::ostream* os) { *os << c.name; }

class ConvertToMonoMask : public ConversionTest, public ::testing::WithParamInterface<MaskCase> {};

TEST_P(ConvertToMonoMask, FollowsTheFirstSixteenCharacters) {
    const MaskCase& c = GetParam();
    const Picture picture = randomPicture(45, 11, 21);
    PcxOptions options;
    options.fillBits = 4;
    const Bytes source = pcxFile(picture, options);
    writeFile(dir / "colour.pcx", source);

    // The mask must be accepted before the conversion, since it changes the table that
    // convertToMono uses.
    ASSERT_TRUE(kam::applyHalftoneMask(c.mask));
    ASSERT_EQ(kam::convertToMono("colour.pcx", "mono.pcx"), 1);

    // Only the first 16 characters are read. '0' fills that colour's eight rows with 0xFF (black);
    // any other character, letters included, gives 0x00 (white).
    kam::HalftoneTable table{};
    for (int i = 0; i < 16; ++i)
        table[static_cast<std::size_t>(i)].fill(c.mask[i] == '0' ? 0xFF : 0x00);
    const Bytes raw = monoScanLines(picture, options.fillBits, table);
    const Bytes result = readFile(dir / "mono.pcx");
    // Width 45 needs (45 + 7) / 8 = 6 bytes per line.
    EXPECT_EQ(difference(result, resultFile(writtenHeader(source, 45, 11, 1), raw, 6)), "");
    DecodedPcx decoded;
    ASSERT_TRUE(decodePcx(result, decoded));
    if (c.allBytes >= 0) {
        // The padding colour 4 also goes through the mask. With a uniform mask, every decoded
        // byte, padding bits included, takes the single expected value.
        for (uint8_t b : decoded.raw) ASSERT_EQ(b, c.allBytes);
    }
}

INSTANTIATE_TEST_SUITE_P(Masks, ConvertToMonoMask,
                         ::testing::Values(MaskCase{"AllZerosAllBlack", "0000000000000000", 0x00},
                                           MaskCase{"AllOnesAllWhite", "1111111111111111", 0xFF},
                                           MaskCase{"LettersAllWhite", "abcdefghijklmnop", 0xFF},
                                           MaskCase{"TwentyCharactersTailIgnored",
                                                    "01010101001100110000", -1}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// convertToMono: refused and failed sources

const Picture& smallPicture() {
    // Width 20 needs 3 bytes per plane line. The picture is static, so every case built from it
    // shares the same pixels and the same scan-line counts in the messages.
    static const Picture p = randomPicture(20, 6, 33);  // M = 3
    return p;
}

Bytes smallSource(const PcxOptions& options = {}) { return pcxFile(smallPicture(), options); }

// firstBytes, withByte and withWord take the file by value and return an altered copy, so the
// cases can be built from one source expression.
Bytes firstBytes(Bytes file, std::size_t n) {
    file.resize(n);
    return file;
}

Bytes withByte(Bytes file, std::size_t offset, uint8_t value) {
    file[offset] = value;
    return file;
}

Bytes withWord(Bytes file, std::size_t offset, int value) {
    putWord(file, offset, value);
    return file;
}

// Tall enough for the source to be decoded ahead of the conversion on a
// second thread, where the machine has one.
const Picture& tallPicture() {
    // Width 40 needs 5 bytes per plane line.
    static const Picture p = runsPicture(40, 400, 34);  // M = 5
    return p;
}

// The source cut after `lines` complete scan lines and `extra` more bytes.
Bytes cutSource(int lines, std::size_t extra, const Picture& picture = smallPicture()) {
    // Raw lines are four planes of m bytes each. Coding the first `lines` of them plain gives the
    // length of that prefix in the file written with default options. For cutSource(3, 2) on the
    // small picture, 3 × 4 × 3 = 36 raw bytes are coded, then 2 more bytes of the fourth line are
    // kept.
    const Bytes raw = rawScanLines(picture, PcxOptions{});
    const auto m = static_cast<std::size_t>((picture.width + 7) / 8);
    const Bytes first(raw.begin(), raw.begin() + static_cast<long>(lines * 4 * m));
    const std::size_t coded = codeRuns(first, m, Coding::plain).size();
    Bytes file = pcxFile(picture);
    file.resize(128 + coded + extra);
    return file;
}

struct BadSource {
    const char* name;
    // When null, the test writes no source file at all.
    std::function<Bytes()> make;  // null: no such file
    ErrorCode code;
    // The exact text errorText must give, including the numbers taken from the header.
    std::string text;
};
void PrintTo(const BadSource& c, std::ostream* os) { *os << c.name; }

PcxOptions layout(int bitsPerPixel, int planes) {
    PcxOptions o;
    o.bitsPerPixel = bitsPerPixel;
    o.planes = planes;
    return o;
}

const std::vector<BadSource>& badSources() {
    // Each case pairs a damaged or foreign source with the error code and text it must produce.
    // The expected numbers follow from the small picture: 20 × 6 pixels, needing 3 bytes per line.
    static const std::vector<BadSource> cases = {
        {"Missing", nullptr, ErrorCode::cannotOpen, "No such file or directory"},
        {"EmptyFile", [] { return Bytes{}; }, ErrorCode::notPcx, "not a PCX file"},
        {"ShortNotPcx", [] { return Bytes{'G', 'I', 'F', '8', '9', 'a'}; }, ErrorCode::notPcx,
         "not a PCX file"},
        {"PngNamedPcx",
         [] {
             // 71 bits per pixel and 192 planes, read as a PCX header.
             Bytes png(300, 0xC0);
             // The signature overwrites only the first eight bytes; the rest stay 0xC0, well past
             // 128 bytes, so the file is long enough to be read as a header.
             const uint8_t signature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
             std::copy(std::begin(signature), std::end(signature), png.begin());
             return png;
         },
         ErrorCode::notPcx, "not a PCX file"},
        // Neither the marker nor a PCX encoding: plainly something else.
        {"OtherFirstByteAndEncoding",
         [] { return withByte(withByte(smallSource(), 0, 0x0B), 2, 0x37); }, ErrorCode::notPcx,
         "not a PCX file"},
        {"JpegNamedPcx",
         [] {
             // Byte 0 is 0xFF and the remainder is 0x20, in a file longer than a header.
             Bytes jpeg(300, 0x20);
             const uint8_t start[] = {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x10, 'J', 'F', 'I', 'F'};
             std::copy(std::begin(start), std::end(start), jpeg.begin());
             return jpeg;
         },
         ErrorCode::notPcx, "not a PCX file"},
        {"TextNamedPcx",
         [] {
             // The line is 47 characters, repeated four times for 188 bytes. That is more than a
             // header, so the refusal comes from the content rather than the length.
             const std::string text = "A picture would be here, but this is a letter.\n";
             Bytes bytes;
             for (int i = 0; i < 4; ++i) bytes.insert(bytes.end(), text.begin(), text.end());
             return bytes;
         },
         ErrorCode::notPcx, "not a PCX file"},
        {"ShortHeader", [] { return firstBytes(smallSource(), 100); }, ErrorCode::shortHeader,
         "not a PCX picture (shorter than a 128-byte header)"},
        {"OnlyTheMark", [] { return firstBytes(smallSource(), 1); }, ErrorCode::shortHeader,
         "not a PCX picture (shorter than a 128-byte header)"},
        {"EightBitsOnePlane", [] { return smallSource(layout(8, 1)); }, ErrorCode::notSixteenColour,
         "not a 16-colour PCX picture (8 bits per pixel, 1 plane)"},
        {"OnePlane", [] { return smallSource(layout(1, 1)); }, ErrorCode::notSixteenColour,
         "not a 16-colour PCX picture (1 bit per pixel, 1 plane)"},
        {"FivePlanes", [] { return smallSource(layout(1, 5)); }, ErrorCode::notSixteenColour,
         "not a 16-colour PCX picture (1 bit per pixel, 5 planes)"},
        {"TwoBitsOnePlane", [] { return smallSource(layout(2, 1)); }, ErrorCode::notSixteenColour,
         "not a 16-colour PCX picture (2 bits per pixel, 1 plane)"},
        {"ZeroPlanes", [] { return smallSource(layout(1, 0)); }, ErrorCode::notSixteenColour,
         "not a 16-colour PCX picture (1 bit per pixel, 0 planes)"},
        {"TwoBitsFourPlanes", [] { return smallSource(layout(2, 4)); }, ErrorCode::notSixteenColour,
         "not a 16-colour PCX picture (2 bits per pixel, 4 planes)"},
        {"ReversedWindow", [] { return withWord(smallSource(), 8, -5); }, ErrorCode::badWindow,
         "bad PCX header (empty or reversed picture window)"},
        {"EmptyWindow", [] { return withWord(smallSource(), 10, -1); }, ErrorCode::badWindow,
         "bad PCX header (empty or reversed picture window)"},
        {"TooWide", [] { return withWord(smallSource(), 8, 32767); }, ErrorCode::tooLarge,
         "picture too large (32768 x 6 pixels; at most 32767 each way)"},
        {"TooTall", [] { return withWord(withWord(smallSource(), 6, -32768), 10, 32767); },
         ErrorCode::tooLarge, "picture too large (20 x 65536 pixels; at most 32767 each way)"},
        {"BytesPerLineBelowWidth", [] { return withWord(smallSource(), 66, 2); },
         ErrorCode::badBytesPerLine, "bad PCX header (2 bytes per line; the width needs 3)"},
        {"BytesPerLineZero", [] { return withWord(smallSource(), 66, 0); },
         ErrorCode::badBytesPerLine, "bad PCX header (0 bytes per line; the width needs 3)"},
        // Header words are shown as the file holds them, unsigned.
        {"BytesPerLineNegative", [] { return withWord(smallSource(), 66, -3); },
         ErrorCode::badBytesPerLine, "bad PCX header (65533 bytes per line; at most 32767)"},
        {"BytesPerLineAboveTheSignedWords", [] { return withWord(smallSource(), 66, -14465); },
         ErrorCode::badBytesPerLine, "bad PCX header (51071 bytes per line; at most 32767)"},
        {"NoPictureData", [] { return cutSource(0, 0); }, ErrorCode::truncated,
         "picture data ends early (0 of 6 scan lines complete)"},
        {"EndsInsideALine", [] { return cutSource(3, 2); }, ErrorCode::truncated,
         "picture data ends early (3 of 6 scan lines complete)"},
        {"LastByteMissing", [] { return firstBytes(smallSource(), smallSource().size() - 1); },
         ErrorCode::truncated, "picture data ends early (5 of 6 scan lines complete)"},
        {"EndsAfterACountByte",
         [] {
             // Two complete lines, then a run count byte (0xC5) with no value byte after it; the
             // message still counts two complete lines.
             Bytes f = cutSource(2, 0);
             f.push_back(0xC5);
             return f;
         },
         ErrorCode::truncated, "picture data ends early (2 of 6 scan lines complete)"},
        {"HugeBytesPerLine", [] { return withWord(smallSource(), 66, 32767); },
         ErrorCode::truncated, "picture data ends early (0 of 6 scan lines complete)"},
        {"TallEndsInsideALine", [] { return cutSource(300, 2, tallPicture()); },
         ErrorCode::truncated, "picture data ends early (300 of 400 scan lines complete)"},
        {"TallEndsAfterTheFirstLine", [] { return cutSource(1, 0, tallPicture()); },
         ErrorCode::truncated, "picture data ends early (1 of 400 scan lines complete)"},
        {"TallLastByteMissing",
         [] {
             // Dropping the last byte of 400 lines must leave 399 reported complete, even when the
             // source is decoded ahead on a second thread.
             const Bytes f = pcxFile(tallPicture());
             return firstBytes(f, f.size() - 1);
         },
         ErrorCode::truncated, "picture data ends early (399 of 400 scan lines complete)"},
    };
    return cases;
}

class ConvertToMonoRefuses : public ConversionTest,
                             public ::testing::WithParamInterface<BadSource> {};

TEST_P(ConvertToMonoRefuses, WithTheReasonAndLeavesDestinationsAlone) {
    const BadSource& c = GetParam();
    // For "Missing", no src.pcx is created.
    if (c.make) writeFile(dir / "src.pcx", c.make());
    // The existing destination holds recognisable bytes, so any overwrite, even by a same-length
    // file, is detected.
    const Bytes existing = {'k', 'e', 'e', 'p', 0xC1, 0x00};
    writeFile(dir / "old.pcx", existing);
    const auto before = dir.list();

    // Each refusal is tried against both an existing and a new destination. After each, neither
    // may have been created or changed.
    for (const char* destination : {"old.pcx", "new.pcx"}) {
        kam::Error error;
        EXPECT_EQ(kam::convertToMono("src.pcx", destination, &error), 0) << destination;
        EXPECT_EQ(error.code, c.code) << destination;
        // The error names the source file, not the destination.
        EXPECT_EQ(error.file, "src.pcx");
        EXPECT_EQ(kam::errorText(error), c.text);
        EXPECT_EQ(dir.list(), before) << destination;
        EXPECT_EQ(readFile(dir / "old.pcx"), existing);
    }
}

INSTANTIATE_TEST_SUITE_P(Sources, ConvertToMonoRefuses, ::testing::ValuesIn(badSources()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ConversionTest, ConvertToMonoRefusesTheSameName) {
    const Bytes source = smallSource();
    writeFile(dir / "a.pcx", source);
    kam::Error error;
    // Using one name for both source and destination is refused before anything is written,
    // leaving the file byte for byte as it was.
    EXPECT_EQ(kam::convertToMono("a.pcx", "a.pcx", &error), 0);
    EXPECT_EQ(error.code, ErrorCode::sameName);
    EXPECT_EQ(readFile(dir / "a.pcx"), source);
    EXPECT_EQ(dir.list(), std::vector<std::string>{"a.pcx"});
}

TEST_F(ConversionTest, ConvertToMonoRefusesADirectoryAsSource) {
    // A directory with the source's name is reported as a read failure carrying the system's
    // message.
    std::filesystem::create_directory(dir / "src.pcx");
    kam::Error error;
    EXPECT_EQ(kam::convertToMono("src.pcx", "out.pcx", &error), 0);
    EXPECT_EQ(error.code, ErrorCode::readFailed);
    EXPECT_EQ(kam::errorText(error), "Is a directory");
    EXPECT_EQ(dir.list(), std::vector<std::string>{"src.pcx"});
}

TEST_F(ConversionTest, ConvertToMonoReportsAFullDevice) {
    // Large enough that the result does not fit one stdio buffer.
    writeFile(dir / "src.pcx", pcxFile(randomPicture(640, 200, 5)));
    kam::Error error;
    // Writing to /dev/full fails with ENOSPC. The test expects a write failure naming that path,
    // with nothing created in the scratch directory.
    EXPECT_EQ(kam::convertToMono("src.pcx", "/dev/full", &error), 0);
    EXPECT_EQ(error.code, ErrorCode::writeFailed);
    EXPECT_EQ(error.file, "/dev/full");
    EXPECT_EQ(kam::errorText(error), "No space left on device");
    EXPECT_EQ(dir.list(), std::vector<std::string>{"src.pcx"});
}

TEST_F(ConversionTest, ConvertToMonoReportsAMissingDestinationDirectory) {
    writeFile(dir / "src.pcx", smallSource());
    kam::Error error;
    // The message names only the directory part of the destination, followed by the system's
    // reason.
    EXPECT_EQ(kam::convertToMono("src.pcx", "no/such/dir/out.pcx", &error), 0);
    EXPECT_EQ(error.code, ErrorCode::cannotWriteIn);
    EXPECT_EQ(error.file, "no/such/dir/out.pcx");
    EXPECT_EQ(kam::errorText(error), "cannot write in no/such/dir: No such file or directory");
    EXPECT_EQ(dir.list(), std::vector<std::string>{"src.pcx"});
}

// ---------------------------------------------------------------------------
// expandToColour

// Each scan line of a 1-bit picture in `planes` planes of `bytesPerLine`:
// the first `keep` bytes of plane `plane`.
Bytes planeLines(const Bytes& raw, int height, int planes, int bytesPerLine, int plane, int keep,
                 int copies) {
    Bytes out;
    for (int y = 0; y < height; ++y) {
        const auto at = raw.begin() + static_cast<long>((y * planes + plane) * bytesPerLine);
        for (int c = 0; c < copies; ++c) out.insert(out.end(), at, at + keep);
    }
    return out;
}

// A short picture, and one tall enough to be decoded ahead on a second
// thread where the machine has one.
TEST_F(ConversionTest, ExpandToColourUndoesAConversion) {
    struct Size {
        int width, height;
    };
    for (const Size size : {Size{37, 13}, Size{300, 500}}) {
        // The two sizes are 37 × 13 (m = 5) and 300 × 500 (m = 38).
        const int w = size.width, h = size.height, m = (w + 7) / 8;
        SCOPED_TRACE(testing::Message() << w << "x" << h);
        const Picture picture = randomPicture(w, h, 44);
        PcxOptions options;
        // The padding value 9 reaches the mono file through the halftone, and from there the
        // colour file, so padding is covered by the byte check below.
        options.fillBits = 9;
        writeFile(dir / "colour.pcx", pcxFile(picture, options));
        ASSERT_EQ(kam::convertToMono("colour.pcx", "mono.pcx"), 1);

        kam::Error error;
        ASSERT_EQ(kam::expandToColour("mono.pcx", "back.pcx", &error), 1) << kam::errorText(error);

        const Bytes mono = readFile(dir / "mono.pcx");
        const Bytes back = readFile(dir / "back.pcx");
        DecodedPcx monoDecoded, backDecoded;
        ASSERT_TRUE(decodePcx(mono, monoDecoded));
        ASSERT_TRUE(decodePcx(back, backDecoded));
        EXPECT_EQ(backDecoded.planes, 4);
        EXPECT_EQ(backDecoded.bytesPerLine, m);
        ASSERT_EQ(backDecoded.width, w);
        ASSERT_EQ(backDecoded.height, h);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                ASSERT_EQ(backDecoded.picture.at(x, y), monoDecoded.picture.at(x, y) ? 15 : 0)
                    << x << "," << y;

        // Each mono line, padding bits included, is expected four times, once per plane. The
        // header comes from the mono file with the plane count set to 4.
        const Bytes lines = planeLines(monoDecoded.raw, h, 1, m, 0, m, 4);
        EXPECT_EQ(difference(back, resultFile(writtenHeader(mono, w, h, 4), lines, m)), "");
    }
}

struct ExpandCase {
    const char* name;
    int width;
    int planes;
    int bytesPerLine;
    int bitsPerPixel;
    Coding coding;
};
void PrintTo(const ExpandCase& c, std::ostream* os) { *os << c.name; }

class ExpandToColourLayout : public ConversionTest,
                             public ::testing::WithParamInterface<ExpandCase> {};

// Only the last plane of each source line is used, cut to the bytes the width needs. Any further
// padding in the source is dropped.
TEST_P(ExpandToColourLayout, CopiesTheLastPlaneLineFourTimes) {
    const ExpandCase& c = GetParam();
    const int height = 9;
    Picture picture = randomPicture(c.width, height, 71);
    PcxOptions options;
    options.planes = c.planes;
    options.bitsPerPixel = c.bitsPerPixel;
    options.bytesPerLine = c.bytesPerLine;
    // All padding bits are set, so any padding copied past m bytes would show up in the byte
    // check.
    options.fillBits = 0xFF;
    options.coding = c.coding;
    options.paletteSeed = 0x55;
    const Bytes source = pcxFile(picture, options);
    writeFile(dir / "mono.pcx", source);

    kam::Error error;
    ASSERT_EQ(kam::expandToColour("mono.pcx", "colour.pcx", &error), 1) << kam::errorText(error);

    const int m = monoBytes(c.width);
    // The source's bytes per plane line: the explicit value, or width × bits per pixel rounded up
    // to bytes.
    const int b = c.bytesPerLine ? c.bytesPerLine : (c.width * c.bitsPerPixel + 7) / 8;
    const Bytes raw = rawScanLines(picture, options);
    const Bytes lines = planeLines(raw, height, c.planes, b, c.planes - 1, m, 4);
    const Bytes result = readFile(dir / "colour.pcx");
    EXPECT_EQ(difference(result, resultFile(writtenHeader(source, c.width, height, 4), lines, m)),
              "");
    // Width 100 padded to 14 must give 13, not 14.
    EXPECT_EQ(wordAt(result, 66), m);
}

INSTANTIATE_TEST_SUITE_P(
    Sources, ExpandToColourLayout,
    ::testing::Values(ExpandCase{"OnePlane640", 640, 1, 0, 1, Coding::crossing},
                      ExpandCase{"Width100PaddedTo14", 100, 1, 14, 1, Coding::plain},
                      ExpandCase{"Width12", 12, 1, 0, 1, Coding::countPairs},
                      ExpandCase{"TwoPlanesTakesTheLast", 30, 2, 0, 1, Coding::withZeroRuns}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ConversionTest, ExpandToColourRefuses) {
    struct Case {
        const char* name;
        std::function<Bytes()> make;
        const char* destination;
        ErrorCode code;
    };
    // Each case tries one kind of source or destination and expects one error code. "same name"
    // uses a valid 1-plane source, so the name check alone causes the refusal.
    const Case cases[] = {
        {"sixteen colours", [] { return smallSource(); }, "out.pcx",
         ErrorCode::alreadySixteenColour},
        {"zero planes", [] { return smallSource(layout(1, 0)); }, "out.pcx", ErrorCode::badPlanes},
        {"eight bits", [] { return smallSource(layout(8, 1)); }, "out.pcx",
         ErrorCode::unsupportedLayout},
        {"truncated",
         [] {
             const Bytes f = smallSource(layout(1, 1));
             return firstBytes(f, f.size() - 1);
         },
         "out.pcx", ErrorCode::truncated},
        {"missing", nullptr, "out.pcx", ErrorCode::cannotOpen},
        {"same name", [] { return smallSource(layout(1, 1)); }, "src.pcx", ErrorCode::sameName},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // src.pcx is removed first, so the "missing" case starts without one and each case starts
        // from a clean directory.
        std::filesystem::remove(dir / "src.pcx");
        Bytes source;
        // The assignment keeps the written bytes, so the source can be compared afterwards.
        if (c.make) writeFile(dir / "src.pcx", source = c.make());
        const auto before = dir.list();
        kam::Error error;
        EXPECT_EQ(kam::expandToColour("src.pcx", c.destination, &error), 0);
        EXPECT_EQ(error.code, c.code) << kam::errorText(error);
        EXPECT_EQ(dir.list(), before);
        if (c.make) {
            EXPECT_EQ(readFile(dir / "src.pcx"), source);
        }
    }
    kam::Error error;
    // These two texts are checked here directly, since the loop above compares only codes.
    error.code = ErrorCode::badPlanes;
    EXPECT_EQ(kam::errorText(error), "bad PCX header (0 planes)");
    error.code = ErrorCode::alreadySixteenColour;
    EXPECT_EQ(kam::errorText(error), "already a 16-colour PCX picture");
}

}  // namespace
