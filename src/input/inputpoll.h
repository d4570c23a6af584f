// Input polling, waiting and key reading.
//
// One poll compares the present state of three sources (typed keys, the
// shift and lock keys with Del, the mouse) with the snapshots of the last
// poll, reports at most one thing, then takes new snapshots. Shift changes
// come before keys and keys before the mouse. A key not reported stays
// waiting; a shift or mouse change not reported is absorbed.
//
// Keys come through the console and are translated into a KeyCode: 0 for
// no key (and for keys without a code), 0x20..0xFF the character itself,
// 0x101..0x167 named keys (Esc, editing block, F1..F10 with Shift, Ctrl
// and Alt, Alt with letters and digits, ...).
#pragma once

#include <cstdint>

#include "input/mouse.h"

namespace kam {

// Source mask bits, also the kinds of InputEvent.
inline constexpr uint16_t kKeyboardSource = 1;
inline constexpr uint16_t kShiftSource = 2;
inline constexpr uint16_t kMouseSource = 4;
inline constexpr uint16_t kAllSources = 7;

inline constexpr uint8_t kNoInput = 0;
inline constexpr uint8_t kKeyInput = 1;
inline constexpr uint8_t kShiftInput = 2;
inline constexpr uint8_t kMouseInput = 4;

struct InputEvent {
    uint8_t kind = kNoInput;
    uint8_t del = 0;     // the Del flag at the poll
    uint32_t value = 0;  // KeyCode / shift change set / mouse change set
    MouseState mouse;    // at the poll, with double-click bits
    uint16_t shift = 0;  // the BIOS flag word at the poll
};

using KeyCode = uint16_t;

// The named key codes.
enum : KeyCode {
    kKeyEsc = 0x101,
    kKeyTab = 0x102,
    kKeyBackspace = 0x103,
    kKeyCtrlG = 0x104,
    kKeyEnter = 0x105,
    kKeyLeft = 0x106,
    kKeyRight = 0x107,
    kKeyHome = 0x108,
    kKeyUp = 0x109,
    kKeyPgUp = 0x10A,
    kKeyCentre = 0x10B,  // keypad 5
    kKeyEnd = 0x10C,
    kKeyDown = 0x10D,
    kKeyPgDn = 0x10E,
    kKeyCtrlHome = 0x10F,
    kKeyCtrlPgUp = 0x110,
    kKeyCtrlEnd = 0x111,
    kKeyCtrlPgDn = 0x112,
    kKeyF1 = 0x113,       // .. F10 = 0x11C
    kKeyShiftF1 = 0x11D,  // .. 0x126
    kKeyCtrlF1 = 0x127,   // .. 0x130
    kKeyAltF1 = 0x131,    // .. 0x13A
    kKeyAltA = 0x13B,     // .. Alt+Z = 0x154
    kKeyAlt1 = 0x155,     // Alt+1 .. Alt+9, then Alt+0 = 0x15E
    kKeyAltMinus = 0x15F,
    kKeyAltEquals = 0x160,
    kKeyAltTab = 0x161,
    kKeyIns = 0x162,
    kKeyDel = 0x163,
    kKeyShiftTab = 0x164,
    kKeyCtrlY = 0x165,
    kKeyCtrlPrtSc = 0x166,
    kKeyCtrlBreak = 0x167,
};

// The code of a console key: `first` as read, and for first = 0 (an
// extended key) the second code. 0 when the key has no code.
KeyCode translateKey(uint8_t first, uint8_t second = 0);

// The next waiting key, translated; 0 when none waits. Never waits.
KeyCode readKey();

// Mouse change set of `now` against `old`: bit 0 moved; bits 1..6 a button
// went down / up (the driver's event bits); bits 8..10 a double click newly
// reported.
uint16_t mouseChanges(const MouseState& now, const MouseState& old);

// One poll of the sources in `sources`; always replaces the snapshots.
InputEvent pollInput(uint16_t sources);

// 1 when a selected source has something to report (a mouse change only
// when it shares a bit with `mouseMask`), else 0. A mouse change outside
// the mask is absorbed.
uint16_t inputPending(uint16_t sources, uint16_t mouseMask);

// Waits (busily) for the next key, shift change or mouse change that shares
// a bit with `mouseMask`.
InputEvent waitInput(uint16_t sources, uint16_t mouseMask);

}  // namespace kam
