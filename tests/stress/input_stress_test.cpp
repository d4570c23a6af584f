// The input layer under real asynchronous interrupts: other threads inject
// timer ticks, keys and mouse events at a high rate, delivered by signal to
// the main thread, while the main thread builds and destroys listeners,
// reads the tick count and polls. No fault, no event outside a listener's
// life, no torn tick count, no tick lost. scripts/test.sh also runs this
// program built with the address, undefined-behaviour and thread sanitizers.

#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <random>
#include <thread>
#include <vector>

#include "bitmap/geometry.h"
#include "input/clickdetector.h"
#include "input/inputpoll.h"
#include "input/mousedispatch.h"
#include "input/startup.h"
#include "input/tickcounter.h"
#include "platform/interrupts.h"
#include "platform/machine.h"
#include "platform/mousedriver.h"

namespace {

namespace pc = kam::pc;
using namespace std::chrono_literals;
using kam::Listening;
using kam::MouseEvent;
using kam::Rect;

constexpr auto kRunTime = 1500ms;
constexpr uint32_t kCarryBatch = 65536;  // a batch this long carries into the high half

std::atomic<int> gViolations{0};
std::atomic<int> gEventsSeen{0};
std::atomic<uint32_t> gDeliveredTicks{0};

pc::InterruptRoutine gBiosTimer = nullptr;

void countDeliveredTick(pc::Registers& regs) {
    gBiosTimer(regs);
    gDeliveredTicks.fetch_add(1);
}

bool onMainThread() { return syscall(SYS_gettid) == getpid(); }

constexpr uint32_t kAlive = 0xA11CE;
constexpr uint32_t kGone = 0xDEAD;

// Counts its events; an event before its construction ended or after its
// destruction began, or on another thread, is a violation.
class Counting : public kam::MouseListener {
public:
    Counting(uint16_t mask, const Rect* region) : MouseListener(mask, region) { state_ = kAlive; }
    ~Counting() override { state_ = kGone; }
    void handleEvent(MouseEvent&) override {
        if (state_ != kAlive || !onMainThread()) gViolations.fetch_add(1);
        gEventsSeen.fetch_add(1);
    }

private:
    volatile uint32_t state_ = 0;
};

class Watch : public kam::RegionWatcher {
public:
    explicit Watch(Rect area) : RegionWatcher(area) { state_ = kAlive; }
    ~Watch() override { state_ = kGone; }
    void onEnter() override { check(); }
    void onLeave() override { check(); }

private:
    void check() {
        if (state_ != kAlive || !onMainThread()) gViolations.fetch_add(1);
    }
    volatile uint32_t state_ = 0;
};

// Keys that make the keyboard hook and the BIOS work: letters, Shift, Ctrl,
// Alt, Caps Lock, both Del keys, arrows.
struct StressKey {
    uint8_t scan;
    bool extended;
};
constexpr StressKey kKeys[] = {{0x1E, false}, {0x2A, false}, {0x1D, false}, {0x1D, true},
                               {0x38, false}, {0x38, true},  {0x3A, false}, {0x53, false},
                               {0x53, true},  {0x4B, true},  {0x10, false}, {0x39, false}};

TEST(InputStress, AsynchronousInterruptsWhileTheMainProgramWorks) {
    pc::resetMachine();
    gBiosTimer = pc::getVector(pc::kTimerVector);
    pc::setVector(pc::kTimerVector, countDeliveredTick);
    pc::setAsynchronousDelivery(true);
    std::atomic<uint32_t> injectedTicks{0};
    std::atomic<bool> stop{false};
    uint64_t reads = 0;
    uint64_t polls = 0;
    uint32_t ticks = 0;
    {
        kam::StartupServices services;
        const uint32_t start = kam::tickCount();

        std::vector<std::thread> sources;
        sources.emplace_back([&] {  // the timer, with a carry now and then
            pc::blockInterruptSignalInThisThread();
            for (uint32_t round = 0; !stop.load(); ++round) {
                const uint32_t n = round % 16 == 0 ? kCarryBatch : 1;
                injectedTicks.fetch_add(n);
                pc::injectTicks(n);
                // No more until the main thread has had them: the rate
                // follows what the machine (and a sanitizer) can take.
                while (!stop.load() && gDeliveredTicks.load() < injectedTicks.load())
                    std::this_thread::sleep_for(50us);
                std::this_thread::sleep_for(20us);
            }
        });
        sources.emplace_back([&] {  // keyboard and mouse
            pc::blockInterruptSignalInThisThread();
            std::minstd_rand random(7);
            bool held[3] = {false, false, false};
            while (!stop.load()) {
                const StressKey& key = kKeys[random() % std::size(kKeys)];
                pc::injectKey(key.scan, random() % 2 == 0, key.extended);
                pc::injectMouseMove(static_cast<int>(random() % 700) - 30,
                                    static_cast<int>(random() % 520) - 20);
                const int button = static_cast<int>(random() % 3);
                held[button] = !held[button];
                pc::injectMouseButton(button, held[button]);
                std::this_thread::sleep_for(10us);
            }
        });

        std::minstd_rand random(11);
        uint32_t last = kam::tickCount() - start;
        const auto deadline = std::chrono::steady_clock::now() + kRunTime;
        while (std::chrono::steady_clock::now() < deadline) {
            const Rect region(static_cast<int16_t>(random() % 300),
                              static_cast<int16_t>(random() % 200),
                              static_cast<int16_t>(300 + random() % 300),
                              static_cast<int16_t>(200 + random() % 250));
            auto* counting = new Listening<Counting>(static_cast<uint16_t>(0x7F), &region);
            auto* watch = new Listening<Watch>(region);
            auto* whole = new Listening<Counting>(static_cast<uint16_t>(0x7E), nullptr);
            for (int i = 0; i < 50; ++i) {
                // Ticks only grow, and never beyond those injected so far: a
                // count made of the halves of two counts breaks one or the other.
                const uint32_t now = kam::tickCount() - start;
                const uint32_t bound = injectedTicks.load();
                if (now < last || now > bound) gViolations.fetch_add(1);
                last = now;
                ++reads;
            }
            (void)kam::pollInput(kam::kAllSources);
            (void)kam::inputPending(kam::kAllSources, 0x7F);
            (void)kam::mouseStateWithClicks();
            (void)kam::readKey();
            ++polls;
            if (random() % 2) {
                delete counting;
                delete watch;
            } else {
                delete watch;
                delete counting;
            }
            delete whole;
        }
        stop.store(true);
        for (std::thread& source : sources) source.join();
        pc::setAsynchronousDelivery(false);  // runs whatever is still pending
        ticks = kam::tickCount() - start;
        EXPECT_EQ(ticks, injectedTicks.load());  // no tick lost
    }
    std::printf("%llu tick reads, %llu polls, %d listener events, %u ticks\n",
                static_cast<unsigned long long>(reads), static_cast<unsigned long long>(polls),
                gEventsSeen.load(), ticks);
    EXPECT_EQ(gViolations.load(), 0);
    EXPECT_GT(gEventsSeen.load(), 0);
    EXPECT_GT(reads, 0u);
    EXPECT_GT(polls, 0u);
    pc::resetMachine();
}

}  // namespace
