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

namespace {

constexpr int kExitOk = 0;
constexpr int kExitBad = 2;
constexpr uint8_t kLargestScanCode = 0x7F;
constexpr uint8_t kLeftShiftScan = 0x2A;
constexpr int64_t kTicksPerDay = 0x1800B0;  // the BIOS count rolls over at midnight

// A bad line: its reason, for the one message.
struct ScriptError {
    std::string reason;
};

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

// Key and Shift for a character on a US keyboard.
struct TypedKey {
    uint8_t scan = 0;
    bool shift = false;
};

std::optional<TypedKey> keyFor(char c) {
    struct Row {
        uint8_t firstScan;
        const char* plain;
        const char* shifted;
    };
    static const Row rows[] = {
        {0x02, "1234567890-=", "!@#$%^&*()_+"},
        {0x10, "qwertyuiop[]", "QWERTYUIOP{}"},
        {0x1E, "asdfghjkl;'`", "ASDFGHJKL:\"~"},
        {0x2B, "\\zxcvbnm,./", "|ZXCVBNM<>?"},
    };
    if (c == ' ') return TypedKey{0x39, false};
    if (c == '\t') return TypedKey{0x0F, false};
    for (const Row& row : rows) {
        if (const char* p = std::strchr(row.plain, c); p && c != '\0')
            return TypedKey{static_cast<uint8_t>(row.firstScan + (p - row.plain)), false};
        if (const char* p = std::strchr(row.shifted, c); p && c != '\0')
            return TypedKey{static_cast<uint8_t>(row.firstScan + (p - row.shifted)), true};
    }
    return std::nullopt;
}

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
    using Words = std::vector<std::string>;

    static Words split(const std::string& line);
    static int64_t number(const std::string& word, int64_t min, int64_t max);
    static void expectArguments(const Words& w, std::size_t least, std::size_t most);

    void setUp(const Words& w);
    void start();
    void stop();
    void key(const std::string& word, bool pressed);
    void type(const std::string& text);
    static int button(const std::string& word);
    void print(const std::string& line) { std::fprintf(out_, "%s\n", line.c_str()); }

    bool realtime_;
    std::FILE* out_;
    bool everStarted_ = false;
    std::unique_ptr<kam::StartupServices> services_;
    std::vector<std::unique_ptr<kam::Listening<ScriptWatcher>>> watchers_;
};

Script::Words Script::split(const std::string& line) {
    Words words;
    std::size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
        if (i == line.size() || line[i] == '#') break;
        const std::size_t start = i;
        while (i < line.size() && line[i] != ' ' && line[i] != '\t') ++i;
        words.push_back(line.substr(start, i - start));
    }
    return words;
}

int64_t Script::number(const std::string& word, int64_t min, int64_t max) {
    std::size_t i = 0;
    const bool negative = !word.empty() && word[0] == '-';
    if (negative) ++i;
    int base = 10;
    if (word.size() > i + 1 && word[i] == '0' && (word[i + 1] == 'x' || word[i + 1] == 'X')) {
        base = 16;
        i += 2;
    }
    if (i == word.size()) throw ScriptError{"not a number: " + word};
    int64_t value = 0;
    for (; i < word.size(); ++i) {
        const char c = word[i];
        int digit;
        if (c >= '0' && c <= '9')
            digit = c - '0';
        else if (base == 16 && c >= 'a' && c <= 'f')
            digit = c - 'a' + 10;
        else if (base == 16 && c >= 'A' && c <= 'F')
            digit = c - 'A' + 10;
        else
            throw ScriptError{"not a number: " + word};
        value = value * base + digit;
        if (value > (int64_t{1} << 40)) throw ScriptError{"number out of range: " + word};
    }
    if (negative) value = -value;
    if (value < min || value > max) throw ScriptError{"number out of range: " + word};
    return value;
}

void Script::expectArguments(const Words& w, std::size_t least, std::size_t most) {
    const std::size_t n = w.size() - 1;
    if (n < least) throw ScriptError{w[0] + ": missing argument"};
    if (n > most) throw ScriptError{w[0] + ": too many arguments"};
}

int Script::button(const std::string& word) {
    if (word == "left") return 0;
    if (word == "right") return 1;
    if (word == "middle") return 2;
    throw ScriptError{"not a button (left, right or middle): " + word};
}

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
            const auto buttons = static_cast<uint16_t>(number(w[2], 0, 0xFFFF));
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

