#include "pcx/rle.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "pcx/pcxstrm.h"
#include "platform/cpu.h"

#if defined(__SSE2__) && !defined(KAM_PORTABLE)
#include <emmintrin.h>
#endif
#if defined(KAM_WIDE_VECTORS)
#include <immintrin.h>
#endif

// The decoder of 32-byte windows below packs the bytes it keeps with byte
// shuffles (SSSE3) and counts them (POPCNT). It is built where the build
// targets SSSE3 (WebAssembly's SIMD, through its translation of these
// headers, where counting bits is an instruction of its own), and on x86-64
// beside the SSE2 code, chosen at run time on processors with AVX2 (which
// all have both).
#if defined(__SSSE3__) && !defined(KAM_PORTABLE)
#define KAM_PACK_BYTES 1
#define KAM_PACK_TARGET
#elif defined(KAM_WIDE_VECTORS)
#define KAM_PACK_BYTES 1
#define KAM_PACK_TARGET __attribute__((target("ssse3,popcnt")))
#endif
#if defined(KAM_PACK_BYTES)
#include <tmmintrin.h>
#endif

namespace kam {

namespace {

constexpr std::size_t kWideFill = 64;  // a run's longest count, rounded up
constexpr uint64_t kByteLanes = 0x0101010101010101u;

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
inline uint8_t* appendRun(uint8_t* out, std::size_t length, uint8_t value) {
    // Selected, not branched on: whether a byte goes bare is as
    // unpredictable as the picture, so a branch here would often be
    // mispredicted.
    const auto n = static_cast<unsigned>(length);
    const bool pair = (n > 1) | (value >= kRunFlag);
    out[0] = static_cast<uint8_t>(pair ? kRunFlag + n : value);
    out[1] = value;
    return out + 1 + static_cast<unsigned>(pair);
}

#if defined(__SSE2__) && !defined(KAM_PORTABLE)
// Bit k set where p[k + 1] differs from p[k], for k from 0 to 15.
inline uint32_t changes16(const uint8_t* p) {
    const __m128i here = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i next = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 1));
    return ~static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(here, next))) & 0xFFFFu;
}
#endif

// The starts of the runs after the first in p[1] to p[n - 1]: every i where
// p[i] differs from p[i - 1], in increasing order, each given to onChange.
// The changes of 64 bytes are found at once, so finding one run end never
// waits for the one before, and the loop over them is left once per 64
// bytes rather than once per run.
template <typename OnChange>
inline void forEachChange(const uint8_t* p, std::size_t n, OnChange&& onChange) {
    std::size_t j = 0;
#if defined(__SSE2__) && !defined(KAM_PORTABLE)
    constexpr std::size_t kBlock = 64;
    for (; j + kBlock + 1 <= n; j += kBlock) {
        uint64_t changed = 0;
        for (std::size_t k = 0; k < kBlock; k += 16)
            changed |= static_cast<uint64_t>(changes16(p + j + k)) << k;
        for (; changed; changed &= changed - 1)
            onChange(j + 1 + static_cast<unsigned>(std::countr_zero(changed)));
    }
    for (; j + 16 + 1 <= n; j += 16)
        for (uint32_t changed = changes16(p + j); changed; changed &= changed - 1)
            onChange(j + 1 + static_cast<std::size_t>(std::countr_zero(changed)));
#endif
    for (std::size_t i = j + 1; i < n; ++i)
        if (p[i] != p[i - 1]) onChange(i);
}

// Appends a run longer than kMaxRun: runs of kMaxRun, then the rest. Rare
// in pictures, and kept out of the loops that code the common runs.
[[gnu::noinline, gnu::cold]] uint8_t* appendLongRun(uint8_t* out, std::size_t length,
                                                    uint8_t value) {
    for (; length > static_cast<std::size_t>(kMaxRun); length -= kMaxRun)
        out = appendRun(out, kMaxRun, value);
    return appendRun(out, length, value);
}

// Appends a run of any length.
inline uint8_t* appendRuns(uint8_t* out, std::size_t length, uint8_t value) {
    if (length > static_cast<std::size_t>(kMaxRun)) [[unlikely]]
        return appendLongRun(out, length, value);
    return appendRun(out, length, value);
}

