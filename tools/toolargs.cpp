/*
 * Parses the command lines of the picture tools. helpOrVersion answers --help and --version before
 * anything else, and splitArguments separates options from operands, with "--" ending the options.
 * streamArguments combines the two and rejects any option outside an accepted list. parseNumber
 * and parseNumbers turn text into bounded integers, and rectOf reads four of them as a rectangle.
 * splitOption and takeNextValue handle "--name=value" and "--name value". Help and version output
 * ends through finishStandardOutput, so output lost there still changes status 0 into 1.
 */
#include "toolargs.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstdio>

#include "streams.h"

#ifndef KAM_TOOLS_VERSION
#error "KAM_TOOLS_VERSION is the project's version, set by CMake"
#endif

namespace kamtools {

namespace {

constexpr std::string_view kEndOfOptions = "--";

}  // namespace

int usage(const char* tool, const std::string& what, const char* text) {
    std::fprintf(stderr, "%s: %s\n%s", tool, what.c_str(), text);
    return kExitUsage;
}

const char* version() { return KAM_TOOLS_VERSION; }

// Scanning stops at the first "--", so in "tool -- --help" the last word is an operand. Whichever
// of --help or --version comes first wins.
std::optional<int> helpOrVersion(int argc, char** argv, const char* tool, const char* usageText) {
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == kEndOfOptions) break;
        if (arg == "--help" || arg == "-h") {
            std::fputs(usageText, stdout);
            return finishStandardOutput(tool, 0);
        }
        if (arg == "--version") {
            std::printf("%s (kam) %s\n", tool, version());
            return finishStandardOutput(tool, 0);
        }
    }
    return std::nullopt;
}

bool isOption(std::string_view arg, bool dashIsStream) {
    return !arg.empty() && arg[0] == '-' && !(dashIsStream && arg.size() == 1);
}

std::string unknownOption(const std::string& arg) {
    if (arg == "-")
        return "- (standard input or output) is not taken here; ./- names a file called -";
    return "unknown option " + arg;
}

Arguments splitArguments(int argc, char** argv, bool dashIsStream) {
    Arguments out;
    bool optionsDone = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // Only the first "--" ends the options; a later "--" is kept as an operand.
        if (!optionsDone && arg == kEndOfOptions)
            optionsDone = true;
        else if (!optionsDone && isOption(arg, dashIsStream))
            out.options.push_back(arg);
        else
            out.operands.push_back(arg);
    }
    return out;
}

std::optional<int> streamArguments(int argc, char** argv, const char* tool,
                                   const char* usageText, Arguments& args,
                                   std::initializer_list<std::string_view> accepted) {
    if (const auto done = helpOrVersion(argc, argv, tool, usageText)) return done;
    args = splitArguments(argc, argv, true);
    for (const std::string& option : args.options)
        if (std::find(accepted.begin(), accepted.end(), option) == accepted.end())
            return usage(tool, unknownOption(option), usageText);
    return std::nullopt;
}

// from_chars takes a leading '-' but not '+' or spaces. The ptr != end test rejects trailing text
// such as "12px". On failure `out` is left unchanged.
bool parseNumber(std::string_view text, int low, int high, int& out) {
    int value = 0;
    const char* end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, value);
    if (text.empty() || ec != std::errc() || ptr != end || value < low || value > high)
        return false;
    out = value;
    return true;
}

// Every number but the last must be followed by a comma, and the last must not be, unless `rest`
// is given. Then every number needs a comma. For example, "1,2,xyz" with count 2 and rest gives
// {1, 2} and "xyz". `out` may hold some values when false is returned.
bool parseNumbers(std::string_view text, int count, std::vector<int>& out, std::string* rest) {
    out.clear();
    for (int i = 0; i < count; ++i) {
        const bool last = i == count - 1 && !rest;
        const std::size_t comma = text.find(',');
        if (last ? comma != std::string_view::npos : comma == std::string_view::npos) return false;
        int value = 0;
        if (!parseNumber(text.substr(0, comma), INT16_MIN, INT16_MAX, value)) return false;
        out.push_back(value);
        text = last ? std::string_view() : text.substr(comma + 1);
    }
    if (rest) {
        if (text.empty()) return false;
        *rest = std::string(text);
    }
    return true;
}

// v must hold at least at + 4 values. Values from parseNumbers are already 16-bit, so the casts
// keep them as they are.
kam::Rect rectOf(const std::vector<int>& v, std::size_t at) {
    return kam::Rect(static_cast<int16_t>(v[at]), static_cast<int16_t>(v[at + 1]),
                     static_cast<int16_t>(v[at + 2]), static_cast<int16_t>(v[at + 3]));
}

// The split is at the first '=', so "--a=b=c" has the value "b=c". "--name=" gives an empty value
// with inlineValue set.
OptionArg splitOption(const std::string& arg) {
    OptionArg option;
    const std::size_t eq = arg.find('=');
    option.name = arg.substr(0, eq);
    if (eq != std::string::npos) {
        option.value = arg.substr(eq + 1);
        option.inlineValue = true;
    }
    return option;
}

// When no argument follows, `i` and the value are left unchanged.
bool takeNextValue(int argc, char** argv, int& i, OptionArg& option) {
    if (i + 1 >= argc) return false;
    option.value = argv[++i];
    return true;
}

}  // namespace kamtools
