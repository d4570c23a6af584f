/*
 * Wraps the mouse driver's services behind small functions that fill a register set, raise
 * interrupt 33h and read back the results. A shared present flag, set only by mouseReset, gates
 * every other call through call(). Without a driver, the setters do nothing and the getters return
 * their defaults. The button count is only stored here, for other code to set after a reset.
 */
#include "input/mouse.h"

#include <atomic>

#include "platform/graphics.h"

namespace kam {

namespace {

// Driver functions (AX).
constexpr uint16_t kFnReset = 0x00;
constexpr uint16_t kFnShow = 0x01;
constexpr uint16_t kFnHide = 0x02;
constexpr uint16_t kFnGetState = 0x03;
constexpr uint16_t kFnSetPosition = 0x04;
constexpr uint16_t kFnXRange = 0x07;
constexpr uint16_t kFnYRange = 0x08;
constexpr uint16_t kFnSetHandler = 0x0C;
constexpr uint16_t kFnRatio = 0x0F;
constexpr uint16_t kFnDoubleSpeed = 0x13;
constexpr uint16_t kFnStateSize = 0x15;
constexpr uint16_t kFnSaveState = 0x16;
constexpr uint16_t kFnRestoreState = 0x17;
constexpr uint16_t kFnWheelSupport = 0x11;

constexpr uint16_t kStateSizeWithoutDriver = 2;
const Point kDefaultRatio(8, 16);

// Read by the main program only, but kept atomic like every value a reset
// may change while an interrupt routine looks at the driver.
std::atomic<uint16_t> gPresent{0};
std::atomic<uint16_t> gButtonCount{0};

// Reinterprets a signed value as the driver's 16-bit register word, so -1 is passed as 0xFFFF.
uint16_t word(int16_t value) { return static_cast<uint16_t>(value); }

// Issues one driver function when a driver is present.
bool call(pc::Registers& regs) {
    // Returning false tells the caller the registers were not filled, so it keeps its defaults.
    if (gPresent.load() == 0) return false;
    pc::raiseInterrupt(pc::kMouseVector, regs);
    return true;
}

void callFunction(uint16_t function, uint16_t cx = 0, uint16_t dx = 0) {
    pc::Registers regs;
    regs.ax = function;
    regs.cx = cx;
    regs.dx = dx;
    call(regs);
}

}  // namespace

uint16_t mousePresent() { return gPresent.load(); }

uint16_t mouseReset() {
    // Present is set before the checks and cleared by each one that fails, so it ends at 1 only
    // when the vector is set and the reset returns a nonzero AX.
    gPresent.store(1);
    if (pc::vectorIsNull(pc::kMouseVector)) {
        gPresent.store(0);
        return 0;
    }
    pc::Registers regs;
    regs.ax = kFnReset;
    pc::raiseInterrupt(pc::kMouseVector, regs);
    if (regs.ax == 0) {
        gPresent.store(0);
        return 0;
    }
    return regs.bx;
}

uint16_t mouseButtonCount() { return gButtonCount.load(); }
void setMouseButtonCount(uint16_t count) { gButtonCount.store(count); }

void mouseShow() { callFunction(kFnShow); }
void mouseHide() { callFunction(kFnHide); }

MouseState mouseGetState() {
    pc::Registers regs;
    regs.ax = kFnGetState;
    MouseState state;
    // The state is only filled when the call went out; CX and DX are taken as signed coordinates.
    if (call(regs)) {
        state.buttons = regs.bx;
        state.x = static_cast<int16_t>(regs.cx);
        state.y = static_cast<int16_t>(regs.dx);
    }
    return state;
}

void mouseSetPosition(int16_t x, int16_t y) { callFunction(kFnSetPosition, word(x), word(y)); }
void mouseSetXRange(int16_t min, int16_t max) { callFunction(kFnXRange, word(min), word(max)); }
void mouseSetYRange(int16_t min, int16_t max) { callFunction(kFnYRange, word(min), word(max)); }

void mouseSetHandler(pc::MouseEventRoutine routine) { mouseSetHandler(routine, kAllMouseEvents); }

void mouseSetHandler(pc::MouseEventRoutine routine, uint16_t mask) {
    pc::Registers regs;
    regs.ax = kFnSetHandler;
    regs.cx = mask;
    // The driver receives the routine as a far pointer, with the mask in CX.
    regs.farPointer = pc::farPointerOf(routine);
    call(regs);
}

void mouseClearHandler() {
    pc::Registers regs;
    regs.ax = kFnSetHandler;
    // A zero mask selects no events, and the routine pointer is null.
    regs.cx = 0;
    regs.farPointer = nullptr;
    call(regs);
}

void mouseSetRatio(Point ratio) { callFunction(kFnRatio, word(ratio.x), word(ratio.y)); }
// The threshold goes in DX; CX is passed as 0.
void mouseSetDoubleSpeed(uint16_t value) { callFunction(kFnDoubleSpeed, 0, value); }

uint16_t mouseStateSize() {
    pc::Registers regs;
    regs.ax = kFnStateSize;
    if (!call(regs)) return kStateSizeWithoutDriver;
    return regs.bx;
}

void mouseSaveState(void* buffer) {
    pc::Registers regs;
    regs.ax = kFnSaveState;
    regs.farPointer = buffer;
    call(regs);
}

void mouseRestoreState(void* buffer) {
    pc::Registers regs;
    regs.ax = kFnRestoreState;
    regs.farPointer = buffer;
    call(regs);
}

uint16_t mouseWheelSupport() {
    pc::Registers regs;
    regs.ax = kFnWheelSupport;
    // A driver that answers without the extension's signature in AX counts as having no wheels.
    if (!call(regs) || regs.ax != pc::kWheelSignature) return 0;
    return regs.cx;
}

void mouseConfine(const Rect& rect) {
    mouseSetXRange(rect.left(), rect.right());
    mouseSetYRange(rect.top(), rect.bottom());
}

void mouseConfineToScreen() {
    // The rectangle spans from the origin to the graphics driver's largest x and y, narrowed to 16
    // bits.
    mouseConfine(Rect(0, 0, static_cast<int16_t>(getmaxx()), static_cast<int16_t>(getmaxy())));
}

void mouseDefaultRatio() { mouseSetRatio(kDefaultRatio); }
void mouseDefaultDoubleSpeed() { mouseSetDoubleSpeed(kDefaultDoubleSpeed); }
void mouseNoDoubleSpeed() { mouseSetDoubleSpeed(kNoDoubleSpeed); }

}  // namespace kam
