// pcx2png: renders a PCX picture as PNG so that a person can look at it, in
// its own colours: every layout netpbm reads (1 bit in 1 to 4 planes, 2, 4
// or 8 bits in 1 plane, 24- and 32-bit colour), written a row at a time as
// an indexed PNG where the picture has a palette.
// Usage: pcx2png picture.pcx picture.png
#include <cstdio>
#include <string>

#include "pngout.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: pcx2png picture.pcx picture.png\n");
        return 2;
    }
    kam::Error error;
    std::string why;
    if (!kamtools::pcxToPng(argv[1], argv[2], &error, why)) {
        if (error.code == kam::ErrorCode::writeFailed && !why.empty())
            std::fprintf(stderr, "pcx2png: %s: %s\n", argv[2], why.c_str());
        else
            std::fprintf(stderr, "pcx2png: %s: %s\n", error.file.c_str(),
                         kam::errorText(error).c_str());
        return 1;
    }
    return 0;
}