void Script::key(const std::string& word, bool pressed) {
    std::string code = word;
    bool extended = false;
    if (code.size() > 3 && (code.compare(0, 3, "e0:") == 0 || code.compare(0, 3, "E0:") == 0)) {
        extended = true;
        code = code.substr(3);
    }
    const auto scan = static_cast<uint8_t>(number(code, 0, kLargestScanCode));
    kam::pc::injectKey(scan, pressed, extended);
}

void Script::type(const std::string& text) {
    std::vector<TypedKey> keys;
    for (char c : text) {
        const std::optional<TypedKey> k = keyFor(c);
        if (!k) throw ScriptError{"type: no key for character code " + std::to_string(uint8_t(c))};
        keys.push_back(*k);
    }
    for (const TypedKey& k : keys) {
        if (k.shift) kam::pc::injectKey(kLeftShiftScan, true);
        kam::pc::injectKey(k.scan, true);
        kam::pc::injectKey(k.scan, false);
        if (k.shift) kam::pc::injectKey(kLeftShiftScan, false);
    }
}

void Script::run(const std::string& line) {
    // `type` takes the rest of the line as it stands, '#' included.
    std::size_t first = line.find_first_not_of(" \t");
    if (first != std::string::npos && line.compare(first, 4, "type") == 0 &&
        (line.size() == first + 4 || line[first + 4] == ' ' || line[first + 4] == '\t')) {
        type(line.size() > first + 5 ? line.substr(first + 5) : std::string());
        return;
    }

    const Words w = split(line);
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
    } else if (c == "port") {
        expectArguments(w, 1, 1);
        kam::pc::injectPortByte(static_cast<uint8_t>(number(w[1], 0, 0xFF)));
    } else if (c == "press" || c == "release") {
        expectArguments(w, 1, 1);
        key(w[1], c == "press");
    } else if (c == "move") {
        expectArguments(w, 2, 2);
        kam::pc::injectMouseMove(static_cast<int>(number(w[1], INT16_MIN, INT16_MAX)),
                                 static_cast<int>(number(w[2], INT16_MIN, INT16_MAX)));
    } else if (c == "down" || c == "up") {
        expectArguments(w, 1, 1);
        kam::pc::injectMouseButton(button(w[1]), c == "down");
    } else if (c == "tick") {
        expectArguments(w, 0, 1);
        // At most a day of ticks a command: every tick runs the timer's
        // services, so a larger count would be hours of work for one line.
        kam::pc::injectTicks(w.size() > 1 ? static_cast<uint32_t>(number(w[1], 0, kTicksPerDay))
                                          : 1);
    } else if (c == "sleep") {
        expectArguments(w, 1, 1);
        if (!realtime_) throw ScriptError{"sleep: only with --realtime"};
        std::this_thread::sleep_for(std::chrono::milliseconds(number(w[1], 0, UINT32_MAX)));
    } else if (c == "interval") {
        expectArguments(w, 1, 1);
        kam::setClickInterval(static_cast<int16_t>(number(w[1], INT16_MIN, UINT16_MAX)));
    } else if (c == "watch") {
        expectArguments(w, 4, 4);
        if (!services_) throw ScriptError{"watch: the services are not started"};
        int16_t v[4];
        for (int i = 0; i < 4; ++i)
            v[i] = static_cast<int16_t>(number(w[1 + i], INT16_MIN, INT16_MAX));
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
        const uint32_t r = kam::shiftChanges(static_cast<uint16_t>(number(w[1], 0, 0xFFFF)),
                                             static_cast<uint8_t>(number(w[2], 0, 0xFF)),
                                             static_cast<uint16_t>(number(w[3], 0, 0xFFFF)),
                                             static_cast<uint8_t>(number(w[4], 0, 0xFF)));
        print("changes " + hex(r, 8));
    } else if (c == "poll") {
        expectArguments(w, 1, 1);
        const kam::InputEvent e = kam::pollInput(static_cast<uint16_t>(number(w[1], 0, 0xFFFF)));
        print("event " + std::to_string(e.kind) + " del " + std::to_string(e.del) + " value " +
              hex(e.value, 8) + " mouse " + hex(e.mouse.buttons, 4) + " " +
              std::to_string(e.mouse.x) + " " + std::to_string(e.mouse.y) + " shift " +
              hex(e.shift, 4));
    } else if (c == "pending") {
        expectArguments(w, 2, 2);
        const uint16_t p = kam::inputPending(static_cast<uint16_t>(number(w[1], 0, 0xFFFF)),
                                             static_cast<uint16_t>(number(w[2], 0, 0xFFFF)));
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
        for (long number = 1; std::getline(in, line); ++number) {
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
