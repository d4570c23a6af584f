// kamview shows pictures in their own colours: every picture that netpbm,
// ImageMagick and Pillow write, at 1:1, against netpbm's reading of the
// same file; and what it saves shows in netpbm as it showed on the screen.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <set>
#include <string>

#include "pngout.h"
#include "support/fixtures.h"
#include "support/realpictures.h"

namespace {

using namespace kamtest;

constexpr int kScreenW = 640;
constexpr int kScreenH = 480;

class KamViewColours : public ::testing::Test {
protected:
    void SetUp() override { fs::create_directory(dir_ / "tmp"); }

    ShellResult view(const fs::path& picture, const std::string& script) {
        writeFile(dir_ / "script.txt", std::vector<uint8_t>(script.begin(), script.end()));
        return shell("cd " + shellQuoted(dir_.path()) + " && TMPDIR=" + shellQuoted(dir_ / "tmp") +
                     " " + shellQuoted(KAMVIEW_EXECUTABLE) + " --headless script.txt --screens shots " +
                     shellQuoted(picture) + " 2>&1");
    }

    // The RGB a shot shows for pixel (x, y) of a picture of width x height
    // at 1:1, in the middle of the screen (where a picture smaller than
    // the screen opens).
    static Rgb shown(const kamtools::IndexedImage& shot, int x, int y, int width = kRealWidth,
                     int height = kRealHeight) {
        const int sx = (kScreenW - width) / 2 + x;
        const int sy = (kScreenH - height) / 2 + y;
        const kam::Rgb c = shot.palette[shot.pixels[static_cast<std::size_t>(sy) * kScreenW + sx]];
        return {c.r, c.g, c.b};
    }

    // Every pixel of a picture of at most 256 colours shows exactly its
    // colour; one of more colours shows close to them: no channel off by
    // more than 64, a PSNR of at least 31 dB.
    static void expectCloseTo(const kamtools::IndexedImage& shot, const RgbPicture& want) {
        std::set<Rgb> colours;
        int largest = 0;
        double squares = 0;
        for (int y = 0; y < want.height; ++y)
            for (int x = 0; x < want.width; ++x) {
                const Rgb got = shown(shot, x, y, want.width, want.height);
                colours.insert(want.at(x, y));
                for (std::size_t k = 0; k < 3; ++k) {
                    const int e = std::abs(int{got[k]} - int{want.at(x, y)[k]});
                    largest = std::max(largest, e);
                    squares += static_cast<double>(e) * e;
                }
            }
        if (colours.size() <= 256) {
            EXPECT_EQ(largest, 0);
            return;
        }
        EXPECT_LE(largest, 64);
        const double mean = squares / (3.0 * want.width * want.height);
        EXPECT_GE(10 * std::log10(255.0 * 255.0 / mean), 31.0);
    }

