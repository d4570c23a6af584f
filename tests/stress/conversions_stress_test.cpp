// The library in many threads at once: eight threads, each with pictures and
// a mask of its own, convert bytes to bytes through ConvertOptions, convert
// files through the process-wide table, decode pictures in memory and save
// regions of virtual screens of their own, round after round; every result
// must be exactly the one a single thread made before. scripts/test.sh runs
// this program built with the thread sanitizer, which reports any data race
// (the record of temporary files for the interrupt handler, which every
// result file writes, among them, and the thread that stores a large
// picture's pixels while it is decoded).

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "convert/convert.h"
#include "convert/halftone.h"
#include "pcx/image.h"
#include "vscreen/vscreen.h"

namespace {

namespace fs = std::filesystem;

constexpr int kThreads = 8;
constexpr int kRounds = 50;

std::vector<uint8_t> readAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void writeAll(const fs::path& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// A 16-colour picture of its own for each thread.
std::vector<uint8_t> pictureFor(int t) {
    kam::PcxImage image;
    image.width = 61 + 37 * t;
    image.height = 17 + 5 * t;
    image.bitsPerPixel = t % 2 ? 4 : 1;
    image.planes = t % 2 ? 1 : 4;
    image.channels = 1;
    for (int i = 0; i < 16; ++i)
        image.palette.push_back({static_cast<uint8_t>(i * 16), static_cast<uint8_t>(t * 20),
                                 static_cast<uint8_t>(255 - i)});
    unsigned seed = 1234u + static_cast<unsigned>(t);
    uint8_t value = 0;
    for (int i = 0; i < image.width * image.height; ++i) {
        seed = seed * 1103515245u + 12345u;
        if ((seed >> 16) % 7 == 0) value = static_cast<uint8_t>((seed >> 20) % 16);
        image.pixels.push_back(value);
    }
    std::vector<uint8_t> file;
    kam::encodePcx(image, file);
    return file;
}

std::string maskFor(int t) {
    std::string mask;
    for (int i = 0; i < 16; ++i) mask += ((i * 7 + t) % 3) ? '1' : '0';
    return mask;
}

struct Expected {
    std::vector<uint8_t> source;
    kam::ConvertOptions options;
    std::vector<uint8_t> masked;     // bytes to bytes with the thread's mask
    std::vector<uint8_t> plain;      // the file conversion with the default table
    std::vector<uint8_t> region;     // a region saved from a virtual screen
    std::size_t decodedPixels = 0;
};

TEST(ConversionStress, ManyThreadsGetExactlyWhatOneThreadGot) {
    kam::resetHalftoneTable();
    const fs::path dir = fs::temp_directory_path() / ("kam-stress-" + std::to_string(getpid()));
    fs::create_directories(dir);

    // What one thread gets, first.
    std::vector<Expected> expected(kThreads);
    for (int t = 0; t < kThreads; ++t) {
        Expected& e = expected[static_cast<std::size_t>(t)];
        e.source = pictureFor(t);
        ASSERT_TRUE(kam::halftoneTableFromMask(maskFor(t), e.options.table));
        ASSERT_EQ(kam::convertToMono(e.source, e.masked, e.options), 1);
        const fs::path src = dir / ("src" + std::to_string(t) + ".pcx");
        writeAll(src, e.source);
        const fs::path out = dir / ("ref" + std::to_string(t) + ".pcx");
        ASSERT_EQ(kam::convertToMono(src.string(), out.string()), 1);
        e.plain = readAll(out);
        kam::PcxImage image;
        ASSERT_EQ(kam::decodePcx(e.source, image), 1);
        e.decodedPixels = image.pixels.size();
        kam::VirtualScreen screen(image.width + 1, image.height + 1,
                                  (dir / ("refwork" + std::to_string(t))).string(),
                                  kam::Rect(0, 0, 9, 9), 1, 4);
        ASSERT_EQ(screen.open(), 1);
        ASSERT_EQ(screen.loadPcx(0, 0, src.string()), 1);
        const fs::path region = dir / ("refregion" + std::to_string(t) + ".pcx");
        ASSERT_EQ(screen.savePcx(kam::Rect(3, 1, 40, 12), region.string()), 1);
        e.region = readAll(region);
    }

    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            const Expected& e = expected[static_cast<std::size_t>(t)];
            const std::string name = std::to_string(t);
            const fs::path src = dir / ("src" + name + ".pcx");
            kam::VirtualScreen screen(70 + 37 * t, 30 + 5 * t, (dir / ("work" + name)).string(),
                                      kam::Rect(0, 0, 9, 9), 1, 4);
            if (screen.open() != 1 || screen.loadPcx(0, 0, src.string()) != 1) ++wrong;
            for (int round = 0; round < kRounds; ++round) {
                std::vector<uint8_t> masked;
                if (kam::convertToMono(e.source, masked, e.options) != 1 || masked != e.masked)
                    ++wrong;
                const fs::path out = dir / ("out" + name + ".pcx");
                kam::Error error;
                if (kam::convertToMono(src.string(), out.string(), &error) != 1 ||
                    readAll(out) != e.plain)
                    ++wrong;
                kam::PcxImage image;
                if (kam::decodePcx(e.source, image) != 1 || image.pixels.size() != e.decodedPixels)
                    ++wrong;
                const fs::path region = dir / ("region" + name + ".pcx");
                if (screen.savePcx(kam::Rect(3, 1, 40, 12), region.string()) != 1 ||
                    readAll(region) != e.region)
                    ++wrong;
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_EQ(kam::halftoneTable(), kam::kDefaultHalftoneTable);
    fs::remove_all(dir);
}

// A picture large enough that decodePcx stores its pixels on a second
// thread while it decodes, decoded by several threads at once: each gets
// exactly the pixels.
TEST(ConversionStress, LargePicturesDecodeWholeInThreadsOfTheirOwn) {
    kam::PcxImage image;
    image.width = 4201;
    image.height = 4099;
    image.bitsPerPixel = 1;
    image.planes = 4;
    image.channels = 1;
    image.pixels.resize(static_cast<std::size_t>(image.width) * image.height);
    for (std::size_t i = 0; i < image.pixels.size(); ++i)
        image.pixels[i] = static_cast<uint8_t>((i / 3 + i / 4201) % 16);
    std::vector<uint8_t> file;
    ASSERT_EQ(kam::encodePcx(image, file), 1);
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 3; ++t)
        threads.emplace_back([&] {
            for (int round = 0; round < 2; ++round) {
                kam::PcxImage back;
                if (kam::decodePcx(file, back) != 1 || back.pixels != image.pixels) ++wrong;
            }
        });
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(wrong.load(), 0);
}

}  // namespace
