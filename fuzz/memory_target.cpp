// Pictures in memory: decodePcx (as it is, and as the tools show a picture),
// readPcxInfo and decodePcxInto (together what the Python package's kam.read
// calls; readPcxInfo alone is its kam.read_info), encodePcx and the conversion of bytes to bytes. Input: the
// first byte picks a mask for the conversion (0: the default ramp, else mask
// bit i of a 16-bit pattern made from it), the rest is the file.
#include <algorithm>
#include <span>
#include <string>
#include <vector>

#include "convert/convert.h"
#include "pcx/image.h"
#include "support.h"
#include "targets.h"

namespace kamfuzz {

namespace {
// A byte past the caller's room, which decoding must leave as it is.
constexpr uint8_t kGuard = 0x5A;
}  // namespace

int fuzzMemory(const uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::span<const uint8_t> file(data + 1, size - 1);

    kam::PcxImage image;
    kam::Error error;
    if (kam::decodePcx(file, image, &error)) {
        FUZZ_CHECK(image.pixels.size() ==
                   static_cast<std::size_t>(image.width) * image.height * image.channels);
        // What was decoded encodes, and decodes back to itself.
        std::vector<uint8_t> again;
        if (kam::encodePcx(image, again, &error)) {
            kam::PcxImage back;
            FUZZ_CHECK(kam::decodePcx(again, back, &error) == 1);
            FUZZ_CHECK(back.pixels == image.pixels);
            FUZZ_CHECK(back.palette == image.palette);
            FUZZ_CHECK(back.width == image.width && back.height == image.height);
        } else {
            // Only a palette of more colours than the layout has, or one
            // that reads back as another (all black entries a layout of 4
            // or 8 colours uses, its other header bytes not 0), is refused.
            FUZZ_CHECK(error.code == kam::ErrorCode::badImage ||
                       error.code == kam::ErrorCode::indistinctPalette);
        }
    } else {
        FUZZ_CHECK(error.code != kam::ErrorCode::none);
        FUZZ_CHECK(image.pixels.empty());
    }

    // As shown: everything decodePcx takes, with the same pixels (a fourth
    // plane aside), and more only with a warning for each thing made up.
    kam::PcxImage shown;
    std::vector<kam::Error> warnings;
    const int shownOk = kam::decodePcx(file, shown, kam::kDecodeAsShown, &error, &warnings);
    kam::PcxImage info;
    kam::Error infoError;
    const int infoOk = kam::readPcxInfo(file, info, kam::kDecodeAsShown, &infoError);
    if (shownOk) {
        FUZZ_CHECK(shown.pixels.size() ==
                   static_cast<std::size_t>(shown.width) * shown.height * shown.channels);
        FUZZ_CHECK(error.warning == !warnings.empty());
        FUZZ_CHECK(warnings.size() <= 2);
        FUZZ_CHECK(infoOk == 1);
        FUZZ_CHECK(info.width == shown.width && info.height == shown.height &&
                   info.channels == shown.channels && info.palette == shown.palette &&
                   info.pixels.empty());
        if (!image.pixels.empty()) {
            FUZZ_CHECK(warnings.empty());
            FUZZ_CHECK(shown.palette == image.palette);
            FUZZ_CHECK((shown.channels == 3 && shown.planes == 4) || shown.pixels == image.pixels);
        }
    } else {
        FUZZ_CHECK(error.code != kam::ErrorCode::none && !error.warning);
        FUZZ_CHECK(shown.pixels.empty() && image.pixels.empty());
    }
    if (!infoOk) FUZZ_CHECK(!shownOk && infoError.code != kam::ErrorCode::none);

    // Into the caller's room of the size readPcxInfo gives (as kam.read
    // does it): the same as decodePcx, nothing written past the room.
    if (infoOk) {
        const std::size_t room = kam::pixelBytes(info);
        std::vector<uint8_t> into(room + 1, kGuard);
        kam::PcxImage fields;
        std::vector<kam::Error> intoWarnings;
        const int intoOk = kam::decodePcxInto(file, fields, std::span(into).first(room),
                                              kam::kDecodeAsShown, &error, &intoWarnings);
        FUZZ_CHECK(intoOk == shownOk);
        FUZZ_CHECK(into[room] == kGuard);
        if (intoOk) {
            FUZZ_CHECK(std::equal(shown.pixels.begin(), shown.pixels.end(), into.begin()));
            FUZZ_CHECK(fields.pixels.empty() && fields.palette == shown.palette);
            FUZZ_CHECK(intoWarnings.size() == warnings.size());
        }
    }

    kam::ConvertOptions options;
    if (data[0] != 0) {
        std::string mask;
        for (int i = 0; i < 16; ++i) mask += ((data[0] * 0x0101u) >> i) & 1 ? '1' : '0';
        FUZZ_CHECK(kam::halftoneTableFromMask(mask, options.table));
    }
    std::vector<uint8_t> result = {0xAB};
    if (kam::convertToMono(file, result, options, &error)) {
        // The result is a black-and-white picture of the source's size.
        kam::PcxImage mono;
        FUZZ_CHECK(kam::decodePcx(result, mono, &error) == 1);
        FUZZ_CHECK(mono.bitsPerPixel == 1 && mono.planes == 1);
    } else {
        FUZZ_CHECK(error.code != kam::ErrorCode::none);
        FUZZ_CHECK(result == std::vector<uint8_t>{0xAB});
    }
    return 0;
}

}  // namespace kamfuzz
