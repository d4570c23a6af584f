#include "convert/convert.h"

#include <cerrno>
#include <cstdio>
#include <functional>
#include <vector>

#include "convert/halftone.h"
#include "pcx/pcxheader.h"
#include "pcx/pcxreader.h"
#include "pcx/rle.h"
#include "platform/files.h"

namespace kam {

namespace {

constexpr int kColourPlanes = 4;
constexpr int kMonoPlanes = 1;

// What differs between the two conversions.
struct LineConversion {
    int outputPlanes;
    // Refuses a source layout (returns 0 with the reason).
    std::function<int(const PcxHeader&, Error*)> acceptSource;
    // Turns a decoded line into the coded output line; returns its length.
    std::function<int(Bitmap& line, int y, uint8_t* coded)> codeLine;
    // How many times each coded line is written.
    int copiesPerLine;
};

int writeAll(std::FILE* file, const uint8_t* bytes, std::size_t n) {
    return std::fwrite(bytes, 1, n, file) == n ? 1 : 0;
}

int convertLines(const std::string& source, const std::string& destination,
                 const LineConversion& conversion, Error* error) {
    PcxReader reader;
    if (!reader.open(source, error)) return 0;
    if (!conversion.acceptSource(reader.header(), error)) return 0;
    if (!reader.begin(error)) return 0;
    const PcxLayout& layout = reader.layout();
    std::vector<uint8_t> coded(maxEncodedLine(kColourPlanes, layout.lineBytes));

    OutputFile output;
    if (!output.open(destination, error)) return 0;
    const Point size(static_cast<int16_t>(layout.width), static_cast<int16_t>(layout.height));
    errno = 0;
    if (!writePcxHeader(output.file(), reader.header(), size, true, conversion.outputPlanes))
        return fail(error, ErrorCode::writeFailed, destination, errno);

    // One pass, one line at a time: decode, turn into the output line, code
    // and write.
    for (int y = 0; y < layout.height; ++y) {
        if (!reader.nextLine(error)) return 0;
        const int n = conversion.codeLine(reader.line(), y, coded.data());
        for (int c = 0; c < conversion.copiesPerLine; ++c) {
            errno = 0;
            if (!writeAll(output.file(), coded.data(), static_cast<std::size_t>(n)))
                return fail(error, ErrorCode::writeFailed, destination, errno);
        }
    }
    reader.close();
    return output.commit(error);
}

int monoConversion(const std::string& source, const std::string& destination, Error* error) {
    LineConversion conversion{
        kMonoPlanes,
        [&source](const PcxHeader& h, Error* e) {
            if (h.bitsPerPixel != 1 || h.planes != kColourPlanes)
                return fail(e, ErrorCode::notSixteenColour, source, 0, h.bitsPerPixel, h.planes);
            return 1;
        },
        [](Bitmap& line, int y, uint8_t* coded) {
            ditherLine(line, y);
            return encodeLine(line, coded, kMonoPlanes);
        },
        1,
    };
    return convertLines(source, destination, conversion, error);
}

}  // namespace

int convertToMono(const std::string& source, const std::string& destination, Error* error) {
    if (source == destination) return fail(error, ErrorCode::sameName, destination);
    return monoConversion(source, destination, error);
}

int convertToMonoInPlace(const std::string& source, const std::string& destination, Error* error) {
    return monoConversion(source, destination, error);
}

int expandToColour(const std::string& source, const std::string& destination, Error* error) {
    if (source == destination) return fail(error, ErrorCode::sameName, destination);
    LineConversion conversion{
        kColourPlanes,
        [&source](const PcxHeader& h, Error* e) {
            if (h.bitsPerPixel == 1 && h.planes == kColourPlanes)
                return fail(e, ErrorCode::alreadySixteenColour, source);
            return 1;
        },
        // Region 0 holds the source's last plane; each output plane line is
        // coded by itself, so no run crosses into the next plane.
        [](Bitmap& line, int, uint8_t* coded) { return encodeLine(line, coded, kMonoPlanes); },
        kColourPlanes,
    };
    return convertLines(source, destination, conversion, error);
}

}  // namespace kam
