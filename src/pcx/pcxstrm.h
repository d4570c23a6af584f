// Buffered byte reader over an open PCX file, or over bytes in memory. The
// file is read in blocks of 1024 bytes; bytes in memory are taken where they
// lie, in windows of up to 1 MiB, never copied. Bytes are delivered one at a time
// (getByte) or in blocks (read), as one sequence in file order. The stream
// owns its buffer, never its file or the bytes it reads: the caller opens
// the file before constructing the stream and closes it afterwards, and
// keeps the bytes alive while the stream reads them.
//
// Past the end of the file the stream delivers zeros and remembers that it
// ran out (ranOut), so a reader can tell a complete picture from a short
// one and stop there; a failed read is remembered the same way (readErrno).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>

namespace kam {

class PcxStream {
public:
    static constexpr int kBufferSize = 1024;
    // The most bytes in memory one window shows: decoders that walk a
    // window slow down only at its ends.
    static constexpr int kMemoryWindow = 1 << 20;

    explicit PcxStream(std::FILE* file);
    // Reads `size` bytes at `data` as if they were a file.
    PcxStream(const uint8_t* data, std::size_t size);
    PcxStream(const PcxStream&) = delete;
    PcxStream& operator=(const PcxStream&) = delete;

    uint8_t getByte() {
        if (index_ == capacity_) fill();
        if (index_ >= filled_) {
            // Past the end the position stays put: no refill is tried again
            // and nothing counts up without bound.
            ranOut_ = true;
            ++overrun_;
            return 0;
        }
        return data_[index_++];
    }

    // Copies the next n bytes to dest (n <= 0 copies nothing).
    void read(uint8_t* dest, int n);

    // Delivers up to n bytes to dest (drops them when dest is null), a
    // buffer at a time, and returns how many the file held: fewer than n
    // only at its end, which then counts as run out (one byte asked past
    // it), whatever n was. For uncoded picture data.
    std::size_t readUpTo(uint8_t* dest, std::size_t n);

    // For decoders that walk the buffer themselves: the bytes of the file
    // held in the buffer and not delivered yet (refilling it first when all
    // were delivered). `available` is 0 at the end of the file. advance(n)
    // then delivers the first n of them (0 <= n <= available).
    const uint8_t* window(int& available) {
        if (index_ == capacity_) fill();
        available = index_ < filled_ ? filled_ - index_ : 0;
        return data_ + index_;
    }
    void advance(int n) { index_ += n; }

    // True once a byte past the end of the file was requested.
    bool ranOut() const { return ranOut_; }
    // errno of the first failed read, or 0.
    int readErrno() const { return readErrno_; }
    // Bytes requested past the end of the file so far: a reader that stops
    // at the end of its data keeps this small whatever its header claims.
    long long overrun() const { return overrun_; }

private:
    void fill();

    std::unique_ptr<uint8_t[]> buffer_;  // a file's bytes as read; none for memory
    const uint8_t* data_ = nullptr;      // the window: buffer_, or the bytes in memory
    int capacity_ = kBufferSize;         // the most bytes a window holds
    int index_ = 0;
    std::FILE* file_;
    const uint8_t* memory_ = nullptr;  // the bytes read, when not a file
    std::size_t memoryLeft_ = 0;
    int filled_ = 0;  // bytes the last fill really read
    bool ranOut_ = false;
    int readErrno_ = 0;
    long long overrun_ = 0;
};

}  // namespace kam