#if defined(KAM_WIDE_VECTORS)
// Byte indexes for the 64-byte coder below: one per byte lane of a register.
constexpr int kLanes = 64;
constexpr int kRunsPerStore = kLanes / 2;  // a count byte and a value each
struct alignas(kLanes) ByteLanes {
    uint8_t lane[kLanes];
};
constexpr ByteLanes kLaneNumbers = [] {
    ByteLanes l{};
    for (int i = 0; i < kLanes; ++i) l.lane[i] = static_cast<uint8_t>(i);
    return l;
}();
constexpr ByteLanes kNextLane = [] {
    ByteLanes l{};
    for (int i = 0; i < kLanes; ++i) l.lane[i] = static_cast<uint8_t>((i + 1) % kLanes);
    return l;
}();
// Count byte r and value r side by side, for kRunsPerStore runs from
// `firstRun`; indexes from kLanes on pick from the second register (the
// values).
constexpr ByteLanes interleaved(int firstRun) {
    ByteLanes l{};
    for (int r = 0; r < kRunsPerStore; ++r) {
        l.lane[2 * r] = static_cast<uint8_t>(firstRun + r);
        l.lane[2 * r + 1] = static_cast<uint8_t>(kLanes + firstRun + r);
    }
    return l;
}
constexpr ByteLanes kFirstRuns = interleaved(0);
constexpr ByteLanes kSecondRuns = interleaved(kRunsPerStore);
constexpr uint64_t kEvenBits = 0x5555555555555555u;
constexpr uint64_t kOddBits = 0xAAAAAAAAAAAAAAAAu;

#define KAM_TARGET_VBMI2 "avx512f,avx512bw,avx512vbmi,avx512vbmi2,bmi,bmi2,popcnt"

[[gnu::target(KAM_TARGET_VBMI2)]] inline __m512i lanes(const ByteLanes& l) {
    return _mm512_load_si512(l.lane);
}

// Stores the first n bytes of v, and nothing past them.
[[gnu::target(KAM_TARGET_VBMI2)]] inline uint8_t* storeFirst(uint8_t* out, __m512i v, unsigned n) {
    _mm512_mask_storeu_epi8(out, _bzhi_u64(~uint64_t{0}, n), v);
    return out + n;
}

