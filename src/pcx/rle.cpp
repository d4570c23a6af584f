#include "pcx/rle.h"

#include <algorithm>
#include <cstring>

#include "pcx/pcxstrm.h"

namespace kam {

namespace {

// Appends one run to `out`; returns the bytes written.
int putRun(uint8_t* out, int length, uint8_t value) {
    if (length > 1 || value >= kRunFlag) {
        out[0] = static_cast<uint8_t>(kRunFlag + length);
        out[1] = value;
        return 2;
    }
    out[0] = value;
    return 1;
}

}  // namespace

int encodeLine(const Bitmap& line, uint8_t* out, int planes) {
    const std::size_t regionBytes = planeRowBytes(line.maxX, 1);
    const std::size_t total = regionBytes * static_cast<std::size_t>(planes);
    if (total == 0 || total > line.data.size()) return 0;
    int written = 0;
    uint8_t value = 0;
    int length = 0;
    for (int region = planes - 1; region >= 0; --region) {
        const uint8_t* p = line.data.data() + static_cast<std::size_t>(region) * regionBytes;
        for (std::size_t i = 0; i < regionBytes; ++i) {
            const uint8_t byte = p[i];
            if (length > 0 && byte == value && length < kMaxRun) {
                ++length;
                continue;
            }
            if (length > 0) written += putRun(out + written, length, value);
            value = byte;
            length = 1;
        }
    }
    written += putRun(out + written, length, value);
    return written;
}

int writeRunPair(int count, uint8_t value, std::FILE* file) {
    // A longer count goes out as several runs, so no count byte wraps.
    for (; count > 0; count -= kMaxRun) {
        uint8_t bytes[2];
        const auto n = static_cast<std::size_t>(putRun(bytes, std::min(count, kMaxRun), value));
        if (std::fwrite(bytes, 1, n, file) != n) return 0;
    }
    return 1;
}

LineDecoder::LineDecoder(PcxStream& stream, const PcxLayout& layout)
    : stream_(stream), layout_(layout) {}

bool LineDecoder::makeLineBitmap(Bitmap& line) const {
    return makeBitmap(line, 8 * layout_.lineBytes - 1, 0, 1, layout_.planes);
}

void LineDecoder::nextLine(Bitmap& line) {
    const auto m = static_cast<std::size_t>(layout_.lineBytes);
    const auto padding = static_cast<std::size_t>(layout_.bytesPerLine) - m;
    for (int plane = 0; plane < layout_.planes; ++plane) {
        const auto region = static_cast<std::size_t>(layout_.planes - 1 - plane);
        decode(line.data.data() + region * m, m);
        if (padding) decode(nullptr, padding);
    }
}

void LineDecoder::decode(uint8_t* dest, std::size_t n) {
    while (n > 0) {
        if (runLeft_ == 0) {
            const uint8_t byte = stream_.getByte();
            if ((byte & kRunFlag) == kRunFlag) {
                runLeft_ = byte & kRunCountMask;
                runValue_ = stream_.getByte();
                continue;  // a count of 0 stores nothing
            }
            if (dest) *dest++ = byte;
            --n;
            continue;
        }
        const std::size_t k = std::min<std::size_t>(n, static_cast<std::size_t>(runLeft_));
        if (dest) {
            std::memset(dest, runValue_, k);
            dest += k;
        }
        runLeft_ -= static_cast<int>(k);
        n -= k;
    }
}

}  // namespace kam
