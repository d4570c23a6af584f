// testcard: writes a 16-colour PCX test card made with the library's own
// header writer and run-length encoder: sixteen colour bars, a grey ramp of
// halftones, concentric rings and a fine checkerboard.
// Usage: testcard [--] card.pcx [width height]   ("-": standard output)
// Exit status: 0; 1 with one line "testcard: <file>: <reason>" on standard
// error; 2 for bad usage.
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "bitmap/bitmap.h"
#include "pcx/pcxheader.h"
#include "pcx/rle.h"
#include "platform/files.h"
#include "streams.h"
#include "toolargs.h"

namespace {

constexpr char kTool[] = "testcard";
constexpr char kUsage[] =
    "usage: testcard [--] card.pcx [width height]\n"
    "       writes a 16-colour test card, 320 x 240 unless told; - writes standard output\n"
    "       testcard --help | --version\n";
constexpr int kColourPlanes = 4;
constexpr int kDefaultWidth = 320;
constexpr int kDefaultHeight = 240;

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

// The run, which main hands to runTool.
int toolMain(int argc, char** argv) {
    kamtools::Arguments args;
    if (const auto done = kamtools::streamArguments(argc, argv, kTool, kUsage, args)) return *done;
    const std::size_t n = args.operands.size();
    if (n != 1 && n != 3) return kamtools::usage(kTool, "wants card.pcx [width height]", kUsage);
    int width = kDefaultWidth;
    int height = kDefaultHeight;
    if (n == 3 && (!kamtools::parseNumber(args.operands[1], 1, kam::kPcxMaxDimension, width) ||
                   !kamtools::parseNumber(args.operands[2], 1, kam::kPcxMaxDimension, height)))
        return kamtools::usage(kTool, "width and height must be 1 to 32767", kUsage);

    // The copy of standard input and a result in progress go on Ctrl-C.
    kam::removeTemporaryOnInterrupt();
    const std::string& name = args.operands[0];
    kamtools::OutputPicture output;
    kam::Error error;
    if (!output.open(name, &error)) {
        std::fprintf(stderr, "%s: %s: %s\n", kTool, name.c_str(), kam::errorText(error).c_str());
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
    if (!ok) error = kam::Error{kam::ErrorCode::writeFailed, name, errno};
    if (!ok || !output.commit(&error)) {
        std::fprintf(stderr, "%s: %s: %s\n", kTool, output.shownName().c_str(),
                     kam::errorText(error).c_str());
        return 1;
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    return kamtools::runTool(kTool, argc, argv, toolMain);
}
