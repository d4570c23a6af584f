/*
 * Refills and block reads for PcxStream. fill() resets the position and takes the next window: for
 * a file, one fread of up to 1024 bytes into the owned buffer; for memory, the next slice of at
 * most kMemoryWindow bytes. read() and readUpTo() walk across windows. read() pads with zeros past
 * the end, while readUpTo() stops there.
 */
#include "pcx/pcxstrm.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace kam {

PcxStream::PcxStream(std::FILE* file)
    : buffer_(std::make_unique<uint8_t[]>(kBufferSize)), file_(file) {
    // data_ must point at the buffer before fill(), because a file fill never sets it.
    data_ = buffer_.get();
    fill();
}

PcxStream::PcxStream(const uint8_t* data, std::size_t size)
    : capacity_(kMemoryWindow), file_(nullptr), memory_(data), memoryLeft_(data ? size : 0) {
    // A null `data` leaves memoryLeft_ at 0, so the first window is empty and the first getByte
    // runs out.
    fill();
}

void PcxStream::fill() {
    index_ = 0;
    filled_ = 0;
    if (memory_) {
        // For example, 2.5 MiB gives windows of 1 MiB, 1 MiB and 0.5 MiB; in the last, filled_
        // stays below capacity_.
        const std::size_t n = std::min<std::size_t>(memoryLeft_, kMemoryWindow);
        data_ = memory_;
        memory_ += n;
        memoryLeft_ -= n;
        filled_ = static_cast<int>(n);
        return;
    }
    if (!file_) return;
    // Cleared so that a read error that leaves errno at 0 is recorded as EIO.
    errno = 0;
    filled_ = static_cast<int>(std::fread(buffer_.get(), 1, kBufferSize, file_));
    if (filled_ < kBufferSize && std::ferror(file_) && readErrno_ == 0)
        readErrno_ = errno ? errno : EIO;
}

void PcxStream::read(uint8_t* dest, int n) {
    while (n > 0) {
        if (index_ == capacity_) fill();
        const int k = std::min(n, capacity_ - index_);
        // With filled_ 100, index_ 90 and k 20, this copies 10 bytes and zeroes 10, and overrun_
        // grows by 10.
        const int real = std::clamp(filled_ - index_, 0, k);
        if (real > 0) std::memcpy(dest, data_ + index_, static_cast<std::size_t>(real));
        if (real < k) {
            std::memset(dest + real, 0, static_cast<std::size_t>(k - real));
            ranOut_ = true;
            overrun_ += k - real;
        }
        index_ += k;
        dest += k;
        n -= k;
    }
}

std::size_t PcxStream::readUpTo(uint8_t* dest, std::size_t n) {
    std::size_t done = 0;
    while (done < n) {
        int available = 0;
        const uint8_t* from = window(available);
        if (available == 0) {
            // This marks ranOut_ and adds exactly one to overrun_.
            getByte();  // past the end: marks it
            break;
        }
        const std::size_t k = std::min(n - done, static_cast<std::size_t>(available));
        if (dest) std::memcpy(dest + done, from, k);
        advance(static_cast<int>(k));
        done += k;
    }
    return done;
}

}  // namespace kam
