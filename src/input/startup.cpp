#include "input/startup.h"

#include <new>

#include "platform/machine.h"
#include "platform/timer.h"

namespace kam {

StartupServices::StartupServices(Timer timer) {
    // The members made the dispatcher and then the tick counter.
    setClickDetector(new (std::nothrow) Listening<ClickDetector>(kDefaultClickInterval));
    setKeyboardHook(new (std::nothrow) KeyboardHook);
    if (timer == Timer::real && !pc::realTimerRunning()) {
        delivery_.turnedOn = !pc::asynchronousDelivery();
        pc::startRealTimer();
        timerStarted_ = true;
    }
}

StartupServices::~StartupServices() {
    if (timerStarted_) pc::stopRealTimer();
    if (KeyboardHook* hook = keyboardHook()) {
        setKeyboardHook(nullptr);
        delete hook;
    }
    if (ClickDetector* detector = clickDetector()) {
        setClickDetector(nullptr);
        delete detector;
    }
    // Then the members: the tick counter, and last the dispatcher.
}

StartupServices::Delivery::~Delivery() {
    if (turnedOn) pc::setAsynchronousDelivery(false);
}

}  // namespace kam
