// The conversion to black and white. Input: an option byte (bit 0: a mask
// from the next two bytes; bit 1: convert in place), two mask bytes, then
// the source file.
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "convert/convert.h"
#include "convert/halftone.h"
#include "pcx/pcxheader.h"
#include "pcx/pcxstrm.h"
#include "pcx/rle.h"
#include "support.h"
#include "targets.h"

namespace kamfuzz {

namespace {

constexpr int kColourPlanes = 4;

// Decodes coded lines of `layout` from memory and checks they equal `line`.
void checkDecodesBack(const std::vector<uint8_t>& coded, std::size_t n, const kam::PcxLayout& layout,
                      const kam::Bitmap& line) {
    MemoryFile file(coded.data(), n);
    kam::PcxStream stream(file.file());
    kam::PcxLayout plain = layout;
    plain.bytesPerLine = plain.lineBytes;
    plain.runLengthCoded = true;
    kam::LineDecoder decoder(stream, plain);
    kam::Bitmap back;
    FUZZ_CHECK(decoder.makeLineBitmap(back));
    decoder.nextLine(back);
    FUZZ_CHECK(!stream.ranOut());
    int left = 0;
    stream.window(left);
    FUZZ_CHECK(left == 0);  // the whole line, and nothing more
    FUZZ_CHECK(back.data == line.data);
}

// The stages one at a time, in memory. Returns the black-and-white lines
// (one plane line each) when the whole picture decoded and is 16-colour.
bool memoryStages(const uint8_t* data, std::size_t size, std::vector<uint8_t>& mono) {
    MemoryFile file(data, size);
    kam::PcxStream stream(file.file());
    kam::PcxHeader header;
    kam::readPcxHeader(stream, header);
    if (size >= kam::kPcxHeaderSize) {
        kam::PcxHeaderBytes bytes;
        std::copy(data, data + kam::kPcxHeaderSize, bytes.begin());
        FUZZ_CHECK(kam::serializePcxHeader(kam::parsePcxHeader(bytes)) == bytes);
        FUZZ_CHECK(!stream.ranOut());
    } else {
        FUZZ_CHECK(stream.ranOut());
    }
    // The readers refuse a file that is plainly no PCX file before anything
    // else; the marker alone does not decide it.
    if (size == 0 || !kam::couldBePcx(header)) return false;
    kam::PcxLayout layout;
    kam::Error error;
    if (!kam::checkPcxLayout(header, layout, "memory", &error)) {
        FUZZ_CHECK(error.code != kam::ErrorCode::none);
        return false;
    }
    FUZZ_CHECK(layout.width >= 1 && layout.width <= kam::kPcxMaxDimension);
    FUZZ_CHECK(layout.height >= 1 && layout.height <= kam::kPcxMaxDimension);
    const long long bits = std::max<int>(header.bitsPerPixel, 1);
    FUZZ_CHECK(layout.planes >= 1 && layout.lineBytes == (layout.width * bits + 7) / 8);
    FUZZ_CHECK(layout.bytesPerLine >= layout.lineBytes);
    // The conversion takes 16 colour indexes: 1 bit in 4 planes, dithered
    // where it lies, and 1 bit in 2 or 3 planes or 4 bits packed in one
    // plane, read as indexes first.
    const int bpp = header.bitsPerPixel;
    const bool fourPlanes = bpp == 1 && header.planes == kColourPlanes;
    const bool otherSixteen =
        (bpp == 1 && header.planes >= 2 && header.planes < kColourPlanes) || (bpp == 4 && header.planes == 1);
    if (bpp != 1 && !otherSixteen) return false;

    kam::LineDecoder decoder(stream, layout);
    kam::Bitmap line;
    if (!decoder.makeLineBitmap(line)) return false;
    std::vector<uint8_t> coded(kam::maxEncodedLine(layout.planes, layout.lineBytes));
    const auto m = static_cast<std::size_t>(layout.lineBytes);
    const auto monoBytes = static_cast<std::size_t>((layout.width + 7) / 8);
    std::vector<uint8_t> monoLine(monoBytes);
    for (int y = 0; y < layout.height; ++y) {
        decoder.nextLine(line);
        if (stream.ranOut()) return false;
        if (bpp == 1) {
            const int n = kam::encodeLine(line, coded.data(), layout.planes);
            FUZZ_CHECK(n > 0 && static_cast<std::size_t>(n) <= coded.size());
            checkDecodesBack(coded, static_cast<std::size_t>(n), layout, line);
        }
        if (otherSixteen) {
            // Pixels past the width dither as colour 0.
            std::fill(monoLine.begin(), monoLine.end(), 0);
            for (int x = 0; x < static_cast<int>(8 * monoBytes); ++x) {
                int c = 0;
                if (x < layout.width && bpp == 4) {
                    c = (line.data[static_cast<std::size_t>(x / 2)] >> (x % 2 ? 0 : 4)) & 0x0F;
                } else if (x < layout.width) {
                    // File plane k, bit k of the index, is region planes - 1 - k.
                    for (int k = 0; k < layout.planes; ++k) {
                        const auto region = static_cast<std::size_t>(layout.planes - 1 - k);
                        c |= ((line.data[region * m + static_cast<std::size_t>(x / 8)] >> (7 - x % 8)) & 1) << k;
                    }
                }
                if (!kam::halftoneBit(c, x, y)) monoLine[static_cast<std::size_t>(x / 8)] |= 0x80 >> (x % 8);
            }
            mono.insert(mono.end(), monoLine.begin(), monoLine.end());
            continue;
        }
        if (!fourPlanes) continue;
        const kam::Bitmap before = line;
        kam::ditherLine(line, y);
        for (int x = 0; x <= line.maxX; ++x) {
            const kam::Point at(static_cast<int16_t>(x), 0);
            const int c = kam::getPixel(before, at, 1, kColourPlanes);
            const int white = kam::getPixel(line, at, 1, 1);
            FUZZ_CHECK(white == (kam::halftoneBit(c, x, y) ? 0 : 1));
        }
        // Regions 1 to 3 are left as they were.
        FUZZ_CHECK(std::equal(line.data.begin() + static_cast<std::ptrdiff_t>(m),
                              line.data.begin() + static_cast<std::ptrdiff_t>(4 * m),
                              before.data.begin() + static_cast<std::ptrdiff_t>(m)));
        mono.insert(mono.end(), line.data.begin(), line.data.begin() + static_cast<std::ptrdiff_t>(m));
    }
    return fourPlanes || otherSixteen;
}

}  // namespace

int fuzzConvert(const uint8_t* data, std::size_t size) {
    Input in(data, size);
    const uint8_t options = in.byte();
    const unsigned maskBits = in.byte() | in.byte() << 8;
    kam::resetHalftoneTable();
    if (options & 1) {
        std::string mask;
        for (int i = 0; i < kam::kColours; ++i) mask += (maskBits >> i & 1) ? '1' : '0';
        FUZZ_CHECK(kam::applyHalftoneMask(mask));
    }
    const bool inPlace = options & 2;

    std::vector<uint8_t> mono;
    const bool whole = memoryStages(in.rest(), in.restSize(), mono);

    const std::string source = scratchPath("source.pcx");
    const std::string result = inPlace ? source : scratchPath("result.pcx");
    writeFile(source, in.rest(), in.restSize());
    std::remove(scratchPath("result.pcx").c_str());
    kam::Error error;
    const int ok = inPlace ? kam::convertToMonoInPlace(source, result, &error)
                           : kam::convertToMono(source, result, &error);
    FUZZ_CHECK(ok == (whole ? 1 : 0));
    if (ok) {
        DecodedFile out;
        FUZZ_CHECK(decodeWhole(result, out));
        FUZZ_CHECK(out.planes == 1 && out.lines == mono);
    } else {
        FUZZ_CHECK(error.code != kam::ErrorCode::none);
        const std::vector<uint8_t> left = readFile(source);
        FUZZ_CHECK(left.size() == in.restSize() && std::equal(left.begin(), left.end(), in.rest()));
        if (!inPlace) FUZZ_CHECK(readFile(result).empty());
    }
    kam::resetHalftoneTable();
    return 0;
}

}  // namespace kamfuzz
