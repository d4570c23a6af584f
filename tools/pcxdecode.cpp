// pcxdecode: run-length decodes every scan line of a PCX picture through the
// library's reader and does nothing else. It is the least work any converter
// of that picture must do, so the benchmark reads the conversion's time
// against it. Prints a checksum of the decoded lines so that no compiler can
// drop the work. Usage: pcxdecode picture.pcx
#include <cstdint>
#include <cstdio>

#include "error/error.h"
#include "pcx/pcxreader.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: pcxdecode picture.pcx\n");
        return 2;
    }
    kam::Error error;
    kam::PcxReader reader;
    if (!reader.open(argv[1], &error) || !reader.begin(&error)) {
        std::fprintf(stderr, "pcxdecode: %s\n", kam::errorText(error).c_str());
        return 1;
    }
    uint32_t sum = 0;
    for (int y = 0; y < reader.layout().height; ++y) {
        if (!reader.nextLine(&error)) {
            std::fprintf(stderr, "pcxdecode: %s\n", kam::errorText(error).c_str());
            return 1;
        }
        // One byte per line is enough to keep the decode observable.
        const auto& data = reader.line().data;
        sum = sum * 31u + data[static_cast<std::size_t>(y) % data.size()];
    }
    std::printf("%08x\n", sum);
    return 0;
}
