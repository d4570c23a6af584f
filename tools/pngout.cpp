#include "pngout.h"

#include <png.h>

#include <algorithm>
#include <cstdio>

#include "bitmap/bitmap.h"
#include "pcx/pcxreader.h"
#include "platform/files.h"

namespace kamtools {

const uint8_t kEgaPalette[48] = {
    0x00, 0x00, 0x00, 0x00, 0x00, 0xAA, 0x00, 0xAA, 0x00, 0x00, 0xAA, 0xAA, 0xAA, 0x00, 0x00, 0xAA,
    0x00, 0xAA, 0xAA, 0x55, 0x00, 0xAA, 0xAA, 0xAA, 0x55, 0x55, 0x55, 0x55, 0x55, 0xFF, 0x55, 0xFF,
    0x55, 0x55, 0xFF, 0xFF, 0xFF, 0x55, 0x55, 0xFF, 0x55, 0xFF, 0xFF, 0xFF, 0x55, 0xFF, 0xFF, 0xFF,
};

namespace {
constexpr int kMaxPlanes = 4;
constexpr uint8_t kWhite = 0xFF;
}  // namespace

int readPcxRgb(const std::string& name, RgbImage& image, kam::Error* error) {
    using kam::ErrorCode;
    kam::PcxReader reader;
    if (!reader.open(name, error)) return 0;
    const kam::PcxHeader& header = reader.header();
    if (header.bitsPerPixel != 1 || header.planes > kMaxPlanes)
        return kam::fail(error, ErrorCode::unsupportedDepth, name, 0, header.bitsPerPixel,
                         header.planes);
    if (!reader.begin(error)) return 0;
    const kam::PcxLayout& layout = reader.layout();

    const bool blank =
        std::all_of(header.palette.begin(), header.palette.end(), [](uint8_t b) { return b == 0; });
    const uint8_t* palette = blank ? kEgaPalette : header.palette.data();

    image.width = layout.width;
    image.height = layout.height;
    image.rgb.assign(static_cast<std::size_t>(layout.width) * layout.height * 3, 0);
    uint8_t* out = image.rgb.data();
    for (int y = 0; y < layout.height; ++y) {
        if (!reader.nextLine(error)) return 0;
        for (int x = 0; x < layout.width; ++x, out += 3) {
            const int value = kam::getPixel(reader.line(), kam::Point(static_cast<int16_t>(x), 0),
                                            1, layout.planes);
            if (layout.planes == 1) {
                std::fill_n(out, 3, value ? kWhite : 0);
            } else {
                std::copy_n(palette + 3 * value, 3, out);
            }
        }
    }
    return 1;
}

bool writePng(const std::string& name, const RgbImage& image, std::string& why) {
    kam::OutputFile output;
    kam::Error error;
    if (!output.open(name, &error)) {
        why = kam::errorText(error);
        return false;
    }
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (!png || !info) {
        png_destroy_write_struct(&png, &info);
        why = "not enough memory";
        return false;
    }
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        why = "PNG encoding failed";
        return false;
    }
    png_init_io(png, output.file());
    png_set_IHDR(png, info, static_cast<png_uint_32>(image.width),
                 static_cast<png_uint_32>(image.height), 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (int y = 0; y < image.height; ++y)
        png_write_row(png, image.rgb.data() + static_cast<std::size_t>(y) * image.width * 3);
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    if (!output.commit(&error)) {
        why = kam::errorText(error);
        return false;
    }
    return true;
}

}  // namespace kamtools
