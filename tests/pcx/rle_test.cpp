// Run-length coding of scan lines: the line encoder, the run writer and the
// line decoder.
#include "pcx/rle.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <random>
#include <vector>

#include "pcx/pcxstrm.h"
#include "support/fixtures.h"

namespace kam {
namespace {

using Bytes = std::vector<uint8_t>;

constexpr uint8_t kGuard = 0xA7;
constexpr std::size_t kGuardBytes = 8;
// A byte after the picture data (the marker some writers put before a
// palette block): the decoder must leave it unread.
constexpr uint8_t kTrailer = 0x0C;

struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};
using FilePtr = std::unique_ptr<std::FILE, FileCloser>;

// A one-row line bitmap whose plane regions are given in region order.
Bitmap lineOf(const std::vector<Bytes>& regions) {
    Bitmap line;
    line.maxX = static_cast<int16_t>(8 * regions.front().size() - 1);
    for (const Bytes& r : regions) line.data.insert(line.data.end(), r.begin(), r.end());
    return line;
}

// Codes the first `planes` regions, checking the output stays within the
// worst-case size.
Bytes encode(const Bitmap& line, int planes) {
    const auto regionBytes = static_cast<int>(planeRowBytes(line.maxX, 1));
    const std::size_t limit = maxEncodedLine(planes, regionBytes);
    Bytes out(limit + kGuardBytes, kGuard);
    const int n = encodeLine(line, out.data(), planes);
    EXPECT_GE(n, 0);
    EXPECT_LE(static_cast<std::size_t>(n), limit);
    for (std::size_t i = limit; i < out.size(); ++i)
        EXPECT_EQ(out[i], kGuard) << "written past the worst case at " << i;
    out.resize(static_cast<std::size_t>(std::max(n, 0)));
    return out;
}

Bytes repeat(std::size_t n, uint8_t value) { return Bytes(n, value); }

Bytes alternating(std::size_t n, uint8_t a, uint8_t b) {
    Bytes out(n);
    for (std::size_t i = 0; i < n; ++i) out[i] = i % 2 ? b : a;
    return out;
}

struct EncodeCase {
    const char* name;
    std::vector<Bytes> regions;  // region order: region 0 first
    Bytes coded;
};

TEST(Rle, EncodeLineCutsRunsAt63AndAtChanges) {
    const EncodeCase cases[] = {
        {"80 bytes FF", {repeat(80, 0xFF)}, {0xFF, 0xFF, 0xD1, 0xFF}},
        {"64 bytes 00", {repeat(64, 0x00)}, {0xFF, 0x00, 0x00}},
        {"126 bytes AA", {repeat(126, 0xAA)}, {0xFF, 0xAA, 0xFF, 0xAA}},
        {"127 bytes AA", {repeat(127, 0xAA)}, {0xFF, 0xAA, 0xFF, 0xAA, 0xAA}},
        {"single C0", {{0xC0}}, {0xC1, 0xC0}},
        {"single 3F", {{0x3F}}, {0x3F}},
        {"single BF", {{0xBF}}, {0xBF}},
        {"alternating 00 FF",
         {alternating(10, 0x00, 0xFF)},
         {0x00, 0xC1, 0xFF, 0x00, 0xC1, 0xFF, 0x00, 0xC1, 0xFF, 0x00, 0xC1, 0xFF, 0x00, 0xC1,
          0xFF}},
        {"pair then singles", {{0x12, 0x12, 0x13, 0xE0}}, {0xC2, 0x12, 0x13, 0xC1, 0xE0}},
        {"one run across four regions",
         {{0x55, 0x55}, {0x55, 0x55}, {0x55, 0x55}, {0x55, 0x55}},
         {0xC8, 0x55}},
        {"last region first",
         {{0x11, 0x11}, {0x22, 0x22}, {0x33, 0x33}, {0x44, 0x44}},
         {0xC2, 0x44, 0xC2, 0x33, 0xC2, 0x22, 0xC2, 0x11}},
        {"run crossing a region end", {{0x07, 0x02}, {0x01, 0x07}}, {0x01, 0xC2, 0x07, 0x02}},
        {"worst case",
         {{0xC0, 0xC1, 0xC2, 0xC3}, {0xFC, 0xFD, 0xFE, 0xFF}},
         {0xC1, 0xFC, 0xC1, 0xFD, 0xC1, 0xFE, 0xC1, 0xFF, 0xC1, 0xC0, 0xC1, 0xC1, 0xC1, 0xC2, 0xC1,
          0xC3}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Bitmap line = lineOf(c.regions);
        EXPECT_EQ(encode(line, static_cast<int>(c.regions.size())), c.coded);
    }
}

TEST(Rle, EncodeLineCodesOnlyTheRequestedRegions) {
    // A dithered line: the black-and-white bits sit in region 0, the other
    // regions still hold colour bits.
    const Bitmap line = lineOf({{0x0F, 0x30}, {0xAA, 0xAA}, {0xBB, 0xBB}, {0xCC, 0xCC}});
    EXPECT_EQ(encode(line, 1), (Bytes{0x0F, 0x30}));
    EXPECT_EQ(encode(line, 2), (Bytes{0xC2, 0xAA, 0x0F, 0x30}));
}

TEST(Rle, EncodeLineRefusesLinesItCannotHold) {
    const Bitmap line = lineOf({{0x01, 0x02}});
    Bytes out(16, kGuard);
    EXPECT_EQ(encodeLine(line, out.data(), 0), 0);
    EXPECT_EQ(encodeLine(line, out.data(), 2), 0);  // only one region of data
    EXPECT_EQ(out, Bytes(16, kGuard));
}

// The coder as plainly as it can be written: one byte at a time, the run
// carried from one plane line into the next, cut at 63 and at a change.
Bytes byteByByteCode(const Bitmap& line, int planes) {
    const std::size_t regionBytes = planeRowBytes(line.maxX, 1);
    Bytes out;
    int length = 0;
    uint8_t value = 0;
    auto put = [&] {
        if (length > 1 || value >= kRunFlag) out.push_back(static_cast<uint8_t>(kRunFlag + length));
        out.push_back(value);
    };
    for (int region = planes - 1; region >= 0; --region) {
        for (std::size_t i = 0; i < regionBytes; ++i) {
            const uint8_t b = line.data[static_cast<std::size_t>(region) * regionBytes + i];
            if (length > 0 && (b != value || length == kMaxRun)) {
                put();
                length = 0;
            }
            value = b;
            ++length;
        }
    }
    put();
    return out;
}

// Region bytes in runs whose lengths spread from 1 to 200, over values on
// both sides of the count-byte flag.
Bytes runsOfBytes(std::size_t n, std::mt19937& rng) {
    const uint8_t values[] = {0x00, 0xFF, 0x66, 0xC0, 0x3F, 0xBF, 0xE7, 0x99};
    Bytes out;
    while (out.size() < n) {
        const std::size_t length = 1 + rng() % (1u << (rng() % 8));
        out.insert(out.end(), std::min(length, n - out.size()), values[rng() % std::size(values)]);
    }
    return out;
}

// The coder scans many bytes at once for run ends; its output must be the
// plain coder's, byte for byte, at every line length and plane count, and
// with every width of vector registers the processor has.
TEST(Rle, EncodeLineMatchesAByteByByteCoder) {
    std::vector<std::size_t> lengths;
    for (std::size_t n = 1; n <= 200; ++n) lengths.push_back(n);
    for (std::size_t n : {255, 256, 257, 1000, 4096}) lengths.push_back(n);
    for (const VectorLevel level : kamtest::vectorLevels()) {
        const kamtest::VectorLevelLimit limit(level);
        std::mt19937 rng(21);
        for (std::size_t n : lengths) {
            for (int planes = 1; planes <= 4; ++planes) {
                for (int kind = 0; kind < 3; ++kind) {
                    SCOPED_TRACE(testing::Message()
                                 << kamtest::levelName(level) << ", " << n << " bytes, " << planes
                                 << " planes, kind " << kind);
                    std::vector<Bytes> regions;
                    for (int r = 0; r < planes; ++r) {
                        if (kind == 0) {
                            regions.push_back(runsOfBytes(n, rng));
                        } else if (kind == 1) {
                            Bytes noise(n);
                            for (auto& b : noise) b = static_cast<uint8_t>(rng());
                            regions.push_back(noise);
                        } else {
                            // One value over every region: a run that crosses them all.
                            regions.push_back(repeat(n, 0xC7));
                        }
                    }
                    const Bitmap line = lineOf(regions);
                    ASSERT_EQ(encode(line, planes), byteByByteCode(line, planes));
                }
            }
        }
    }
}

// Runs placed where a coder that takes many bytes at once has its edges:
// run ends on and next to the ends of its blocks, runs of 63, 64 and 65
// bytes across them, blocks of single bytes (more than half a block of
// runs), bare values next to count-sized ones, and one run over a whole
// line of several planes.
TEST(Rle, EncodeLineMatchesAByteByByteCoderAtBlockEdges) {
    struct Pattern {
        const char* name;
        std::vector<std::size_t> runs;  // lengths, repeated to fill the line
    };
    const Pattern patterns[] = {
        {"singles", {1}},
        {"pairs", {2}},
        {"63s", {63}},
        {"64s", {64}},
        {"65s", {65}},
        {"one then 63", {1, 63}},
        {"63 then singles", {63, 1, 1, 1}},
        {"127 then 1", {127, 1}},
        {"128 then 2", {128, 2}},
        {"mixed", {1, 2, 3, 5, 8, 13, 21, 34, 55, 89, 1, 1}},
        {"long", {4000}},
    };
    const uint8_t values[] = {0xBF, 0xC0, 0x00, 0xFF, 0x3F, 0xC1};
    for (const VectorLevel level : kamtest::vectorLevels()) {
        const kamtest::VectorLevelLimit limit(level);
        for (const Pattern& pattern : patterns) {
            for (std::size_t n : {64, 65, 66, 127, 128, 129, 130, 191, 192, 193, 500, 1024}) {
                for (std::size_t shift = 0; shift < 3; ++shift) {
                    for (int planes : {1, 3}) {
                        SCOPED_TRACE(testing::Message()
                                     << kamtest::levelName(level) << ", " << pattern.name << ", "
                                     << n << " bytes, shift " << shift << ", " << planes
                                     << " planes");
                        Bytes all;
                        std::size_t run = 0, value = shift;
                        // The first run is cut short by `shift` bytes.
                        std::size_t left = pattern.runs[0] > shift ? pattern.runs[0] - shift : 1;
                        while (all.size() < n * static_cast<std::size_t>(planes)) {
                            all.push_back(values[value % std::size(values)]);
                            if (--left == 0) {
                                run = (run + 1) % pattern.runs.size();
                                left = pattern.runs[run];
                                ++value;
                            }
                        }
                        std::vector<Bytes> regions;
                        for (int r = 0; r < planes; ++r)
                            regions.emplace_back(all.begin() + static_cast<long>(r * n),
                                                 all.begin() + static_cast<long>((r + 1) * n));
                        const Bitmap line = lineOf(regions);
                        ASSERT_EQ(encode(line, planes), byteByByteCode(line, planes));
                    }
                }
            }
        }
    }
}

struct RunPairCase {
    int count;
    uint8_t value;
    Bytes written;
};

TEST(Rle, WriteRunPairWritesBareBytesOnlyBelowC0) {
    const RunPairCase cases[] = {
        {1, 0x41, {0x41}},
        {1, 0xBF, {0xBF}},
        {1, 0xC0, {0xC1, 0xC0}},
        {1, 0xE0, {0xC1, 0xE0}},
        {5, 0x00, {0xC5, 0x00}},
        {2, 0x41, {0xC2, 0x41}},
        {63, 0xFF, {0xFF, 0xFF}},
        // Counts outside one run: split into runs, or nothing at all.
        {64, 0x41, {0xFF, 0x41, 0x41}},
        {130, 0x00, {0xFF, 0x00, 0xFF, 0x00, 0xC4, 0x00}},
        {0, 0x41, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "count " << c.count << ", value " << int(c.value));
        const FilePtr f(std::tmpfile());
        ASSERT_NE(f, nullptr);
        EXPECT_EQ(writeRunPair(c.count, c.value, f.get()), 1);
        const long size = std::ftell(f.get());
        std::rewind(f.get());
        Bytes got(static_cast<std::size_t>(size));
        ASSERT_EQ(std::fread(got.data(), 1, got.size(), f.get()), got.size());
        EXPECT_EQ(got, c.written);
    }
}

TEST(Rle, WriteRunPairReportsAFailedWrite) {
    kamtest::ScratchDir dir;
    kamtest::writeFile(dir / "in", {});
    const FilePtr f(std::fopen((dir / "in").c_str(), "rb"));
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(writeRunPair(3, 0x20, f.get()), 0);
}

// Decodes every scan line of a whole PCX file through the stream and the
// line decoder.
struct DecodedLines {
    PcxLayout layout;
    Bitmap line;               // the last line, as the decoder left it
    std::vector<Bytes> lines;  // line bitmap data, region order
    bool ranOut = false;
    uint8_t nextByte = 0;  // the byte after the decoded data
};

void decodeFile(const Bytes& file, DecodedLines& out) {
    const FilePtr f(std::tmpfile());
    ASSERT_NE(f, nullptr);
    std::fwrite(file.data(), 1, file.size(), f.get());
    std::rewind(f.get());
    PcxStream stream(f.get());
    PcxHeader header;
    readPcxHeader(stream, header);
    Error error;
    ASSERT_EQ(checkPcxLayout(header, out.layout, "test.pcx", &error), 1) << errorText(error);
    LineDecoder decoder(stream, out.layout);
    ASSERT_TRUE(decoder.makeLineBitmap(out.line));
    for (int y = 0; y < out.layout.height; ++y) {
        decoder.nextLine(out.line);
        out.lines.push_back(out.line.data);
    }
    out.ranOut = stream.ranOut();
    out.nextByte = stream.getByte();
}

// The line bitmap data the decoder should produce: the first `lineBytes`
// bytes of each of the file's plane lines, the file's plane 0 in the last
// region.
std::vector<Bytes> expectedLines(const kamtest::Picture& picture,
                                 const kamtest::PcxOptions& options) {
    const Bytes raw = kamtest::rawScanLines(picture, options);
    const auto lineBytes = static_cast<std::size_t>((picture.width + 7) / 8);
    const auto bytesPerLine =
        static_cast<std::size_t>(options.bytesPerLine ? options.bytesPerLine : lineBytes);
    const auto planes = static_cast<std::size_t>(options.planes);
    std::vector<Bytes> lines;
    for (std::size_t y = 0; y < static_cast<std::size_t>(picture.height); ++y) {
        Bytes line(planes * lineBytes);
        for (std::size_t plane = 0; plane < planes; ++plane) {
            const auto from =
                raw.begin() + static_cast<std::ptrdiff_t>((y * planes + plane) * bytesPerLine);
            const auto to = static_cast<std::ptrdiff_t>((planes - 1 - plane) * lineBytes);
            std::copy_n(from, lineBytes, line.begin() + to);
        }
        lines.push_back(line);
    }
    return lines;
}

Bytes withTrailer(Bytes file) {
    file.push_back(kTrailer);
    return file;
}

// Decodes `file` (the picture coded with `options`, then a trailer) and
// checks that it gives every line of the picture, does not run out and
// leaves the trailer unread.
DecodedLines expectWholePicture(const Bytes& file, const kamtest::Picture& picture,
                                const kamtest::PcxOptions& options) {
    DecodedLines decoded;
    decodeFile(file, decoded);
    EXPECT_EQ(decoded.lines, expectedLines(picture, options));
    EXPECT_FALSE(decoded.ranOut);
    EXPECT_EQ(decoded.nextByte, kTrailer);
    return decoded;
}

class RleCoding : public testing::TestWithParam<kamtest::Coding> {};

TEST_P(RleCoding, EveryCodingDecodesToTheSameLines) {
    const auto picture = kamtest::randomPicture(21, 6, 11);
    kamtest::PcxOptions options;
    options.coding = GetParam();
    options.fillBits = 0x0F;
    expectWholePicture(withTrailer(kamtest::pcxFile(picture, options)), picture, options);
}

TEST_P(RleCoding, RunsCrossPlaneAndScanLines) {
    // One colour all over: with crossing runs a single run covers several
    // plane lines and scan lines.
    const auto picture = kamtest::makePicture(40, 30, 0x0A);
    kamtest::PcxOptions options;
    options.coding = GetParam();
    options.fillBits = 0x0A;
    expectWholePicture(withTrailer(kamtest::pcxFile(picture, options)), picture, options);
}

TEST_P(RleCoding, PaddedPlaneLinesAreSkipped) {
    const auto picture = kamtest::randomPicture(13, 5, 4);
    for (int bytesPerLine : {3, 4, 9}) {
        SCOPED_TRACE(testing::Message() << bytesPerLine << " bytes per line");
        kamtest::PcxOptions options;
        options.coding = GetParam();
        options.bytesPerLine = bytesPerLine;
        options.fillBits = 0x0F;  // padding bytes are FF, unlike the picture's
        const DecodedLines decoded =
            expectWholePicture(withTrailer(kamtest::pcxFile(picture, options)), picture, options);
        EXPECT_EQ(decoded.layout.lineBytes, 2);
        ASSERT_EQ(decoded.line.data.size(), 4u * 2u);
    }
}

// Lines far wider than a run and files many times the stream's buffer: runs
// and count pairs fall across buffer refills, plane-line ends and padding.
TEST_P(RleCoding, WideLinesAcrossManyBuffers) {
    for (int bytesPerLine : {0, 321}) {
        SCOPED_TRACE(testing::Message() << bytesPerLine << " bytes per line");
        const auto picture = kamtest::runsPicture(2500, 40, 31);
        kamtest::PcxOptions options;
        options.coding = GetParam();
        options.bytesPerLine = bytesPerLine;
        options.fillBits = 0x06;
        const Bytes file = withTrailer(kamtest::pcxFile(picture, options));
        ASSERT_GT(file.size(), 4u * PcxStream::kBufferSize);
        expectWholePicture(file, picture, options);
    }
}

// Data that ends early decodes as if zeros followed it, wherever it ends.
TEST_P(RleCoding, WideLinesEndingEarlyDecodeAsZerosFollowed) {
    const auto picture = kamtest::runsPicture(1200, 10, 8);
    kamtest::PcxOptions options;
    options.coding = GetParam();
    const Bytes file = kamtest::pcxFile(picture, options);
    for (std::size_t cut : {std::size_t{129}, std::size_t{1024}, std::size_t{1025}, file.size() / 2,
                            file.size() - 1}) {
        SCOPED_TRACE(testing::Message() << "cut at " << cut << " of " << file.size());
        const Bytes shortFile(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(cut));
        Bytes zeroFilled = shortFile;
        zeroFilled.resize(cut + 2 * 4 * 150 * 10, 0);
        DecodedLines decoded, expected;
        decodeFile(shortFile, decoded);
        decodeFile(zeroFilled, expected);
        EXPECT_EQ(decoded.lines, expected.lines);
        EXPECT_TRUE(decoded.ranOut);
        EXPECT_FALSE(expected.ranOut);
    }
}

INSTANTIATE_TEST_SUITE_P(Codings, RleCoding,
                         testing::Values(kamtest::Coding::plain, kamtest::Coding::crossing,
                                         kamtest::Coding::countPairs,
                                         kamtest::Coding::withZeroRuns),
                         [](const testing::TestParamInfo<kamtest::Coding>& info) {
                             switch (info.param) {
                                 case kamtest::Coding::plain:
                                     return std::string("Plain");
                                 case kamtest::Coding::crossing:
                                     return std::string("Crossing");
                                 case kamtest::Coding::countPairs:
                                     return std::string("CountPairs");
                                 case kamtest::Coding::withZeroRuns:
                                     return std::string("ZeroRuns");
                             }
                             return std::string("Unknown");
                         });

TEST(Rle, LineBitmapIsWholeBytesWide) {
    const auto picture = kamtest::makePicture(13, 2, 3);
    kamtest::PcxOptions options;
    options.bytesPerLine = 4;
    DecodedLines decoded;
    decodeFile(kamtest::pcxFile(picture, options), decoded);
    EXPECT_EQ(decoded.line.maxX, 15);
    EXPECT_EQ(decoded.line.maxY, 0);
    EXPECT_EQ(decoded.line.data.size(), 8u);
}

TEST(Rle, LineBitmapRefusesLinesAboveTheBlockLimit) {
    PcxLayout layout;
    layout.width = 32767;
    layout.height = 1;
    layout.bitsPerPixel = 1;
    layout.planes = 16;
    layout.bytesPerLine = 4096;
    layout.lineBytes = 4096;
    const FilePtr f(std::tmpfile());
    ASSERT_NE(f, nullptr);
    PcxStream stream(f.get());
    LineDecoder decoder(stream, layout);
    Bitmap line;
    EXPECT_FALSE(decoder.makeLineBitmap(line));
    layout.planes = 15;
    LineDecoder smaller(stream, layout);
    EXPECT_TRUE(smaller.makeLineBitmap(line));
    EXPECT_EQ(line.data.size(), 15u * 4096u);
}

TEST(Rle, TruncatedDataDecodesAsZerosAndRunsOut) {
    const auto picture = kamtest::makePicture(16, 4, 0x0F);
    Bytes file = kamtest::pcxFile(picture, {});
    // Keep the header and the first scan line (four runs C2 FF).
    file.resize(128 + 8);
    DecodedLines decoded;
    decodeFile(file, decoded);
    ASSERT_EQ(decoded.lines.size(), 4u);
    EXPECT_EQ(decoded.lines[0], Bytes(8, 0xFF));
    for (std::size_t y = 1; y < 4; ++y) EXPECT_EQ(decoded.lines[y], Bytes(8, 0x00)) << y;
    EXPECT_TRUE(decoded.ranOut);
}

// A 200-byte file declaring 255 plane lines of 32767 bytes: the decoder
// stops asking for bytes at the end of the data instead of stepping through
// the 8 million bytes the header claims for the line.
TEST(Rle, ShortDataStopsTheDecoderAtTheEndOfTheFile) {
    kamtest::PcxOptions options;
    options.planes = 255;
    options.bytesPerLine = 32767;
    Bytes file = kamtest::headerBytes(8, 1000, options);
    file.resize(200, 0x21);  // bare bytes
    const FilePtr f(std::tmpfile());
    ASSERT_NE(f, nullptr);
    std::fwrite(file.data(), 1, file.size(), f.get());
    std::rewind(f.get());
    PcxStream stream(f.get());
    PcxHeader header;
    readPcxHeader(stream, header);
    PcxLayout layout;
    ASSERT_EQ(checkPcxLayout(header, layout, "short.pcx", nullptr), 1);
    LineDecoder decoder(stream, layout);
    Bitmap line;
    ASSERT_TRUE(decoder.makeLineBitmap(line));
    decoder.nextLine(line);
    EXPECT_TRUE(stream.ranOut());
    // At most one request per plane line and per padding once the data ended.
    EXPECT_LE(stream.overrun(), 2 * 255);
    // The first plane line came from the file, the rest reads as zeros.
    EXPECT_EQ(line.data[254], 0x21);
    EXPECT_EQ(std::count(line.data.begin(), line.data.begin() + 254, 0), 254);
    decoder.nextLine(line);
    EXPECT_LE(stream.overrun(), 4 * 255);
}

// A coded stream of every kind of code, in mixes where a decoder that takes
// many coded bytes at once has its edges: bare bytes, counts of 1 for values
// on both sides of the count flag, counts of 0, runs of 2 to 63, and rows
// of bytes of 0xC0 and above (counts and values alternating).
Bytes mixedCodes(std::size_t decodedBytes, int mix, std::mt19937& rng) {
    Bytes out;
    std::size_t decoded = 0;
    auto high = [&] { return static_cast<uint8_t>(kRunFlag + rng() % 64); };
    auto low = [&] { return static_cast<uint8_t>(rng() % kRunFlag); };
    while (decoded < decodedBytes) {
        const unsigned pick = rng() % 100;
        if (mix == 0 ? pick < 70 : mix == 1 ? pick < 30 : pick < 10) {
            out.push_back(low());
            decoded += 1;
        } else if (mix == 0 ? pick < 90 : mix == 1 ? pick < 45 : pick < 50) {
            out.push_back(kRunFlag + 1);  // a count of 1, often for a high value
            out.push_back(rng() % 4 ? high() : low());
            decoded += 1;
        } else if (pick < (mix == 2 ? 60 : 93)) {
            out.push_back(kRunFlag);  // a count of 0: stores nothing
            out.push_back(rng() % 2 ? high() : low());
        } else {
            const auto count = static_cast<uint8_t>(2 + rng() % (mix == 1 ? 62 : 6));
            out.push_back(static_cast<uint8_t>(kRunFlag + count));
            out.push_back(rng() % 2 ? high() : low());
            decoded += count;
        }
    }
    return out;
}

// The lines a stream decodes to, the plain way: every code expanded in
// turn, then cut into plane lines of `bytesPerLine`, of which the first
// `lineBytes` are kept, the file's plane 0 in the last region.
std::vector<Bytes> plainlyDecoded(const Bytes& coded, int planes, int bytesPerLine, int lineBytes,
                                  int height) {
    Bytes flat;
    for (std::size_t i = 0; i + 1 < coded.size() || (i < coded.size() && coded[i] < kRunFlag);) {
        if (coded[i] >= kRunFlag) {
            flat.insert(flat.end(), coded[i] & kRunCountMask, coded[i + 1]);
            i += 2;
        } else {
            flat.push_back(coded[i++]);
        }
    }
    std::vector<Bytes> lines;
    const auto m = static_cast<std::size_t>(lineBytes), b = static_cast<std::size_t>(bytesPerLine);
    for (std::size_t y = 0; y < static_cast<std::size_t>(height); ++y) {
        Bytes line(static_cast<std::size_t>(planes) * m);
        for (std::size_t plane = 0; plane < static_cast<std::size_t>(planes); ++plane) {
            const std::size_t from = (y * static_cast<std::size_t>(planes) + plane) * b;
            std::copy_n(flat.begin() + static_cast<std::ptrdiff_t>(from), m,
                        line.begin() + static_cast<std::ptrdiff_t>(
                                           (static_cast<std::size_t>(planes) - 1 - plane) * m));
        }
        lines.push_back(line);
    }
    return lines;
}

// The decoder takes many coded bytes at once where the line has room; its
// lines must be the plain decoding's at every vector level, whatever the mix
// of codes, the width, the padding and where the stream's buffer ends.
TEST(Rle, DecodedLinesMatchAPlainDecodingOfEveryMixOfCodes) {
    for (const VectorLevel level : kamtest::vectorLevels()) {
        const kamtest::VectorLevelLimit limit(level);
        std::mt19937 rng(77);
        for (int lineBytes : {1, 17, 63, 64, 65, 127, 128, 129, 130, 200, 513, 2000}) {
            for (int padding : {0, 3}) {
                for (int planes : {1, 4}) {
                    for (int mix = 0; mix < 3; ++mix) {
                        SCOPED_TRACE(testing::Message()
                                     << kamtest::levelName(level) << ", " << lineBytes
                                     << " bytes, padding " << padding << ", " << planes
                                     << " planes, mix " << mix);
                        const int bytesPerLine = lineBytes + padding;
                        const int height =
                            std::max(2, 6000 / (planes * bytesPerLine));  // several buffers
                        kamtest::PcxOptions options;
                        options.planes = planes;
                        options.bytesPerLine = bytesPerLine;
                        Bytes file = kamtest::headerBytes(8 * lineBytes, height, options);
                        const Bytes coded = mixedCodes(
                            static_cast<std::size_t>(planes * bytesPerLine * height), mix, rng);
                        file.insert(file.end(), coded.begin(), coded.end());
                        DecodedLines decoded;
                        decodeFile(file, decoded);
                        ASSERT_EQ(decoded.lines,
                                  plainlyDecoded(coded, planes, bytesPerLine, lineBytes, height));
                    }
                }
            }
        }
    }
}

// Lines coded by the encoder decode back to themselves, whatever their width
// and plane count.
TEST(Rle, EncodedLinesDecodeToThemselves) {
    std::mt19937 rng(5);
    const uint8_t palette[] = {0x00, 0xFF, 0x55, 0xC0, 0x3F, 0xBF, 0xE7};
    constexpr int kRows = 3;
    for (int width = 1; width <= 64; ++width) {
        for (int planes : {1, 4}) {
            SCOPED_TRACE(testing::Message() << "width " << width << ", " << planes << " planes");
            const int lineBytes = (width + 7) / 8;
            kamtest::PcxOptions options;
            options.planes = planes;
            Bytes file = kamtest::headerBytes(width, kRows, options);
            std::vector<Bytes> lines;
            for (int y = 0; y < kRows; ++y) {
                Bitmap line;
                ASSERT_TRUE(makeBitmap(line, 8 * lineBytes - 1, 0, 1, planes));
                uint8_t value = 0;
                for (auto& b : line.data) {
                    if (rng() % 3 == 0) value = palette[rng() % std::size(palette)];
                    b = value;
                }
                const Bytes coded = encode(line, planes);
                file.insert(file.end(), coded.begin(), coded.end());
                lines.push_back(line.data);
            }
            DecodedLines decoded;
            decodeFile(withTrailer(file), decoded);
            EXPECT_EQ(decoded.lines, lines);
            EXPECT_FALSE(decoded.ranOut);
            EXPECT_EQ(decoded.nextByte, kTrailer);
        }
    }
}

}  // namespace
}  // namespace kam
