// The kam command: `kam source destination [mask]`.
//
// Standard output carries exactly the banner (fewer than two arguments), the
// mask message, or the closing notice after a conversion attempt. A failure
// adds one line on standard error: "kam: <file>: <reason>".
//
// Exit status: 0 after a conversion and for the banner with no arguments;
// 1 when the conversion failed; 2 for a single argument and for a mask
// shorter than 16 characters.
#pragma once

#include <cstdio>
#include <string>

namespace kam {

inline constexpr int kExitOk = 0;
inline constexpr int kExitFailed = 1;
inline constexpr int kExitUsage = 2;

struct CommandIo {
    std::FILE* out = stdout;
    std::FILE* err = stderr;
    // Print the frame characters in UTF-8 instead of code page 437 bytes.
    bool utf8 = false;
};

// The banner and the closing notice as they go out, in the chosen encoding.
std::string bannerText(bool utf8);
std::string closingNotice(bool utf8);

// Runs the command once; argv[0] is the program name. Returns the exit
// status.
int runCommand(int argc, const char* const* argv, const CommandIo& io);

// True when standard output is a terminal whose locale speaks UTF-8.
bool stdoutWantsUtf8();

}  // namespace kam
