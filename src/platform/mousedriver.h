// A software mouse driver on interrupt 33h (the Microsoft-compatible
// interface), fed by machine.h's injection calls.
//
// Functions (AX):
//   00h reset: AX = FFFFh, BX = button count (or AX = 0 for a driver that
//       finds no mouse); cursor hidden at the centre, ranges 0..639 and
//       0..479, no event routine, ratio 8/16, double speed 64
//   01h show cursor, 02h hide cursor (a nesting counter; shown at 0)
//   03h BX = buttons (bit 0 left, 1 right, 2 middle), CX = x, DX = y
//   04h set position CX, DX (kept within the ranges)
//   07h / 08h horizontal / vertical range CX..DX (swapped when reversed)
//   0Ch event routine: CX = condition mask, farPointer = the routine
//   0Fh motion-to-pixel ratio CX, DX (motion units per 8 pixels)
//   13h double-speed threshold DX
//   15h BX = size of the driver's state buffer
//   16h / 17h save / restore the driver's state to / from farPointer
//   11h wheel support (the wheel extension of CuteMouse, with the second,
//       horizontal wheel of its two-wheel draft): AX = 574Dh ('WM'),
//       CX = capabilities (bit 0 a wheel, bit 1 a second, horizontal wheel),
//       BX = 0; it also turns wheel events on, until the next reset
// Each move, press and release calls the event routine, when its condition
// bit is in the installed mask, with AX = condition mask, BX = buttons,
// CX = x, DX = y, SI = horizontal and DI = vertical motion count. Once
// function 11h has turned them on, each turn of a wheel calls it too: with
// condition bit 7 (80h) for the wheel, bit 9 (200h) for the horizontal
// wheel, and the signed count of notches in BH (BL holds the buttons):
// positive when the wheel turns down (towards the user) or right. A turn of
// more than 127 notches comes as several calls (at most 256 a wheel). Function 03h does not report
// the wheel; before function 11h, or without a driver, turns are lost.
#pragma once

#include <cstdint>

#include "platform/interrupts.h"

namespace kam::pc {

// Null vector 33h / reset answers AX = 0 / a working driver.
enum class MouseDriverKind { absent, noMouse, present };

using MouseEventRoutine = void (*)(Registers&);

// Condition mask bits of the event routine.
constexpr uint16_t kMouseMoved = 0x01;
constexpr uint16_t kLeftPressed = 0x02;
constexpr uint16_t kLeftReleased = 0x04;
constexpr uint16_t kRightPressed = 0x08;
constexpr uint16_t kRightReleased = 0x10;
constexpr uint16_t kMiddlePressed = 0x20;
constexpr uint16_t kMiddleReleased = 0x40;
constexpr uint16_t kWheelTurned = 0x80;
constexpr uint16_t kHorizontalWheelTurned = 0x200;

// Function 11h's answer in AX when the driver has the wheel extension, and
// its capability bits in CX.
constexpr uint16_t kWheelSignature = 0x574D;
constexpr uint16_t kHasWheel = 0x01;
constexpr uint16_t kHasHorizontalWheel = 0x02;

// Puts the chosen driver on vector 33h (or clears it) and resets its state.
void installMouseDriver(MouseDriverKind kind, uint16_t buttons = 3);

// The driver last installed (a present one with 3 buttons at power-on).
MouseDriverKind currentMouseDriverKind();
uint16_t currentMouseButtonAnswer();

// The driver's interrupt 33h routine.
void mouseDriverInterrupt(Registers& regs);

// Hardware side, called at interrupt time by machine.h's delivery: the
// mouse moved to (x, y) (then kept within the ranges) / a button (0 left,
// 1 right, 2 middle) changed. Each calls the event routine once.
void mouseHardwareMove(int x, int y);
void mouseHardwareButton(int button, bool pressed);
// The wheels turned by `down` notches (positive towards the user) and
// `right` notches (positive to the right): one event routine call per
// wheel that turned (several for more than 127 notches).
void mouseHardwareWheel(int down, int right);

// A far address for a routine, and back (what function 0Ch takes).
inline void* farPointerOf(MouseEventRoutine routine) { return reinterpret_cast<void*>(routine); }
inline MouseEventRoutine mouseRoutineAt(void* pointer) {
    return reinterpret_cast<MouseEventRoutine>(pointer);
}

// For tests: the driver's view of itself.
struct MouseDriverView {
    int cursorLevel;  // 0 shown, below 0 hidden
    uint16_t eventMask;
    MouseEventRoutine routine;
    int16_t minX, maxX, minY, maxY;
    uint16_t ratioX, ratioY, doubleSpeed;
    bool wheelOn;  // function 11h was called since the last reset
};
MouseDriverView mouseDriverView();

}  // namespace kam::pc
