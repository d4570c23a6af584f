// inputscript: drives the emulated PC's input devices from a script and
// prints what the input layer sees, so that every behaviour of the layer can
// be reproduced from a text file.
//
// Usage: inputscript [--realtime] [--] [SCRIPT]   (no SCRIPT or "-": standard input)
//
// One command a line; a word that begins with '#' starts a comment (except
// in the text of `type`). Numbers are decimal or 0x-hex. Every interrupt is
// raised at once through the injection interface; with --realtime the real
// timer runs while the services stand and `sleep MS` lets time pass.
// Each query prints exactly one line on standard output. A bad line prints
// "inputscript: line N: <reason>" on standard error and ends the run with
// status 2. Output that cannot be written (a full disk, standard output
// closed) ends a run that went well with status 1 and one line
// "inputscript: standard output: <reason>".
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <string>

#include "inputlang.h"
#include "streams.h"
#include "toolargs.h"

namespace {

constexpr char kTool[] = "inputscript";
constexpr char kUsage[] =
    "usage: inputscript [--realtime] [--] [SCRIPT]\n"
    "       drives the emulated PC's input from a script (no SCRIPT or -: standard input)\n"
    "       inputscript --help | --version\n";
constexpr int kExitBad = 2;

// The run, which main hands to runTool.
int toolMain(int argc, char** argv) {
    kamtools::Arguments args;
    if (const auto done = kamtools::streamArguments(argc, argv, kTool, kUsage, args, {"--realtime"}))
        return *done;
    const bool realtime = !args.options.empty();  // every option left is --realtime
    if (args.operands.size() > 1) return kamtools::usage(kTool, "wants at most one SCRIPT", kUsage);
    const char* path = args.operands.empty() ? nullptr : args.operands.front().c_str();

    std::ifstream file;
    std::istream* in = &std::cin;
    if (path && std::strcmp(path, "-") != 0) {
        file.open(path);
        if (!file) {
            std::fprintf(stderr, "inputscript: %s: %s\n", path, std::strerror(errno));
            return kExitBad;
        }
        in = &file;
    }

    // Output that did not get there is told by runTool.
    return kamtools::runInputScript(*in, realtime, stdout, stderr, path ? path : "standard input");
}

}  // namespace

int main(int argc, char** argv) {
    return kamtools::runTool(kTool, argc, argv, toolMain);
}
