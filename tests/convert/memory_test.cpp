// The conversion of bytes to bytes, and the 16-colour layouts other than 4
// planes: what each gives is what the file conversion gives for the same
// picture, byte for byte.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <vector>

#include "convert/convert.h"
#include "convert/halftone.h"
#include "pcx/image.h"
#include "support/fixtures.h"

namespace {

using namespace kamtest;

// Each test runs inside its own scratch folder, with the process-wide halftone table reset on
// entry and on exit, so neither a mask applied by one test nor a "color.sys" it writes reaches
// another.
class MemoryConversion : public ::testing::Test {
protected:
    void SetUp() override {
        // Reset before changing folder, so the file conversions in this test start from the
        // default ramp whatever ran earlier in the process.
        kam::resetHalftoneTable();
        dir_.chdir();  // "color.sys" is looked up here
    }
    // Tests such as the mask comparison apply masks process-wide; resetting here keeps that state
    // from leaking into later tests.
    void TearDown() override { kam::resetHalftoneTable(); }

    // The file conversion's result for `source`.
    std::vector<uint8_t> converted(const std::vector<uint8_t>& source) {
        // Both names are fixed, so every call overwrites the previous source and result; the
        // conversion reads the process-wide table and any "color.sys" in dir_.
        writeFile(dir_ / "src.pcx", source);
        kam::Error error;
        // EXPECT rather than ASSERT because the helper returns a value; on failure the test goes
        // on and compares whatever out.pcx then holds.
        EXPECT_EQ(kam::convertToMono((dir_ / "src.pcx").string(), (dir_ / "out.pcx").string(),
                                     &error),
                  1)
            << kam::errorText(error);
        return readFile(dir_ / "out.pcx");
    }

