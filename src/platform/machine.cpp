#include "platform/machine.h"

#include <signal.h>
#ifndef KAM_BROWSER
#include <pthread.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>
#endif

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdlib>

#include "platform/bios.h"
#include "platform/console.h"
#include "platform/interrupts.h"
#include "platform/mousedriver.h"
#include "platform/ports.h"
#include "platform/timer.h"

namespace kam::pc {

namespace {

// A bounded lock-free queue for many producers (any thread, signal handlers
// included) and one consumer (the main thread's interrupt service). Each
// cell's sequence number tells whose turn it is; it is stored relative to
// the cell's index so that zero is the empty queue, with no constructor.
template <typename T, std::size_t N>
class EventQueue {
public:
    // False when the queue is full: the event is lost, as a device overrun.
    bool push(const T& value) {
        std::size_t pos = enqueue_.load(std::memory_order_relaxed);
        for (;;) {
            Cell& cell = cells_[pos % N];
            const std::size_t seq = cell.seq.load(std::memory_order_acquire) + pos % N;
            if (seq == pos) {
                if (enqueue_.compare_exchange_weak(pos, pos + 1, std::memory_order_relaxed)) {
                    cell.value = value;
                    cell.seq.store(pos + 1 - pos % N, std::memory_order_release);
                    return true;
                }
            } else if (seq < pos) {
                return false;
            } else {
                pos = enqueue_.load(std::memory_order_relaxed);
            }
        }
    }

    bool pop(T& value) {
        std::size_t pos = dequeue_.load(std::memory_order_relaxed);
        for (;;) {
            Cell& cell = cells_[pos % N];
            const std::size_t seq = cell.seq.load(std::memory_order_acquire) + pos % N;
            if (seq == pos + 1) {
                if (dequeue_.compare_exchange_weak(pos, pos + 1, std::memory_order_relaxed)) {
                    value = cell.value;
                    cell.seq.store(pos + N - pos % N, std::memory_order_release);
                    return true;
                }
            } else if (seq < pos + 1) {
                return false;
            } else {
                pos = dequeue_.load(std::memory_order_relaxed);
            }
        }
    }

