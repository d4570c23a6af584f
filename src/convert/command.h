// The kam command: `kam source destination [mask]`.
//
// Standard output carries exactly the banner (fewer than two arguments), the
// mask message, or the closing notice after a conversion attempt. A failure
// adds one line on standard error: "kam: <file>: <reason>". Standard error
// also tells, one line each, of a mask too short or ignored, and of a
// header template that is not a PCX header; when it is a terminal (so that
// batches stay quiet), also of a result that other programs will not show
// in black and white, and of a source whose palette is not the standard 16
// colours.
//
// Exit status: 0 after a conversion and for the banner with no arguments;
// 1 when the conversion failed; 2 for a single argument and for a mask
// shorter than 16 characters.
#pragma once

#include <cstdio>
#include <string>

#include "pcx/pcxheader.h"
#include "platform/egacolours.h"

namespace kam {

inline constexpr int kExitOk = 0;
inline constexpr int kExitFailed = 1;
inline constexpr int kExitUsage = 2;

struct CommandIo {
    std::FILE* out = stdout;
    std::FILE* err = stderr;
    // Print the frame characters in UTF-8 instead of code page 437 bytes.
    bool utf8 = false;
    // `err` is a terminal: say what a person at it wants to know about the
    // result's colours.
    bool errTerminal = false;
};

// The banner and the closing notice as they go out, in the chosen encoding.
std::string bannerText(bool utf8);
std::string closingNotice(bool utf8);

// Runs the command once; argv[0] is the program name. Returns the exit
// status.
int runCommand(int argc, const char* const* argv, const CommandIo& io);

// True when standard output is a terminal whose locale speaks UTF-8.
bool stdoutWantsUtf8();

// True when standard error is a terminal.
bool stderrIsTerminal();

// The name of the nearest of 16 named colours (the EGA colours: "black",
// "dark blue", ..., "yellow", "white"), for messages.
std::string colourName(const Rgb& colour);

// True when a 16-colour source's colours are the standard 16 colours in
// their order, the order kam's halftone ramp was made for: an empty palette
// (read as the EGA colours), or one whose every entry is nearer to the EGA
// colour of its index than to any other (so the EGA colours as 6-bit VGA
// values, 0xA8 for 0xAA, count too). Pictures of 4 or 8 colours compare
// their first 4 or 8 entries.
bool hasStandardColours(const PcxHeader& header);

}  // namespace kam