// Codes the runs that end at changes p[i] != p[i - 1], 64 values of i at a
// time, for every i from 1 to n - 1 (the last block read with a mask, so
// that nothing past p[n - 1] is touched); returns n. The first run to end in
// a block may have begun long before and goes out one at a time; the runs
// between the block's changes are at most 63 long, and go out together:
// their starts and values gathered by compression, their count bytes and
// values interleaved by permutes, the count bytes of bare values squeezed
// out, all in a fixed number of instructions per block whatever the number
// of runs. `start` is where the open run began (negative when it came from
// the plane line before).
[[gnu::target(KAM_TARGET_VBMI2)]] std::size_t codeBlocks64(const uint8_t* p, std::size_t n,
                                                           uint8_t*& out, std::ptrdiff_t& start) {
    constexpr std::size_t kBlock = kLanes;
    const __m512i laneNumbers = lanes(kLaneNumbers);
    const __m512i nextLane = lanes(kNextLane);
    const __m512i firstRuns = lanes(kFirstRuns);
    const __m512i secondRuns = lanes(kSecondRuns);
    const __m512i flag = _mm512_set1_epi8(static_cast<char>(kRunFlag));
    const __m512i one = _mm512_set1_epi8(1);
    uint8_t* o = out;
    std::ptrdiff_t s = start;
    for (std::size_t j = 0; j + 1 < n; j += kBlock) {
        // Lane k compares p[j + k] with p[j + k + 1]: a run ends (and the
        // next begins) at j + 1 + k where they differ.
        __m512i here, next;
        uint64_t changed;
        const std::size_t left = n - 1 - j;  // changes still to look at
        if (left >= kBlock) {
            here = _mm512_loadu_si512(p + j);
            next = _mm512_loadu_si512(p + j + 1);
            changed = _mm512_cmpneq_epi8_mask(here, next);
        } else {
            const uint64_t lanesLeft = _bzhi_u64(~uint64_t{0}, static_cast<unsigned>(left));
            here = _mm512_maskz_loadu_epi8(lanesLeft, p + j);
            next = _mm512_maskz_loadu_epi8(lanesLeft, p + j + 1);
            changed = _mm512_cmpneq_epi8_mask(here, next) & lanesLeft;
        }
        if (!changed) continue;
        const auto first =
            static_cast<std::ptrdiff_t>(j + 1 + static_cast<unsigned>(std::countr_zero(changed)));
        o = appendRuns(o, static_cast<std::size_t>(first - s), p[first - 1]);
        s = static_cast<std::ptrdiff_t>(
            j + 1 + static_cast<unsigned>(kLanes - 1 - std::countl_zero(changed)));
        const auto runs = static_cast<unsigned>(_mm_popcnt_u64(changed)) - 1;
        if (runs == 0) continue;
        // Run r begins at the r-th change and ends at the next.
        const __m512i begins = _mm512_maskz_compress_epi8(changed, laneNumbers);
        const __m512i values = _mm512_maskz_compress_epi8(changed, next);
        const __m512i lengths =
            _mm512_sub_epi8(_mm512_maskz_permutexvar_epi8(~uint64_t{0}, nextLane, begins), begins);
        const uint64_t inside = _bzhi_u64(~uint64_t{0}, runs);
        const uint64_t pairs =
            (_mm512_cmpgt_epu8_mask(lengths, one) | _mm512_cmpge_epu8_mask(values, flag)) & inside;
        const __m512i counts = _mm512_add_epi8(lengths, flag);
        const uint64_t keepFirst = _pdep_u64(pairs, kEvenBits) | _pdep_u64(inside, kOddBits);
        o = storeFirst(o,
                       _mm512_maskz_compress_epi8(
                           keepFirst, _mm512_permutex2var_epi8(counts, firstRuns, values)),
                       static_cast<unsigned>(_mm_popcnt_u64(keepFirst)));
        if (runs > kRunsPerStore) {
            const uint64_t keepSecond = _pdep_u64(pairs >> kRunsPerStore, kEvenBits) |
                                        _pdep_u64(inside >> kRunsPerStore, kOddBits);
            o = storeFirst(o,
                           _mm512_maskz_compress_epi8(
                               keepSecond, _mm512_permutex2var_epi8(counts, secondRuns, values)),
                           static_cast<unsigned>(_mm_popcnt_u64(keepSecond)));
        }
    }
    out = o;
    start = s;
    return n;
}
#endif

#if defined(KAM_WIDE_VECTORS)
// Decodes coded bytes at `p`, 64 at a time, while a whole window of them
// (and the byte after it) lies before `end` and the output stays at or before
// `stop` (which leaves room for 64 bytes). Returns where the codes taken end;
// `out` moves past the bytes delivered. In each window the count bytes are
// found all at once: a byte of 0xC0 or more is a count unless a count comes
// just before it, so in a row of such bytes the first, third, fifth... are
// counts and the others their values. Bare bytes and the values of counts of
// 1 go out together, squeezed out of the window by byte compression (the
// count bytes, and counts of 0 with their values, left out); a count of 2 or
// more is written as a fill of 64 bytes of its value, as the narrower loops
// do, and the bytes after it go on being squeezed out of the same window.
[[gnu::target(KAM_TARGET_VBMI2)]] const uint8_t* decodeWindows64(const uint8_t* p,
                                                                 const uint8_t* end, uint8_t*& out,
                                                                 const uint8_t* stop) {
    constexpr unsigned kWindow = kLanes;
    const __m512i flag = _mm512_set1_epi8(static_cast<char>(kRunFlag));
    const __m512i single = _mm512_set1_epi8(static_cast<char>(kRunFlag + 1));
    uint8_t* o = out;
    while (end - p > static_cast<std::ptrdiff_t>(kWindow) && o <= stop) {
        const __m512i bytes = _mm512_loadu_si512(p);
        const uint64_t high = _mm512_cmpge_epu8_mask(bytes, flag);
        // The rows of high bytes, and which of them begin at an even place:
        // adding a row's first bit carries through the row and clears it.
        const uint64_t rowStarts = high & ~(high << 1);
        const uint64_t evenRows = high & ~(high + (rowStarts & kEvenBits));
        const uint64_t counts = (evenRows & kEvenBits) | (high & ~evenRows & kOddBits);
        // A count in the window's last byte has its value in the next one.
        const unsigned limit = (counts >> (kWindow - 1)) ? kWindow - 1 : kWindow;
        const uint64_t runs = counts & _mm512_cmpgt_epu8_mask(bytes, single);
        const uint64_t empty = counts & _mm512_cmpeq_epi8_mask(bytes, flag);
        const uint64_t delivered = ~counts & ~(empty << 1);
        unsigned pos = 0;
        for (;;) {
            const uint64_t ahead = runs & ~_bzhi_u64(~uint64_t{0}, pos);
            const unsigned run = ahead ? static_cast<unsigned>(std::countr_zero(ahead)) : kWindow;
            const unsigned upTo = std::min(run, limit);
            const uint64_t take =
                delivered & _bzhi_u64(~uint64_t{0}, upTo) & ~_bzhi_u64(~uint64_t{0}, pos);
            _mm512_storeu_si512(o, _mm512_maskz_compress_epi8(take, bytes));
            o += _mm_popcnt_u64(take);
            pos = upTo;
            // A run in the last byte has set the limit there: its value is
            // the byte after the window, which is in the buffer.
            if (run == kWindow) break;
            if (o > stop) break;  // no room for the fill: left to the narrower loops
            _mm512_storeu_si512(o, _mm512_set1_epi8(static_cast<char>(p[run + 1])));
            o += p[run] & kRunCountMask;
            pos = run + 2;
            if (pos >= limit || o > stop) break;
        }
        p += pos;
    }
    out = o;
    return p;
}
#endif

