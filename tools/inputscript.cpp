// inputscript: drives the emulated PC's input devices from a script and
// prints what the input layer sees, so that every behaviour of the layer can
// be reproduced from a text file.
//
// Usage: inputscript [--realtime] [SCRIPT]   (no SCRIPT or "-": standard input)
//
// One command a line; a word that begins with '#' starts a comment (except
// in the text of `type`). Numbers are decimal or 0x-hex. Every interrupt is
// raised at once through the injection interface; with --realtime the real
// timer runs while the services stand and `sleep MS` lets time pass.
// Each query prints exactly one line on standard output. A bad line prints
// "inputscript: line N: <reason>" on standard error and ends the run with
// status 2.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <string>

#include "inputlang.h"

namespace {

constexpr int kExitBad = 2;

int usage() {
    std::fprintf(stderr, "usage: inputscript [--realtime] [SCRIPT]\n");
    return kExitBad;
}

}  // namespace

int main(int argc, char** argv) {
    bool realtime = false;
    const char* path = nullptr;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--realtime")
            realtime = true;
        else if (arg.size() > 1 && arg[0] == '-')
            return usage();
        else if (path)
            return usage();
        else
            path = argv[i];
    }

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

    const int status = kamtools::runInputScript(*in, realtime, stdout, stderr,
                                                path ? path : "standard input");
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
        std::fprintf(stderr, "inputscript: cannot write the output\n");
        return kExitBad;
    }
    return status;
}
