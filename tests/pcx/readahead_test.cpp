// Decoding ahead on a second thread: the lines and the failures must be
// exactly those of the reader used directly.
#include "pcx/readahead.h"

#include <gtest/gtest.h>

#include <vector>

#include "support/fixtures.h"

namespace kam {
namespace {

using Bytes = std::vector<uint8_t>;

// Every line the reader gives directly, then its failure (if any).
struct Reading {
    std::vector<Bytes> lines;
    bool failed = false;
    Error error;
};

Reading readDirectly(const std::string& name) {
    Reading r;
    PcxReader reader;
    EXPECT_EQ(reader.open(name, &r.error), 1);
    EXPECT_EQ(reader.begin(&r.error), 1);
    for (int y = 0; y < reader.layout().height; ++y) {
        if (!reader.nextLine(&r.error)) {
            r.failed = true;
            break;
        }
        r.lines.push_back(reader.line().data);
    }
    return r;
}

Reading readAhead(const std::string& name) {
    Reading r;
    PcxReader reader;
    EXPECT_EQ(reader.open(name, &r.error), 1);
    EXPECT_EQ(reader.begin(&r.error), 1);
    const auto ahead = ReadAhead::start(reader, ReadAhead::When::always);
    EXPECT_NE(ahead, nullptr);
    if (!ahead) return r;
    for (int y = 0; y < reader.layout().height; ++y) {
        const Bitmap* line = ahead->next(&r.error);
        if (!line) {
            r.failed = true;
            break;
        }
        r.lines.push_back(line->data);
    }
    return r;
}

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
    kamtest::ScratchDir dir;
    kamtest::PcxOptions options;
    options.bytesPerLine = c.bytesPerLine;
    Bytes file = kamtest::pcxFile(kamtest::runsPicture(c.width, c.height, 9), options);
    file.resize(file.size() - static_cast<std::size_t>(c.cut));
    const std::string name = (dir / "picture.pcx").string();
    kamtest::writeFile(name, file);
    expectSameReading(readAhead(name), readDirectly(name));
}

INSTANTIATE_TEST_SUITE_P(Pictures, ReadAheadLines,
                         testing::Values(AheadCase{"OneLine", 100, 1, 0, 0},
                                         AheadCase{"ManyBatchesOfNarrowLines", 40, 1000, 0, 0},
                                         AheadCase{"FewWideLinesPerBatch", 32767, 40, 0, 0},
                                         AheadCase{"PaddedLines", 3001, 150, 500, 0},
                                         AheadCase{"EndsInTheLastLine", 640, 300, 0, 1},
                                         AheadCase{"EndsEarly", 640, 300, 0, 5000}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ReadAhead, StopsWhenTheCallerStopsEarly) {
    kamtest::ScratchDir dir;
    const std::string name = (dir / "picture.pcx").string();
    kamtest::writeFile(name, kamtest::pcxFile(kamtest::runsPicture(200, 2000, 4)));
    PcxReader reader;
    Error error;
    ASSERT_EQ(reader.open(name, &error), 1);
    ASSERT_EQ(reader.begin(&error), 1);
    auto ahead = ReadAhead::start(reader, ReadAhead::When::always);
    ASSERT_NE(ahead, nullptr);
    for (int y = 0; y < 3; ++y) ASSERT_NE(ahead->next(&error), nullptr);
    ahead.reset();  // must not wait for the rest of the picture to be wanted
    SUCCEED();
}

TEST(ReadAhead, RefusesLinesPastTheLast) {
    kamtest::ScratchDir dir;
    const std::string name = (dir / "picture.pcx").string();
    kamtest::writeFile(name, kamtest::pcxFile(kamtest::runsPicture(64, 70, 5)));
    PcxReader reader;
    Error error;
    ASSERT_EQ(reader.open(name, &error), 1);
    ASSERT_EQ(reader.begin(&error), 1);
    const auto ahead = ReadAhead::start(reader, ReadAhead::When::always);
    ASSERT_NE(ahead, nullptr);
    for (int y = 0; y < 70; ++y) ASSERT_NE(ahead->next(&error), nullptr) << y;
    EXPECT_EQ(ahead->next(&error), nullptr);
    EXPECT_EQ(error.code, ErrorCode::truncated);
}

TEST(ReadAhead, IsNotStartedForASmallPicture) {
    kamtest::ScratchDir dir;
    const std::string name = (dir / "picture.pcx").string();
    kamtest::writeFile(name, kamtest::pcxFile(kamtest::runsPicture(64, 10, 5)));
    PcxReader reader;
    Error error;
    ASSERT_EQ(reader.open(name, &error), 1);
    ASSERT_EQ(reader.begin(&error), 1);
    EXPECT_EQ(ReadAhead::start(reader), nullptr);
}

}  // namespace
}  // namespace kam
