#include "input/keyboardhook.h"

#include <atomic>

#include "input/clickdetector.h"
#include "platform/bios.h"
#include "platform/ports.h"

namespace kam {

namespace {

constexpr uint16_t kIgnoredFlags = kSysRqHeld | kPauseActive;
constexpr int kFlagBits = 16;
constexpr uint32_t kLeftCtrlChange = 0x3u << 16;  // result bits of flag bit 8
constexpr uint32_t kCtrlChange = 0x3u << 4;       // of flag bit 2
constexpr uint32_t kLeftAltChange = 0x3u << 18;   // of flag bit 9
constexpr uint32_t kAltChange = 0x3u << 6;        // of flag bit 3

// Written at interrupt time, read by the main program.
std::atomic<pc::InterruptRoutine> gPreviousKeyboard{nullptr};
std::atomic<uint8_t> gDelFlag{0};
std::atomic<uint8_t> gReleaseMarker{0};

std::atomic<KeyboardHook*> gHook{nullptr};
InputSnapshots gSnapshots;

}  // namespace

KeyboardHook::KeyboardHook() {
    gPreviousKeyboard.store(pc::getVector(pc::kKeyboardVector));
    pc::setVector(pc::kKeyboardVector, &keyboardInterrupt);
    gSnapshots.shift = shiftFlags();
    gSnapshots.mouse = mouseStateWithClicks();
    gSnapshots.del = delFlag();
}

KeyboardHook::~KeyboardHook() { pc::setVector(pc::kKeyboardVector, gPreviousKeyboard.load()); }

KeyboardHook* keyboardHook() { return gHook.load(); }
void setKeyboardHook(KeyboardHook* hook) { gHook.store(hook); }

uint16_t shiftFlags() { return std::atomic_ref<uint16_t>(pc::biosKeyboardFlags()).load(); }

uint16_t enhancedKeyboard() {
    const uint8_t status = std::atomic_ref<uint8_t>(pc::biosKeyboardStatus()).load();
    return (status & pc::kEnhancedKeyboardBit) != 0 ? 1 : 0;
}

uint8_t delFlag() { return gDelFlag.load(); }

uint32_t shiftChanges(uint16_t flags, uint8_t del, uint16_t oldFlags, uint8_t oldDel) {
    flags &= static_cast<uint16_t>(~kIgnoredFlags);
    oldFlags &= static_cast<uint16_t>(~kIgnoredFlags);
    uint32_t r = 0;
    for (int i = 0; i < kFlagBits; ++i) {
        if (flags & (1u << i)) r |= 1u << (2 * i);
        if (oldFlags & (1u << i)) r |= 1u << (2 * i + 1);
    }
    // A bit set both now and before did not change.
    for (int k = 0; k < kFlagBits; ++k) {
        const uint32_t pair = 0x3u << (2 * k);
        if ((r & pair) == pair) r &= ~pair;
    }
    if (del != 0 && oldDel == 0) r |= kDelWentDown;
    if (del == 0 && oldDel != 0) r |= kDelWentUp;
    // The BIOS keeps no right-hand bits in the flag word: a change of Ctrl
    // or Alt without one of the left-hand key is the right-hand key's.
    if (enhancedKeyboard()) {
        if ((r & kLeftCtrlChange) == 0 && (r & kCtrlChange) != 0) r |= kRightCtrlChanged;
        if ((r & kLeftAltChange) == 0 && (r & kAltChange) != 0) r |= kRightAltChanged;
    }
    return r;
}

void keyboardInterrupt(pc::Registers& regs) {
    uint8_t b = pc::inportb(pc::kKeyboardDataPort);
    b = static_cast<uint8_t>(b | gReleaseMarker.load());
    gReleaseMarker.store(b == kReleasePrefix ? kBreakBit : 0);
    if (b == kDelScanCode) gDelFlag.store(1);
    if (b == (kDelScanCode | kBreakBit)) gDelFlag.store(0);
    // The previous routine reads the same byte and does the acknowledging.
    if (pc::InterruptRoutine previous = gPreviousKeyboard.load()) previous(regs);
}

InputSnapshots& inputSnapshots() { return gSnapshots; }

}  // namespace kam
