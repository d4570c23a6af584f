// Asynchronous delivery (a signal to the main thread only, never while
// masked, in priority order), the real timer, and putting the process back
// on every way out.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "platform/bios.h"
#include "platform/console.h"
#include "platform/files.h"
#include "platform/interrupts.h"
#include "platform/machine.h"
#include "platform/mousedriver.h"
#include "platform/timer.h"
#include "support/fixtures.h"

namespace {

using namespace kam::pc;
using namespace std::chrono_literals;

// Both SetUp and TearDown turn asynchronous delivery off before resetMachine. Every test therefore
// starts from synchronous delivery on a reset machine, and a test that fails with delivery still
// on cannot carry it into the next one.
class Delivery : public ::testing::Test {
protected:
    void SetUp() override {
        setAsynchronousDelivery(false);
        resetMachine();
    }
    void TearDown() override {
        setAsynchronousDelivery(false);
        resetMachine();
    }
};

// These counters are written by countTick and read by the test threads. gTicks counts calls,
// gOffThread counts calls off the main thread, gNested is how many calls are running at once, and
// gOverlaps counts entries made while another call was still running.
std::atomic<int> gTicks{0};
std::atomic<int> gOffThread{0};
std::atomic<int> gNested{0};
std::atomic<int> gOverlaps{0};

// On Linux the main thread's thread id equals the process id, so this tells whether the caller is
// the main thread.
bool onMainThread() { return syscall(SYS_gettid) == getpid(); }

// fetch_add returns the depth before entry, so a nonzero value means another call had not yet
// left, and that entry counts as one overlap. The depth is raised before the work and lowered
// after it, so the whole body is covered.
void countTick(Registers&) {
    if (gNested.fetch_add(1) != 0) gOverlaps.fetch_add(1);
    if (!onMainThread()) gOffThread.fetch_add(1);
    gTicks.fetch_add(1);
    gNested.fetch_sub(1);
}

void resetCounters() {
    gTicks = 0;
    gOffThread = 0;
    gNested = 0;
    gOverlaps = 0;
}

// Waits (for a generous while) until the count reaches `target`.
bool reaches(const std::atomic<int>& count, int target) {
    // Yields rather than sleeps until the target or a ten second deadline. It returns true only on
    // an exact match, so an overshoot to 601 fails just as a shortfall does.
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (count.load() < target && std::chrono::steady_clock::now() < deadline)
        std::this_thread::yield();
    return count.load() == target;
}

// Three threads inject 200 ticks each, 600 in all. Each tick must run once, on the main thread,
// never nested, and advance the BIOS count once.
TEST_F(Delivery, InterruptsFromOtherThreadsRunOnTheMainThreadOnly) {
    resetCounters();
    setVector(kUserTickVector, countTick);
    setAsynchronousDelivery(true);
    std::vector<std::thread> sources;
    for (int t = 0; t < 3; ++t)
        sources.emplace_back([] {
            for (int i = 0; i < 200; ++i) injectTicks(1);
        });
    for (std::thread& source : sources) source.join();
    EXPECT_TRUE(reaches(gTicks, 600));
    EXPECT_EQ(gOffThread.load(), 0);
    EXPECT_EQ(gOverlaps.load(), 0);
    EXPECT_EQ(biosTickCount(), 600u);
}

TEST_F(Delivery, NothingArrivesWhileMaskedAndEverythingAfter) {
    resetCounters();
    setVector(kUserTickVector, countTick);
    setAsynchronousDelivery(true);
    {
        // While this guard lives, the 50 injected ticks must be held even after 20 ms of waiting.
        // When the guard's scope ends, all of them have run before the next statement, with no
        // waiting.
        const InterruptsMasked masked;
        std::thread source([] { injectTicks(50); });
        source.join();
        const auto until = std::chrono::steady_clock::now() + 20ms;
        while (std::chrono::steady_clock::now() < until) std::this_thread::yield();
        EXPECT_EQ(gTicks.load(), 0);
    }
    EXPECT_EQ(gTicks.load(), 50);  // delivered as the mask ends
}

// The saved routines are reached through these globals, so the replacement lambdas capture nothing
// and still chain to the previous timer and keyboard routines.
std::string gOrder;
InterruptRoutine gBiosTimer;
InterruptRoutine gBiosKeyboard;

TEST_F(Delivery, PendingInterruptsRunTimerFirstThenKeyboardThenMouse) {
    gOrder.clear();
    gBiosTimer = getVector(kTimerVector);
    gBiosKeyboard = getVector(kKeyboardVector);
    setVector(kTimerVector, [](Registers& regs) {
        gOrder += 'T';
        gBiosTimer(regs);
    });
    setVector(kKeyboardVector, [](Registers& regs) {
        gOrder += 'K';
        gBiosKeyboard(regs);
    });
    // The first mouse call uses default registers. The second passes ax, cx and a far pointer, so
    // mouse events reach the routine that appends 'M'.
    Registers reset;
    raiseInterrupt(kMouseVector, reset);
    Registers handler;
    handler.ax = 0x0C;
    handler.cx = 0x7F;
    handler.farPointer = farPointerOf([](Registers&) { gOrder += 'M'; });
    raiseInterrupt(kMouseVector, handler);
    // The events are injected in the order mouse, key, key, ticks, mouse, but the expected order
    // groups them by kind: timer, keyboard, mouse.
    setAsynchronousDelivery(true);
    {
        const InterruptsMasked masked;
        injectMouseMove(5, 5);
        injectKey(0x1E, true);
        injectKey(0x53, true, true);
        injectTicks(2);
        injectMouseButton(0, true);
        EXPECT_EQ(gOrder, "");
    }
    EXPECT_EQ(gOrder, "TTKKKMM");  // E0 53 is two keyboard interrupts
}

TEST_F(Delivery, SynchronousInjectionFromTheMainThreadRunsAtOnce) {
    resetCounters();
    setVector(kUserTickVector, countTick);
    // With delivery synchronous, ticks injected on the main thread run at once (2). Ticks from
    // another thread wait until serviceInterrupts runs on the main thread, which brings the count
    // to 5.
    injectTicks(2);
    EXPECT_EQ(gTicks.load(), 2);
    // From another thread it waits for the main thread.
    std::thread source([] { injectTicks(3); });
    source.join();
    EXPECT_EQ(gTicks.load(), 2);
    serviceInterrupts();
    EXPECT_EQ(gTicks.load(), 5);
    EXPECT_EQ(gOffThread.load(), 0);
}

TEST_F(Delivery, GetchWaitsForAKeyFromAnotherThread) {
    setAsynchronousDelivery(true);
    // getch blocks on the main thread until this thread presses and releases the key, which the
    // test expects to read as 'a'.
    std::thread keyboard([] {
        std::this_thread::sleep_for(30ms);
        injectKey(0x1E, true);
        injectKey(0x1E, false);
    });
    EXPECT_EQ(getch(), 'a');
    keyboard.join();
}

TEST_F(Delivery, SystemCallsInterruptedByInterruptsAreRestarted) {
    resetCounters();
    setVector(kUserTickVector, countTick);
    setAsynchronousDelivery(true);
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    std::thread source([&] {
        for (int i = 0; i < 20; ++i) {
            injectTicks(1);
            std::this_thread::sleep_for(2ms);
        }
        const char byte = 'x';
        (void)!write(fds[1], &byte, 1);
    });
    char got = 0;
    // errno is saved right after read, before join and close can change it, so a failure such as
    // EINTR is reported as read left it.
    const ssize_t n = read(fds[0], &got, 1);  // interrupted by every tick meanwhile
    const int error = errno;
    source.join();
    close(fds[0]);
    close(fds[1]);
    EXPECT_EQ(n, 1) << "errno " << error;
    EXPECT_EQ(got, 'x');
    EXPECT_TRUE(reaches(gTicks, 20));
}

TEST_F(Delivery, OtherThreadsCanBlockTheSignal) {
    bool blocked = false;
    // Only the worker's own mask is changed. pthread_sigmask with a null set only queries that
    // mask.
    std::thread worker([&] {
        blockInterruptSignalInThisThread();
        sigset_t now;
        pthread_sigmask(SIG_SETMASK, nullptr, &now);
        blocked = sigismember(&now, interruptSignal()) == 1;
    });
    worker.join();
    EXPECT_TRUE(blocked);
}

TEST_F(Delivery, RealTimerTicksWhileRunning) {
    resetCounters();
    setVector(kUserTickVector, countTick);
    startRealTimer();
    EXPECT_TRUE(asynchronousDelivery());
    EXPECT_TRUE(realTimerRunning());
    // About 5 ticks in 300 ms; sleeping is restarted after each one.
    std::this_thread::sleep_for(300ms);
    // The timer is stopped before the count is read, so the count cannot change after the read.
    // The bounds are loose because scheduling delays are unknown.
    stopRealTimer();
    EXPECT_FALSE(realTimerRunning());
    const int ticks = gTicks.load();
    EXPECT_GE(ticks, 1);
    EXPECT_LE(ticks, 60);
    EXPECT_EQ(gOffThread.load(), 0);
}

// --- Putting the process back: each case runs in a child process. ---

// What the child finds when the process is back, one bit each.
constexpr unsigned char kHandlerBack = 0x01;   // the interrupt signal's action is the default
constexpr unsigned char kTimerStopped = 0x02;  // no real timer runs
constexpr unsigned char kUnblocked = 0x04;     // the interrupt signal is not blocked
// kAllBack is 0x07: handler back, timer stopped and signal unblocked.
constexpr unsigned char kAllBack = kHandlerBack | kTimerStopped | kUnblocked;

// This holds the write end of the pipe in a child, and -1 in the test process.
int gReportFd = -1;

void report() {
    unsigned char state = 0;
    // The action counts as default only without SA_SIGINFO and with SIG_DFL. The mask checked
    // belongs to the calling thread.
    struct sigaction action {};
    sigaction(interruptSignal(), nullptr, &action);
    if (!(action.sa_flags & SA_SIGINFO) && action.sa_handler == SIG_DFL) state |= kHandlerBack;
    if (!realTimerRunning()) state |= kTimerStopped;
    sigset_t mask;
    pthread_sigmask(SIG_SETMASK, nullptr, &mask);
    if (sigismember(&mask, interruptSignal()) == 0) state |= kUnblocked;
    (void)!write(gReportFd, &state, 1);
}

// Registered before any test runs, so before the machine's own exit
// handler whatever test first starts the machine: it runs after it. It
// reports only in a child that asks for it.
bool gReportAtExit = false;
void reportAtExit() {
    if (gReportAtExit) report();
}
// The handler is registered during static initialisation. atexit handlers run in reverse order of
// registration, so this one runs after any handler registered later by the machine.
const int kReportAtExitRegistered = std::atexit(reportAtExit);

// A handler that was there before the machine: reports, then lets the
// signal end the process.
void reportingHandler(int sig) {
    report();
    // The default action is restored and the signal raised again, so the parent sees the process
    // ended by that very signal.
    signal(sig, SIG_DFL);
    raise(sig);
}

struct Outcome {
    int status = 0;
    int reported = -1;  // the state byte, or -1 when none came
};

template <typename Body>
Outcome runChild(Body body) {
    // The child disables core files, so abort and SIGQUIT leave none, and it exits with 99 if the
    // body returns. The parent must close its write end before reading: otherwise a child that
    // never reports would leave read blocked instead of returning 0, which keeps reported at -1.
    int fds[2];
    if (pipe(fds) != 0) return {};
    const pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        gReportFd = fds[1];
        const rlimit noCore{0, 0};
        setrlimit(RLIMIT_CORE, &noCore);
        body();
        _exit(99);
    }
    close(fds[1]);
    Outcome outcome;
    unsigned char state = 0;
    if (read(fds[0], &state, 1) == 1) outcome.reported = state;
    close(fds[0]);
    waitpid(pid, &outcome.status, 0);
    return outcome;
}