#if defined(KAM_PACK_BYTES)
// Whether this processor packs bytes with the shuffle (and is let to).
inline bool canPackBytes() {
#if defined(__SSSE3__)
    return vectorLevel() >= VectorLevel::sse2;
#else
    return vectorLevel() >= VectorLevel::avx2;
#endif
}

constexpr unsigned kPackWindow = 32;
constexpr uint64_t kEvenBits32 = 0x55555555u;
constexpr uint64_t kOddBits32 = 0xAAAAAAAAu;
constexpr uint64_t kHighHalf = 0x0808080808080808u;  // byte indexes 8 to 15 from 0 to 7
constexpr unsigned kHalfBits = 8;

// For each set of 8 bits, the indexes of the set ones in increasing order,
// one a byte from the lowest (the rest 0).
constexpr std::array<uint64_t, 256> kPackIndexes = [] {
    std::array<uint64_t, 256> t{};
    for (unsigned m = 0; m < 256; ++m) {
        unsigned n = 0;
        for (unsigned bit = 0; bit < 8; ++bit)
            if (m & (1u << bit)) t[m] |= static_cast<uint64_t>(bit) << (8 * n++);
    }
    return t;
}();

// Stores the bytes of v whose bits are set in `keep` (16 bits) at `out`, in
// order, and returns the end of them; writes 16 bytes from `out`.
KAM_PACK_TARGET inline uint8_t* packBytes(uint8_t* out, __m128i v, uint32_t keep) {
    const unsigned low = keep & 0xFFu;
    const unsigned high = (keep >> kHalfBits) & 0xFFu;
    const __m128i order = _mm_set_epi64x(static_cast<long long>(kPackIndexes[high] + kHighHalf),
                                         static_cast<long long>(kPackIndexes[low]));
    const __m128i packed = _mm_shuffle_epi8(v, order);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out), packed);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out + __builtin_popcount(low)),
                     _mm_unpackhi_epi64(packed, packed));
    return out + __builtin_popcount(keep);
}

