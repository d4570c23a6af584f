#include "input/startup.h"

#include <new>

#include "platform/machine.h"
#include "platform/timer.h"

namespace kam {

StartupServices::StartupServices(Timer timer) {
    // The members made the dispatcher and then the tick counter.
    detector_ = new (std::nothrow) Listening<ClickDetector>(kDefaultClickInterval);
    setClickDetector(detector_);
    hook_ = new (std::nothrow) KeyboardHook;
    setKeyboardHook(hook_);
    if (timer == Timer::real && !pc::realTimerRunning()) {
        delivery_.turnedOn = !pc::asynchronousDelivery();
        pc::startRealTimer();
        timerStarted_ = true;
    }
}

StartupServices::~StartupServices() {
    if (timerStarted_) pc::stopRealTimer();
    if (hook_) {
        if (keyboardHook() == hook_) setKeyboardHook(nullptr);
        delete hook_;
    }
    if (detector_) {
        if (clickDetector() == detector_) setClickDetector(nullptr);
        delete detector_;
    }
    // Then the members: the tick counter, and last the dispatcher.
}

StartupServices::Delivery::~Delivery() {
    if (turnedOn) pc::setAsynchronousDelivery(false);
}

}  // namespace kam
