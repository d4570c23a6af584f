#include "pcx/rle.h"

#include <algorithm>
#include <bit>
#include <cstring>

#if defined(__SSE2__) && !defined(KAM_PORTABLE)
#include <emmintrin.h>
#endif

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

// As putRun without a branch: both bytes are always stored and the second
// one is kept only for a count pair. Needs room for two bytes, which the
// worst case of encodeLine leaves at every run.
uint8_t* appendRun(uint8_t* out, std::size_t length, uint8_t value) {
    // Selected with masks: whether a byte goes bare is as unpredictable as
    // the picture, so a branch here would often be mispredicted.
    const unsigned pair =
        static_cast<unsigned>(length > 1) | static_cast<unsigned>(value >= kRunFlag);
    const unsigned countByte = kRunFlag + static_cast<unsigned>(length);
    out[0] = static_cast<uint8_t>(value ^ ((value ^ countByte) & (0u - pair)));
    out[1] = value;
    return out + 1 + pair;
}

#if defined(__SSE2__) && !defined(KAM_PORTABLE)
// Bit k set where p[k + 1] differs from p[k], for k from 0 to 15.
inline uint32_t changes16(const uint8_t* p) {
    const __m128i here = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i next = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 1));
    return ~static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(here, next))) & 0xFFFFu;
}
#endif

// Calls onChange(i) for every i in 1 to n - 1, in increasing order, where
// p[i] differs from p[i - 1]: the starts of the runs after the first. The
// changes of 64 bytes are found at once, so finding one run end never waits
// for the one before, and the loop over them is left once per 64 bytes
// rather than once per run.
template <typename OnChange>
void forEachChange(const uint8_t* p, std::size_t n, OnChange onChange) {
    std::size_t j = 0;
#if defined(__SSE2__) && !defined(KAM_PORTABLE)
    constexpr std::size_t kBlock = 64;
    for (; j + kBlock + 1 <= n; j += kBlock) {
        uint64_t changed = 0;
        for (std::size_t k = 0; k < kBlock; k += 16)
            changed |= static_cast<uint64_t>(changes16(p + j + k)) << k;
        for (; changed; changed &= changed - 1)
            onChange(j + 1 + static_cast<std::size_t>(std::countr_zero(changed)));
    }
    for (; j + 16 + 1 <= n; j += 16)
        for (uint32_t changed = changes16(p + j); changed; changed &= changed - 1)
            onChange(j + 1 + static_cast<std::size_t>(std::countr_zero(changed)));
#endif
    for (std::size_t i = j + 1; i < n; ++i)
        if (p[i] != p[i - 1]) onChange(i);
}

// Codes plane lines one after another; the run still open at the end of one
// carries on into the next.
struct RunCoder {
    uint8_t* out;
    uint8_t value = 0;
    std::size_t length = 0;  // of the open run, 0 when none

    // A run longer than kMaxRun goes out as runs of kMaxRun and the rest.
    void put(std::size_t n) {
        for (; n > static_cast<std::size_t>(kMaxRun); n -= kMaxRun)
            out = appendRun(out, kMaxRun, value);
        out = appendRun(out, n, value);
    }

    void code(const uint8_t* p, std::size_t n, bool lastPlane) {
        if (n == 0) return;
        if (length > 0 && p[0] != value) {
            put(length);
            length = 0;
        }
        if (length == 0) value = p[0];
        std::size_t start = 0;  // where the open run enters this plane line
        forEachChange(p, n, [&](std::size_t i) {
            put(length + (i - start));
            length = 0;
            start = i;
            value = p[i];
        });
        length += n - start;
        if (lastPlane) {
            put(length);
            length = 0;
        }
    }
};

}  // namespace

int encodeLine(const Bitmap& line, uint8_t* out, int planes) {
    const std::size_t regionBytes = planeRowBytes(line.maxX, 1);
    const std::size_t total = regionBytes * static_cast<std::size_t>(planes);
    if (total == 0 || total > line.data.size()) return 0;
    RunCoder coder{out};
    for (int region = planes - 1; region >= 0; --region)
        coder.code(line.data.data() + static_cast<std::size_t>(region) * regionBytes, regionBytes,
                   region == 0);
    return static_cast<int>(coder.out - out);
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
    const int bits = layout_.bitsPerPixel;
    const bool packed = bits == 2 || bits == 4 || bits == 8;
    if (!packed) return makeBitmap(line, 8 * layout_.lineBytes - 1, 0, 1, layout_.planes);
    // A packed line holds the pixels its bytes cover. These lines are only
    // decoded into, never drawn, so they may pass the 64 KiB of a screen
    // image (an RGB line of 32767 pixels takes 98301 bytes).
    if (layout_.planes < 1 || layout_.planes > kMaxPackedPlanes) return false;
    const long long maxX = 8LL * layout_.lineBytes / bits - 1;
    if (maxX < 0 || maxX > INT16_MAX) return false;
    line.maxX = static_cast<int16_t>(maxX);
    line.maxY = 0;
    line.data.assign(static_cast<std::size_t>(layout_.planes) * layout_.lineBytes, 0);
    return true;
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
        if (runLeft_ > 0) {
            const std::size_t k = std::min<std::size_t>(n, static_cast<std::size_t>(runLeft_));
            if (dest) {
                std::memset(dest, runValue_, k);
                dest += k;
            }
            runLeft_ -= static_cast<int>(k);
            n -= k;
            continue;
        }
        if (dest) {
            const std::size_t done = decodeWide(dest, n);
            dest += done;
            n -= done;
            if (done > 0) continue;
        }
        // One code at a time: near the end of the stream's buffer, at the
        // end of the file, near the end of the line, and for dropped bytes.
        const uint8_t byte = stream_.getByte();
        if (stream_.ranOut()) {
            // The data has ended: the rest reads as zeros at once, instead
            // of a step per byte to the end of a line (of up to 255 plane
            // lines of 32767 bytes) that the file does not hold. The reader
            // reports the short file.
            if (dest) std::memset(dest, 0, n);
            runLeft_ = 0;
            return;
        }
        if ((byte & kRunFlag) == kRunFlag) {
            runLeft_ = byte & kRunCountMask;  // a count of 0 stores nothing
            runValue_ = stream_.getByte();
            continue;
        }
        if (dest) *dest++ = byte;
        --n;
    }
}