// Decodes coded bytes at `p`, 32 at a time: while a whole window (and the
// byte after it) lies before `end` and there is room for what it writes
// before `outEnd`. The count bytes of a window are found at once, as
// decodeWindows64 finds them. A window without runs (bare bytes and counts
// of 1 alone) goes out packed by byte shuffles (32 bytes written); in one
// with runs each count is taken in turn, the bare bytes before it stored
// as they are and the count a fill of 64 bytes of its value. Returns where
// the codes taken end; `out` moves past the bytes delivered.
KAM_PACK_TARGET const uint8_t* decodeWindows32(const uint8_t* p, const uint8_t* end, uint8_t*& out,
                                               const uint8_t* outEnd) {
    constexpr auto kPackRoom = static_cast<std::ptrdiff_t>(kPackWindow);
    constexpr auto kFillRoom = static_cast<std::ptrdiff_t>(kWideFill);
    constexpr auto kReadAhead = static_cast<std::ptrdiff_t>(2 * kPackWindow);
    constexpr unsigned kHalf = kPackWindow / 2;
    constexpr uint32_t kHalfMask = (1u << kHalf) - 1u;
    const __m128i flag = _mm_set1_epi8(static_cast<char>(kRunFlag));
    const __m128i single = _mm_set1_epi8(static_cast<char>(kRunFlag + 1));
    // One bit a byte of the window, from the first.
    const auto mask = [](__m128i a, __m128i b) {
        return static_cast<uint64_t>(static_cast<uint32_t>(_mm_movemask_epi8(a)) |
                                     (static_cast<uint32_t>(_mm_movemask_epi8(b)) << kHalf));
    };
    uint8_t* o = out;
    while (end - p > static_cast<std::ptrdiff_t>(kPackWindow) && outEnd - o >= kPackRoom) {
        const __m128i first = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        const __m128i second = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + kHalf));
        const uint64_t high = mask(_mm_cmpeq_epi8(_mm_and_si128(first, flag), flag),
                                   _mm_cmpeq_epi8(_mm_and_si128(second, flag), flag));
        // In a row of high bytes the first, third, fifth... are counts: the
        // rows that begin at an even place are found by adding their first
        // bits, which carries through them and clears them.
        const uint64_t rowStarts = high & ~(high << 1);
        const uint64_t evenRows = high & ~(high + (rowStarts & kEvenBits32));
        const uint64_t counts = (evenRows & kEvenBits32) | (high & ~evenRows & kOddBits32);
        // A count in the window's last byte has its value in the next one.
        const unsigned limit = (counts >> (kPackWindow - 1)) ? kPackWindow - 1 : kPackWindow;
        const uint64_t runs =
            counts & ~mask(_mm_cmpeq_epi8(first, single), _mm_cmpeq_epi8(second, single));
        if (!runs) {
            // Bare bytes and counts of 1 alone, as in a picture of fine
            // detail: every byte but the counts goes out, packed.
            const uint64_t take = ~counts & ((uint64_t{1} << limit) - 1u);
            o = packBytes(o, first, static_cast<uint32_t>(take) & kHalfMask);
            o = packBytes(o, second, static_cast<uint32_t>(take >> kHalf) & kHalfMask);
            p += limit;
            continue;
        }
        // Runs, as in a drawn picture: the bare bytes before each count go
        // out with two 16-byte stores, and each count is a fill of 64 bytes
        // of its value. The stores read up to 63 bytes ahead.
        if (end - p < kReadAhead) break;
        uint64_t left = counts & ((uint64_t{1} << limit) - 1u);
        unsigned pos = 0;
        bool full = false;  // no room for what comes next: left to the narrower loops
        for (;;) {
            const unsigned at = left ? static_cast<unsigned>(std::countr_zero(left)) : limit;
            if ((full = outEnd - o < kPackRoom)) break;
            _mm_storeu_si128(reinterpret_cast<__m128i*>(o),
                             _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + pos)));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(o + kHalf),
                             _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + pos + kHalf)));
            o += at - pos;
            pos = at;
            if (at >= limit) break;
            if ((full = outEnd - o < kFillRoom)) break;
            const __m128i fill = _mm_set1_epi8(static_cast<char>(p[at + 1]));
            for (std::size_t i = 0; i < kWideFill; i += sizeof fill)
                _mm_storeu_si128(reinterpret_cast<__m128i*>(o + i), fill);
            o += p[at] & kRunCountMask;
            pos = at + 2;
            left &= left - 1;
            if (pos >= limit) break;
        }
        p += pos;
        if (full) break;
    }
    out = o;
    return p;
}

// For each set of 8 bits (the values of 0xC0 and above among 8 bytes), the
// byte indexes that code those 8 bytes as runs of one: each value below
// 0xC0 bare (its index, 0 to 7), each other one after a count of 1 (index
// 8, where the source holds the count byte). Entry k is the k-th byte of
// the output; the output is 8 bytes plus one for each set bit.
constexpr std::array<std::array<uint8_t, 16>, 256> kSinglesOrder = [] {
    std::array<std::array<uint8_t, 16>, 256> t{};
    for (unsigned m = 0; m < 256; ++m) {
        unsigned n = 0;
        for (unsigned lane = 0; lane < 8; ++lane) {
            if (m & (1u << lane)) t[m][n++] = 8;
            t[m][n++] = static_cast<uint8_t>(lane);
        }
    }
    return t;
}();

