// The command language of inputscript: one command a line drives the
// emulated PC's input devices through the injection interface and queries
// what the input layer sees (see tools/inputscript.cpp for the commands).
// Kept apart from the program so that tests and the fuzz target run scripts
// in process.
#include "inputlang.h"

#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "input/clickdetector.h"
#include "input/inputpoll.h"
#include "input/keyboardhook.h"
#include "input/mousedispatch.h"
#include "input/startup.h"
#include "input/tickcounter.h"
#include "platform/bios.h"
#include "platform/machine.h"
#include "platform/mousedriver.h"
#include "scriptinput.h"
#include "streams.h"

namespace {

using kamtools::expectArguments;
using kamtools::runDeviceCommand;
using kamtools::ScriptError;
using kamtools::scriptNumber;

constexpr int kExitOk = 0;
constexpr int kExitBad = 2;

// The enter/leave record of the watchers. onEnter/onLeave run at interrupt
// time, so the record is a fixed array; entries past its end are dropped.
class WatchRecord {
public:
    void add(char entry) {
        const std::size_t n = size_.load();
        if (n == entries_.size()) return;
        entries_[n] = entry;
        size_.store(n + 1);
    }
    // "watched" and the entries, then the record starts again.
    std::string take() {
        std::string line = "watched";
        const std::size_t n = size_.load();
        for (std::size_t i = 0; i < n; ++i) line += entries_[i] == 'e' ? " enter" : " leave";
        size_.store(0);
        return line;
    }

private:
    std::array<char, 65536> entries_{};
    std::atomic<std::size_t> size_{0};
};

WatchRecord gWatched;

class ScriptWatcher : public kam::RegionWatcher {
public:
    using RegionWatcher::RegionWatcher;
    void onEnter() override { gWatched.add('e'); }
    void onLeave() override { gWatched.add('l'); }
};

std::string hex(uint32_t value, int digits) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%0*" PRIX32, digits, value);
    return text;
}

class Script {
public:
    Script(bool realtime, std::FILE* out) : realtime_(realtime), out_(out) {}

    ~Script() { stop(); }

    // Runs one line; throws ScriptError for a bad one.
    void run(const std::string& line);

private:
    using Words = kamtools::ScriptWords;

    void setUp(const Words& w);
    void start();
    void stop();
    void print(const std::string& line) { std::fprintf(out_, "%s\n", line.c_str()); }

    bool realtime_;
    std::FILE* out_;
    bool everStarted_ = false;
    std::unique_ptr<kam::StartupServices> services_;
    std::vector<std::unique_ptr<kam::Listening<ScriptWatcher>>> watchers_;
};

void Script::setUp(const Words& w) {
    if (everStarted_) throw ScriptError{w[0] + ": set-up comes before start"};
    if (w[0] == "mouse") {
        if (w[1] == "absent") {
            expectArguments(w, 1, 1);
            kam::pc::installMouseDriver(kam::pc::MouseDriverKind::absent);
        } else if (w[1] == "silent") {
            expectArguments(w, 1, 1);
            kam::pc::installMouseDriver(kam::pc::MouseDriverKind::noMouse);
        } else if (w[1] == "buttons") {
            expectArguments(w, 2, 2);
            const auto buttons = static_cast<uint16_t>(scriptNumber(w[2], 0, 0xFFFF));
            kam::pc::installMouseDriver(kam::pc::MouseDriverKind::present, buttons);
        } else {
            throw ScriptError{"mouse: expected absent, silent or buttons N: " + w[1]};
        }
        return;
    }
    expectArguments(w, 1, 1);
    uint8_t& status = kam::pc::biosKeyboardStatus();
    if (w[1] == "on")
        status = static_cast<uint8_t>(status | kam::pc::kEnhancedKeyboardBit);
    else if (w[1] == "off")
        status = static_cast<uint8_t>(status & ~kam::pc::kEnhancedKeyboardBit);
    else
        throw ScriptError{"enhanced: expected on or off: " + w[1]};
}

void Script::start() {
    if (services_) throw ScriptError{"start: already started"};
    everStarted_ = true;
    services_ = std::make_unique<kam::StartupServices>(
        realtime_ ? kam::StartupServices::Timer::real : kam::StartupServices::Timer::none);
}

void Script::stop() {
    // Watchers were made after the services: they go first.
    watchers_.clear();
    services_.reset();
}

