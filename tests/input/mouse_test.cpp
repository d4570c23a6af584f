/*
 * Tests the mouse calls against three kinds of driver reached through the mouse interrupt vector:
 * a null vector, a spy that records each call's function number and registers, and the platform's
 * own driver. Each test resets first, because every later call depends on what the reset reported.
 * With no driver, or a driver that reports no mouse, the calls reach nothing, state reads give
 * MouseState{} and mouseStateSize gives 2.
 */
#include "input/mouse.h"

#include <gtest/gtest.h>

#include <vector>

#include "inputtest.h"
#include "platform/interrupts.h"
#include "platform/machine.h"
#include "platform/mousedriver.h"

namespace {

using inputtest::InputTest;
using inputtest::SpyDriver;
using kam::MouseState;

using MouseInterfaceTest = InputTest;

// Does nothing; only its address matters, which OperationsPassTheirRegisters finds again through
// the far pointer handed to the driver.
void handlerRoutine(kam::pc::Registers&) {}

// Every operation but the reset, with the function it must issue.
void callEveryOperation() {
    char buffer[64];
    kam::mouseShow();
    kam::mouseHide();
    (void)kam::mouseGetState();
    kam::mouseSetPosition(1, 2);
    kam::mouseSetXRange(3, 4);
    kam::mouseSetYRange(5, 6);
    kam::mouseSetHandler(&handlerRoutine);
    kam::mouseClearHandler();
    kam::mouseSetRatio(kam::Point(7, 8));
    kam::mouseSetDoubleSpeed(9);
    (void)kam::mouseStateSize();
    kam::mouseSaveState(buffer);
    kam::mouseRestoreState(buffer);
}
// One function number per call, in callEveryOperation's order: 0x0C appears twice, once for
// setting and once for clearing the handler, so calls 6 and 7 below are those two.
const std::vector<uint16_t> kEveryFunction = {0x01, 0x02, 0x03, 0x04, 0x07, 0x08, 0x0C,
                                              0x0C, 0x0F, 0x13, 0x15, 0x16, 0x17};

TEST_F(MouseInterfaceTest, NullVectorMeansNoDriverAndEveryOperationIsSilent) {
    // Clearing the vector leaves no driver, so the reset reports 0 without calling anything.
    kam::pc::setVector(kam::pc::kMouseVector, nullptr);
    EXPECT_EQ(kam::mouseReset(), 0);
    EXPECT_EQ(kam::mousePresent(), 0);
    callEveryOperation();  // nothing to call; must not crash either
    EXPECT_EQ(kam::mouseGetState(), MouseState{});
    EXPECT_EQ(kam::mouseStateSize(), 2);
}

TEST_F(MouseInterfaceTest, DriverAnsweringNoMouseIsResetOnceAndNeverCalledAgain) {
    SpyDriver spy;
    // A reset answer of 0 in AX means no mouse; the call list then holds only the reset's 0x00, so
    // nothing after it reaches the driver.
    spy.resetAx = 0;
    spy.states = {MouseState{1, 5, 6}};
    EXPECT_EQ(kam::mouseReset(), 0);
    EXPECT_EQ(kam::mousePresent(), 0);
    callEveryOperation();
    EXPECT_EQ(spy.functions(), std::vector<uint16_t>{0x00});
    EXPECT_EQ(kam::mouseGetState(), MouseState{});
    EXPECT_EQ(kam::mouseStateSize(), 2);
}

TEST_F(MouseInterfaceTest, PlatformDriverWithoutMouseAndAbsentDriver) {
    kam::pc::installMouseDriver(kam::pc::MouseDriverKind::noMouse);
    EXPECT_EQ(kam::mouseReset(), 0);
    EXPECT_EQ(kam::mousePresent(), 0);
    kam::pc::installMouseDriver(kam::pc::MouseDriverKind::absent);
    EXPECT_TRUE(kam::pc::vectorIsNull(kam::pc::kMouseVector));
    EXPECT_EQ(kam::mouseReset(), 0);
    kam::pc::installMouseDriver(kam::pc::MouseDriverKind::present, 2);
    EXPECT_EQ(kam::mouseReset(), 2);
    EXPECT_EQ(kam::mousePresent(), 1);
}

TEST_F(MouseInterfaceTest, ResetPassesTheDriversButtonCodeOnUnchanged) {
    SpyDriver spy;
    // Includes 0xFFFF and 0 so that neither an all-ones nor a zero button code is taken for
    // absence: presence stays 1 for both.
    for (uint16_t code : {uint16_t{0xFFFF}, uint16_t{3}, uint16_t{0}}) {
        spy.resetBx = code;
        EXPECT_EQ(kam::mouseReset(), code);
        EXPECT_EQ(kam::mousePresent(), 1);
    }
}

TEST_F(MouseInterfaceTest, OperationsPassTheirRegisters) {
    SpyDriver spy;
    spy.states = {MouseState{0x05, -3, 470}};
    ASSERT_EQ(kam::mouseReset(), 3);
    spy.calls.clear();
    callEveryOperation();
    EXPECT_EQ(spy.functions(), kEveryFunction);
    const auto& c = spy.calls;
    EXPECT_EQ(c[3].cx, 1);
    EXPECT_EQ(c[3].dx, 2);
    EXPECT_EQ(c[4].cx, 3);
    EXPECT_EQ(c[4].dx, 4);
    EXPECT_EQ(c[5].cx, 5);
    EXPECT_EQ(c[5].dx, 6);
    // Setting the handler sends mask 0x7F; clearing it sends mask 0 and a null pointer.
    EXPECT_EQ(c[6].cx, 0x7F);
    EXPECT_EQ(kam::pc::mouseRoutineAt(c[6].farPointer), &handlerRoutine);
    EXPECT_EQ(c[7].cx, 0);
    EXPECT_EQ(c[7].farPointer, nullptr);
    EXPECT_EQ(c[8].cx, 7);
    EXPECT_EQ(c[8].dx, 8);
    EXPECT_EQ(c[9].dx, 9);
    EXPECT_NE(c[11].farPointer, nullptr);
    // Save and restore must hand the driver the same buffer.
    EXPECT_EQ(c[11].farPointer, c[12].farPointer);
    EXPECT_EQ(kam::mouseGetState(), (MouseState{0x05, -3, 470}));
    EXPECT_EQ(kam::mouseStateSize(), 42);
}

TEST_F(MouseInterfaceTest, CompositesSetHorizontalRangeFirst) {
    SpyDriver spy;
    ASSERT_NE(kam::mouseReset(), 0);
    spy.calls.clear();
    kam::mouseConfine(kam::Rect(10, 20, 30, 40));
    kam::mouseConfineToScreen();  // no graphics mode: (0, 0) to (0, 0)
    kam::mouseDefaultRatio();
    kam::mouseDefaultDoubleSpeed();
    kam::mouseNoDoubleSpeed();
    // Worked example: mouseConfine sets X before Y, so Rect(10, 20, 30, 40) gives X from 10 to 30
    // and then Y from 20 to 40; its arguments run left, top, right, bottom.
    ASSERT_EQ(spy.functions(), (std::vector<uint16_t>{0x07, 0x08, 0x07, 0x08, 0x0F, 0x13, 0x13}));
    const auto& c = spy.calls;
    EXPECT_EQ(c[0].cx, 10);
    EXPECT_EQ(c[0].dx, 30);
    EXPECT_EQ(c[1].cx, 20);
    EXPECT_EQ(c[1].dx, 40);
    EXPECT_EQ(c[2].dx, 0);
    EXPECT_EQ(c[3].dx, 0);
    EXPECT_EQ(c[4].cx, 8);
    EXPECT_EQ(c[4].dx, 16);
    EXPECT_EQ(c[5].dx, 64);
    EXPECT_EQ(c[6].dx, 34000);
}

TEST_F(MouseInterfaceTest, PlatformDriverKeepsPositionsInsideTheRanges) {
    ASSERT_EQ(kam::mouseReset(), 3);
    // Before any confine, the driver's range clamps (5000, -20) to (639, 0).
    kam::pc::injectMouseMove(5000, -20);
    EXPECT_EQ(kam::mouseGetState(), (MouseState{0, 639, 0}));
    kam::mouseConfine(kam::Rect(10, 20, 30, 40));
    kam::mouseSetPosition(0, 100);
    // After the confine, setPosition(0, 100) is clamped to the corner (10, 40).
    EXPECT_EQ(kam::mouseGetState(), (MouseState{0, 10, 40}));
    kam::pc::injectMouseButton(1, true);
    EXPECT_EQ(kam::mouseGetState(), (MouseState{kam::kRightButton, 10, 40}));
}

}  // namespace