// Codes the first `lanes` (1 to 8) bytes of the low half of v, each a run
// of one, at `out`, and returns the end of them: a byte of 0xC0 or above
// (its bit set in `high`) after a count of 1. Writes 16 bytes from `out`.
KAM_PACK_TARGET inline uint8_t* codeSingles(uint8_t* out, __m128i v, unsigned high, unsigned lanes) {
    const __m128i source =
        _mm_unpacklo_epi64(v, _mm_set1_epi8(static_cast<char>(kRunFlag + 1)));
    const __m128i order =
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(kSinglesOrder[high & 0xFFu].data()));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_shuffle_epi8(source, order));
    return out + lanes + __builtin_popcount(high & ((1u << lanes) - 1u));
}

// Codes the runs that end at changes p[i] != p[i - 1] for i from 1 on, 16
// values of i at a time while p[i + 16] can be read, and returns where the
// changes still to code begin (left to forEachChange). Bytes that are runs
// of one from the start of a block, most of a picture of fine detail, go
// out up to 16 at a time through a byte shuffle; in other blocks the runs
// that end there are coded one after another, as forEachChange finds them. `start` is where the open run began (negative when it came from
// the plane line before). Needs the room encodeLine leaves, two output
// bytes for each input byte: the 16 bytes a block writes past its output
// stay inside it, as a block is only taken while 16 more input bytes
// follow it.
KAM_PACK_TARGET std::size_t codeBlocks16(const uint8_t* p, std::size_t n, uint8_t*& out,
                                         std::ptrdiff_t& start) {
    constexpr std::size_t kBlock = 16;
    constexpr unsigned kHalf = 8;
    const __m128i flag = _mm_set1_epi8(static_cast<char>(kRunFlag));
    uint8_t* o = out;
    std::ptrdiff_t s = start;
    std::size_t j = 0;  // every change up to j is coded
    while (j + kBlock < n) {
        const __m128i here = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + j));
        const __m128i next = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + j + 1));
        // Bit k: a change at j + 1 + k.
        const uint32_t changed =
            ~static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(here, next))) & 0xFFFFu;
        const auto at = static_cast<std::ptrdiff_t>(j);
        if (s == at && (changed & 1u)) {
            // p[j] begins a run of one, and so do the bytes after it up to
            // the first that the next one repeats.
            const auto singles = static_cast<unsigned>(std::countr_zero(~changed));
            const auto high = static_cast<unsigned>(
                _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_and_si128(here, flag), flag)));
            o = codeSingles(o, here, high, std::min(singles, kHalf));
            if (singles > kHalf)
                o = codeSingles(o, _mm_unpackhi_epi64(here, here), high >> kHalf,
                                singles - kHalf);
            j += singles;
            s = static_cast<std::ptrdiff_t>(j);
            continue;
        }
        // The open run goes on past p[j]: the runs that end in the block
        // are coded one after another.
        for (uint32_t c = changed; c; c &= c - 1) {
            const auto i = static_cast<std::ptrdiff_t>(j + 1 + static_cast<unsigned>(std::countr_zero(c)));
            o = appendRuns(o, static_cast<std::size_t>(i - s), p[i - 1]);
            s = i;
        }
        j += kBlock;
    }
    out = o;
    start = s;
    return j;
}
#endif

// Codes plane lines one after another; the run still open at the end of one
// carries on into the next. The state lives in locals while a plane line is
// coded: every byte stored through `out` could otherwise change it, as far
// as the compiler knows, and would have it reload and store them per run.
struct RunCoder {
    uint8_t* out;
    uint8_t value = 0;
    std::size_t length = 0;  // of the open run, 0 when none

