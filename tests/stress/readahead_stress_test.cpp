// The conversion's decoding thread under load: many pictures decoded and
// dithered ahead while the caller codes them, with callers fast and slow,
// sources that fail part-way, callers that stop early, and whole conversions
// side by side. Every line must be the one the reader gives directly.
// scripts/test.sh also runs this program built with the thread sanitizer,
// which checks every hand-over between the two threads.

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "convert/convert.h"
#include "convert/halftone.h"
#include "pcx/pcxheader.h"
#include "pcx/pcxreader.h"
#include "pcx/readahead.h"
#include "pcx/rle.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

// A folder of its own, removed at the end.
struct Folder {
    Folder() {
        path = fs::temp_directory_path() / ("kam-readahead-stress-" + std::to_string(getpid()) +
                                            "-" + std::to_string(counter++));
        fs::create_directories(path);
    }
    ~Folder() {
        std::error_code ignored;
        fs::remove_all(path, ignored);
    }
    std::string file(const std::string& name) const { return (path / name).string(); }
    fs::path path;
    static inline int counter = 0;
};

// A 16-colour picture of runs of random colours, coded by the library's own
// writer; `cut` bytes dropped from the end.
Bytes pictureFile(int width, int height, unsigned seed, std::size_t cut = 0) {
    kam::PcxHeader header = kam::plainPcxHeader();
    header.bitsPerPixel = 1;
    header.planes = 4;
    header.xMax = static_cast<int16_t>(width - 1);
    header.yMax = static_cast<int16_t>(height - 1);
    header.bytesPerLine = static_cast<int16_t>(kam::monoLineBytes(width));
    const kam::PcxHeaderBytes head = kam::serializePcxHeader(header);
    Bytes file(head.begin(), head.end());
    kam::Bitmap line;
    EXPECT_TRUE(kam::makeBitmap(line, 8 * header.bytesPerLine - 1, 0, 1, 4));
    std::mt19937 rng(seed);
    Bytes coded(kam::maxEncodedLine(4, header.bytesPerLine));
    for (int y = 0; y < height; ++y) {
        for (std::size_t i = 0; i < line.data.size();) {
            const auto value = static_cast<uint8_t>(rng());
            for (std::size_t n = 1 + rng() % 40; n > 0 && i < line.data.size(); --n)
                line.data[i++] = value;
        }
        const int n = kam::encodeLine(line, coded.data(), 4);
        file.insert(file.end(), coded.begin(), coded.begin() + n);
    }
    file.resize(file.size() - std::min(cut, file.size()));
    return file;
}

void writeFile(const std::string& name, const Bytes& bytes) {
    std::FILE* f = std::fopen(name.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), f), bytes.size());
    std::fclose(f);
}

Bytes readFile(const std::string& name) {
    Bytes bytes;
    if (std::FILE* f = std::fopen(name.c_str(), "rb")) {
        int c;
        while ((c = std::fgetc(f)) != EOF) bytes.push_back(static_cast<uint8_t>(c));
        std::fclose(f);
    }
    return bytes;
}

// Every line of a picture, dithered, and the failure after them if any.
struct Lines {
    std::vector<Bytes> lines;
    kam::ErrorCode failure = kam::ErrorCode::none;
};

Lines readDirectly(const std::string& name) {
    Lines out;
    kam::PcxReader reader;
    kam::Error error;
    EXPECT_EQ(reader.open(name, &error), 1);
    EXPECT_EQ(reader.begin(&error), 1);
    for (int y = 0; y < reader.layout().height; ++y) {
        if (!reader.nextLine(&error)) {
            out.failure = error.code;
            break;
        }
        kam::ditherLine(reader.line(), y);
        out.lines.push_back(reader.line().data);
    }
    return out;
}

// As readDirectly, through the thread; the caller pauses every `pauseEvery`
// lines (0: never) so that the thread also fills the ring and waits, and
// stops after `stopAfter` lines (-1: at the end).
Lines readAhead(const std::string& name, int pauseEvery, int stopAfter = -1) {
    Lines out;
    kam::PcxReader reader;
    kam::Error error;
    EXPECT_EQ(reader.open(name, &error), 1);
    EXPECT_EQ(reader.begin(&error), 1);
    const auto ahead =
        kam::ReadAhead::start(reader, kam::ReadAhead::When::always,
                              [](kam::Bitmap& line, int y) { kam::ditherLine(line, y); });
    EXPECT_NE(ahead, nullptr);
    if (!ahead) return out;
    const int height = stopAfter >= 0 ? stopAfter : reader.layout().height;
    for (int y = 0; y < height; ++y) {
        const kam::Bitmap* line = ahead->next(&error);
        if (!line) {
            out.failure = error.code;
            break;
        }
        out.lines.push_back(line->data);
        if (pauseEvery && y % pauseEvery == 0)
            std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return out;
}

struct Case {
    int width, height;
    std::size_t cut;
};

TEST(ReadAheadStress, LinesAreTheReadersWhateverTheCallersPace) {
    Folder folder;
    const Case cases[] = {
        {640, 1500, 0}, {33, 5000, 0}, {4000, 300, 0}, {640, 1500, 7000}, {200, 2000, 1}};
    unsigned seed = 1;
    for (const Case& c : cases) {
        const std::string name = folder.file("p.pcx");
        writeFile(name, pictureFile(c.width, c.height, seed++, c.cut));
        const Lines want = readDirectly(name);
        for (int pauseEvery : {0, 13, 97}) {
            SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << ", cut " << c.cut
                                            << ", pause every " << pauseEvery);
            const Lines got = readAhead(name, pauseEvery);
            EXPECT_EQ(got.failure, want.failure);
            ASSERT_EQ(got.lines.size(), want.lines.size());
            EXPECT_TRUE(got.lines == want.lines);
        }
    }
}

TEST(ReadAheadStress, CallersThatStopEarlyEndTheThread) {
    Folder folder;
    const std::string name = folder.file("p.pcx");
    writeFile(name, pictureFile(300, 3000, 5));
    const Lines want = readDirectly(name);
    for (int stop : {0, 1, 100, 1000, 2999}) {
        for (int pauseEvery : {0, 7}) {
            const Lines got = readAhead(name, pauseEvery, stop);
            ASSERT_EQ(got.lines.size(), static_cast<std::size_t>(stop));
            for (int y = 0; y < stop; ++y) ASSERT_EQ(got.lines[y], want.lines[y]) << y;
        }
    }
}

// Whole conversions on several threads at once, each with its own decoding
// thread where the machine has a core to spare: every result is the one a
// conversion alone gives.
TEST(ReadAheadStress, ConversionsSideBySide) {
    Folder folder;
    const std::string source = folder.file("src.pcx");
    writeFile(source, pictureFile(1024, 1200, 9));
    ASSERT_EQ(kam::convertToMono(source, folder.file("alone.pcx")), 1);
    const Bytes want = readFile(folder.file("alone.pcx"));
    ASSERT_FALSE(want.empty());
    std::vector<std::thread> threads;
    std::vector<int> results(4, 0);
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 3 && (i == 0 || results[t]); ++i)
                results[t] =
                    kam::convertToMono(source, folder.file("out" + std::to_string(t) + ".pcx"));
        });
    for (auto& thread : threads) thread.join();
    for (int t = 0; t < 4; ++t) {
        EXPECT_EQ(results[t], 1) << t;
        EXPECT_TRUE(readFile(folder.file("out" + std::to_string(t) + ".pcx")) == want) << t;
    }
}

}  // namespace
