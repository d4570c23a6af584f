// Buffered PCX input stream: block fills, getByte and read as one sequence,
// the end of the file and read errors.
#include "pcx/pcxstrm.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <random>
#include <vector>

#include "support/fixtures.h"

namespace kam {
namespace {

using Bytes = std::vector<uint8_t>;

constexpr int kBlock = PcxStream::kBufferSize;

// Random bytes, so that no block repeats an earlier one.
Bytes fileBytes(std::size_t size, unsigned seed = 1) {
    std::mt19937 rng(seed);
    Bytes bytes(size);
    for (auto& b : bytes) b = static_cast<uint8_t>(rng());
    return bytes;
}

// An anonymous temporary file holding `bytes`, positioned at its start.
class TempFile {
public:
    explicit TempFile(const Bytes& bytes) : file_(std::tmpfile()) {
        if (!file_) return;
        if (!bytes.empty()) std::fwrite(bytes.data(), 1, bytes.size(), file_);
        std::rewind(file_);
    }
    ~TempFile() {
        if (file_) std::fclose(file_);
    }
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;

    std::FILE* get() const { return file_; }

private:
    std::FILE* file_;
};

Bytes slice(const Bytes& bytes, std::size_t from, std::size_t count) {
    return Bytes(bytes.begin() + static_cast<std::ptrdiff_t>(from),
                 bytes.begin() + static_cast<std::ptrdiff_t>(from + count));
}

Bytes readBlock(PcxStream& stream, int n) {
    Bytes out(static_cast<std::size_t>(n), 0xEE);
    stream.read(out.data(), n);
    return out;
}

TEST(PcxStream, HeaderBlockThenByteAfterIt) {
    const Bytes bytes = fileBytes(600);
    TempFile file(bytes);
    ASSERT_NE(file.get(), nullptr);
    PcxStream stream(file.get());
    EXPECT_EQ(readBlock(stream, 128), slice(bytes, 0, 128));
    EXPECT_EQ(stream.getByte(), bytes[128]);
    EXPECT_EQ(stream.getByte(), bytes[129]);
    EXPECT_FALSE(stream.ranOut());
}

TEST(PcxStream, BlockReadSpansTwoFills) {
    const Bytes bytes = fileBytes(4000);
    TempFile file(bytes);
    ASSERT_NE(file.get(), nullptr);
    PcxStream stream(file.get());
    ASSERT_EQ(readBlock(stream, 1000), slice(bytes, 0, 1000));
    // 24 bytes from the current buffer, 1024 after one fill, 452 after another.
    EXPECT_EQ(readBlock(stream, 24 + 1024 + 452), slice(bytes, 1000, 1500));
    // The last fill holds file bytes 2048 on; 452 of them are used up.
    EXPECT_EQ(stream.getByte(), bytes[2048 + 452]);
    EXPECT_FALSE(stream.ranOut());
}

TEST(PcxStream, GetByteFillsAfterTheLastBufferByte) {
    const Bytes bytes = fileBytes(3000);
    TempFile file(bytes);
    ASSERT_NE(file.get(), nullptr);
    PcxStream stream(file.get());
    for (int i = 0; i < kBlock - 1; ++i) ASSERT_EQ(stream.getByte(), bytes[i]) << i;
    EXPECT_EQ(stream.getByte(), bytes[1023]);
    EXPECT_EQ(stream.getByte(), bytes[1024]);
    EXPECT_EQ(stream.getByte(), bytes[1025]);
}

TEST(PcxStream, BlockReadTakesTheLastBufferByteBeforeFilling) {
    const Bytes bytes = fileBytes(3000);
    TempFile file(bytes);
    ASSERT_NE(file.get(), nullptr);
    PcxStream stream(file.get());
    ASSERT_EQ(readBlock(stream, kBlock - 1), slice(bytes, 0, kBlock - 1));
    EXPECT_EQ(readBlock(stream, 2), slice(bytes, kBlock - 1, 2));
}

TEST(PcxStream, BlockReadThatEmptiesTheBufferLeavesTheFillToTheNextCall) {
    const Bytes bytes = fileBytes(3 * kBlock);
    TempFile file(bytes);
    ASSERT_NE(file.get(), nullptr);
    PcxStream stream(file.get());
    EXPECT_EQ(readBlock(stream, kBlock), slice(bytes, 0, kBlock));
    EXPECT_EQ(stream.getByte(), bytes[kBlock]);
    EXPECT_EQ(readBlock(stream, kBlock - 1), slice(bytes, kBlock + 1, kBlock - 1));
    EXPECT_EQ(readBlock(stream, 3), slice(bytes, 2 * kBlock, 3));
}

TEST(PcxStream, GetByteAndReadDeliverOneSequence) {
    const Bytes bytes = fileBytes(9000, 7);
    TempFile file(bytes);
    ASSERT_NE(file.get(), nullptr);
    PcxStream stream(file.get());
    std::mt19937 rng(3);
    std::size_t pos = 0;
    while (pos < bytes.size()) {
        if (rng() % 2) {
            ASSERT_EQ(stream.getByte(), bytes[pos]) << "byte " << pos;
            ++pos;
        } else {
            const auto n = std::min<std::size_t>(rng() % 1500, bytes.size() - pos);
            ASSERT_EQ(readBlock(stream, static_cast<int>(n)), slice(bytes, pos, n))
                << n << " bytes at " << pos;
            pos += n;
        }
    }
    EXPECT_FALSE(stream.ranOut());
}

TEST(PcxStream, ReadOfNothingCopiesNothing) {
    const Bytes bytes = fileBytes(10);
    TempFile file(bytes);
    ASSERT_NE(file.get(), nullptr);
    PcxStream stream(file.get());
    uint8_t dest[2] = {0xAA, 0xAA};
    stream.read(dest, 0);
    stream.read(dest, -5);
    EXPECT_EQ(dest[0], 0xAA);
    EXPECT_EQ(stream.getByte(), bytes[0]);
}

// Short files: every real byte comes in order and the stream says it ran out
// only once a byte past the real end was asked for; those bytes are zeros.
TEST(PcxStream, RunsOutOnlyAfterTheRealEnd) {
    for (std::size_t size : {std::size_t{0}, std::size_t{1}, std::size_t{300},
                             std::size_t{kBlock}, std::size_t{1500}, std::size_t{2 * kBlock}}) {
        SCOPED_TRACE(testing::Message() << size << "-byte file");
        const Bytes bytes = fileBytes(size, static_cast<unsigned>(size));
        TempFile file(bytes);
        ASSERT_NE(file.get(), nullptr);

        PcxStream byByte(file.get());
        for (std::size_t i = 0; i < size; ++i) ASSERT_EQ(byByte.getByte(), bytes[i]) << i;
        EXPECT_FALSE(byByte.ranOut());
        for (int i = 0; i < 2 * kBlock + 5; ++i) ASSERT_EQ(byByte.getByte(), 0) << "past end " << i;
        EXPECT_TRUE(byByte.ranOut());
        EXPECT_EQ(byByte.readErrno(), 0);

        std::rewind(file.get());
        PcxStream byBlock(file.get());
        EXPECT_EQ(readBlock(byBlock, static_cast<int>(size)), bytes);
        EXPECT_FALSE(byBlock.ranOut());
        EXPECT_EQ(readBlock(byBlock, 100), Bytes(100, 0));
        EXPECT_TRUE(byBlock.ranOut());
    }
}

TEST(PcxStream, BlockReadAcrossTheEndKeepsTheRealBytes) {
    const Bytes bytes = fileBytes(300);
    TempFile file(bytes);
    ASSERT_NE(file.get(), nullptr);
    PcxStream stream(file.get());
    ASSERT_EQ(readBlock(stream, 128), slice(bytes, 0, 128));
    Bytes expected = slice(bytes, 128, 172);
    expected.resize(2000, 0);
    EXPECT_EQ(readBlock(stream, 2000), expected);
    EXPECT_TRUE(stream.ranOut());
    EXPECT_EQ(stream.overrun(), 2000 - 172);
    // Bytes asked for past the end are counted, and stay zeros however many.
    for (int i = 0; i < 3000; ++i) ASSERT_EQ(stream.getByte(), 0);
    EXPECT_EQ(stream.overrun(), 2000 - 172 + 3000);
    int available = -1;
    stream.window(available);
    EXPECT_EQ(available, 0);
}

TEST(PcxStream, ReadErrorIsRememberedAndDeliversZeros) {
    kamtest::ScratchDir dir;
    // Opening a directory for reading succeeds; reading it fails.
    std::FILE* file = std::fopen(dir.path().c_str(), "rb");
    ASSERT_NE(file, nullptr);
    {
        PcxStream stream(file);
        EXPECT_EQ(stream.readErrno(), EISDIR);
        EXPECT_EQ(stream.getByte(), 0);
        EXPECT_TRUE(stream.ranOut());
    }
    std::fclose(file);
}

TEST(PcxStream, LeavesTheFileOpen) {
    const Bytes bytes = fileBytes(2000);
    TempFile file(bytes);
    ASSERT_NE(file.get(), nullptr);
    {
        PcxStream stream(file.get());
        EXPECT_EQ(stream.getByte(), bytes[0]);
    }
    // The stream read one whole block; the file is still usable afterwards.
    EXPECT_EQ(std::ftell(file.get()), kBlock);
    EXPECT_EQ(std::fgetc(file.get()), bytes[kBlock]);
}

// Everything a reader can ask, in a fixed mix of ways: bytes one at a time,
// blocks of odd sizes and whole windows walked, until well past the end.
struct Taken {
    Bytes bytes;
    bool ranOut = false;
    long long overrun = 0;
};

Taken takeAll(PcxStream& stream, std::size_t size) {
    Taken t;
    const std::size_t until = size + 3000;
    for (int step = 0; t.bytes.size() < until; ++step) {
        switch (step % 3) {
        case 0:
            t.bytes.push_back(stream.getByte());
            break;
        case 1: {
            const Bytes block = readBlock(stream, 1 + step % 1777);
            t.bytes.insert(t.bytes.end(), block.begin(), block.end());
            break;
        }
        default: {
            int available = 0;
            const uint8_t* window = stream.window(available);
            t.bytes.insert(t.bytes.end(), window, window + available);
            stream.advance(available);
            if (available == 0) t.bytes.push_back(stream.getByte());
        }
        }
    }
    t.ranOut = stream.ranOut();
    t.overrun = stream.overrun();
    return t;
}

// Bytes in memory are shown where they lie, a large window at a time, and
// read as the same bytes in a file: every byte in order, zeros past the end,
// each counted, around every window's end.
TEST(PcxStream, BytesInMemoryReadAsTheSameFile) {
    constexpr auto kWindow = static_cast<std::size_t>(PcxStream::kMemoryWindow);
    for (const std::size_t size : {std::size_t{0}, std::size_t{1}, std::size_t{kBlock + 1},
                                   kWindow - 1, kWindow, kWindow + 1, 2 * kWindow + 300}) {
        SCOPED_TRACE(testing::Message() << size << " bytes");
        const Bytes bytes = fileBytes(size, static_cast<unsigned>(size) + 7);
        TempFile file(bytes);
        ASSERT_NE(file.get(), nullptr);
        PcxStream fromFile(file.get());
        PcxStream fromMemory(bytes.data(), bytes.size());
        for (PcxStream* stream : {&fromFile, &fromMemory}) {
            const Taken t = takeAll(*stream, size);
            ASSERT_GE(t.bytes.size(), size);
            EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), t.bytes.begin()));
            EXPECT_TRUE(std::all_of(t.bytes.begin() + static_cast<std::ptrdiff_t>(size),
                                    t.bytes.end(), [](uint8_t v) { return v == 0; }));
            EXPECT_TRUE(t.ranOut);
            // Every zero given was a byte asked for past the end.
            EXPECT_EQ(t.overrun, static_cast<long long>(t.bytes.size() - size));
        }
        // No copy: a window lies in the caller's bytes, as much as it may.
        if (size > 0) {
            PcxStream again(bytes.data(), bytes.size());
            int available = 0;
            EXPECT_EQ(again.window(available), bytes.data());
            EXPECT_EQ(static_cast<std::size_t>(available), std::min(size, kWindow));
        }
    }
}

// A stream over no bytes at all (a null pointer) has nothing to show.
TEST(PcxStream, NoBytesInMemoryRunOutAtOnce) {
    PcxStream stream(nullptr, 0);
    Bytes dest(10, 0xAA);
    stream.read(dest.data(), 10);
    EXPECT_EQ(dest, Bytes(10, 0));
    EXPECT_TRUE(stream.ranOut());
    int available = -1;
    stream.window(available);
    EXPECT_EQ(available, 0);
}

}  // namespace
}  // namespace kam
