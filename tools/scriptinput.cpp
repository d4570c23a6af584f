/*
 * Turns the words of one input-script line into device events. splitScriptLine breaks a line into
 * words, and runDeviceCommand picks the command by its first word and checks the argument count
 * with expectArguments. It then converts each argument with scriptNumber or scriptButton and
 * passes it to the kam::pc injection calls. A `type` line goes another way: typeText takes the raw
 * rest of the line, since splitting would drop spaces and '#', and typeKeys maps each character
 * through keyFor. Every malformed line throws ScriptError instead of returning a status.
 */
#include "scriptinput.h"

#include <cstring>

#include "input/clickdetector.h"
#include "platform/machine.h"

namespace kamtools {

namespace {

constexpr uint8_t kLargestScanCode = 0x7F;
constexpr uint8_t kLeftShiftScan = 0x2A;
constexpr uint8_t kSpaceScan = 0x39;
constexpr uint8_t kTabScan = 0x0F;
constexpr int64_t kTicksPerDay = 0x1800B0;  // the BIOS count rolls over at midnight

// Key and Shift for a character on a US keyboard.
struct TypedKey {
    uint8_t scan = 0;
    bool shift = false;
};

// Each row lists one keyboard row's keys in scan-code order, so a character's code is the row's
// first code plus its offset in the string. For example, 'e' sits at offset 2 of the second row,
// giving 0x10 + 2 = 0x12 without Shift, and 'E' gives the same code with Shift.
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
    if (c == ' ') return TypedKey{kSpaceScan, false};
    if (c == '\t') return TypedKey{kTabScan, false};
    for (const Row& row : rows) {
        // strchr also matches the string's terminator, so without the '\0' test a NUL character
        // would get the code one past the row's last key.
        if (const char* p = std::strchr(row.plain, c); p && c != '\0')
            return TypedKey{static_cast<uint8_t>(row.firstScan + (p - row.plain)), false};
        if (const char* p = std::strchr(row.shifted, c); p && c != '\0')
            return TypedKey{static_cast<uint8_t>(row.firstScan + (p - row.shifted)), true};
    }
    return std::nullopt;
}

// A key word with an "e0:" or "E0:" prefix is an extended key, and the prefix is stripped before
// the number is read. The prefix alone is not taken as one and then fails as a number. Scan codes
// must lie in 0 to 0x7F.
void key(const std::string& word, bool pressed) {
    std::string code = word;
    bool extended = false;
    if (code.size() > 3 && (code.compare(0, 3, "e0:") == 0 || code.compare(0, 3, "E0:") == 0)) {
        extended = true;
        code = code.substr(3);
    }
    const auto scan = static_cast<uint8_t>(scriptNumber(code, 0, kLargestScanCode));
    kam::pc::injectKey(scan, pressed, extended);
}

}  // namespace

// Words are separated by spaces or tabs. A '#' starts a comment only at the start of a word, so
// "a#b" stays one word. A blank line gives no words.
ScriptWords splitScriptLine(const std::string& line) {
    ScriptWords words;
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

// An optional leading '-' comes first, then "0x" or "0X" switches to hex. For example, "-0x1F"
// reads 31 in base 16 and returns -31 if that lies within [min, max].
int64_t scriptNumber(const std::string& word, int64_t min, int64_t max) {
    std::size_t i = 0;
    const bool negative = !word.empty() && word[0] == '-';
    if (negative) ++i;
    int base = 10;
    if (word.size() > i + 1 && word[i] == '0' && (word[i + 1] == 'x' || word[i + 1] == 'X')) {
        base = 16;
        i += 2;
    }
    // A bare "-" or "0x" has no digits and is rejected here.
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
        // The cap past 2^40 stops the accumulation from overflowing int64 on a long word before
        // the final range check runs.
        if (value > (int64_t{1} << 40)) throw ScriptError{"number out of range: " + word};
    }
    if (negative) value = -value;
    if (value < min || value > max) throw ScriptError{"number out of range: " + word};
    return value;
}

