/*
 * Implements the spy mouse driver and the input test fixture. The SpyDriver constructor points the
 * mouse vector at the static interrupt routine and stores itself in active, so one spy serves at a
 * time. The routine records each call, answers functions 00h, 03h, 0Ch and 15h from the spy's
 * fields, then runs onCall. event calls the routine the code under test installed through 0Ch, as
 * a driver would on a mouse event. SetUp resets the machine twice, around a short-lived keyboard
 * hook, to clear interrupt-time flags left by an earlier test.
 */
#include "inputtest.h"

#include "input/clickdetector.h"
#include "input/keyboardhook.h"
#include "platform/machine.h"

namespace inputtest {

SpyDriver* SpyDriver::active = nullptr;

SpyDriver::SpyDriver() {
    active = this;
    kam::pc::setVector(kam::pc::kMouseVector, &SpyDriver::interrupt);
}

SpyDriver::~SpyDriver() {
    kam::pc::setVector(kam::pc::kMouseVector, nullptr);
    active = nullptr;
}

void SpyDriver::interrupt(kam::pc::Registers& regs) {
    SpyDriver& d = *active;
    const Call call{regs.ax, regs.bx, regs.cx, regs.dx, regs.farPointer};
    d.calls.push_back(call);
    switch (regs.ax) {
        case 0x00:
            regs.ax = d.resetAx;
            regs.bx = d.resetBx;
            break;
        case 0x03: {
            const kam::MouseState s = d.states.front();
            // The last state is never popped, so every later read repeats it; states must hold at
            // least one entry.
            if (d.states.size() > 1) d.states.pop_front();
            regs.bx = s.buttons;
            regs.cx = static_cast<uint16_t>(s.x);
            regs.dx = static_cast<uint16_t>(s.y);
            break;
        }
        case 0x0C:
            // A call mask of 0 in cx removes the routine; otherwise the routine at the far pointer
            // is installed.
            d.routine = regs.cx != 0 ? kam::pc::mouseRoutineAt(regs.farPointer) : nullptr;
            break;
        case 0x15:
            regs.bx = d.stateSize;
            break;
        default:
            break;
    }
    if (d.onCall) d.onCall(call);
}

std::vector<uint16_t> SpyDriver::functions() const {
    std::vector<uint16_t> f;
    for (const Call& c : calls) f.push_back(c.ax);
    return f;
}

void SpyDriver::event(uint16_t condition, uint16_t buttons, int16_t x, int16_t y, uint16_t si,
                      uint16_t di) {
    // With no routine installed, the event is dropped, as a driver with no routine would drop it.
    if (!routine) return;
    kam::pc::Registers regs;
    regs.ax = condition;
    regs.bx = buttons;
    regs.cx = static_cast<uint16_t>(x);
    regs.dx = static_cast<uint16_t>(y);
    regs.si = si;
    regs.di = di;
    routine(regs);
}

void InputTest::SetUp() {
    kam::pc::installMouseDriver(kam::pc::MouseDriverKind::present);
    kam::pc::resetMachine();
    {
        // Lifts the Del key and any F0h marker the last test left.
        kam::KeyboardHook hook;
        // D3h is Del's release byte, so the hook, built just for this, clears the Del flag and any
        // pending release marker.
        kam::pc::injectPortByte(0xD3);
    }
    // The second reset undoes whatever building and removing the hook changed in the machine.
    kam::pc::resetMachine();
    kam::setClickDetector(nullptr);
    kam::setKeyboardHook(nullptr);
    kam::setMouseButtonCount(0);
}

void InputTest::TearDown() {
    kam::pc::installMouseDriver(kam::pc::MouseDriverKind::present);
    kam::pc::resetMachine();
}

void tick(uint32_t count) { kam::pc::injectTicks(count); }

}  // namespace inputtest
