#include "platform/cpu.h"

#include <algorithm>
#include <atomic>

namespace kam {

namespace {

VectorLevel detect() {
#if defined(KAM_WIDE_VECTORS)
    // The compiler's checks include the operating system's support for the
    // wider registers' state, not only the processor's.
    __builtin_cpu_init();
    if (!__builtin_cpu_supports("avx2")) return VectorLevel::sse2;
    if (!__builtin_cpu_supports("avx512f") || !__builtin_cpu_supports("avx512bw"))
        return VectorLevel::avx2;
    if (!__builtin_cpu_supports("avx512vbmi") || !__builtin_cpu_supports("avx512vbmi2") ||
        !__builtin_cpu_supports("bmi2") || !__builtin_cpu_supports("popcnt"))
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