    void code(const uint8_t* p, std::size_t n, bool lastPlane) {
        if (n == 0) return;
        uint8_t* o = out;
        if (length > 0 && p[0] != value) {
            o = appendRuns(o, length, value);
            length = 0;
        }
        // The open run starts `length` bytes before p; its length at a change
        // at i is i - start.
        std::ptrdiff_t start = -static_cast<std::ptrdiff_t>(length);
        std::size_t from = 0;  // changes up to here are coded
#if defined(KAM_WIDE_VECTORS)
        if (vectorLevel() >= VectorLevel::avx512Vbmi2) from = codeBlocks64(p, n, o, start);
#endif
#if defined(KAM_PACK_BYTES)
        if (from == 0 && canPackBytes()) from = codeBlocks16(p, n, o, start);
#endif
        forEachChange(p + from, n - from, [&](std::size_t k) {
            const std::size_t i = from + k;
            const auto at = static_cast<std::ptrdiff_t>(i);
            o = appendRuns(o, static_cast<std::size_t>(at - start), p[i - 1]);
            start = at;
        });
        value = p[n - 1];
        length = static_cast<std::size_t>(static_cast<std::ptrdiff_t>(n) - start);
        if (lastPlane) {
            o = appendRuns(o, length, value);
            length = 0;
        }
        out = o;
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
        uint8_t* dest = line.data.data() + region * m;
        if (!layout_.runLengthCoded) {
            copy(dest, m);
            if (padding) copy(nullptr, padding);
            continue;
        }
        decode(dest, m);
        if (padding) decode(nullptr, padding);
    }
}

void LineDecoder::copy(uint8_t* dest, std::size_t n) {
    // Past the end the rest reads as the fill, as for coded data.
    const std::size_t got = stream_.ranOut() ? 0 : stream_.readUpTo(dest, n);
    if (dest && got < n) std::memset(dest + got, fill_, n - got);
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
            const std::size_t done = decodeWholeCodes(stream_, dest, n);
            dest += done;
            n -= done;
            if (done > 0) continue;
        }
        // One code at a time: near the end of the stream's buffer, at the
        // end of the file, near the end of the line, and for dropped bytes.
        const uint8_t byte = stream_.getByte();
        if (stream_.ranOut()) {
            // The data has ended: the rest reads as the fill at once,
            // instead of a step per byte to the end of a line (of up to 255
            // plane lines of 32767 bytes) that the file does not hold. The
            // reader reports the short file.
            if (dest) std::memset(dest, fill_, n);
            runLeft_ = 0;
            return;
        }
        if ((byte & kRunFlag) == kRunFlag) {
            runLeft_ = byte & kRunCountMask;  // a count of 0 stores nothing
            runValue_ = stream_.getByte();
            if (stream_.ranOut()) runValue_ = fill_;
            continue;
        }
        if (dest) *dest++ = byte;
        --n;
    }
}

std::size_t decodeWholeCodes(PcxStream& stream, uint8_t* dest, std::size_t n) {
    int available = 0;
    const uint8_t* const start = stream.window(available);
    if (available < 2) return 0;
    // Stages of fewer coded bytes at a time as the room left in the line
    // (and the processor's registers) allow, then one code at a time. Every
    // code takes at most two bytes, so while two remain a whole code is in
    // the buffer.
    // While kWideFill bytes of the line remain, a run of any length fits,
    // and writing kWideFill bytes of its value (past its end too) only
    // touches bytes that later codes overwrite; so runs are written with a
    // fixed number of stores, whatever their length.
    const uint8_t* p = start;
    const uint8_t* const last = start + available - 1;
    uint8_t* out = dest;
#if defined(KAM_WIDE_VECTORS)
    // 64 coded bytes at a time, while a window's squeezed bytes or a fill
    // fit in the line.
    if (n >= 2 * kWideFill && vectorLevel() >= VectorLevel::avx512Vbmi2)
        p = decodeWindows64(p, start + available, out, dest + (n - kWideFill));
#endif
#if defined(KAM_PACK_BYTES)
    // 32 coded bytes at a time, packed by shuffles, while a window's bytes
    // or a fill fit in the line.
    if (canPackBytes()) p = decodeWindows32(p, start + available, out, dest + n);
#endif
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
        if ((code & kRunFlag) != kRunFlag) {
            *out++ = code;
            ++p;
            continue;
        }
        const std::size_t count = code & kRunCountMask;
        if (count > static_cast<std::size_t>(end - out)) break;
        std::memset(out, p[1], count);
        out += count;
        p += 2;
    }
    stream.advance(static_cast<int>(p - start));
    return static_cast<std::size_t>(out - dest);
}

}  // namespace kam
