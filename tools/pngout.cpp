#include "pngout.h"

#include <png.h>

#include <algorithm>
#include <cstdio>

#include "bitmap/bitmap.h"
#include "pcx/pcxreader.h"
#include "platform/files.h"

namespace kamtools {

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
    const uint8_t* palette = blank ? kam::kEgaPalette.data() : header.palette.data();

    image.width = layout.width;
    image.height = layout.height;
    // The picture grows a row at a time, after each row is decoded: memory
    // follows the data the file really holds, not the size its header
    // claims (a 128-byte file may claim 32767 x 32767 pixels).
    const std::size_t rowBytes = static_cast<std::size_t>(layout.width) * 3;
    image.rgb.clear();
    image.rgb.shrink_to_fit();
    for (int y = 0; y < layout.height; ++y) {
        if (!reader.nextLine(error)) return 0;
        image.rgb.resize(image.rgb.size() + rowBytes);
        uint8_t* out = image.rgb.data() + image.rgb.size() - rowBytes;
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

namespace {

void setWhy(std::string* why, const std::string& text) {
    if (why) *why = text;
}

// Closes the file it holds when it goes out of scope.
struct InputFile {
    std::FILE* file = nullptr;
    ~InputFile() {
        if (file) std::fclose(file);
    }
};

}  // namespace

bool writeScreenPng(const std::string& name, std::string* why) {
    const int width = kam::screenWidth();
    const int height = kam::screenHeight();
    const uint8_t* pixels = kam::screenPixels();
    const std::vector<kam::PaletteEntry> palette = kam::screenPalette();
    if (!pixels || width <= 0 || height <= 0 || palette.empty()) {
        setWhy(why, "no graphics mode is set");
        return false;
    }
    std::vector<png_color> colours;
    for (const kam::PaletteEntry& entry : palette) colours.push_back({entry.r, entry.g, entry.b});

    kam::OutputFile output;
    kam::Error error;
    if (!output.open(name, &error)) {
        setWhy(why, kam::errorText(error));
        return false;
    }
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (!png || !info) {
        png_destroy_write_struct(&png, &info);
        setWhy(why, "not enough memory");
        return false;
    }
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        setWhy(why, "PNG encoding failed");
        return false;
    }
    png_init_io(png, output.file());
    png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 8,
                 PNG_COLOR_TYPE_PALETTE, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_set_PLTE(png, info, colours.data(), static_cast<int>(colours.size()));
    png_write_info(png, info);
    for (int y = 0; y < height; ++y)
        png_write_row(png, pixels + static_cast<std::size_t>(y) * static_cast<std::size_t>(width));
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    if (!output.commit(&error)) {
        setWhy(why, kam::errorText(error));
        return false;
    }
    return true;
}

bool readIndexedPng(const std::string& name, IndexedImage& image, std::string* why) {
    image = IndexedImage{};
    InputFile input;
    input.file = std::fopen(name.c_str(), "rb");
    if (!input.file) {
        setWhy(why, "cannot open " + name);
        return false;
    }
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (!png || !info) {
        png_destroy_read_struct(&png, &info, nullptr);
        setWhy(why, "not enough memory");
        return false;
    }
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        image = IndexedImage{};
        setWhy(why, "not a readable PNG file");
        return false;
    }
    png_init_io(png, input.file);
    png_read_info(png, info);
    const png_uint_32 width = png_get_image_width(png, info);
    const png_uint_32 height = png_get_image_height(png, info);
    png_colorp colours = nullptr;
    int count = 0;
    if (png_get_color_type(png, info) != PNG_COLOR_TYPE_PALETTE ||
        png_get_PLTE(png, info, &colours, &count) == 0 ||
        png_get_interlace_type(png, info) != PNG_INTERLACE_NONE) {
        png_destroy_read_struct(&png, &info, nullptr);
        setWhy(why, "not a plain indexed-colour PNG");
        return false;
    }
    constexpr unsigned long long kMaxPixels = 1ULL << 26;
    if (static_cast<unsigned long long>(width) * height > kMaxPixels) {
        png_destroy_read_struct(&png, &info, nullptr);
        setWhy(why, "picture too large");
        return false;
    }
    png_set_packing(png);  // one byte a pixel whatever the bit depth
    png_read_update_info(png, info);
    image.width = static_cast<int>(width);
    image.height = static_cast<int>(height);
    image.pixels.assign(static_cast<std::size_t>(width) * height, 0);
    for (int i = 0; i < count; ++i)
        image.palette.push_back({colours[i].red, colours[i].green, colours[i].blue});
    for (png_uint_32 y = 0; y < height; ++y)
        png_read_row(png, image.pixels.data() + static_cast<std::size_t>(y) * width, nullptr);
    png_read_end(png, nullptr);
    png_destroy_read_struct(&png, &info, nullptr);
    return true;
}

}  // namespace kamtools