// The machine running: the real timer and asynchronous delivery, with an
// interrupt still masked at the moment of leaving.
void runMachine() {
    setVector(kUserTickVector, countTick);
    startRealTimer();
    // Exit code 97 marks a timer that failed to start, distinct from the codes the tests expect.
    if (!realTimerRunning()) _exit(97);
    injectTicks(1);
    // The signal is left blocked, so the kUnblocked bit shows that leaving lifts the block.
    blockInterruptSignalInThisThread();  // as a masked section still open would
}

TEST_F(Delivery, ExitPutsTheProcessBack) {
    const Outcome outcome = runChild([] {
        gReportAtExit = true;
        runMachine();
        // std::exit runs the atexit handlers; _exit would skip reportAtExit, and no byte would
        // come.
        std::exit(3);
    });
    ASSERT_TRUE(WIFEXITED(outcome.status));
    EXPECT_EQ(WEXITSTATUS(outcome.status), 3);
    EXPECT_EQ(outcome.reported, kAllBack);
}

class TerminationSignal : public ::testing::TestWithParam<int> {};

TEST_P(TerminationSignal, ProcessPutBackThenEndsByTheSignal) {
    const int sig = GetParam();
    const Outcome outcome = runChild([sig] {
        // The reporting handler is installed before the machine starts. The report then shows the
        // interrupt signal put back before this handler runs.
        signal(sig, reportingHandler);
        runMachine();
        if (sig == SIGABRT)
            std::abort();
        else
            kill(getpid(), sig);
        // pause keeps the body from returning to the _exit(99) in runChild.
        for (;;) pause();
    });
    ASSERT_TRUE(WIFSIGNALED(outcome.status));
    EXPECT_EQ(WTERMSIG(outcome.status), sig);
    EXPECT_EQ(outcome.reported, kAllBack);
}

