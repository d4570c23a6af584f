// PCX pictures written by other programs (netpbm, ImageMagick, Pillow) in
// every layout each of them writes, with palettes of their own: the pictures
// a user brings. Made in a test's scratch directory by the programs
// themselves, from small source pictures with odd sizes and dusky colours.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/fixtures.h"

namespace kamtest {

struct RealPicture {
    std::string name;  // writer and layout, e.g. "netpbm-4-colours-2-planes"
    fs::path pcx;
    int bitsPerPixel = 0;  // as the writer chose it (checked)
    int planes = 0;
    bool pillowReads = false;  // Pillow reads this layout
};

// The source pictures' size.
inline constexpr int kRealWidth = 43;
inline constexpr int kRealHeight = 19;

// Writes every picture into `dir`; fails when a program is missing or writes
// another layout than the one listed.
::testing::AssertionResult writeRealPictures(const ScratchDir& dir, std::vector<RealPicture>& out);

// The picture as Pillow reads it, converted to RGB.
::testing::AssertionResult pillowRgb(const fs::path& picture, RgbPicture& out);

}  // namespace kamtest