// w must hold at least the command word: w[0] is the command, so n counts only its arguments.
void expectArguments(const ScriptWords& w, std::size_t least, std::size_t most) {
    const std::size_t n = w.size() - 1;
    if (n < least) throw ScriptError{w[0] + ": missing argument"};
    if (n > most) throw ScriptError{w[0] + ": too many arguments"};
}

int scriptButton(const std::string& word) {
    if (word == "left") return 0;
    if (word == "right") return 1;
    if (word == "middle") return 2;
    throw ScriptError{"not a button (left, right or middle): " + word};
}

// "type" must end the line or be followed by a space or tab. Only that one separator is dropped,
// so any further leading spaces are typed. "typed" gives none, and "type" alone gives empty text.
std::optional<std::string> typeText(const std::string& line) {
    const std::size_t first = line.find_first_not_of(" \t");
    if (first == std::string::npos || line.compare(first, 4, "type") != 0) return std::nullopt;
    if (line.size() != first + 4 && line[first + 4] != ' ' && line[first + 4] != '\t')
        return std::nullopt;
    return line.size() > first + 5 ? line.substr(first + 5) : std::string();
}

void typeKeys(const std::string& text) {
    std::vector<TypedKey> keys;
    for (char c : text) {
        const std::optional<TypedKey> k = keyFor(c);
        if (!k) throw ScriptError{"type: no key for character code " + std::to_string(uint8_t(c))};
        keys.push_back(*k);
    }
    // Each key is pressed then released, wrapped in a Left Shift press and release when the
    // character needs Shift.
    for (const TypedKey& k : keys) {
        if (k.shift) kam::pc::injectKey(kLeftShiftScan, true);
        kam::pc::injectKey(k.scan, true);
        kam::pc::injectKey(k.scan, false);
        if (k.shift) kam::pc::injectKey(kLeftShiftScan, false);
    }
}

// w must be non-empty. Each branch checks its argument count before reading w[1] or w[2].
bool runDeviceCommand(const ScriptWords& w) {
    const std::string& c = w[0];
    if (c == "port") {
        expectArguments(w, 1, 1);
        kam::pc::injectPortByte(static_cast<uint8_t>(scriptNumber(w[1], 0, 0xFF)));
    } else if (c == "press" || c == "release") {
        expectArguments(w, 1, 1);
        key(w[1], c == "press");
    } else if (c == "move") {
        expectArguments(w, 2, 2);
        kam::pc::injectMouseMove(static_cast<int>(scriptNumber(w[1], INT16_MIN, INT16_MAX)),
                                 static_cast<int>(scriptNumber(w[2], INT16_MIN, INT16_MAX)));
    } else if (c == "down" || c == "up") {
        expectArguments(w, 1, 1);
        kam::pc::injectMouseButton(scriptButton(w[1]), c == "down");
    } else if (c == "wheel") {
        expectArguments(w, 1, 2);
        const auto down = static_cast<int>(scriptNumber(w[1], INT16_MIN, INT16_MAX));
        const auto right = w.size() > 2 ? static_cast<int>(scriptNumber(w[2], INT16_MIN, INT16_MAX)) : 0;
        kam::pc::injectMouseWheel(down, right);
    } else if (c == "tick") {
        expectArguments(w, 0, 1);
        // At most a day of ticks a command: every tick runs the timer's
        // services, so a larger count would be hours of work for one line.
        kam::pc::injectTicks(w.size() > 1 ? static_cast<uint32_t>(scriptNumber(w[1], 0, kTicksPerDay))
                                          : 1);
    } else if (c == "interval") {
        expectArguments(w, 1, 1);
        // The accepted range reaches UINT16_MAX, and the cast keeps the low 16 bits, so 65535
        // arrives as -1.
        kam::setClickInterval(static_cast<int16_t>(scriptNumber(w[1], INT16_MIN, UINT16_MAX)));
    } else {
        return false;
    }
    return true;
}

}  // namespace kamtools
