// The keyboard hook and the shift state.
//
// KeyboardHook puts keyboardInterrupt on interrupt 9 for as long as it
// exists. The routine reads each byte of the keyboard controller, tracks the
// Del key (scan code 53h; F0h before a byte marks it as a release), and
// passes every byte on to the routine that was there before, so the BIOS
// sees every keystroke.
//
// shiftChanges compares the BIOS flag word and the Del flag with a snapshot
// and gives one bit for every key that went down or up in between:
//   bit 2i     flag-word bit i set now, clear in the snapshot
//   bit 2i+1   flag-word bit i clear now, set in the snapshot
//              (i = 0..9 and 12..15; SysRq and Pause, bits 10 and 11, are
//              ignored, which frees bits 20..23)
//   bit 20/21  Del went down / up
//   bit 22/23  right Ctrl / right Alt changed (enhanced keyboards only)
#pragma once

#include <cstdint>

#include "input/mouse.h"
#include "platform/interrupts.h"

namespace kam {

inline constexpr uint8_t kDelScanCode = 0x53;
inline constexpr uint8_t kBreakBit = 0x80;
inline constexpr uint8_t kReleasePrefix = 0xF0;

// Flag-word bits (BIOS keyboard flags at 0040:0017).
inline constexpr uint16_t kRightShiftHeld = 0x0001;
inline constexpr uint16_t kLeftShiftHeld = 0x0002;
inline constexpr uint16_t kCtrlHeld = 0x0004;
inline constexpr uint16_t kAltHeld = 0x0008;
inline constexpr uint16_t kLeftCtrlHeld = 0x0100;
inline constexpr uint16_t kLeftAltHeld = 0x0200;
inline constexpr uint16_t kSysRqHeld = 0x0400;
inline constexpr uint16_t kPauseActive = 0x0800;

// Extra bits of the shift change set.
inline constexpr uint32_t kDelWentDown = 1u << 20;
inline constexpr uint32_t kDelWentUp = 1u << 21;
inline constexpr uint32_t kRightCtrlChanged = 1u << 22;
inline constexpr uint32_t kRightAltChanged = 1u << 23;

class KeyboardHook {
public:
    // Saves the interrupt 9 vector, installs keyboardInterrupt, then takes
    // the first snapshots (flag word, mouse with double clicks, Del flag).
    KeyboardHook();
    // Puts the saved vector back. The Del flag keeps its last value.
    ~KeyboardHook();
    KeyboardHook(const KeyboardHook&) = delete;
    KeyboardHook& operator=(const KeyboardHook&) = delete;
};

// The hook built at start-up (null while there is none).
KeyboardHook* keyboardHook();
void setKeyboardHook(KeyboardHook* hook);

// The BIOS keyboard flag word.
uint16_t shiftFlags();
// 1 when the BIOS reports an enhanced (101/102-key) keyboard, else 0.
uint16_t enhancedKeyboard();
// 1 while the Del key is held, as the hook saw it.
uint8_t delFlag();

uint32_t shiftChanges(uint16_t flags, uint8_t del, uint16_t oldFlags, uint8_t oldDel);

// The interrupt 9 routine.
void keyboardInterrupt(pc::Registers& regs);

// What the last poll saw (first taken by the hook's constructor); the main
// program alone reads and writes them.
struct InputSnapshots {
    uint16_t shift = 0;
    MouseState mouse;
    uint8_t del = 0;
};
InputSnapshots& inputSnapshots();

}  // namespace kam