void Script::run(const std::string& line) {
    // `type` takes the rest of the line as it stands, '#' included.
    if (const std::optional<std::string> text = kamtools::typeText(line)) {
        kamtools::typeKeys(*text);
        return;
    }

    const Words w = kamtools::splitScriptLine(line);
    if (w.empty()) return;
    const std::string& c = w[0];

    if ((c == "mouse" && w.size() > 1) || c == "enhanced") {
        if (w.size() < 2) throw ScriptError{c + ": missing argument"};
        setUp(w);
    } else if (c == "start") {
        expectArguments(w, 0, 0);
        start();
    } else if (c == "stop") {
        expectArguments(w, 0, 0);
        if (!services_) throw ScriptError{"stop: not started"};
        stop();
    } else if (runDeviceCommand(w)) {
    } else if (c == "sleep") {
        expectArguments(w, 1, 1);
        if (!realtime_) throw ScriptError{"sleep: only with --realtime"};
        std::this_thread::sleep_for(std::chrono::milliseconds(scriptNumber(w[1], 0, UINT32_MAX)));
    } else if (c == "watch") {
        expectArguments(w, 4, 4);
        if (!services_) throw ScriptError{"watch: the services are not started"};
        int16_t v[4];
        for (int i = 0; i < 4; ++i)
            v[i] = static_cast<int16_t>(scriptNumber(w[1 + i], INT16_MIN, INT16_MAX));
        watchers_.push_back(
            std::make_unique<kam::Listening<ScriptWatcher>>(kam::Rect(v[0], v[1], v[2], v[3])));
    } else if (c == "ticks") {
        expectArguments(w, 0, 0);
        print("ticks " + std::to_string(kam::tickCount()));
    } else if (c == "del") {
        expectArguments(w, 0, 0);
        print("del " + std::to_string(kam::delFlag()));
    } else if (c == "shift") {
        expectArguments(w, 0, 0);
        print("shift " + hex(kam::shiftFlags(), 4));
    } else if (c == "mouse") {
        const kam::MouseState m = kam::mouseStateWithClicks();
        print("mouse " + hex(m.buttons, 4) + " " + std::to_string(m.x) + " " + std::to_string(m.y));
    } else if (c == "clicks") {
        expectArguments(w, 0, 0);
        const kam::ClickDetector* d = kam::clickDetector();
        print("clicks " + hex(d ? d->multiClick() : 0, 4));
    } else if (c == "takeclick") {
        expectArguments(w, 0, 0);
        const kam::Point p = kam::takeClickPosition();
        print("click " + std::to_string(p.x) + " " + std::to_string(p.y));
    } else if (c == "readkey") {
        expectArguments(w, 0, 0);
        print("key " + hex(kam::readKey(), 4));
    } else if (c == "changes") {
        expectArguments(w, 4, 4);
        const uint32_t r = kam::shiftChanges(static_cast<uint16_t>(scriptNumber(w[1], 0, 0xFFFF)),
                                             static_cast<uint8_t>(scriptNumber(w[2], 0, 0xFF)),
                                             static_cast<uint16_t>(scriptNumber(w[3], 0, 0xFFFF)),
                                             static_cast<uint8_t>(scriptNumber(w[4], 0, 0xFF)));
        print("changes " + hex(r, 8));
    } else if (c == "poll") {
        expectArguments(w, 1, 1);
        const kam::InputEvent e =
            kam::pollInput(static_cast<uint16_t>(scriptNumber(w[1], 0, 0xFFFF)));
        print("event " + std::to_string(e.kind) + " del " + std::to_string(e.del) + " value " +
              hex(e.value, 8) + " mouse " + hex(e.mouse.buttons, 4) + " " +
              std::to_string(e.mouse.x) + " " + std::to_string(e.mouse.y) + " shift " +
              hex(e.shift, 4));
    } else if (c == "pending") {
        expectArguments(w, 2, 2);
        const uint16_t p = kam::inputPending(static_cast<uint16_t>(scriptNumber(w[1], 0, 0xFFFF)),
                                             static_cast<uint16_t>(scriptNumber(w[2], 0, 0xFFFF)));
        print("pending " + std::to_string(p));
    } else if (c == "watched") {
        expectArguments(w, 0, 0);
        print(gWatched.take());
    } else {
        throw ScriptError{"unknown command: " + c};
    }
}

}  // namespace

namespace kamtools {

int runInputScript(std::istream& in, bool realtime, std::FILE* out, std::FILE* errors,
                   const char* name) {
    // A powered-on machine: flag word, Del flag and key buffer empty, every
    // lock off, a three-button mouse until the script says otherwise.
    kam::pc::installMouseDriver(kam::pc::MouseDriverKind::present, 3);
    kam::pc::resetMachine();

    int status = kExitOk;
    {
        Script script(realtime, out);
        std::string line;
        for (long number = 1;; ++number) {
            // On standard output, what the lines so far printed goes out
            // before the next is read (as a program that drives the script
            // a line at a time through pipes needs), through
            // flushStandardOutput, which keeps the reason a write failed
            // for the run's last word.
            if (out == stdout) flushStandardOutput(nullptr);
            if (!std::getline(in, line)) break;
            if (!line.empty() && line.back() == '\r') line.pop_back();
            try {
                script.run(line);
            } catch (const ScriptError& e) {
                std::fflush(out);
                if (errors)
                    std::fprintf(errors, "inputscript: line %ld: %s\n", number, e.reason.c_str());
                status = kExitBad;
                break;
            }
        }
        if (status == kExitOk && in.bad()) {
            if (errors) std::fprintf(errors, "inputscript: %s: read error\n", name);
            status = kExitBad;
        }
    }
    return status;
}

}  // namespace kamtools
