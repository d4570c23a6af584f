// What a library user relies on in the error type: every call clears it,
// a warning says so itself, codes work as std::error_code, and the owning
// classes move.
#include <gtest/gtest.h>

#include <system_error>

#include "kam.h"
#include "support/fixtures.h"

namespace {

using namespace kamtest;

// Each call is given an Error still holding a stale code (the first also a warning flag), and each
// returns with both cleared, so one Error can be reused across calls without resetting it.
TEST(Errors, EveryCallStartsWithAClearError) {
    ScratchDir dir;
    writeFile(dir / "p.pcx", pcxFile(randomPicture(16, 4, 1)));
    kam::Error error;
    error.code = kam::ErrorCode::outOfMemory;  // left over from an earlier call
    error.warning = true;
    kam::PcxReader reader;
    ASSERT_EQ(reader.open((dir / "p.pcx").string(), &error), 1);
    EXPECT_EQ(error.code, kam::ErrorCode::none);
    EXPECT_FALSE(error.warning);
    error.code = kam::ErrorCode::outOfMemory;
    ASSERT_EQ(kam::convertToMono((dir / "p.pcx").string(), (dir / "m.pcx").string(), &error), 1);
    EXPECT_EQ(error.code, kam::ErrorCode::none);
    kam::VirtualScreen screen(32, 8, (dir / "work").string(), kam::Rect(0, 0, 9, 9), 1, 4);
    error.code = kam::ErrorCode::outOfMemory;
    ASSERT_EQ(screen.open(&error), 1);
    EXPECT_EQ(error.code, kam::ErrorCode::none);
}

TEST(Errors, AShortPictureLoadsWithAWarningTheCallerNeedNotDecode) {
    ScratchDir dir;
    std::vector<uint8_t> file = pcxFile(randomPicture(16, 20, 2));
    // The 30 bytes come off the end of the file, so loading meets the end of the picture data
    // partway through its scan lines.
    file.resize(file.size() - 30);
    writeFile(dir / "short.pcx", file);
    kam::VirtualScreen screen(40, 30, (dir / "work").string(), kam::Rect(0, 0, 9, 9), 1, 4);
    kam::Error error;
    ASSERT_EQ(screen.open(&error), 1);
    ASSERT_EQ(screen.loadPcx(0, 0, (dir / "short.pcx").string(), kam::kNoKeyColour, &error), 1);
    // loadPcx still returns 1; the warning flag alone tells the caller the picture is usable, with
    // no need to know which codes are warnings.
    EXPECT_TRUE(error.warning);
    EXPECT_EQ(error.code, kam::ErrorCode::truncated);
    // A failure is never a warning.
    ASSERT_EQ(screen.loadPcx(0, 0, (dir / "none.pcx").string(), kam::kNoKeyColour, &error), 0);
    // The same Error still held the warning from the truncated load; the failed open of a missing
    // file must clear it.
    EXPECT_FALSE(error.warning);
}

// kam::ErrorCode converts implicitly to std::error_code, so category, message, value, the boolean
// test and equality all work; none gives a code that tests false.
TEST(Errors, CodesAreStdErrorCodesOfTheKamCategory) {
    const std::error_code code = kam::ErrorCode::notPcx;  // implicit, as for std::errc
    EXPECT_EQ(code.category().name(), std::string("kam"));
    EXPECT_EQ(code.message(), "not a PCX file");
    EXPECT_EQ(code.value(), static_cast<int>(kam::ErrorCode::notPcx));
    EXPECT_EQ(std::error_code(kam::ErrorCode::truncated).message(), "picture data ends early");
    EXPECT_FALSE(std::error_code(kam::ErrorCode::none));
    // Codes of one category compare by value, so two different enumerators give unequal
    // error_codes.
    EXPECT_NE(std::error_code(kam::ErrorCode::truncated), std::error_code(kam::ErrorCode::notPcx));
}

TEST(Errors, CountsOfOneAreSingular) {
    struct Case {
        kam::ErrorCode code;
        long long a;
        long long b;
        const char* text;
    };
    const Case cases[] = {
        {kam::ErrorCode::badBytesPerLine, 1, 2,
         "bad PCX header (1 byte per line; the width needs 2)"},
        {kam::ErrorCode::badBytesPerLine, 12, 13,
         "bad PCX header (12 bytes per line; the width needs 13)"},
        {kam::ErrorCode::notSixteenColour, 1, 1,
         "not a 16-colour PCX picture (1 bit per pixel, 1 plane)"},
        {kam::ErrorCode::truncated, 1, 2, "picture data ends early (1 of 2 scan lines complete)"},
    };
    for (const Case& c : cases) {
        kam::Error error;
        // Only the code and the two counts show in the expected text; the file name given to fail
        // does not appear in it.
        kam::fail(&error, c.code, "p.pcx", 0, c.a, c.b);
        // A count of 1 takes the singular noun (1 byte, 1 bit, 1 plane) and any other count the
        // plural.
        EXPECT_EQ(kam::errorText(error), c.text);
    }
}

// begin fails before open, and nextLine fails after open but before begin, both with notStarted;
// the reader needs open, begin and nextLine in that order.
TEST(Errors, NextLineBeforeBeginSaysSo) {
    ScratchDir dir;
    writeFile(dir / "p.pcx", pcxFile(randomPicture(16, 4, 1)));
    kam::PcxReader reader;
    kam::Error error;
    EXPECT_EQ(reader.begin(&error), 0);
    EXPECT_EQ(error.code, kam::ErrorCode::notStarted);
    ASSERT_EQ(reader.open((dir / "p.pcx").string(), &error), 1);
    EXPECT_EQ(reader.nextLine(&error), 0);
    EXPECT_EQ(error.code, kam::ErrorCode::notStarted);
}

TEST(Moves, ReadersScreensAndResultFilesMove) {
    ScratchDir dir;
    const Picture picture = randomPicture(24, 6, 3);
    writeFile(dir / "p.pcx", pcxFile(picture));
    kam::PcxReader first;
    ASSERT_EQ(first.open((dir / "p.pcx").string(), nullptr), 1);
    ASSERT_EQ(first.begin(nullptr), 1);
    ASSERT_EQ(first.nextLine(nullptr), 1);
    kam::PcxReader second = std::move(first);
    std::vector<uint8_t> row(24);
    ASSERT_EQ(second.nextLine(nullptr), 1);  // the second line, where the first left off
    second.lineIndexes(row.data());
    for (int x = 0; x < 24; ++x) EXPECT_EQ(row[x], picture.at(x, 1));
    kam::Error error;
    // The moved-from reader behaves as if never begun: nextLine fails with notStarted.
    EXPECT_EQ(first.nextLine(&error), 0);
    EXPECT_EQ(error.code, kam::ErrorCode::notStarted);

    {
        kam::VirtualScreen a(30, 8, (dir / "work").string(), kam::Rect(0, 0, 9, 9), 1, 4);
        ASSERT_EQ(a.open(), 1);
        ASSERT_EQ(a.loadPcx(0, 0, (dir / "p.pcx").string()), 1);
        kam::VirtualScreen b = std::move(a);
        // The moved-from screen reports itself closed; b now holds the open work directory.
        EXPECT_FALSE(a.isOpen());
        ASSERT_EQ(b.savePcx(kam::Rect(0, 0, 23, 5), (dir / "cut.pcx").string()), 1);
        // The work directory survives a's move and stays while b is in scope.
        EXPECT_TRUE(fs::exists(dir / "work"));
    }
    EXPECT_FALSE(fs::exists(dir / "work"));  // deleted once, by the screen that held it
    DecodedPcx cut;
    ASSERT_TRUE(decodePcx(readFile(dir / "cut.pcx"), cut));
    // Rect(0, 0, 23, 5) covers the whole 24 by 6 picture loaded at 0,0, so the corners are
    // inclusive and the saved cut equals the original pixels.
    EXPECT_EQ(cut.picture.pixels, picture.pixels);

    kam::OutputFile out;
    ASSERT_EQ(out.open((dir / "r.bin").string(), nullptr), 1);
    std::fputs("moved", out.file());
    kam::OutputFile moved = std::move(out);
    // The moved-from object gives back a null FILE*, while the text written before the move still
    // reaches r.bin when moved commits.
    EXPECT_EQ(out.file(), nullptr);
    ASSERT_EQ(moved.commit(nullptr), 1);
    EXPECT_EQ(readFile(dir / "r.bin"), (std::vector<uint8_t>{'m', 'o', 'v', 'e', 'd'}));
}

}  // namespace
