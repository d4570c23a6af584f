// The mouse wheel through the input layer: the driver's wheel extension
// asked for, the dispatcher's routine installed for the wheels' events, and
// a counter listener that the main program takes the notches from.
#include "input/wheel.h"

#include <gtest/gtest.h>

#include "input/clickdetector.h"
#include "input/inputpoll.h"
#include "input/startup.h"
#include "inputtest.h"
#include "platform/machine.h"

namespace {

using inputtest::InputTest;
using inputtest::SpyDriver;
using kam::Listening;
using kam::WheelCounter;
using kam::WheelTurn;

using WheelTest = InputTest;

TEST_F(WheelTest, SupportAsksFunction11hAndTrustsOnlyTheSignature) {
    kam::pc::installMouseDriver(kam::pc::MouseDriverKind::present);
    EXPECT_EQ(kam::mouseReset(), 3);
    EXPECT_EQ(kam::mouseWheelSupport(), 0x03);

    // A driver without the extension leaves AX as it was: no wheels.
    SpyDriver spy;
    EXPECT_EQ(kam::mouseReset(), 3);
    EXPECT_EQ(kam::mouseWheelSupport(), 0);
    ASSERT_EQ(spy.functions(), (std::vector<uint16_t>{0x00, 0x11}));

    // No driver: nothing is asked.
    kam::pc::setVector(kam::pc::kMouseVector, nullptr);
    EXPECT_EQ(kam::mouseReset(), 0);
    EXPECT_EQ(kam::mouseWheelSupport(), 0);
}

TEST_F(WheelTest, ListeningInstallsTheRoutineForTheWheelsOnlyWhenThereAreAny) {
    {
        SpyDriver spy;
        kam::MouseDispatcher dispatcher;
        EXPECT_EQ(kam::mouseListenToWheel(), 0);
        // Reset, routine for the seven events, wheel query: nothing more.
        ASSERT_EQ(spy.functions(), (std::vector<uint16_t>{0x00, 0x0C, 0x11}));
        EXPECT_EQ(spy.calls[1].cx, 0x7F);
    }
    kam::pc::installMouseDriver(kam::pc::MouseDriverKind::present);
    kam::MouseDispatcher dispatcher;
    EXPECT_EQ(kam::mouseListenToWheel(), 0x03);
    EXPECT_EQ(kam::pc::mouseDriverView().eventMask, 0x7F | 0x80 | 0x200);
    EXPECT_TRUE(kam::pc::mouseDriverView().wheelOn);
    // A reset puts the seven events back, and the wheels off.
    kam::mouseReinit();
    EXPECT_EQ(kam::pc::mouseDriverView().eventMask, 0x7F);
    EXPECT_FALSE(kam::pc::mouseDriverView().wheelOn);
}

TEST_F(WheelTest, TheCounterAddsTurnsOfBothWheelsUntilTaken) {
    kam::StartupServices services;
    Listening<WheelCounter> wheel;
    kam::pc::injectMouseMove(200, 100);
    kam::pc::injectMouseWheel(3);  // before the driver was asked: lost
    EXPECT_FALSE(wheel.take().any());

    ASSERT_EQ(kam::mouseListenToWheel(), 0x03);
    kam::pc::injectMouseWheel(2);
    kam::pc::injectMouseMove(210, 120);
    kam::pc::injectMouseWheel(-5, 1);
    kam::pc::injectMouseWheel(0, 2);
    WheelTurn t = wheel.take();
    EXPECT_EQ(t.down, -3);
    EXPECT_EQ(t.right, 3);
    EXPECT_EQ(t.x, 210);
    EXPECT_EQ(t.y, 120);
    EXPECT_FALSE(wheel.take().any());  // taken once

    // More than a byte holds: several events, one sum.
    kam::pc::injectMouseWheel(-400);
    EXPECT_EQ(wheel.take().down, -400);
}

TEST_F(WheelTest, TurnsAreNoButtonChangeForThePollsOrTheClickDetector) {
    kam::StartupServices services;
    Listening<WheelCounter> wheel;
    kam::mouseListenToWheel();
    kam::pc::injectMouseButton(0, true);
    inputtest::tick();
    kam::pc::injectMouseButton(0, false);
    kam::pc::injectMouseButton(0, true);
    kam::pc::injectMouseButton(0, false);
    kam::pollInput(kam::kAllSources);
    kam::pollInput(kam::kAllSources);
    kam::pollInput(kam::kAllSources);
    kam::pc::injectMouseWheel(1, 1);
    // The detector saw no wheel event among its records.
    EXPECT_EQ(kam::clickDetector()->ring().count(), 4);
    EXPECT_EQ(kam::inputPending(kam::kAllSources, 0x77F), 0);
    EXPECT_EQ(wheel.take().down, 1);
}

}  // namespace
