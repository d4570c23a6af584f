// The mouse driver interface: one small operation per service of the mouse
// driver (software interrupt 33h), and a present flag that makes every
// operation a no-op when no driver answered the last reset.
//
// Registers of each call: AX = function; results come back in AX, BX, CX, DX.
// Functions used: 00h reset, 01h show, 02h hide, 03h state, 04h position,
// 07h/08h ranges, 0Ch event routine, 0Fh ratio, 13h double-speed threshold,
// 15h/16h/17h state size, save and restore; 11h, the wheel extension's
// support query (see platform/mousedriver.h), for the mouse wheel.
#pragma once

#include <cstdint>

#include "bitmap/geometry.h"
#include "platform/interrupts.h"
#include "platform/mousedriver.h"

namespace kam {

// Button bits of MouseState::buttons, as the driver reports them.
inline constexpr uint16_t kLeftButton = 0x01;
inline constexpr uint16_t kRightButton = 0x02;
inline constexpr uint16_t kMiddleButton = 0x04;
// The double-click bits: a button's bit shifted left by 8.
inline constexpr uint16_t kDoubleClickShift = 8;
inline constexpr uint16_t kDoubleClickBits = 0x700;

// Event-mask bits, as the driver defines them (handler, listener and event
// condition masks all use them).
inline constexpr uint16_t kMouseMoved = 0x01;
inline constexpr uint16_t kLeftPressed = 0x02;
inline constexpr uint16_t kLeftReleased = 0x04;
inline constexpr uint16_t kRightPressed = 0x08;
inline constexpr uint16_t kRightReleased = 0x10;
inline constexpr uint16_t kMiddlePressed = 0x20;
inline constexpr uint16_t kMiddleReleased = 0x40;
inline constexpr uint16_t kAllMouseEvents = 0x7F;
// The wheel extension's events: a wheel turned, the horizontal wheel
// turned; the signed count of notches is in the high byte of the buttons
// word (BH), positive towards the user and to the right.
inline constexpr uint16_t kWheelTurned = 0x80;
inline constexpr uint16_t kHorizontalWheelTurned = 0x200;
inline constexpr uint16_t kWheelEvents = kWheelTurned | kHorizontalWheelTurned;
inline constexpr uint16_t kAnyPress = kLeftPressed | kRightPressed | kMiddlePressed;
inline constexpr uint16_t kAnyButtonEvent = 0x7E;

struct MouseState {
    uint16_t buttons = 0;  // held bits 0..2, double-click bits 8..10
    int16_t x = 0;
    int16_t y = 0;

    friend constexpr bool operator==(const MouseState&, const MouseState&) = default;
};

// 1 after a reset that found a driver, else 0 (also before the first reset).
uint16_t mousePresent();

// Function 00h. Looks at the vector first: a null vector means no driver and
// the interrupt is not issued. Returns the driver's BX (its button-count
// code, passed on as it is), or 0 when there is no mouse.
uint16_t mouseReset();
// The result of the reset the mouse dispatcher made when it was built.
uint16_t mouseButtonCount();
void setMouseButtonCount(uint16_t count);

void mouseShow();
void mouseHide();
MouseState mouseGetState();  // (0, 0), no buttons without a driver
void mouseSetPosition(int16_t x, int16_t y);
void mouseSetXRange(int16_t min, int16_t max);
void mouseSetYRange(int16_t min, int16_t max);
// Function 0Ch for all seven events; the driver then calls `routine` with
// AX = condition mask, BX = buttons, CX = x, DX = y, SI/DI = motion counts.
void mouseSetHandler(pc::MouseEventRoutine routine);
// Function 0Ch with the events of `mask`.
void mouseSetHandler(pc::MouseEventRoutine routine, uint16_t mask);
void mouseClearHandler();
void mouseSetRatio(Point ratio);           // motion units per 8 pixels, x and y
void mouseSetDoubleSpeed(uint16_t value);  // motion units per second
uint16_t mouseStateSize();                 // 2 without a driver
void mouseSaveState(void* buffer);
void mouseRestoreState(void* buffer);
// Function 11h: the wheels the driver reports (bit 0 a wheel, bit 1 a
// horizontal wheel) when it has the wheel extension, else 0; 0 without a
// driver. Asking turns the wheel events on until the next reset.
uint16_t mouseWheelSupport();

// Composites of the operations above.
void mouseConfine(const Rect& rect);  // x range first, then y range
void mouseConfineToScreen();          // (0, 0) to getmaxx(), getmaxy()
void mouseDefaultRatio();             // (8, 16)
void mouseDefaultDoubleSpeed();       // 64
void mouseNoDoubleSpeed();            // 34000: no hand gets there

inline constexpr uint16_t kDefaultDoubleSpeed = 64;
inline constexpr uint16_t kNoDoubleSpeed = 34000;

}  // namespace kam
