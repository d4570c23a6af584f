// pcxdecode: run-length decodes every scan line of a PCX picture through the
// library's reader and does nothing else. It is the least work any converter
// of that picture must do, so the benchmark reads the conversion's time
// against it. Prints a checksum of the decoded lines so that no compiler can
// drop the work.
// Usage: pcxdecode [--] picture.pcx   ("-": standard input)
// Exit status: 0; 1 with one line "pcxdecode: <file>: <reason>" on standard
// error (the checksum that cannot be written to standard output too); 2 for
// bad usage.
#include <cstdint>
#include <cstdio>

#include "error/error.h"
#include "pcx/pcxreader.h"
#include "platform/files.h"
#include "streams.h"
#include "toolargs.h"

namespace {

constexpr char kTool[] = "pcxdecode";
constexpr char kUsage[] =
    "usage: pcxdecode [--] picture.pcx\n"
    "       decodes every scan line and prints a checksum; - reads standard input\n"
    "       pcxdecode --help | --version\n";
constexpr int kExitFailed = 1;

int failed(const kamtools::InputPicture& input, kam::Error error) {
    input.nameIn(error);
    std::fprintf(stderr, "%s: %s: %s\n", kTool, error.file.c_str(), kam::errorText(error).c_str());
    return kExitFailed;
}

// The run, which main hands to runTool.
int toolMain(int argc, char** argv) {
    kamtools::Arguments args;
    if (const auto done = kamtools::streamArguments(argc, argv, kTool, kUsage, args)) return *done;
    if (args.operands.size() != 1) return kamtools::usage(kTool, "wants one picture.pcx", kUsage);

    // The copy of standard input and a result in progress go on Ctrl-C.
    kam::removeTemporaryOnInterrupt();
    kam::Error error;
    kamtools::InputPicture input;
    kam::PcxReader reader;
    if (!input.open(args.operands[0], &error) || !reader.open(input.path(), &error) ||
        !reader.begin(&error))
        return failed(input, error);
    uint32_t sum = 0;
    for (int y = 0; y < reader.layout().height; ++y) {
        if (!reader.nextLine(&error)) return failed(input, error);
        // One byte per line is enough to keep the decode observable.
        const auto& data = reader.line().data;
        sum = sum * 31u + data[static_cast<std::size_t>(y) % data.size()];
    }
    std::printf("%08x\n", sum);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    return kamtools::runTool(kTool, argc, argv, toolMain);
}