TEST_P(TerminationSignal, WithNoHandlerBeforeEndsByTheSignal) {
    const int sig = GetParam();
    const Outcome outcome = runChild([sig] {
        runMachine();
        kill(getpid(), sig);
        for (;;) pause();
    });
    ASSERT_TRUE(WIFSIGNALED(outcome.status));
    EXPECT_EQ(WTERMSIG(outcome.status), sig);
}

// Each instance is named by the signal's abbreviation, for example INT.
INSTANTIATE_TEST_SUITE_P(Signals, TerminationSignal,
                         ::testing::Values(SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGABRT),
                         [](const auto& info) { return std::string(sigabbrev_np(info.param)); });

TEST_F(Delivery, ABlockedSignalInTheHandlerOfAnInterruptStillEndsTheProcess) {
    // Ctrl-C while an interrupt routine runs.
    const Outcome outcome = runChild([] {
        // SIGINT is sent from inside the interrupt routine itself. The process must still end by
        // SIGINT rather than lose it.
        setVector(kUserTickVector, [](Registers&) { kill(getpid(), SIGINT); });
        setAsynchronousDelivery(true);
        injectTicks(1);
        for (;;) pause();
    });
    ASSERT_TRUE(WIFSIGNALED(outcome.status));
    EXPECT_EQ(WTERMSIG(outcome.status), SIGINT);
}

TEST_F(Delivery, InterruptOfAConversionStillRemovesItsTemporaryFile) {
    const kamtest::ScratchDir dir;
    const std::string destination = (dir / "out.pcx").string();
    const Outcome outcome = runChild([&] {
        kam::removeTemporaryOnInterrupt();
        runMachine();
        kam::OutputFile out;
        if (!out.open(destination, nullptr)) _exit(98);
        // Byte 1 tells the parent the open succeeded before the signal. The empty folder then
        // shows that the temporary file was removed.
        unsigned char done = 1;
        (void)!write(gReportFd, &done, 1);
        kill(getpid(), SIGINT);
        for (;;) pause();
    });
    ASSERT_TRUE(WIFSIGNALED(outcome.status));
    EXPECT_EQ(WTERMSIG(outcome.status), SIGINT);
    EXPECT_EQ(outcome.reported, 1);
    EXPECT_TRUE(dir.list().empty());
}

}  // namespace