    ScratchDir dir_;
};

TEST_F(KamViewColours, EveryPictureShowsAsNetpbmReadsIt) {
    ScratchDir writers;
    std::vector<RealPicture> pictures;
    ASSERT_TRUE(writeRealPictures(writers, pictures));
    for (const RealPicture& p : pictures) {
        SCOPED_TRACE(p.name);
        const std::string shotName = p.name;
        const ShellResult r = view(p.pcx, "shot " + shotName + "\n");
        ASSERT_EQ(r.status, 0) << r.out;
        kamtools::IndexedImage shot;
        std::string why;
        ASSERT_TRUE(kamtools::readIndexedPng((dir_ / "shots" / (shotName + ".png")).string(), shot,
                                             &why))
            << why;
        RgbPicture netpbm;
        ASSERT_TRUE(pcxtoppm(p.pcx, netpbm));
        const bool trueColour = p.bitsPerPixel == 8 && p.planes >= 3;
        if (!trueColour) {
            for (int y = 0; y < kRealHeight; ++y)
                for (int x = 0; x < kRealWidth; ++x)
                    ASSERT_EQ(shown(shot, x, y), netpbm.at(x, y))
                        << "at (" << x << ", " << y << ")";
            continue;
        }
        // Reduced to 256 colours (a gradient of more): close to netpbm's.
        // The fourth plane of a 32-bit picture is not colour here (netpbm
        // scales the colour by it), so only 24-bit ones are measured.
        if (p.planes == 3) expectCloseTo(shot, netpbm);
    }
}

TEST_F(KamViewColours, RealPicturesShowAsNetpbmReadsThem) {
    for (const char* name : {"allegro-planet", "allegro-mask", "sdl2-image-sample"}) {
        SCOPED_TRACE(name);
        const fs::path pcx = dir_ / (std::string(name) + ".pcx");
        fs::copy_file(fs::path(KAM_SOURCE_DIR) / "tests/data/real" / (std::string(name) + ".pcx"),
                      pcx);
        const ShellResult r = view(pcx, std::string("shot ") + name + "\n");
        ASSERT_EQ(r.status, 0) << r.out;
        kamtools::IndexedImage shot;
        std::string why;
        ASSERT_TRUE(kamtools::readIndexedPng(
            (dir_ / "shots" / (std::string(name) + ".png")).string(), shot, &why))
            << why;
        RgbPicture netpbm;
        ASSERT_TRUE(pcxtoppm(pcx, netpbm));
        // The 8-bit picture and the 2-colour 24-bit one exactly; the 24-bit
        // one of 501 colours close.
        expectCloseTo(shot, netpbm);
    }
}

TEST_F(KamViewColours, SavesShowInNetpbmAsTheScreenShowedThem) {
    ScratchDir writers;
    std::vector<RealPicture> pictures;
    ASSERT_TRUE(writeRealPictures(writers, pictures));
    for (const char* name : {"netpbm-16-colours-4-planes", "netpbm-256-colours", "pillow-rgb",
                             "netpbm-2-colours"}) {
        SCOPED_TRACE(name);
        const fs::path picture = dir_ / (std::string(name) + ".pcx");
        fs::copy_file(writers / (std::string(name) + ".pcx"), picture,
                      fs::copy_options::overwrite_existing);
        // b saves the view in colour and in black and white.
        const ShellResult r = view(picture, "shot view\ntype b\n");
        ASSERT_EQ(r.status, 0) << r.out;
        kamtools::IndexedImage shot;
        std::string why;
        ASSERT_TRUE(
            kamtools::readIndexedPng((dir_ / "shots" / "view.png").string(), shot, &why))
            << why;
        RgbPicture saved;
        ASSERT_TRUE(pcxtoppm(dir_ / (std::string(name) + "-view.pcx"), saved));
        ASSERT_EQ(saved.width, kRealWidth);
        for (int y = 0; y < kRealHeight; ++y)
            for (int x = 0; x < kRealWidth; ++x)
                ASSERT_EQ(saved.at(x, y), shown(shot, x, y)) << "at (" << x << ", " << y << ")";
        // The black-and-white save is black and white to netpbm, darker
        // colours giving more black dots.
        RgbPicture mono;
        ASSERT_TRUE(pcxtoppm(dir_ / (std::string(name) + "-view-bw.pcx"), mono));
        for (std::size_t i = 0; i < mono.rgb.size(); ++i)
            ASSERT_TRUE(mono.rgb[i] == 0 || mono.rgb[i] == 255) << "byte " << i;
    }
}

TEST_F(KamViewColours, BlackAndWhiteFollowsBrightnessForAPaletteOfItsOwn) {
    // Two stripes: a dark blue at colour index 15 and a light yellow at
    // index 0. kam's index ramp would make the yellow black; the viewer's
    // black and white follows what a person sees.
    Picture stripes = makePicture(32, 16);
    for (int y = 0; y < 16; ++y)
        for (int x = 16; x < 32; ++x) stripes.at(x, y) = 15;
    std::vector<uint8_t> file = pcxFile(stripes);
    std::fill(file.begin() + 16, file.begin() + 64, 0x80);  // the other colours mid-grey
    const uint8_t yellow[3] = {0xF0, 0xE0, 0x80};
    const uint8_t blue[3] = {0x10, 0x10, 0x40};
    for (int k = 0; k < 3; ++k) {
        file[16 + k] = yellow[k];
        file[16 + 45 + k] = blue[k];
    }
    writeFile(dir_ / "stripes.pcx", file);
    const ShellResult r = view(dir_ / "stripes.pcx", "type b\n");
    ASSERT_EQ(r.status, 0) << r.out;
    RgbPicture mono;
    ASSERT_TRUE(pcxtoppm(dir_ / "stripes-view-bw.pcx", mono));
    int whiteLeft = 0;
    int whiteRight = 0;
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 32; ++x) (x < 16 ? whiteLeft : whiteRight) += mono.at(x, y)[0] == 255;
    EXPECT_GT(whiteLeft, whiteRight);
    EXPECT_EQ(whiteRight, 0);  // the darkest colour takes the solid pattern
}

}  // namespace
