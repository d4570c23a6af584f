// Uncoded pictures (encoding byte 0): every plane line is its bytesPerLine
// bytes as they stand, in every layout, in memory and from files read a
// buffer at a time; one that ends early is refused as a coded one is. Every
// other encoding byte reads as run-length coded. Headers that are no PCX
// header (neither an encoding nor a layout a reader knows) are no PCX file,
// whatever their first byte.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "pcx/image.h"
#include "pcx/pcxheader.h"
#include "pcx/pcxreader.h"
#include "pcx/pcxstrm.h"
#include "pcx/rle.h"
#include "support/fixtures.h"
#include "support/tinypictures.h"

namespace {

using namespace kamtest;
using Bytes = std::vector<uint8_t>;

// The colour of every pixel of a decoded picture.
std::vector<Rgb> coloursOf(const kam::PcxImage& image) {
    std::vector<Rgb> colours;
    const auto count =
        static_cast<std::size_t>(image.width) * static_cast<std::size_t>(image.height);
    for (std::size_t i = 0; i < count; ++i) {
        if (image.channels == 3) {
            colours.push_back(
                {image.pixels[3 * i], image.pixels[3 * i + 1], image.pixels[3 * i + 2]});
            continue;
        }
        const kam::Rgb c = image.palette.at(image.pixels[i]);
        colours.push_back({c.r, c.g, c.b});
    }
    return colours;
}

TEST(Uncoded, DecodePcxGivesEveryPixelOfEveryLayout) {
    for (const TinyPicture& p : tinyPictures()) {
        SCOPED_TRACE(p.name);
        kam::PcxImage image;
        kam::Error error;
        ASSERT_EQ(kam::decodePcx(p.file, image, &error), 1) << kam::errorText(error);
        EXPECT_EQ(image.width, p.width);
        EXPECT_EQ(image.height, p.height);
        if (!p.values.empty()) {
            EXPECT_EQ(image.pixels, p.values);
        }
        EXPECT_EQ(coloursOf(image), p.colours);
    }
}

// A picture larger than the stream's buffer, with padded plane lines, read
// from a file: the lines are the bytes as they stand across the buffer's
// ends. Encoding 1 and any value but 0 read the same bytes coded.
TEST(Uncoded, FileLinesAreTheBytesAsTheyStandAndOtherEncodingsReadCoded) {
    ScratchDir dir;
    const Picture picture = randomPicture(203, 40, 41);
    PcxOptions o;
    o.bytesPerLine = 29;  // 26 needed: 3 padding bytes
    o.fillBits = 0x0F;
    Bytes raw = rawScanLines(picture, o);
    for (std::size_t i = 26; i < raw.size(); i += 29)
        for (std::size_t k = 0; k < 3; ++k) raw[i + k] = static_cast<uint8_t>(0xC1 + k);
    ASSERT_GT(raw.size(), 4u * kam::PcxStream::kBufferSize);
    struct Case {
        uint8_t encoding;
        bool coded;
    };
    for (const Case c : {Case{0, false}, Case{1, true}, Case{2, true}, Case{0xFF, true}}) {
        SCOPED_TRACE(static_cast<int>(c.encoding));
        Bytes file = headerBytes(picture.width, picture.height, o);
        file[2] = c.encoding;
        const Bytes data = c.coded ? codeRuns(raw, 29, Coding::crossing) : raw;
        file.insert(file.end(), data.begin(), data.end());
        writeFile(dir / "p.pcx", file);
        kam::PcxReader reader;
        kam::Error error;
        ASSERT_EQ(reader.open((dir / "p.pcx").string(), &error), 1) << kam::errorText(error);
        ASSERT_EQ(reader.begin(&error), 1) << kam::errorText(error);
        EXPECT_EQ(reader.layout().runLengthCoded, c.coded);
        std::vector<uint8_t> indexes(static_cast<std::size_t>(picture.width));
        for (int y = 0; y < picture.height; ++y) {
            ASSERT_EQ(reader.nextLine(&error), 1) << kam::errorText(error);
            reader.lineIndexes(indexes.data());
            for (int x = 0; x < picture.width; ++x)
                ASSERT_EQ(indexes[static_cast<std::size_t>(x)], picture.at(x, y)) << x << "," << y;
        }
    }
}

// Cut in the middle of a scan line, an uncoded picture is refused with the
// same reason and the same count of complete lines as a coded one.
TEST(Uncoded, APictureThatEndsEarlyIsRefusedAsACodedOneIs) {
    for (const TinyPicture& p : tinyPictures()) {
        if (p.layout == "8x1") continue;  // its palette is behind the data
        for (int rows = 0; rows < p.height; ++rows) {
            SCOPED_TRACE(p.name + ", " + std::to_string(rows) + " rows");
            kam::PcxImage image;
            kam::Error error;
            EXPECT_EQ(kam::decodePcx(p.cut(rows), image, &error), 0);
            EXPECT_EQ(error.code, kam::ErrorCode::truncated);
            EXPECT_EQ(kam::errorText(error), "picture data ends early (" + std::to_string(rows) +
                                                 " of " + std::to_string(p.height) +
                                                 " scan lines complete)");
        }
    }
}

// A header that claims far more lines than the data can hold is refused
// before anything is sized from it; uncoded data holds only its own bytes.
TEST(Uncoded, AHeaderClaimingFarMoreThanTheDataHoldsIsRefusedAtOnce) {
    Bytes file = headerBytes(32000, 32000, {.planes = 4});
    file[2] = 0;
    file.resize(file.size() + 64 * 1024, 0x55);
    kam::PcxImage image;
    kam::Error error;
    EXPECT_EQ(kam::decodePcx(file, image, &error), 0);
    EXPECT_EQ(error.code, kam::ErrorCode::truncated);
    // 65536 bytes hold 4 lines of 4 x 4000 bytes.
    EXPECT_EQ(kam::errorText(error), "picture data ends early (4 of 32000 scan lines complete)");
}

// No encoding and no layout a reader knows: not a PCX file, whatever the
// first byte, the PCX marker included (a text beginning with an empty line
// starts with it). Headers with one of the two keep their own complaints.
TEST(Uncoded, AHeaderOfNoEncodingAndNoLayoutIsNoPcxFileWhateverItsFirstByte) {
    struct Case {
        std::string what;
        Bytes bytes;
        kam::ErrorCode code;
    };
    std::vector<Case> cases;
    const std::string letter =
        "\nDear reader,\n\nthis is a letter, not a picture; its first byte is a line end, "
        "which a PCX file has first too. Yours, the sender\n";
    cases.push_back({"a letter beginning with an empty line", Bytes(letter.begin(), letter.end()),
                     kam::ErrorCode::notPcx});
    const std::string hello = "\nhello\n";
    cases.push_back({"a short text beginning with an empty line", Bytes(hello.begin(), hello.end()),
                     kam::ErrorCode::notPcx});
    // Headers with the marker and random bytes: no encoding, no layout.
    std::mt19937 random(2024);
    for (int i = 0; i < 40; ++i) {
        Bytes h(300);
        for (uint8_t& b : h) b = static_cast<uint8_t>(random());
        h[0] = kam::kPcxManufacturer;
        if (h[2] <= 1) h[2] = static_cast<uint8_t>(h[2] + 2);
        if (h[3] == 1 || h[3] == 2 || h[3] == 4 || h[3] == 8)
            h[3] = static_cast<uint8_t>(h[3] + 16);
        cases.push_back({"random header " + std::to_string(i), h, kam::ErrorCode::notPcx});
    }
    // With one of the two, the marker makes it a PCX header.
    Bytes layoutOnly = pcxFile(randomPicture(16, 2, 1));
    layoutOnly[2] = 0x37;
    cases.push_back({"encoding 0x37, 16 colours", layoutOnly, kam::ErrorCode::none});
    Bytes encodingOnly = pcxFile(randomPicture(16, 2, 1));
    encodingOnly[3] = 108;
    encodingOnly[65] = 32;
    encodingOnly[66] = 216;  // 16 pixels of 108 bits
    cases.push_back(
        {"coded, 108 bits in 32 planes", encodingOnly, kam::ErrorCode::unsupportedLayout});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        kam::PcxReader reader;
        kam::Error error;
        const int opened = reader.open(c.bytes, "memory", &error);
        if (c.code == kam::ErrorCode::notPcx) {
            EXPECT_EQ(opened, 0);
            EXPECT_EQ(error.code, kam::ErrorCode::notPcx);
            EXPECT_EQ(kam::errorText(error), "not a PCX file");
            continue;
        }
        ASSERT_EQ(opened, 1) << kam::errorText(error);
        EXPECT_EQ(reader.begin(&error), c.code == kam::ErrorCode::none ? 1 : 0);
        EXPECT_EQ(error.code, c.code);
    }
}

}  // namespace
