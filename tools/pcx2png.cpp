// pcx2png: renders a PCX picture as PNG so that a person can look at it, in
// its own colours: every layout netpbm reads (1 bit in 1 to 4 planes, 2, 4
// or 8 bits in 1 plane, 24- and 32-bit colour), written a row at a time as
// an indexed PNG where the picture has a palette.
// Usage: pcx2png [--] picture.pcx picture.png   ("-": standard input or output)
// Exit status: 0; 1 with one line "pcx2png: <file>: <reason>" on standard
// error; 2 for bad usage.
#include <cstdio>
#include <string>

#include "pngout.h"
#include "platform/files.h"
#include "streams.h"
#include "toolargs.h"

namespace {

constexpr char kTool[] = "pcx2png";
constexpr char kUsage[] =
    "usage: pcx2png [--] picture.pcx picture.png\n"
    "       renders a PCX picture as PNG in its own colours; - reads standard input\n"
    "       or writes standard output\n"
    "       pcx2png --help | --version\n";
constexpr int kExitFailed = 1;

// The run, which main hands to runTool.
int toolMain(int argc, char** argv) {
    kamtools::Arguments args;
    if (const auto done = kamtools::streamArguments(argc, argv, kTool, kUsage, args)) return *done;
    if (args.operands.size() != 2)
        return kamtools::usage(kTool, "wants picture.pcx and picture.png", kUsage);
    const std::string& png = args.operands[1];
    const std::string shownPng = kamtools::shownName(png);

    // The copy of standard input and a result in progress go on Ctrl-C.
    kam::removeTemporaryOnInterrupt();
    kam::Error error;
    kamtools::InputPicture input;
    std::string why;
    if (!input.open(args.operands[0], &error) ||
        !kamtools::pcxToPng(input.path(), png, &error, why)) {
        input.nameIn(error);
        if (error.code == kam::ErrorCode::writeFailed && error.file == png && !why.empty())
            std::fprintf(stderr, "%s: %s: %s\n", kTool, shownPng.c_str(), why.c_str());
        else
            std::fprintf(stderr, "%s: %s: %s\n", kTool, error.file.c_str(),
                         kam::errorText(error).c_str());
        return kExitFailed;
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    return kamtools::runTool(kTool, argc, argv, toolMain);
}
