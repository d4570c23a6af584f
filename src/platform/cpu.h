// The vector instructions the processor offers, for the few loops that have
// versions for wider registers (the dither, the run-length coder): the
// widest set that the processor, its operating system and this build have
// in common, found once at run time. A build with KAM_PORTABLE has the
// plain loops alone; so has a processor other than x86.
#pragma once

#include <atomic>

// The x86 versions for 32- and 64-byte registers are built (and chosen at
// run time) only where the compiler can build them beside the 16-byte ones.
#if defined(__x86_64__) && defined(__GNUC__) && defined(__SSE2__) && !defined(KAM_PORTABLE)
#define KAM_WIDE_VECTORS 1
#endif

namespace kam {

// Each level includes the ones before it.
enum class VectorLevel {
    plain,        // no vector code of our own
    sse2,         // 16-byte registers
    avx2,         // 32-byte registers
    avx512,       // 64-byte registers (AVX-512 foundation, byte and word instructions)
    avx512Vbmi2,  // and byte permutes and compression (VBMI, VBMI2; BMI2, POPCNT)
};

namespace detail {
// The level to use, found on first use: the loops ask for it often.
extern std::atomic<VectorLevel> gVectorLevel;
VectorLevel findVectorLevel();
}  // namespace detail

// The widest level to use: what the processor has, no wider than the limit
// below.
inline VectorLevel vectorLevel() {
    static const bool found = (detail::findVectorLevel(), true);
    (void)found;
    return detail::gVectorLevel.load(std::memory_order_relaxed);
}

// Uses no level above `widest` from now on, so that tests run the narrower
// versions on a processor that has the wider ones. Not for use while
// another thread converts.
void limitVectorLevel(VectorLevel widest);

}  // namespace kam