std::size_t LineDecoder::decodeWide(uint8_t* dest, std::size_t n) {
    int available = 0;
    const uint8_t* const start = stream_.window(available);
    if (available < 2) return 0;
    // Three stages as the room left in the line shrinks. Every code takes at
    // most two bytes, so while two remain a whole code is in the buffer.
    // While kWideFill bytes of the line remain, a run of any length fits,
    // and writing kWideFill bytes of its value (past its end too) only
    // touches bytes that later codes overwrite; so runs are written with a
    // fixed number of stores, whatever their length.
    const uint8_t* p = start;
    const uint8_t* const last = start + available - 1;
    uint8_t* out = dest;
#if defined(__SSE2__) && !defined(KAM_PORTABLE)
    // Sixteen coded bytes at a time: one comparison finds every count byte
    // among them, and the codes between are taken from that mask without
    // waiting on each other. The bare bytes before a count go out as one
    // 16-byte store, whatever their number.
    constexpr std::size_t kWindow = 16;
    constexpr std::size_t kRoom = kWindow + kWideFill;  // written past `out` at most
    const uint8_t* const windowEnd = start + available;
    if (n >= kRoom) {
        uint8_t* const stop = dest + (n - kRoom);
        const __m128i flag = _mm_set1_epi8(static_cast<char>(kRunFlag));
        // A window reads up to 2 * kWindow bytes: its own, and the bare
        // bytes stored from its last position.
        while (windowEnd - p >= static_cast<std::ptrdiff_t>(2 * kWindow) && out <= stop) {
            const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
            // Candidates only: a value byte after a count may look like one,
            // so the bits up to each value are cleared as it is taken.
            auto counts = static_cast<uint32_t>(
                _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_and_si128(bytes, flag), flag)));
            std::size_t pos = 0;
            for (;;) {
                const auto j = static_cast<std::size_t>(std::countr_zero(counts | (1u << kWindow)));
                _mm_storeu_si128(reinterpret_cast<__m128i*>(out),
                                 _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + pos)));
                out += j - pos;
                pos = j;
                // No count left, or one whose value lies in the next window.
                if (j + 1 >= kWindow) break;
                const uint64_t fill = p[j + 1] * kByteLanes;
                for (std::size_t i = 0; i < kWideFill; i += sizeof fill)
                    std::memcpy(out + i, &fill, sizeof fill);
                out += p[j] & kRunCountMask;
                pos = j + 2;
                counts &= ~((4u << j) - 1);
                if (out > stop) break;
            }
            p += pos;
        }
    }
#endif
    // One code at a time.
    if (n >= kWideFill) {
        uint8_t* const stop = dest + (n - kWideFill);
        while (p < last && out <= stop) {
            const uint8_t code = p[0];
            const bool run = (code & kRunFlag) == kRunFlag;
            const uint8_t value = run ? p[1] : code;
            const std::size_t count = run ? (code & kRunCountMask) : 1u;
            p += run ? 2 : 1;
            const uint64_t fill = value * kByteLanes;
            for (std::size_t i = 0; i < kWideFill; i += sizeof fill)
                std::memcpy(out + i, &fill, sizeof fill);
            out += count;
        }
    }
    // Near the end of the line: each run is written to its length, and one
    // that passes the end is left to decode, which keeps the rest of it.
    uint8_t* const end = dest + n;
    while (p < last && out < end) {
        const uint8_t code = p[0];
        const bool run = (code & kRunFlag) == kRunFlag;
        const std::size_t count = run ? (code & kRunCountMask) : 1u;
        if (count > static_cast<std::size_t>(end - out)) break;
        std::memset(out, run ? p[1] : code, count);
        out += count;
        p += run ? 2 : 1;
    }
    stream_.advance(static_cast<int>(p - start));
    return static_cast<std::size_t>(out - dest);
}

}  // namespace kam