    ScratchDir dir_;
};

// 16 colour indexes in a layout of their own, with a palette of its own.
std::vector<uint8_t> encoded(const Picture& picture, int bits, int planes) {
    kam::PcxImage image;
    image.width = picture.width;
    image.height = picture.height;
    image.bitsPerPixel = bits;
    image.planes = planes;
    image.channels = 1;
    // Colour count is 2 to the power bits times planes: 4x1 and 1x4 give 16, 1x3 gives 8, 1x2
    // gives 4; palette entry i is (15i, 40+i, 200-i), e.g. i = 3 gives (45, 43, 197).
    const int colours = 1 << (bits * planes);
    for (int i = 0; i < colours; ++i)
        image.palette.push_back({static_cast<uint8_t>(i * 15), static_cast<uint8_t>(40 + i),
                                 static_cast<uint8_t>(200 - i)});
    // Indexes are folded into the layout's range, so a picture value of 13 becomes 5 in a 1x3
    // image.
    for (uint8_t v : picture.pixels) image.pixels.push_back(static_cast<uint8_t>(v % colours));
    std::vector<uint8_t> file;
    EXPECT_EQ(kam::encodePcx(image, file), 1);
    return file;
}

// For each width and each non-4-plane layout, the result must equal that of a 1-bit 4-plane file
// carrying identical indexes and identical header palette bytes.
TEST_F(MemoryConversion, OtherSixteenColourLayoutsConvertAsFourPlanesWithTheSameIndexes) {
    for (const int width : {37, 64, 101}) {
        // The width doubles as the seed, so each width gets a different picture.
        const Picture picture = runsPicture(width, 23, static_cast<unsigned>(width));
        for (const auto& [bits, planes] : {std::pair{4, 1}, std::pair{1, 2}, std::pair{1, 3}}) {
            SCOPED_TRACE(std::to_string(width) + " wide, " + std::to_string(bits) + " x " +
                         std::to_string(planes));
            Picture same = picture;
            // Reducing the indexes first means both encodings below carry the same values, not two
            // differently folded ones.
            for (uint8_t& v : same.pixels) v = static_cast<uint8_t>(v % (1 << (bits * planes)));
            // The same indexes in 4 planes, with the same palette bytes.
            std::vector<uint8_t> fourPlanes = encoded(same, 1, 4);
            std::vector<uint8_t> other = encoded(same, bits, planes);
            // Header bytes 16 to 63 are the PCX 16-entry palette; copying the other layout's
            // palette over the 4-plane file leaves only the pixel layout differing between the
            // two.
            std::copy(other.begin() + 16, other.begin() + 64, fourPlanes.begin() + 16);
            const std::vector<uint8_t> want = converted(fourPlanes);
            EXPECT_EQ(converted(other), want);
        }
    }
}

TEST_F(MemoryConversion, BytesToBytesIsTheFileConversionByteForByte) {
    // The sources cover random and run-heavy pictures, a crossing coding, a nonzero xMin with
    // padded scan lines, and the 4x1 and 1x3 layouts.
    const std::vector<std::vector<uint8_t>> sources = {
        pcxFile(randomPicture(21, 9, 1)),
        pcxFile(runsPicture(640, 30, 2), {.coding = Coding::crossing}),
        pcxFile(randomPicture(100, 7, 3), {.xMin = 100, .bytesPerLine = 14}),
        encoded(runsPicture(77, 12, 4), 4, 1),
        encoded(randomPicture(19, 5, 5), 1, 3),
    };
    std::vector<uint8_t> headerTemplate(128);
    // Byte i is 3i+1 mod 256, e.g. byte 0 is 1 and byte 100 is 45.
    for (std::size_t i = 0; i < headerTemplate.size(); ++i)
        headerTemplate[i] = static_cast<uint8_t>(i * 3 + 1);
    for (std::size_t k = 0; k < sources.size(); ++k) {
        SCOPED_TRACE("source " + std::to_string(k));
        // The default ramp, no template.
        std::vector<uint8_t> memory;
        kam::Error error;
        // Empty options mean the default ramp and no template, matching the file conversion with
        // the table reset in SetUp and no "color.sys" present.
        ASSERT_EQ(kam::convertToMono(sources[k], memory, {}, &error), 1) << kam::errorText(error);
        EXPECT_EQ(memory, converted(sources[k]));
        // A mask, through the options; the file conversion through the
        // process-wide table.
        kam::ConvertOptions masked;
        ASSERT_TRUE(kam::halftoneTableFromMask("0101100111000010", masked.table));
        ASSERT_EQ(kam::convertToMono(sources[k], memory, masked), 1);
        // Converting with a table in the options must leave the process-wide table at its default.
        EXPECT_EQ(kam::halftoneTable(), kam::kDefaultHalftoneTable);  // untouched
        // Only now is the same mask made process-wide, so the file conversion can produce the same
        // bytes.
        ASSERT_TRUE(kam::applyHalftoneMask("0101100111000010"));
        EXPECT_EQ(memory, converted(sources[k]));
        // Restore the default so the template step and the next source are not dithered with the
        // mask.
        kam::resetHalftoneTable();
        // A template, through the options and as "color.sys".
        kam::ConvertOptions templated;
        // The template is default-constructed in place and then filled with the 128 bytes.
        templated.headerTemplate.emplace();
        std::copy(headerTemplate.begin(), headerTemplate.end(), templated.headerTemplate->begin());
        ASSERT_EQ(kam::convertToMono(sources[k], memory, templated), 1);
        writeFile(dir_ / "color.sys", headerTemplate);
        EXPECT_EQ(memory, converted(sources[k]));
        // Removed so the next source's no-template comparison does not pick up this template.
        fs::remove(dir_ / "color.sys");
    }
}

// A template of any length up to 128 bytes (and a longer one, of which the
// first 128 count) gives in memory what kam writes with a "color.sys" of
// those bytes, byte for byte: laid over the source's header as far as it
// goes.
TEST_F(MemoryConversion, TemplateOfAnyLengthIsLaidAsKamLaysColorSys) {
    const std::vector<uint8_t> source = pcxFile(randomPicture(37, 11, 9), {.paletteSeed = 0x31});
    writeFile(dir_ / "src.pcx", source);
    std::vector<uint8_t> bytes(200);
    // Byte i is 0xF0 - 7i mod 256, e.g. byte 1 is 0xE9 and byte 2 is 0xE2.
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(0xF0 - 7 * i);
    bytes[0] = 0x0A;  // a standard start, and one that is not
    // Lengths run from empty through partial and exact 128 to 200, past the header.
    for (std::size_t length : {0u, 1u, 2u, 3u, 19u, 64u, 65u, 100u, 127u, 128u, 200u}) {
        SCOPED_TRACE(std::to_string(length) + " bytes");
        const std::vector<uint8_t> templ(bytes.begin(), bytes.begin() + static_cast<long>(length));
        writeFile(dir_ / "color.sys", templ);
        // Runs the built program in dir_, where it finds the "color.sys" just written; its
        // standard output is discarded.
        ASSERT_TRUE(commandSucceeds(shellQuoted(kamPath()) + " src.pcx kam.pcx > /dev/null"));
        const std::vector<uint8_t> fromKam = readFile(dir_ / "kam.pcx");

        kam::ConvertOptions options;
        options.headerTemplate.emplace(templ);
        // The template keeps at most 128 bytes, so the 200-byte case holds 128.
        EXPECT_EQ(options.headerTemplate->size(), std::min<std::size_t>(length, 128));
        std::vector<uint8_t> memory;
        kam::Error error;
        ASSERT_EQ(kam::convertToMono(source, memory, options, &error), 1) << kam::errorText(error);
        ASSERT_EQ(memory.size(), fromKam.size());
        // Header bytes are compared one by one first, so a mismatch reports its position before
        // the whole-file comparison.
        for (std::size_t i = 0; i < 128; ++i) EXPECT_EQ(memory[i], fromKam[i]) << "byte " << i;
        EXPECT_EQ(memory, fromKam);
        // The bytes past the template's are the source's.
        for (std::size_t i = length; i < 128; ++i) {
            if (templateByte(i)) {
                EXPECT_EQ(memory[i], source[i]) << "byte " << i;
            }
        }
    }
    fs::remove(dir_ / "color.sys");
}

TEST_F(MemoryConversion, RefusesAsTheFileConversionDoesAndKeepsTheDestination) {
    // A non-empty destination distinguishes "left alone" from "cleared" or "partly written".
    const std::vector<uint8_t> before = {1, 2, 3};
    const std::vector<std::pair<std::vector<uint8_t>, kam::ErrorCode>> cases = {
        {{}, kam::ErrorCode::notPcx},
        {pcxFile(randomPicture(8, 2, 1), {.bitsPerPixel = 1, .planes = 1}),
         kam::ErrorCode::notSixteenColour},
        {[] {
             auto f = pcxFile(randomPicture(30, 20, 1));
             // Cutting the last 10 bytes leaves a valid header but too little data for 20 lines.
             f.resize(f.size() - 10);
             return f;
         }(),
         kam::ErrorCode::truncated},
    };
    for (const auto& [source, code] : cases) {
        std::vector<uint8_t> destination = before;
        kam::Error error;
        // Each refusal returns 0, sets the expected code, and leaves all three destination bytes
        // unchanged.
        EXPECT_EQ(kam::convertToMono(source, destination, {}, &error), 0);
        EXPECT_EQ(error.code, code);
        EXPECT_EQ(destination, before);
    }
}

TEST_F(MemoryConversion, FileToSinkGivesTheBytesOfTheConversionOfBytesALineAtATime) {
    // Each source is paired with its height, since the sink expects one call per scan line plus
    // one for the header.
    const std::vector<std::pair<std::vector<uint8_t>, int>> sources = {
        {pcxFile(randomPicture(21, 9, 1)), 9},
        {pcxFile(runsPicture(640, 30, 2), {.coding = Coding::crossing}), 30},
        {pcxFile(randomPicture(100, 7, 3), {.xMin = 100, .bytesPerLine = 14}), 7},
        {encoded(runsPicture(77, 12, 4), 4, 1), 12},
    };
    kam::ConvertOptions options;
    // The mask contains '-' characters, which halftoneTableFromMask accepts here.
    ASSERT_TRUE(kam::halftoneTableFromMask("01--01--01--01--", options.table));
    std::vector<uint8_t> headerTemplate(128);
    for (std::size_t i = 0; i < headerTemplate.size(); ++i)
        headerTemplate[i] = static_cast<uint8_t>(i * 7 + 2);
    options.headerTemplate.emplace(headerTemplate);
    for (std::size_t k = 0; k < sources.size(); ++k) {
        SCOPED_TRACE("source " + std::to_string(k));
        const auto& [source, height] = sources[k];
        writeFile(dir_ / "src.pcx", source);
        // Both the default options and the masked, templated ones are checked.
        for (const kam::ConvertOptions& o : {kam::ConvertOptions{}, options}) {
            std::vector<uint8_t> want;
            ASSERT_EQ(kam::convertToMono(source, want, o), 1);
            std::vector<std::vector<uint8_t>> pieces;
            kam::Error error;
            // The sink records each call's bytes separately and reports success with 1.
            const kam::ByteSink sink = [&](const uint8_t* bytes, std::size_t n, kam::Error*) {
                pieces.emplace_back(bytes, bytes + n);
                return 1;
            };
            ASSERT_EQ(kam::convertToMono((dir_ / "src.pcx").string(), sink, o, &error), 1)
                << kam::errorText(error);
            // The header, then one piece a scan line.
            ASSERT_EQ(pieces.size(), static_cast<std::size_t>(1 + height));
            // 128 bytes is the PCX header size.
            EXPECT_EQ(pieces.front().size(), 128u);
            std::vector<uint8_t> got;
            for (const auto& p : pieces) got.insert(got.end(), p.begin(), p.end());
            EXPECT_EQ(got, want);
        }
    }
}

TEST_F(MemoryConversion, FileToSinkStopsAtTheSinksFailureAndNamesTheFile) {
    writeFile(dir_ / "src.pcx", pcxFile(randomPicture(40, 50, 6)));
    int calls = 0;
    const kam::ByteSink full = [&](const uint8_t*, std::size_t, kam::Error* e) {
        // The first two calls succeed and the third fails, so the header and one scan line are
        // written before the stop.
        return ++calls < 3 ? 1 : kam::fail(e, kam::ErrorCode::writeFailed, "result", 28);
    };
    kam::Error error;
    EXPECT_EQ(kam::convertToMono((dir_ / "src.pcx").string(), full, {}, &error), 0);
    // Exactly 3 calls shows the conversion makes no further sink call after a failure.
    EXPECT_EQ(calls, 3);
    EXPECT_EQ(error.code, kam::ErrorCode::writeFailed);
    // A sink failure carries the file name the sink gave, not the source's path.
    EXPECT_EQ(error.file, "result");
    // The source's own failures name it.
    const kam::ByteSink any = [](const uint8_t*, std::size_t, kam::Error*) { return 1; };
    writeFile(dir_ / "mono.pcx", pcxFile(randomPicture(8, 2, 1), {.bitsPerPixel = 1, .planes = 1}));
    const std::vector<std::pair<std::string, kam::ErrorCode>> cases = {
        {"missing.pcx", kam::ErrorCode::cannotOpen},
        {"mono.pcx", kam::ErrorCode::notSixteenColour},
    };
    for (const auto& [name, code] : cases) {
        const std::string path = (dir_ / name).string();
        EXPECT_EQ(kam::convertToMono(path, any, {}, &error), 0) << name;
        EXPECT_EQ(error.code, code) << name;
        // Failures of the source itself name its full path.
        EXPECT_EQ(error.file, path) << name;
    }
}

// The file conversion with options writes the bytes of the conversion of
// bytes, reading neither the process-wide table nor a "color.sys" beside it;
// it converts a picture in place (the same name, a hard link), and a
// refused source leaves the destination as it was.
TEST_F(MemoryConversion, FileToFileWithOptionsIsTheConversionOfBytesInPlaceToo) {
    const std::vector<uint8_t> source = pcxFile(runsPicture(90, 17, 8), {.paletteSeed = 0x21});
    std::vector<uint8_t> colorSys(128, 0x5A);
    colorSys[0] = 0x0A;
    writeFile(dir_ / "color.sys", colorSys);  // not read
    ASSERT_TRUE(kam::applyHalftoneMask("0000000000000000"));  // not read
    kam::ConvertOptions options;
    ASSERT_TRUE(kam::halftoneTableFromMask("0110100110010110", options.table));
    // A five-byte template lies over only the first five header bytes.
    options.headerTemplate.emplace(std::vector<uint8_t>{0x0A, 5, 1, 1, 0x33});
    for (const kam::ConvertOptions& o : {kam::ConvertOptions{}, options}) {
        std::vector<uint8_t> want;
        ASSERT_EQ(kam::convertToMono(source, want, o), 1);
        // The source is rewritten on each pass because the in-place conversions below overwrite
        // it.
        writeFile(dir_ / "src.pcx", source);
        kam::Error error;
        ASSERT_EQ(kam::convertToMono((dir_ / "src.pcx").string(), (dir_ / "out.pcx").string(), o,
                                     &error),
                  1)
            << kam::errorText(error);
        EXPECT_EQ(readFile(dir_ / "out.pcx"), want);
        // In place, by the same name and through a hard link.
        ASSERT_EQ(kam::convertToMono((dir_ / "src.pcx").string(), (dir_ / "src.pcx").string(), o,
                                     &error),
                  1)
            << kam::errorText(error);
        EXPECT_EQ(readFile(dir_ / "src.pcx"), want);
        writeFile(dir_ / "src.pcx", source);
        // A link left by the previous pass is removed, because create_hard_link fails when the new
        // name exists.
        fs::remove(dir_ / "link.pcx");
        fs::create_hard_link(dir_ / "src.pcx", dir_ / "link.pcx");
        ASSERT_EQ(kam::convertToMono((dir_ / "src.pcx").string(), (dir_ / "link.pcx").string(),
                                     o, &error),
                  1)
            << kam::errorText(error);
        EXPECT_EQ(readFile(dir_ / "link.pcx"), want);
        // The source keeps its bytes, so the result went in under link.pcx without writing through
        // the shared file.
        EXPECT_EQ(readFile(dir_ / "src.pcx"), source);
    }
    // Undo the process-wide mask applied above.
    kam::resetHalftoneTable();
    // Refused: the destination keeps its bytes.
    writeFile(dir_ / "mono.pcx", pcxFile(randomPicture(8, 2, 1), {.planes = 1}));
    // out.pcx holds the last pass's result, which a refused conversion must leave as it is.
    const std::vector<uint8_t> before = readFile(dir_ / "out.pcx");
    kam::Error error;
    EXPECT_EQ(kam::convertToMono((dir_ / "mono.pcx").string(), (dir_ / "out.pcx").string(),
                                 options, &error),
              0);
    EXPECT_EQ(error.code, kam::ErrorCode::notSixteenColour);
    EXPECT_EQ(error.file, (dir_ / "mono.pcx").string());
    EXPECT_EQ(readFile(dir_ / "out.pcx"), before);
    EXPECT_EQ(kam::convertToMono((dir_ / "missing.pcx").string(), (dir_ / "out.pcx").string(),
                                 options, &error),
              0);
    EXPECT_EQ(error.code, kam::ErrorCode::cannotOpen);
    // A missing source also reports the system error, ENOENT.
    EXPECT_EQ(error.sysErrno, ENOENT);
}

}  // namespace
