// Helpers for the virtual screen tests: reading a screen back as a picture
// and writing PCX files at depths the shared fixtures do not cover.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "support/fixtures.h"
#include "vscreen/vscreen.h"

namespace kamtest {

// The pixel at (x, y), read through the screen's pages.
inline uint8_t pixelAt(kam::VirtualScreen& screen, int x, int y) {
    const int rows = screen.pageRows();
    kam::Bitmap* page = screen.readPage(y / rows);
    if (!page) throw std::runtime_error("page read failed");
    return kam::getPixel(*page, kam::Point(static_cast<int16_t>(x), static_cast<int16_t>(y % rows)),
                         screen.bitsPerPixel(), screen.planes());
}

// The whole picture, a page at a time.
inline Picture screenPicture(kam::VirtualScreen& screen) {
    Picture p = makePicture(screen.size().x, screen.size().y);
    const int rows = screen.pageRows();
    for (int n = 0; n * rows < p.height; ++n) {
        kam::Bitmap* page = screen.readPage(n);
        if (!page) throw std::runtime_error("page read failed");
        for (int j = 0; j < rows && n * rows + j < p.height; ++j)
            for (int x = 0; x < p.width; ++x)
                p.at(x, n * rows + j) = kam::getPixel(
                    *page, kam::Point(static_cast<int16_t>(x), static_cast<int16_t>(j)),
                    screen.bitsPerPixel(), screen.planes());
    }
    return p;
}

// A one-plane PCX file of 2 or 8 bits per pixel (values row-major).
inline std::vector<uint8_t> pcxFileOneplane(const Picture& picture, int bitsPerPixel,
                                            int bytesPerLine = 0) {
    PcxOptions o;
    o.bitsPerPixel = bitsPerPixel;
    o.planes = 1;
    const int need = (picture.width * bitsPerPixel + 7) / 8;
    o.bytesPerLine = bytesPerLine ? bytesPerLine : need;
    std::vector<uint8_t> raw;
    for (int y = 0; y < picture.height; ++y) {
        std::vector<uint8_t> line(static_cast<std::size_t>(o.bytesPerLine), 0);
        for (int x = 0; x < picture.width; ++x) {
            const int bit = x * bitsPerPixel;
            const int shift = 8 - bitsPerPixel - bit % 8;
            line[static_cast<std::size_t>(bit / 8)] |=
                static_cast<uint8_t>(picture.at(x, y) << shift);
        }
        raw.insert(raw.end(), line.begin(), line.end());
    }
    std::vector<uint8_t> file = headerBytes(picture.width, picture.height, o);
    const auto coded = codeRuns(raw, static_cast<std::size_t>(o.bytesPerLine), Coding::plain);
    file.insert(file.end(), coded.begin(), coded.end());
    return file;
}

// A binary PPM of a picture's colour indexes in 16 distinct colours.
inline std::vector<uint8_t> ppmOf(const Picture& picture) {
    const std::string head =
        "P6\n" + std::to_string(picture.width) + " " + std::to_string(picture.height) + "\n255\n";
    std::vector<uint8_t> out(head.begin(), head.end());
    for (uint8_t c : picture.pixels) {
        out.push_back(static_cast<uint8_t>((c & 1) ? 0xAA : 0x00));
        out.push_back(static_cast<uint8_t>((c & 2) ? 0xAA : 0x00));
        out.push_back(static_cast<uint8_t>(((c & 4) ? 0x80 : 0) | ((c & 8) ? 0x55 : 0)));
    }
    return out;
}

inline kam::Rect screenRect(int l, int t, int r, int b) {
    return kam::Rect(static_cast<int16_t>(l), static_cast<int16_t>(t), static_cast<int16_t>(r),
                     static_cast<int16_t>(b));
}

}  // namespace kamtest
