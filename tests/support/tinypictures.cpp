/*
 * Builds tiny PCX files by hand. For each layout in a fixed table, once uncoded and once
 * run-length coded, it generates pseudo-random plane-line bytes and derives every pixel's index
 * and colour from them. It then puts a 128-byte header in front and, when there are more than 16
 * colours, appends a marker and a 256-colour palette. TinyPicture::cut rebuilds a shortened file
 * from the stored header and lines, so it depends on the fields tinyPictures fills.
 */
#include "support/tinypictures.h"

namespace kamtest {

namespace {

// One row of the layout table: bits per pixel, planes, size, bytes per plane line, and the seed
// for lineBytes.
struct Layout {
    const char* name;
    int bits;
    int planes;
    int width;
    int height;
    int bytesPerLine;  // at least the width's bytes; more is padding
    unsigned seed;
};

// Padding past the width in 1x1, 2x1, 8x1 and 8x3; 1x4 is the 16 x 4
// picture of 16 colours kam converts.
constexpr Layout kLayouts[] = {
    {"1x1", 1, 1, 13, 4, 3, 11}, {"1x4", 1, 4, 16, 4, 2, 12}, {"2x1", 2, 1, 15, 4, 5, 13},
    {"8x1", 8, 1, 9, 3, 10, 14}, {"8x3", 8, 3, 7, 3, 8, 15},
};

// Written after the data only when a picture has more than 16 colours.
constexpr int kTrailingColours = 256;
constexpr uint8_t kTrailingMarker = 0x0C;

// Stores a 16-bit little-endian value: 300 becomes 0x2C at `at` and 0x01 at at+1.
void putWord(std::vector<uint8_t>& h, std::size_t at, int value) {
    h[at] = static_cast<uint8_t>(value & 0xFF);
    h[at + 1] = static_cast<uint8_t>((value >> 8) & 0xFF);
}

// Bytes of which about two in three are 0xC0 or above, and now and then the
// byte before again (a run when coded).
std::vector<uint8_t> lineBytes(std::size_t n, unsigned seed) {
    std::vector<uint8_t> bytes;
    unsigned s = seed;
    for (std::size_t i = 0; i < n; ++i) {
        // A linear congruential step, so the same seed always gives the same bytes; r is bits
        // 16..31 of the state.
        s = s * 1103515245u + 12345u;
        const unsigned r = (s >> 16) & 0xFFFF;
        // When r%7 == 0 the previous byte repeats; this never happens for the first byte.
        if (!bytes.empty() && r % 7 == 0) {
            bytes.push_back(bytes.back());
            continue;
        }
        const auto b = static_cast<uint8_t>(r >> 8);
        // Either sets the top two bits or clears bit 6, giving a byte at or above 0xC0 or below
        // it. For example, b=0x41 gives 0xC1 or 0x01.
        bytes.push_back(r % 3 != 0 ? static_cast<uint8_t>(0xC0 | b)
                                   : static_cast<uint8_t>(b & 0xBF));
    }
    return bytes;
}

// Colours of their own, none of them a standard one: entry i.
Rgb ownColour(int i) {
    // The uint8_t casts wrap past 255. For example, i=1 gives (46, 237, 111).
    return {static_cast<uint8_t>(17 + 29 * i), static_cast<uint8_t>(250 - 13 * i),
            static_cast<uint8_t>(40 + 71 * i)};
}

}  // namespace

// Copies the header, then rows 0..rows, each planes × bytesPerLine bytes. The row at index rows is
// halved; if rows ≥ height, every row stays whole. The trailing palette is never added. For
// example, the 8x3 layout uncoded, cut(1), gives 128+24+12 bytes.
std::vector<uint8_t> TinyPicture::cut(int rows) const {
    const std::size_t row =
        static_cast<std::size_t>(planes) * static_cast<std::size_t>(bytesPerLine);
    std::vector<uint8_t> out(file.begin(), file.begin() + 128);
    for (int y = 0; y <= rows && y < height; ++y) {
        std::vector<uint8_t> bytes(lines.begin() + static_cast<std::ptrdiff_t>(y * row),
                                   lines.begin() + static_cast<std::ptrdiff_t>((y + 1) * row));
        // Each scan line coded by itself, so that a cut ends a line.
        if (coded) bytes = codeRuns(bytes, static_cast<std::size_t>(bytesPerLine), Coding::plain);
        if (y == rows) bytes.resize(bytes.size() / 2);
        out.insert(out.end(), bytes.begin(), bytes.end());
    }
    return out;
}

// Per layout, the uncoded picture is pushed before the coded one.
std::vector<TinyPicture> tinyPictures() {
    std::vector<TinyPicture> pictures;
    for (const Layout& l : kLayouts) {
        for (const bool coded : {false, true}) {
            TinyPicture p;
            p.layout = l.name;
            p.name = std::string(l.name) + (coded ? " coded" : " uncoded");
            p.bitsPerPixel = l.bits;
            p.planes = l.planes;
            p.coded = coded;
            p.width = l.width;
            p.height = l.height;
            p.bytesPerLine = l.bytesPerLine;
            const std::size_t b = static_cast<std::size_t>(l.bytesPerLine);
            const std::size_t row = b * static_cast<std::size_t>(l.planes);
            p.lines = lineBytes(row * static_cast<std::size_t>(l.height), l.seed);
            // Three planes are taken as true colour: no palette, and no values.
            const bool trueColour = l.planes == 3;
            // 1x1 gives 2 colours, 1x4 gives 16, 2x1 gives 4, and 8x1 gives 256.
            const int colours = trueColour ? 0 : 1 << (l.bits * l.planes);
            for (int i = 0; i < colours; ++i) p.palette.push_back(ownColour(i));

            // Each pixel from its plane lines, plane 0 first, leftmost pixel
            // in the high bits.
            for (int y = 0; y < l.height; ++y) {
                const uint8_t* line = p.lines.data() + static_cast<std::size_t>(y) * row;
                for (int x = 0; x < l.width; ++x) {
                    const auto ux = static_cast<std::size_t>(x);
                    if (trueColour) {
                        p.colours.push_back({line[ux], line[b + ux], line[2 * b + ux]});
                        continue;
                    }
                    int value = 0;
                    if (l.bits == 1) {
                        // Plane k's bit supplies bit k of the index. For example, x=10 reads byte
                        // 1 of each plane at shift 5.
                        for (int k = 0; k < l.planes; ++k)
                            value |=
                                ((line[static_cast<std::size_t>(k) * b + ux / 8] >> (7 - x % 8)) &
                                 1)
                                << k;
                    } else if (l.bits == 2) {
                        // Four pixels per byte, leftmost highest. For example, x=5 reads byte 1 at
                        // shift 4.
                        value = (line[ux / 4] >> (6 - 2 * (x % 4))) & 3;
                    } else {
                        value = line[ux];
                    }
                    p.values.push_back(static_cast<uint8_t>(value));
                    p.colours.push_back(p.palette[static_cast<std::size_t>(value)]);
                }
            }

            std::vector<uint8_t> h(128, 0);
            // Bytes 0..3 hold manufacturer, version, encoding (1 for coded) and bits. The window's
            // xmax and ymax are width-1 and height-1, xmin and ymin stay 0, and both resolutions
            // are 72.
            h[0] = 10;
            h[1] = 5;
            h[2] = coded ? 1 : 0;
            h[3] = static_cast<uint8_t>(l.bits);
            putWord(h, 8, l.width - 1);
            putWord(h, 10, l.height - 1);
            putWord(h, 12, 72);
            putWord(h, 14, 72);
            // Only up to 16 colours fit the header palette at bytes 16..63; the 256-colour layout
            // leaves it zero.
            if (colours <= 16)
                for (int i = 0; i < colours; ++i) {
                    const Rgb c = p.palette[static_cast<std::size_t>(i)];
                    std::copy(c.begin(), c.end(), h.begin() + 16 + 3 * i);
                }
            // Byte 65 holds planes, 66 holds bytes per plane line, and 68 holds palette info.
            h[65] = static_cast<uint8_t>(l.planes);
            putWord(h, 66, l.bytesPerLine);
            putWord(h, 68, 1);
            p.file = h;
            // The coded file codes all lines in one call, unlike cut, which codes each scan line
            // by itself.
            const std::vector<uint8_t> data =
                coded ? codeRuns(p.lines, b, Coding::crossing) : p.lines;
            p.file.insert(p.file.end(), data.begin(), data.end());
            // Only the 8x1 layout reaches this branch, and its palette holds exactly the 256
            // entries read here.
            if (colours > 16) {
                p.file.push_back(kTrailingMarker);
                for (int i = 0; i < kTrailingColours; ++i) {
                    const Rgb c = p.palette[static_cast<std::size_t>(i)];
                    p.file.insert(p.file.end(), c.begin(), c.end());
                }
            }
            pictures.push_back(std::move(p));
        }
    }
    return pictures;
}

}  // namespace kamtest
