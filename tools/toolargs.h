// Command-line pieces the picture tools share: the usage message, whole
// numbers and comma-separated number lists within limits, rectangles from
// such lists, and "--name" / "--name=value" options.
#pragma once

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