    void clear() {
        T value;
        while (pop(value)) {
        }
    }

private:
    struct Cell {
        std::atomic<std::size_t> seq{0};
        T value{};
    };
    Cell cells_[N];
    std::atomic<std::size_t> enqueue_{0};
    std::atomic<std::size_t> dequeue_{0};
};

// One key's bytes stay together, whatever other threads inject meanwhile.
struct KeyBytes {
    uint8_t count = 0;
    uint8_t bytes[2] = {0, 0};
};

struct MouseChange {
    enum Kind : uint8_t { move, press, wheel };  // press: a button went down or up
    Kind kind = move;
    int x = 0, y = 0;  // a move; for the wheel, notches right (x) and down (y)
    int button = 0;    // a button change
    bool pressed = false;
};

constexpr std::size_t kQueueLength = 1024;

constinit EventQueue<KeyBytes, kQueueLength> gKeyQueue;
constinit EventQueue<MouseChange, kQueueLength> gMouseQueue;
constinit std::atomic<uint32_t> gPendingTicks{0};

constinit volatile sig_atomic_t gServicing = 0;  // main thread only

#ifndef KAM_BROWSER
constinit std::atomic<bool> gAsynchronous{false};
constinit std::atomic<bool> gSignalSent{false};  // a signal is on its way to the main thread

// The real timer.
constinit timer_t gTimer{};
constinit std::atomic<bool> gTimerCreated{false};
constinit pid_t gTimerProcess = 0;  // timers are not inherited: a forked child makes its own
constinit std::atomic<bool> gTimerArmed{false};

// What the real process had before this layer changed it.
constinit struct sigaction gOriginalAction {};
constinit std::atomic<bool> gHandlerInstalled{false};
constinit bool gOriginallyBlocked = false;

constexpr int kTerminationSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGABRT};
constexpr int kTerminationCount = sizeof(kTerminationSignals) / sizeof(kTerminationSignals[0]);
constinit struct sigaction gPreviousTermination[kTerminationCount] {};
constinit std::atomic<bool> gTerminationInstalled[kTerminationCount]{};
constinit bool gAtExitRegistered = false;

// The main thread is the process's first one: its thread id is the process id.
bool onMainThread() { return syscall(SYS_gettid) == getpid(); }

void signalMainThread() {
    const pid_t pid = getpid();
    syscall(SYS_tgkill, pid, pid, interruptSignal());
}
#else
// The page's one thread.
bool onMainThread() { return true; }
#endif

void raiseTimerTick() {
    Registers regs;
    raiseInterrupt(kTimerVector, regs);
}

void deliverKeyByte(uint8_t byte) {
    latchKeyboardByte(byte);
    Registers regs;
    raiseInterrupt(kKeyboardVector, regs);
}

// Runs every pending interrupt: timer ticks before keyboard bytes before
// mouse events, looking again at the higher ones after each. Interrupts
// are masked (in the signal handler, or by the caller).
void drainPending() {
    for (;;) {
        if (uint32_t ticks = gPendingTicks.exchange(0); ticks != 0) {
            while (ticks-- > 0) raiseTimerTick();
            continue;
        }
        KeyBytes key;
        if (gKeyQueue.pop(key)) {
            for (int i = 0; i < key.count; ++i) deliverKeyByte(key.bytes[i]);
            continue;
        }
        MouseChange change;
        if (gMouseQueue.pop(change)) {
            switch (change.kind) {
                case MouseChange::move:
                    mouseHardwareMove(change.x, change.y);
                    break;
                case MouseChange::press:
                    mouseHardwareButton(change.button, change.pressed);
                    break;
                case MouseChange::wheel:
                    mouseHardwareWheel(change.y, change.x);
                    break;
            }
            continue;
        }
        return;
    }
}

void service() {
    if (gServicing) return;  // an interrupt routine injected: the loop above takes it
    gServicing = 1;
    drainPending();
    gServicing = 0;
}

#ifndef KAM_BROWSER
void onInterruptSignal(int, siginfo_t* info, void*) {
    const int savedErrno = errno;
    if (info != nullptr && info->si_code == SI_TIMER && gTimerCreated.load()) {
        const int overrun = timer_getoverrun(gTimer);
        gPendingTicks.fetch_add(1 + static_cast<uint32_t>(overrun > 0 ? overrun : 0));
    }
    gSignalSent.store(false);
    service();
    errno = savedErrno;
}
#endif

// After queueing an event: have it serviced.
void notify() {
#ifndef KAM_BROWSER
    if (gAsynchronous.load()) {
        if (!gSignalSent.exchange(true)) signalMainThread();
        return;
    }
#endif
    if (onMainThread()) serviceInterrupts();
}

#ifndef KAM_BROWSER
void disarmTimer() {
    if (!gTimerCreated.load() || gTimerProcess != getpid()) return;
    itimerspec zero{};
    timer_settime(gTimer, 0, &zero, nullptr);
    gTimerArmed.store(false);
}

bool isOurs(const struct sigaction& action, void (*handler)(int, siginfo_t*, void*)) {
    return (action.sa_flags & SA_SIGINFO) && action.sa_sigaction == handler;
}

void onTermination(int sig, siginfo_t* info, void* context);

int terminationIndex(int sig) {
    for (int i = 0; i < kTerminationCount; ++i)
        if (kTerminationSignals[i] == sig) return i;
    return -1;
}

void restoreTerminationHandlers() {
    for (int i = 0; i < kTerminationCount; ++i) {
        if (!gTerminationInstalled[i].exchange(false)) continue;
        struct sigaction current {};
        sigaction(kTerminationSignals[i], nullptr, &current);
        // A handler installed after ours stays: it is no longer ours to undo.
        if (isOurs(current, onTermination))
            sigaction(kTerminationSignals[i], &gPreviousTermination[i], nullptr);
    }
}

void restoreInterruptHandler() {
    if (!gHandlerInstalled.exchange(false)) return;
    // Drop a signal still pending (ignoring discards it), then put the
    // original action back.
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(interruptSignal(), &ignore, nullptr);
    sigaction(interruptSignal(), &gOriginalAction, nullptr);
    if (onMainThread() && !gOriginallyBlocked) {
        sigset_t set;
        sigemptyset(&set);
        sigaddset(&set, interruptSignal());
        pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
    }
}

void onTermination(int sig, siginfo_t* info, void* context) {
    const int index = terminationIndex(sig);
    const struct sigaction previous = gPreviousTermination[index];
    const bool wasAsynchronous = gAsynchronous.load();
    const bool wasTiming = gTimerArmed.load();
    restoreProcessState();
    // Then the signal takes its course: through a handler that was there
    // before, or as its default action.
    if (previous.sa_handler != SIG_DFL && previous.sa_handler != SIG_IGN) {
        if (previous.sa_flags & SA_SIGINFO)
            previous.sa_sigaction(sig, info, context);
        else
            previous.sa_handler(sig);
        sigset_t pending;
        sigpending(&pending);
        if (sigismember(&pending, sig) == 1) return;  // it ends the process on return
        // The program goes on: so does the machine.
        if (wasAsynchronous) setAsynchronousDelivery(true);
        if (wasTiming) startRealTimer();
        return;
    }
    struct sigaction fallback {};
    fallback.sa_handler = SIG_DFL;
    sigemptyset(&fallback.sa_mask);
    sigaction(sig, &fallback, nullptr);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, sig);
    pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
    raise(sig);
}

