#include "input/tickcounter.h"

#include <atomic>

namespace kam {

namespace {

// Static initial value 0: the count is never reset, not even by a second
// TickCounter.
std::atomic<uint16_t> gTicksLow{0};
std::atomic<uint16_t> gTicksHigh{0};

static_assert(std::atomic<uint16_t>::is_always_lock_free,
              "the tick routine runs at interrupt time and may take no lock");

}  // namespace

TickCounter::TickCounter() : previous_(pc::getVector(pc::kUserTickVector)) {
    pc::setVector(pc::kUserTickVector, &tickRoutine);
}

TickCounter::~TickCounter() { pc::setVector(pc::kUserTickVector, previous_); }

uint32_t tickCount() {
    return combineTickHalves([] { return gTicksLow.load(); }, [] { return gTicksHigh.load(); });
}

void tickRoutine(pc::Registers&) {
    // Low half first, then the carry, as two 16-bit steps.
    const uint16_t low = static_cast<uint16_t>(gTicksLow.load(std::memory_order_relaxed) + 1);
    gTicksLow.store(low);
    if (low == 0) gTicksHigh.store(static_cast<uint16_t>(gTicksHigh.load() + 1));
}

}  // namespace kam
