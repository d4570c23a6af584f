// Command-line pieces the picture tools share: --help and --version, which
// arguments are options and which are operands (file names, numbers), the
// usage message, whole numbers and comma-separated number lists within
// limits, rectangles from such lists, and "--name" / "--name=value" options.
//
// Every tool reads its arguments so: an argument that begins with "-" is an
// option, never a file name, unless it comes after "--"; "-" alone names
// standard input or output only where a tool reads or writes one picture
// there.
#pragma once

#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bitmap/geometry.h"

namespace kamtools {

// Exit status for bad usage.
inline constexpr int kExitUsage = 2;

// Prints "<tool>: <what>" and the usage text on standard error; returns
// kExitUsage.
int usage(const char* tool, const std::string& what, const char* text);

// The kit's version, which --version prints.
const char* version();

// --help and --version, which every tool takes: before any "--", --help (or
// -h) prints `usageText` on standard output and --version "<tool> (kam)
// <version>"; either ends the run with status 0, returned here. Nothing
// else: nullopt, and the tool goes on.
std::optional<int> helpOrVersion(int argc, char** argv, const char* tool, const char* usageText);

// True when `arg` is an option (it begins with "-"); "-" alone is not one
// where `dashIsStream`, naming standard input or output.
bool isOption(std::string_view arg, bool dashIsStream = false);

// The complaint about an option a tool does not take.
std::string unknownOption(const std::string& arg);

// A tool's arguments after the program name: the options (before "--", as
// isOption tells) in order, and the operands, "--" itself dropped.
struct Arguments {
    std::vector<std::string> options;
    std::vector<std::string> operands;
};
Arguments splitArguments(int argc, char** argv, bool dashIsStream = false);

// How a tool whose operands are files ("-" among them) starts: --help and
// --version as helpOrVersion, then the arguments split with "-" an operand.
// An option other than those in `accepted` is bad usage, the first such
// one named. Returns the exit status when the run is over; otherwise
// nullopt, with `args` filled (its options all from `accepted`).
std::optional<int> streamArguments(int argc, char** argv, const char* tool,
                                   const char* usageText, Arguments& args,
                                   std::initializer_list<std::string_view> accepted = {});

// A whole decimal number within [low, high], nothing before or after it.
bool parseNumber(std::string_view text, int low, int high, int& out);

// `count` comma-separated 16-bit numbers. With `rest`, more text must follow
// the last of them after a comma, and it goes to `rest`.
bool parseNumbers(std::string_view text, int count, std::vector<int>& out,
                  std::string* rest = nullptr);

// The inclusive rectangle v[at], v[at + 1], v[at + 2], v[at + 3]: left, top,
// right, bottom.
kam::Rect rectOf(const std::vector<int>& v, std::size_t at = 0);

// An option argument: "--name" or "--name=value".
struct OptionArg {
    std::string name;          // up to the "=", "--" included
    std::string value;         // after the "=", or the next argument
    bool inlineValue = false;  // the value came with "="
};

OptionArg splitOption(const std::string& arg);

// For an option given without "=value": takes the next argument as its
// value and moves `i` past it. Returns false when there is none.
bool takeNextValue(int argc, char** argv, int& i, OptionArg& option);

}  // namespace kamtools
