// Decoding ahead on a second thread: the lines and the failures must be
// exactly those of the reader used directly.
#include "pcx/readahead.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "support/fixtures.h"

namespace kam {
namespace {

using Bytes = std::vector<uint8_t>;

// A picture file in a scratch directory, opened by a reader ready to decode.
struct OpenPicture {
    // The picture is written before the reader opens it. A failed open or begin is recorded as a
    // test failure, but construction still completes and callers go on with the reader.
    explicit OpenPicture(const Bytes& file) {
        kamtest::writeFile(dir / "picture.pcx", file);
        EXPECT_EQ(reader.open((dir / "picture.pcx").string(), &error), 1);
        EXPECT_EQ(reader.begin(&error), 1);
    }

    // Declared before the reader, so the scratch directory is built first and removed last, after
    // the reader is destroyed.
    kamtest::ScratchDir dir;
    PcxReader reader;
    Error error;
};

// Every line the reader gives, then its failure (if any): `next` returns the
// next line or null.
struct Reading {
    std::vector<Bytes> lines;
    bool failed = false;
    Error error;
};

// Asks for at most `height` lines and stops at the first null, setting `failed`. `next` writes its
// error into `r.error`, so a failure's details stay with the lines gathered before it.
template <typename Next>
Reading readAll(int height, Next next) {
    Reading r;
    for (int y = 0; y < height; ++y) {
        const Bitmap* line = next(&r.error);
        if (!line) {
            r.failed = true;
            break;
        }
        r.lines.push_back(line->data);
    }
    return r;
}

// This is the reference reading. The picture outlives the lambda because `readAll` runs inside
// this function.
Reading readDirectly(const Bytes& file) {
    OpenPicture picture(file);
    PcxReader& reader = picture.reader;
    return readAll(reader.layout().height, [&](Error* error) -> const Bitmap* {
        // A true result from `nextLine` means `line()` now holds the decoded line. On a false
        // result the error is already in `error`.
        return reader.nextLine(error) ? &reader.line() : nullptr;
    });
}

// `When::always` starts the thread even for pictures too small for the default (see the last
// test). `ahead` is declared after `picture`, so it is destroyed while the reader it was given
// still exists.
Reading readAhead(const Bytes& file) {
    OpenPicture picture(file);
    const auto ahead = ReadAhead::start(picture.reader, ReadAhead::When::always);
    EXPECT_NE(ahead, nullptr);
    // An empty reading has no lines, so the comparison against the direct reading fails as well.
    if (!ahead) return {};
    return readAll(picture.reader.layout().height,
                   [&](Error* error) -> const Bitmap* { return ahead->next(error); });
}

// The error's code and both its `a` and `b` fields must match, not just the fact of a failure.
void expectSameReading(const Reading& got, const Reading& want) {
    EXPECT_EQ(got.lines, want.lines);
    EXPECT_EQ(got.failed, want.failed);
    EXPECT_EQ(got.error.code, want.error.code);
    EXPECT_EQ(got.error.a, want.error.a);
    EXPECT_EQ(got.error.b, want.error.b);
}

struct AheadCase {
    const char* name;
    int width;
    int height;
    int bytesPerLine;  // 0: the width's need
    long cut;          // bytes dropped from the end of the file
};
void PrintTo(const AheadCase& c, std::ostream* os) { *os << c.name; }

class ReadAheadLines : public testing::TestWithParam<AheadCase> {};

TEST_P(ReadAheadLines, AreTheReadersLinesAndFailure) {
    const AheadCase& c = GetParam();
    kamtest::PcxOptions options;
    options.bytesPerLine = c.bytesPerLine;
    Bytes file = kamtest::pcxFile(kamtest::runsPicture(c.width, c.height, 9), options);
    // With `cut` 1 only the last coded byte goes, so the failure, if any, falls in the final line.
    file.resize(file.size() - static_cast<std::size_t>(c.cut));
    expectSameReading(readAhead(file), readDirectly(file));
}

// For PaddedLines, width 3001 needs (3001+7)/8 = 376 bytes, so 124 of the 500 bytes per line are
// padding.
INSTANTIATE_TEST_SUITE_P(Pictures, ReadAheadLines,
                         testing::Values(AheadCase{"OneLine", 100, 1, 0, 0},
                                         AheadCase{"ManyBatchesOfNarrowLines", 40, 1000, 0, 0},
                                         AheadCase{"FewWideLinesPerBatch", 32767, 40, 0, 0},
                                         AheadCase{"PaddedLines", 3001, 150, 500, 0},
                                         AheadCase{"EndsInTheLastLine", 640, 300, 0, 1},
                                         AheadCase{"EndsEarly", 640, 300, 0, 5000}),
                         [](const auto& info) { return std::string(info.param.name); });

// Work given to the thread is done there on every line, in order, before
// the line is handed out.
TEST(ReadAhead, PreparesEachLineOnTheDecodingThread) {
    const Bytes file = kamtest::pcxFile(kamtest::runsPicture(300, 700, 6));
    const auto mark = [](Bitmap& line, int y) {
        for (std::size_t i = 0; i < line.data.size(); i += 7)
            line.data[i] = static_cast<uint8_t>(line.data[i] ^ y);
    };
    // Marking the direct reading gives what the thread must hand out if the callback ran once per
    // line with the right index.
    Reading want = readDirectly(file);
    for (std::size_t y = 0; y < want.lines.size(); ++y) {
        Bitmap line;
        line.data = want.lines[y];
        mark(line, static_cast<int>(y));
        want.lines[y] = line.data;
    }

    OpenPicture picture(file);
    const std::thread::id caller = std::this_thread::get_id();
    int prepared = 0;
    bool elsewhere = true;
    const auto ahead =
        ReadAhead::start(picture.reader, ReadAhead::When::always, [&](Bitmap& line, int y) {
            // Stays true only if every call ran off the caller's thread.
            elsewhere = elsewhere && std::this_thread::get_id() != caller;
            // Lines must be prepared in order: call k gets y == k.
            EXPECT_EQ(y, prepared);
            ++prepared;
            mark(line, y);
        });
    ASSERT_NE(ahead, nullptr);
    const Reading got = readAll(picture.reader.layout().height,
                                [&](Error* error) -> const Bitmap* { return ahead->next(error); });
    expectSameReading(got, want);
    EXPECT_EQ(prepared, 700);  // read after the last line was handed out
    EXPECT_TRUE(elsewhere);
}

TEST(ReadAhead, StopsWhenTheCallerStopsEarly) {
    OpenPicture picture(kamtest::pcxFile(kamtest::runsPicture(200, 2000, 4)));
    auto ahead = ReadAhead::start(picture.reader, ReadAhead::When::always);
    ASSERT_NE(ahead, nullptr);
    for (int y = 0; y < 3; ++y) ASSERT_NE(ahead->next(&picture.error), nullptr);
    // The test passes only if destruction returns with 1997 lines never asked for.
    ahead.reset();  // must not wait for the rest of the picture to be wanted
    SUCCEED();
}

TEST(ReadAhead, RefusesLinesPastTheLast) {
    OpenPicture picture(kamtest::pcxFile(kamtest::runsPicture(64, 70, 5)));
    const auto ahead = ReadAhead::start(picture.reader, ReadAhead::When::always);
    ASSERT_NE(ahead, nullptr);
    for (int y = 0; y < 70; ++y) ASSERT_NE(ahead->next(&picture.error), nullptr) << y;
    // The 71st request, past a 70-line picture, gives null with a truncated error.
    EXPECT_EQ(ahead->next(&picture.error), nullptr);
    EXPECT_EQ(picture.error.code, ErrorCode::truncated);
}

TEST(ReadAhead, IsNotStartedForASmallPicture) {
    OpenPicture picture(kamtest::pcxFile(kamtest::runsPicture(64, 10, 5)));
    // The default `When` declines to start for a 10-line picture.
    EXPECT_EQ(ReadAhead::start(picture.reader), nullptr);
}

}  // namespace
}  // namespace kam
