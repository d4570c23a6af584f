// pcx2png: renders a PCX picture as PNG so that a person can look at it.
// Usage: pcx2png picture.pcx picture.png
#include <cstdio>
#include <string>

#include "pngout.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: pcx2png picture.pcx picture.png\n");
        return 2;
    }
    kamtools::RgbImage image;
    kam::Error error;
    if (!kamtools::readPcxRgb(argv[1], image, &error)) {
        std::fprintf(stderr, "pcx2png: %s: %s\n", error.file.c_str(),
                     kam::errorText(error).c_str());
        return 1;
    }
    std::string why;
    if (!kamtools::writePng(argv[2], image, why)) {
        std::fprintf(stderr, "pcx2png: %s: %s\n", argv[2], why.c_str());
        return 1;
    }
    return 0;
}