void restoreAtExit() { restoreProcessState(); }

// Makes sure every way out puts the process back. Called before each change
// to the real process; a termination handler that someone installed since
// is chained to as well.
void guardProcess() {
    if (!gAtExitRegistered) {
        gAtExitRegistered = true;
        std::atexit(restoreAtExit);
    }
    for (int i = 0; i < kTerminationCount; ++i) {
        const int sig = kTerminationSignals[i];
        struct sigaction current {};
        sigaction(sig, nullptr, &current);
        if (isOurs(current, onTermination)) continue;
        if (!(current.sa_flags & SA_SIGINFO) && current.sa_handler == SIG_IGN)
            continue;  // an ignored signal (nohup, a background job) stays ignored
        gPreviousTermination[i] = current;
        struct sigaction action {};
        action.sa_sigaction = onTermination;
        action.sa_flags = SA_SIGINFO | SA_RESTART;
        sigemptyset(&action.sa_mask);
        sigaction(sig, &action, nullptr);
        gTerminationInstalled[i].store(true);
    }
}
#endif  // KAM_BROWSER

}  // namespace

void resetMachine() {
    const InterruptsMasked masked;
    resetVectors();
    installMouseDriver(currentMouseDriverKind(), currentMouseButtonAnswer());
    resetBiosData();
    latchKeyboardByte(0);
    resetConsole();
    gPendingTicks.store(0);
    gKeyQueue.clear();
    gMouseQueue.clear();
}

void injectPortByte(uint8_t byte) {
    KeyBytes key;
    key.count = 1;
    key.bytes[0] = byte;
    gKeyQueue.push(key);
    notify();
}

void injectKey(uint8_t scanCode, bool pressed, bool extended) {
    constexpr uint8_t kPrefixE0 = 0xE0;
    constexpr uint8_t kBreakBit = 0x80;
    const auto code = static_cast<uint8_t>(pressed ? scanCode & 0x7F : scanCode | kBreakBit);
    KeyBytes key;
    if (extended) key.bytes[key.count++] = kPrefixE0;
    key.bytes[key.count++] = code;
    gKeyQueue.push(key);
    notify();
}

