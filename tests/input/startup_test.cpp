/*
 * Checks the order in which StartupServices builds and tears down the dispatcher, the tick
 * counter, the click detector and the keyboard hook. The spy's call hook and the busy probe add a
 * line to gTrace for each driver call and each list change. Each line carries hooks(), which shows
 * whether the tick and keyboard vectors hold the input routines at that moment. Teardown must run
 * in reverse and leave both vectors at the platform defaults.
 */
#include "input/startup.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "inputtest.h"
#include "platform/bios.h"
#include "platform/interrupts.h"
#include "platform/machine.h"
#include "platform/timer.h"

namespace {

using inputtest::InputTest;
using inputtest::SpyDriver;
using kam::pc::getVector;

std::vector<std::string> gTrace;

// Shows a vector as hooked only when it holds the input routine, so a default or foreign routine
// shows as a dash.
std::string hooks() {
    std::string s;
    s += getVector(kam::pc::kUserTickVector) == &kam::tickRoutine ? " 1Ch:ticks" : " 1Ch:-";
    s += getVector(kam::pc::kKeyboardVector) == &kam::keyboardInterrupt ? " 09h:hook" : " 09h:-";
    return s;
}

// What the spy driver and the list's busy moments show of each step, with
// the state of the two hooked vectors at that moment.
void onDriverCall(const SpyDriver::Call& call) {
    switch (call.ax) {
        case 0x00:
            gTrace.push_back("mouse reset" + hooks());
            break;
        case 0x03:
            gTrace.push_back("mouse read" + hooks());
            break;
        case 0x0C:
            gTrace.push_back(std::string(call.cx ? "event routine set" : "event routine cleared") +
                             hooks());
            break;
        default:
            gTrace.push_back("function " + std::to_string(call.ax));
            break;
    }
}

void onListChange() {
    // The detector is the only listener, so an empty list when the probe runs means it is about to
    // join; otherwise it is leaving.
    const bool joining = kam::mouseDispatcher()->head() == nullptr;
    gTrace.push_back(std::string(joining ? "detector joins" : "detector leaves") + hooks());
}

TEST_F(InputTest, ServicesAreBuiltInOrderAndDestroyedInReverse) {
    SpyDriver spy;
    spy.onCall = &onDriverCall;
    gTrace.clear();
    kam::setBusyProbe(&onListChange);
    {
        kam::StartupServices services;
        gTrace.push_back("command runs" + hooks());
        EXPECT_NE(kam::clickDetector(), nullptr);
        EXPECT_NE(kam::keyboardHook(), nullptr);
        EXPECT_EQ(services.dispatcher().head(), kam::clickDetector());
        EXPECT_EQ(kam::clickDetector()->interval(), 6);
    }
    kam::setBusyProbe(nullptr);
    const std::vector<std::string> expected = {
        // 1. the dispatcher, 2. the tick counter, 3. the detector, 4. the hook
        "mouse reset 1Ch:- 09h:-",
        "event routine set 1Ch:- 09h:-",
        "detector joins 1Ch:ticks 09h:-",
        "mouse read 1Ch:ticks 09h:hook",
        "command runs 1Ch:ticks 09h:hook",
        // then the hook, the detector, the tick counter, the dispatcher
        "detector leaves 1Ch:ticks 09h:-",
        "event routine cleared 1Ch:- 09h:-",
    };
    EXPECT_EQ(gTrace, expected);
    EXPECT_EQ(kam::clickDetector(), nullptr);
    EXPECT_EQ(kam::keyboardHook(), nullptr);
    EXPECT_EQ(kam::mouseDispatcher(), nullptr);
    // Both vectors must be back at the platform defaults, not merely unhooked.
    EXPECT_EQ(getVector(kam::pc::kUserTickVector), &kam::pc::userTickDefault);
    EXPECT_EQ(getVector(kam::pc::kKeyboardVector), &kam::pc::biosKeyboardInterrupt);
}

TEST_F(InputTest, WithNoPointingDeviceTheServicesStillStandAndTheMouseIsSilent) {
    kam::pc::installMouseDriver(kam::pc::MouseDriverKind::absent);
    kam::pc::resetMachine();
    kam::StartupServices services;
    EXPECT_EQ(kam::mousePresent(), 0);
    EXPECT_EQ(kam::mouseButtonCount(), 0);
    EXPECT_EQ(services.dispatcher().head(), kam::clickDetector());
    // With no mouse the detector still joins the list, and the state with clicks is empty.
    EXPECT_EQ(kam::mouseStateWithClicks(), kam::MouseState{});
}

}  // namespace

namespace {

TEST_F(InputTest, WithTheRealTimerTicksArriveWhileTheServicesStand) {
    {
        // The real timer delivers ticks asynchronously while the services stand.
        kam::StartupServices services(kam::StartupServices::Timer::real);
        EXPECT_TRUE(kam::pc::realTimerRunning());
        EXPECT_TRUE(kam::pc::asynchronousDelivery());
        const uint32_t start = kam::tickCount();
        // About 18 ticks a second: a few must come within seconds.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        // Polls every 10 ms until three ticks arrive, giving up at the deadline so that a timer
        // that never ticks fails the check below instead of hanging.
        while (kam::tickCount() - start < 3 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        EXPECT_GE(kam::tickCount() - start, 3u);
    }
    EXPECT_FALSE(kam::pc::realTimerRunning());
    EXPECT_FALSE(kam::pc::asynchronousDelivery());
    // Once the services are gone the count must not move over 120 ms, a span in which about two
    // ticks would otherwise arrive.
    const uint32_t after = kam::tickCount();
    std::this_thread::sleep_for(std::chrono::milliseconds(120));
    EXPECT_EQ(kam::tickCount(), after);
}

}  // namespace
