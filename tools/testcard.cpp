// testcard: writes a 16-colour PCX test card made with the library's own
// header writer and run-length encoder: sixteen colour bars, a grey ramp of
// halftones, concentric rings and a fine checkerboard.
// Usage: testcard card.pcx [width height]
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "bitmap/bitmap.h"
#include "pcx/pcxheader.h"
#include "pcx/rle.h"
#include "platform/files.h"

namespace {

constexpr int kColourPlanes = 4;

int colourAt(int x, int y, int w, int h) {
    const int barsBottom = h / 2;
    if (y < barsBottom) return (x * 16) / w;  // sixteen bars
    const int cx = w / 2, cy = barsBottom + (h - barsBottom) / 2;
    const double r = std::hypot(x - cx, y - cy);
    const int ringRadius = (h - barsBottom) / 2 - 4;
    if (r < ringRadius) return static_cast<int>(r / 6) % 16;  // rings
    if (x < w / 6) return ((x / 2 + y / 2) % 2) ? 15 : 0;     // fine checkerboard
    return 15 - (x * 16) / w;                                 // reversed ramp
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2 && argc != 4) {
        std::fprintf(stderr, "usage: testcard card.pcx [width height]\n");
        return 2;
    }
    const int width = argc == 4 ? std::atoi(argv[2]) : 320;
    const int height = argc == 4 ? std::atoi(argv[3]) : 240;
    if (width < 1 || height < 1 || width > kam::kPcxMaxDimension ||
        height > kam::kPcxMaxDimension) {
        std::fprintf(stderr, "testcard: width and height must be 1 to 32767\n");
        return 2;
    }

    kam::OutputFile output;
    kam::Error error;
    if (!output.open(argv[1], &error)) {
        std::fprintf(stderr, "testcard: %s: %s\n", argv[1], kam::errorText(error).c_str());
        return 1;
    }
    kam::PcxHeader header = kam::plainPcxHeader();
    const kam::Point size(static_cast<int16_t>(width), static_cast<int16_t>(height));
    bool ok = kam::writePcxHeader(output.file(), header, size, false, kColourPlanes) == 1;

    const int lineBytes = kam::monoLineBytes(width);
    kam::Bitmap line;
    kam::makeBitmap(line, 8 * lineBytes - 1, 0, 1, kColourPlanes);
    std::vector<uint8_t> coded(kam::maxEncodedLine(kColourPlanes, lineBytes));
    for (int y = 0; ok && y < height; ++y) {
        for (int x = 0; x < width; ++x)
            kam::putPixel(line, kam::Point(static_cast<int16_t>(x), 0),
                          static_cast<uint8_t>(colourAt(x, y, width, height)), 1, kColourPlanes);
        const int n = kam::encodeLine(line, coded.data(), kColourPlanes);
        ok = std::fwrite(coded.data(), 1, static_cast<std::size_t>(n), output.file()) ==
             static_cast<std::size_t>(n);
    }
    if (!ok) error = kam::Error{kam::ErrorCode::writeFailed, argv[1], errno};
    if (!ok || !output.commit(&error)) {
        std::fprintf(stderr, "testcard: %s: %s\n", argv[1], kam::errorText(error).c_str());
        return 1;
    }
    return 0;
}
