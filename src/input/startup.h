// The four input services that exist for a whole run, built in this order
// and destroyed in the reverse one:
//   1. the mouse dispatcher (resets the mouse, installs its event routine);
//   2. the tick counter (hooks interrupt 1Ch);
//   3. the multi-click detector, interval 6 ticks (joins the dispatcher);
//   4. the keyboard hook (hooks interrupt 9, takes the first snapshots,
//      reading the mouse through the detector).
// The detector and the hook live on the heap and are reachable through
// clickDetector() and keyboardHook() while they exist. When asked, the real
// timer runs while the services are installed.
//
// Only this orderly path puts the vectors back; an abort leaves them, as it
// would on the PC (what the emulation changed in the real process is put
// back by the platform in any case).
#pragma once

#include "input/clickdetector.h"
#include "input/keyboardhook.h"
#include "input/mousedispatch.h"
#include "input/tickcounter.h"

namespace kam {

class StartupServices {
public:
    enum class Timer { none, real };

    explicit StartupServices(Timer timer = Timer::none);
    ~StartupServices();
    StartupServices(const StartupServices&) = delete;
    StartupServices& operator=(const StartupServices&) = delete;

    MouseDispatcher& dispatcher() { return dispatcher_; }

private:
    // Built first and destroyed last: turns asynchronous delivery back off
    // when the real timer turned it on.
    struct Delivery {
        bool turnedOn = false;
        ~Delivery();
    };

    Delivery delivery_;
    MouseDispatcher dispatcher_;
    TickCounter tickCounter_;
    ClickDetector* detector_ = nullptr;  // null when it could not be allocated
    KeyboardHook* hook_ = nullptr;
    bool timerStarted_ = false;
};

}  // namespace kam