void injectMouseMove(int x, int y) {
    MouseChange change;
    change.kind = MouseChange::move;
    change.x = x;
    change.y = y;
    gMouseQueue.push(change);
    notify();
}

void injectMouseButton(int button, bool pressed) {
    MouseChange change;
    change.kind = MouseChange::press;
    change.button = button;
    change.pressed = pressed;
    gMouseQueue.push(change);
    notify();
}

void injectMouseWheel(int down, int right) {
    if (down == 0 && right == 0) return;
    MouseChange change;
    change.kind = MouseChange::wheel;
    change.x = right;
    change.y = down;
    gMouseQueue.push(change);
    notify();
}

void injectTicks(uint32_t count) {
    if (count == 0) return;
    gPendingTicks.fetch_add(count);
    notify();
}

void serviceInterrupts() {
    if (!onMainThread()) return;
    const InterruptsMasked masked;
    service();
}

#ifndef KAM_BROWSER
void setAsynchronousDelivery(bool on) {
    if (!on) {
        stopRealTimer();
        gAsynchronous.store(false);
        restoreInterruptHandler();
        serviceInterrupts();
        return;
    }
    if (gAsynchronous.load()) return;
    guardProcess();
    if (!gHandlerInstalled.load()) {
        sigset_t current;
        pthread_sigmask(SIG_SETMASK, nullptr, &current);
        gOriginallyBlocked = sigismember(&current, interruptSignal()) == 1;
        struct sigaction action {};
        action.sa_sigaction = onInterruptSignal;
        action.sa_flags = SA_SIGINFO | SA_RESTART;
        sigemptyset(&action.sa_mask);
        sigaction(interruptSignal(), &action, &gOriginalAction);
        gHandlerInstalled.store(true);
    }
    gAsynchronous.store(true);
    gSignalSent.store(false);
    notify();  // whatever was queued meanwhile
}

bool asynchronousDelivery() { return gAsynchronous.load(); }

void startRealTimer() {
    setAsynchronousDelivery(true);
    if (gTimerCreated.load() && gTimerProcess != getpid()) gTimerCreated.store(false);
    if (!gTimerCreated.load()) {
        sigevent event{};
        event.sigev_notify = SIGEV_THREAD_ID;
        event.sigev_signo = interruptSignal();
        event._sigev_un._tid = getpid();  // the main thread
        if (timer_create(CLOCK_MONOTONIC, &event, &gTimer) != 0) return;
        gTimerProcess = getpid();
        gTimerCreated.store(true);
    }
    itimerspec period{};
    period.it_value.tv_nsec = kTickNanoseconds;
    period.it_interval.tv_nsec = kTickNanoseconds;
    if (timer_settime(gTimer, 0, &period, nullptr) == 0) gTimerArmed.store(true);
}

void stopRealTimer() { disarmTimer(); }

bool realTimerRunning() {
    if (!gTimerCreated.load() || gTimerProcess != getpid()) return false;
    itimerspec now{};
    if (timer_gettime(gTimer, &now) != 0) return false;
    return now.it_value.tv_sec != 0 || now.it_value.tv_nsec != 0;
}

void restoreProcessState() {
    disarmTimer();
    gAsynchronous.store(false);
    restoreInterruptHandler();
    restoreTerminationHandlers();
}

#else
// In the browser there are no signals and no other threads: every
// injection is serviced at once, and the page's own timer injects the ticks.
void setAsynchronousDelivery(bool) { serviceInterrupts(); }

bool asynchronousDelivery() { return false; }

void startRealTimer() {}

void stopRealTimer() {}

bool realTimerRunning() { return false; }

void restoreProcessState() {}
#endif  // KAM_BROWSER

}  // namespace kam::pc
