/*
 * Runs an interrupt 33h mouse driver whose whole state is one global DriverState. The main program
 * changes that state through mouseDriverInterrupt, which dispatches on AX. The hardware side
 * changes it through mouseHardwareMove, mouseHardwareButton and mouseHardwareWheel, which clamp
 * the position, count motion and call the installed event routine. installMouseDriver chooses
 * whether the driver works and what reset puts in BX, and it sets or clears the vector. Functions
 * 16h and 17h copy DriverState's raw bytes, so its layout is the save buffer's layout.
 */
#include "platform/mousedriver.h"

#include <algorithm>
#include <cstring>

namespace kam::pc {

namespace {

// Driver functions (AX).
constexpr uint16_t kReset = 0x00;
constexpr uint16_t kShowCursor = 0x01;
constexpr uint16_t kHideCursor = 0x02;
constexpr uint16_t kGetState = 0x03;
constexpr uint16_t kSetPosition = 0x04;
constexpr uint16_t kSetXRange = 0x07;
constexpr uint16_t kSetYRange = 0x08;
constexpr uint16_t kSetEventRoutine = 0x0C;
constexpr uint16_t kSetRatio = 0x0F;
constexpr uint16_t kSetDoubleSpeed = 0x13;
constexpr uint16_t kStateSize = 0x15;
constexpr uint16_t kSaveState = 0x16;
constexpr uint16_t kRestoreState = 0x17;
constexpr uint16_t kWheelSupport = 0x11;

// Reset's AX answers: FFFFh for a working driver, 0 for one that finds no mouse.
constexpr uint16_t kDriverFound = 0xFFFF;
constexpr uint16_t kNoMouse = 0x0000;

// Reset defaults. DriverState's initializers use them, so assigning DriverState{} is a full reset.
constexpr int16_t kResetMaxX = 639;
constexpr int16_t kResetMaxY = 479;
constexpr uint16_t kResetRatioX = 8;
constexpr uint16_t kResetRatioY = 16;
constexpr uint16_t kResetDoubleSpeed = 64;
constexpr int kPixelsPerRatio = 8;  // the ratio counts motion units per 8 pixels
constexpr int kButtons = 3;
constexpr int kMostNotches = 127;  // BH holds a signed byte
constexpr int kCountShift = 8;     // the count goes in BH
// A turn is reported as at most this many calls a wheel; more is dropped.
constexpr int kMostWheelCalls = 256;

// Everything functions 16h and 17h save and restore.
struct DriverState {
    // Starts at the centre: (639 + 1) / 2 = 320 and (479 + 1) / 2 = 240.
    int16_t x = (kResetMaxX + 1) / 2;
    int16_t y = (kResetMaxY + 1) / 2;
    uint16_t buttons = 0;
    // Starts at -1, which is hidden. Function 01h raises it to at most 0.
    int16_t cursorLevel = -1;
    int16_t minX = 0, maxX = kResetMaxX, minY = 0, maxY = kResetMaxY;
    uint16_t eventMask = 0;
    MouseEventRoutine routine = nullptr;
    uint16_t ratioX = kResetRatioX, ratioY = kResetRatioY;
    uint16_t doubleSpeed = kResetDoubleSpeed;
    uint16_t motionX = 0, motionY = 0;     // motion counts, wrapping
    int motionRestX = 0, motionRestY = 0;  // pixels times ratio not yet counted
    bool wheelOn = false;                  // function 11h turned wheel events on
};

// Written by the main program only with interrupts masked (the driver's
// functions) and at interrupt time (the hardware side), so never at once.
constinit DriverState gState;
// At power-on the driver is present and answers 3 buttons.
constinit MouseDriverKind gKind = MouseDriverKind::present;
constinit uint16_t gButtonAnswer = kButtons;

// Clamps in int before narrowing, so a hardware x of 40000 becomes high instead of wrapping
// negative.
int16_t clampTo(int value, int16_t low, int16_t high) {
    return static_cast<int16_t>(std::clamp(value, static_cast<int>(low), static_cast<int>(high)));
}

void keepInRanges() {
    gState.x = clampTo(gState.x, gState.minX, gState.maxX);
    gState.y = clampTo(gState.y, gState.minY, gState.maxY);
}

// Register words are read as signed, so FFFFh is -1. The ends are ordered: CX = 600 and DX = 100
// give 100..600. The cursor is then pulled inside the new range.
void setRange(int16_t& low, int16_t& high, uint16_t a, uint16_t b) {
    const auto first = static_cast<int16_t>(a);
    const auto second = static_cast<int16_t>(b);
    low = std::min(first, second);
    high = std::max(first, second);
    keepInRanges();
}

// Motion counts follow the pixels moved at the chosen ratio.
void countMotion(int pixels, uint16_t ratio, uint16_t& count, int& rest) {
    // Carries the remainder between moves. Example: 3 pixels at ratio 5 gives rest 15, which
    // counts 1 unit and keeps 7. Negative moves truncate towards zero, so -15 counts -1 and keeps
    // -7.
    rest += pixels * ratio;
    const int units = rest / kPixelsPerRatio;
    rest -= units * kPixelsPerRatio;
    // Adds in 16 bits, so the count wraps modulo 65536.
    count = static_cast<uint16_t>(count + units);
}

// Makes no call when no routine is set or the condition bit is not in the mask. BL gets the
// buttons' low byte and BH gets the count as a two's-complement byte, so -2 gives BH = FEh.
void callEventRoutine(uint16_t condition, int8_t count = 0) {
    const MouseEventRoutine routine = gState.routine;
    if (!routine || !(gState.eventMask & condition)) return;
    Registers regs;
    regs.ax = condition;
    regs.bx = static_cast<uint16_t>((gState.buttons & 0xFF) |
                                    (static_cast<uint8_t>(count) << kCountShift));
    regs.cx = static_cast<uint16_t>(gState.x);
    regs.dx = static_cast<uint16_t>(gState.y);
    regs.si = gState.motionX;
    regs.di = gState.motionY;
    routine(regs);
}

// Only a present driver acts; noMouse and absent both refuse every function but reset.
bool driverWorks() { return gKind == MouseDriverKind::present; }

}  // namespace

// Interrupts stay masked while the kind, the answer, the state and the vector change together. An
// absent driver leaves vector 33h null.
void installMouseDriver(MouseDriverKind kind, uint16_t buttons) {
    const InterruptsMasked masked;
    gKind = kind;
    gButtonAnswer = buttons;
    gState = DriverState{};
    setVector(kMouseVector, kind == MouseDriverKind::absent ? nullptr : mouseDriverInterrupt);
}

MouseDriverKind currentMouseDriverKind() { return gKind; }
uint16_t currentMouseButtonAnswer() { return gButtonAnswer; }

void mouseDriverInterrupt(Registers& regs) {
    const InterruptsMasked masked;
    // Reset is checked before the driver test because a no-mouse driver still answers it, with AX
    // = 0 and BX = 0.
    if (regs.ax == kReset) {
        if (!driverWorks()) {
            regs.ax = kNoMouse;
            regs.bx = 0;
            return;
        }
        // The defaults also drop the event routine and turn wheel events off.
        gState = DriverState{};
        regs.ax = kDriverFound;
        regs.bx = gButtonAnswer;
        return;
    }
    if (!driverWorks()) return;
    switch (regs.ax) {
        case kShowCursor:
            // Show never raises the level above 0, while hide has no floor, so each extra hide
            // needs its own show.
            if (gState.cursorLevel < 0) ++gState.cursorLevel;
            break;
        case kHideCursor:
            --gState.cursorLevel;
            break;
        case kGetState:
            regs.bx = gState.buttons;
            regs.cx = static_cast<uint16_t>(gState.x);
            regs.dx = static_cast<uint16_t>(gState.y);
            break;
        case kSetPosition:
            gState.x = static_cast<int16_t>(regs.cx);
            gState.y = static_cast<int16_t>(regs.dx);
            keepInRanges();
            break;
        case kSetXRange:
            setRange(gState.minX, gState.maxX, regs.cx, regs.dx);
            break;
        case kSetYRange:
            setRange(gState.minY, gState.maxY, regs.cx, regs.dx);
            break;
        case kSetEventRoutine:
            gState.eventMask = regs.cx;
            // Mask and routine are replaced together. A null farPointer gives a null routine,
            // which callEventRoutine skips.
            gState.routine = mouseRoutineAt(regs.farPointer);
            break;
        case kSetRatio:
            // A zero ratio is ignored and the old one is kept.
            if (regs.cx != 0) gState.ratioX = regs.cx;
            if (regs.dx != 0) gState.ratioY = regs.dx;
            break;
        case kSetDoubleSpeed:
            gState.doubleSpeed = regs.dx;
            break;
        case kStateSize:
            // BX gets the number of bytes that 16h and 17h copy; the caller's buffer must hold
            // that many.
            regs.bx = sizeof(DriverState);
            break;
        case kSaveState:
            if (regs.farPointer) std::memcpy(regs.farPointer, &gState, sizeof(DriverState));
            break;
        case kRestoreState:
            // The bytes are copied in with no clamping, including the ranges and the routine
            // pointer.
            if (regs.farPointer) std::memcpy(&gState, regs.farPointer, sizeof(DriverState));
            break;
        case kWheelSupport:
            gState.wheelOn = true;
            regs.ax = kWheelSignature;
            regs.bx = 0;
            regs.cx = kHasWheel | kHasHorizontalWheel;
            break;
        default:
            break;
    }
}

void mouseHardwareMove(int x, int y) {
    if (!driverWorks()) return;
    // Clamps before counting, so the motion counted is the move actually made: from 630 to x = 700
    // with maxX 639 counts 9 pixels.
    const int16_t newX = clampTo(x, gState.minX, gState.maxX);
    const int16_t newY = clampTo(y, gState.minY, gState.maxY);
    countMotion(newX - gState.x, gState.ratioX, gState.motionX, gState.motionRestX);
    countMotion(newY - gState.y, gState.ratioY, gState.motionY, gState.motionRestY);
    gState.x = newX;
    gState.y = newY;
    // Called even when the clamped position did not change.
    callEventRoutine(kMouseMoved);
}

void mouseHardwareButton(int button, bool pressed) {
    if (!driverWorks() || button < 0 || button >= kButtons) return;
    const auto bit = static_cast<uint16_t>(1u << button);
    if (((gState.buttons & bit) != 0) == pressed) return;  // no change, no event
    gState.buttons = static_cast<uint16_t>(pressed ? gState.buttons | bit : gState.buttons & ~bit);
    // Press and release bits: left 02h/04h, right 08h/10h, middle 20h/40h.
    const auto condition =
        static_cast<uint16_t>((pressed ? kLeftPressed : kLeftReleased) << (2 * button));
    callEventRoutine(condition);
}

namespace {

void reportWheel(int notches, uint16_t condition) {
    // Caps the total at 127 * 256 = 32512 notches, so the loop makes at most 256 calls. Example:
    // 300 notches give calls of 127, 127 and 46.
    notches = std::clamp(notches, -kMostNotches * kMostWheelCalls, kMostNotches * kMostWheelCalls);
    while (notches != 0) {
        const int part = std::clamp(notches, -kMostNotches, kMostNotches);
        notches -= part;
        callEventRoutine(condition, static_cast<int8_t>(part));
    }
}

}  // namespace

void mouseHardwareWheel(int down, int right) {
    // Turns are dropped until function 11h is called, and again after each reset.
    if (!driverWorks() || !gState.wheelOn) return;
    // Vertical first, then horizontal. A zero count makes no call.
    reportWheel(down, kWheelTurned);
    reportWheel(right, kHorizontalWheelTurned);
}

MouseDriverView mouseDriverView() {
    // Masked so the snapshot cannot mix states before and after a hardware update.
    const InterruptsMasked masked;
    return {gState.cursorLevel, gState.eventMask,  gState.routine, gState.minX,
            gState.maxX,        gState.minY,       gState.maxY,    gState.ratioX,
            gState.ratioY,      gState.doubleSpeed, gState.wheelOn};
}

}  // namespace kam::pc
