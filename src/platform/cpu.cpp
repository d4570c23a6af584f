#include "platform/cpu.h"

#include <algorithm>
#include <atomic>
#include <cstdint>

#if defined(KAM_WIDE_VECTORS)
#include <cpuid.h>
#endif

namespace kam {

namespace {

#if defined(KAM_WIDE_VECTORS)
// Feature bits of the processor identification: leaf 1 (ECX), leaf 7
// sub-leaf 0 (EBX, ECX); and the register states the operating system saves
// (XCR0). Read directly, with three identification instructions: under a
// hypervisor each one is a costly exit, and the compiler's own detection
// issues many more, in every process, before main.
constexpr uint32_t kLeafFeatures = 1;
constexpr uint32_t kLeafExtended = 7;
constexpr uint32_t kPopcnt = 1u << 23;               // leaf 1 ECX
constexpr uint32_t kOsxsave = 1u << 27;              // leaf 1 ECX: XGETBV usable
constexpr uint32_t kAvx = 1u << 28;                  // leaf 1 ECX
constexpr uint32_t kBmi1 = 1u << 3;                  // leaf 7 EBX
constexpr uint32_t kAvx2 = 1u << 5;                  // leaf 7 EBX
constexpr uint32_t kBmi2 = 1u << 8;                  // leaf 7 EBX
constexpr uint32_t kAvx512f = 1u << 16;              // leaf 7 EBX
constexpr uint32_t kAvx512bw = 1u << 30;             // leaf 7 EBX
constexpr uint32_t kAvx512vbmi = 1u << 1;            // leaf 7 ECX
constexpr uint32_t kAvx512vbmi2 = 1u << 6;           // leaf 7 ECX
constexpr uint64_t kAvxState = 0x6;                  // XMM and YMM registers
constexpr uint64_t kAvx512State = 0xE0 | kAvxState;  // and opmask, ZMM registers

uint64_t savedStates() {
    uint32_t low = 0, high = 0;
    __asm__ volatile("xgetbv" : "=a"(low), "=d"(high) : "c"(0));
    return (static_cast<uint64_t>(high) << 32) | low;
}

bool all(uint32_t bits, uint32_t wanted) { return (bits & wanted) == wanted; }
#endif

VectorLevel detect() {
#if defined(KAM_WIDE_VECTORS)
    uint32_t a = 0, b = 0, c = 0, d = 0;
    if (static_cast<uint32_t>(__get_cpuid_max(0, nullptr)) < kLeafExtended)
        return VectorLevel::sse2;
    __cpuid(kLeafFeatures, a, b, c, d);
    if (!all(c, kOsxsave | kAvx)) return VectorLevel::sse2;
    const uint64_t states = savedStates();
    if ((states & kAvxState) != kAvxState) return VectorLevel::sse2;
    const uint32_t leaf1 = c;
    __cpuid_count(kLeafExtended, 0, a, b, c, d);
    if (!all(b, kAvx2)) return VectorLevel::sse2;
    if (!all(b, kAvx512f | kAvx512bw) || (states & kAvx512State) != kAvx512State)
        return VectorLevel::avx2;
    if (!all(c, kAvx512vbmi | kAvx512vbmi2) || !all(b, kBmi1 | kBmi2) || !all(leaf1, kPopcnt))
        return VectorLevel::avx512;
    return VectorLevel::avx512Vbmi2;
#elif defined(__SSE2__) && !defined(KAM_PORTABLE)
    return VectorLevel::sse2;
#else
    return VectorLevel::plain;
#endif
}

VectorLevel available() {
    static const VectorLevel level = detect();
    return level;
}

std::atomic<VectorLevel> gLimit{VectorLevel::avx512Vbmi2};

}  // namespace

namespace detail {

std::atomic<VectorLevel> gVectorLevel{VectorLevel::plain};

VectorLevel findVectorLevel() {
    const VectorLevel level = std::min(available(), gLimit.load(std::memory_order_relaxed));
    gVectorLevel.store(level, std::memory_order_relaxed);
    return level;
}

}  // namespace detail

void limitVectorLevel(VectorLevel widest) {
    gLimit.store(widest, std::memory_order_relaxed);
    detail::findVectorLevel();
}

}  // namespace kam
