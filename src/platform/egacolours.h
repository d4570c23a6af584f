// The EGA colours: an RGB entry of a palette, and the 16 standard EGA
// colours that the 16-colour screen shows by default and that a PCX file
// without a palette of its own is taken to mean.
#pragma once

#include <array>
#include <cstdint>

namespace kam {

struct Rgb {
    uint8_t r = 0;
    uint8_t g = 0;
    uint8_t b = 0;
    friend constexpr bool operator==(const Rgb&, const Rgb&) = default;
};

inline constexpr int kEgaColourCount = 16;

// In colour-index order: black, blue, green, cyan, red, magenta, brown,
// light grey, dark grey, and the bright forms of blue to white.
// clang-format off
inline constexpr std::array<Rgb, kEgaColourCount> kEgaColours = {{
    {0x00, 0x00, 0x00}, {0x00, 0x00, 0xAA}, {0x00, 0xAA, 0x00}, {0x00, 0xAA, 0xAA},
    {0xAA, 0x00, 0x00}, {0xAA, 0x00, 0xAA}, {0xAA, 0x55, 0x00}, {0xAA, 0xAA, 0xAA},
    {0x55, 0x55, 0x55}, {0x55, 0x55, 0xFF}, {0x55, 0xFF, 0x55}, {0x55, 0xFF, 0xFF},
    {0xFF, 0x55, 0x55}, {0xFF, 0x55, 0xFF}, {0xFF, 0xFF, 0x55}, {0xFF, 0xFF, 0xFF},
}};
// clang-format on

}  // namespace kam
