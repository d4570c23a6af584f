// pcxshow run as a program, and screen pictures exchanged with real
// programs: netpbm (ppmtopcx -planes 4) writes the sources, netpbm
// (pcxtoppm) and Pillow read the saved regions and the screen PNGs.
#include <gtest/gtest.h>

#include <array>
#include <cctype>
#include <sstream>
#include <string>
#include <vector>

#include "platform/graphics.h"
#include "pngout.h"
#include "screen/cellgrid.h"
#include "screen/pcxscreen.h"
#include "support/fixtures.h"

namespace {

using namespace kamtest;
using ::testing::AssertionFailure;
using ::testing::AssertionResult;
using ::testing::AssertionSuccess;

// Used both when the fixtures write a source (`fillBits`) and in `expectedScreen` for the columns
// past a picture's width, so the two must stay the same colour.
constexpr uint8_t kFill = 9;  // colour of the fixtures' filler bits

struct ToolRun {
    int status = -1;
    std::string err;  // standard error
};

// Runs pcxshow from inside `dir`, so arguments can name files relatively; standard error goes to
// stderr.txt in that directory and comes back as a string.
ToolRun pcxshow(const ScratchDir& dir, const std::string& arguments) {
    const fs::path err = dir / "stderr.txt";
    const ShellResult r =
        shell("cd " + shellQuoted(dir.path().string()) + " && " + shellQuoted(PCXSHOW_EXECUTABLE) +
              " " + arguments + " 2>" + shellQuoted(err.string()));
    const std::vector<uint8_t> bytes = readFile(err);
    return {r.status, std::string(bytes.begin(), bytes.end())};
}

struct Size {
    int width, height;
};
// Widths 1, 13, 100 and 333 end partway through a byte, and 640 x 480 fills the whole screen of
// the mode used below.
const Size kSizes[] = {{1, 3}, {13, 9}, {100, 17}, {333, 41}, {640, 480}};

// A netpbm picture drawn on the screen (whole, and over the cells of its
// rectangle) and saved back holds the source's pixels, and both netpbm
// and Pillow read the saved file as that picture in the EGA colours.
TEST(ScreenInterop, NetpbmPictureDrawnAndSavedComesBackUnchanged) {
    // Incremented for each size and each pass, so all ten runs draw a different random picture.
    unsigned seed = 40;
    for (const Size& s : kSizes) {
        for (bool overCells : {false, true}) {
            SCOPED_TRACE(std::to_string(s.width) + "x" + std::to_string(s.height) +
                         (overCells ? " over cells" : " whole"));
            ScratchDir dir;
            NetpbmSource netpbm;
            ASSERT_TRUE(makeNetpbmSource(dir, randomPicture(s.width, s.height, seed++), netpbm));
            const fs::path& source = netpbm.pcx;
            const Picture& indexes = netpbm.indexes;

            kam::initgraph(kam::GraphicsMode::vga640x480);
            kam::clearScreen(7);
            std::unique_ptr<kam::CellGrid> grid = kam::makeCellGrid(0, 0);
            kam::currentGrid = grid.get();
            kam::CellList list;
            // The cell list covers the picture's rectangle; `drawn` only uses it in the over-cells
            // pass.
            ASSERT_EQ(kam::buildCellList(kam::Rect(0, 0, static_cast<int16_t>(s.width),
                                                   static_cast<int16_t>(s.height)),
                                         list),
                      1);
            kam::Error error;
            const fs::path saved = dir / "saved.pcx";
            // Both calls return 1 on success and fill `error` otherwise; their results are checked
            // only after the graphics are closed.
            const int drawn = kam::drawPcxFile(source.string(), 0, 0, overCells ? &list : nullptr,
                                               kam::COPY_PUT, &error);
            const int written =
                kam::savePcxRegion(kam::Rect(0, 0, static_cast<int16_t>(s.width - 1),
                                             static_cast<int16_t>(s.height - 1)),
                                   saved.string(), &error);
            // Cleared before any ASSERT can return early, since `grid` is destroyed at the end of
            // the loop body and `currentGrid` would otherwise keep pointing at it.
            kam::currentGrid = nullptr;
            kam::closegraph();
            ASSERT_EQ(drawn, 1) << kam::errorText(error);
            ASSERT_EQ(written, 1) << kam::errorText(error);

            DecodedPcx d;
            ASSERT_TRUE(decodePcx(readFile(saved), d));
            // The saved region holds exactly the source's indexes, so none of the fixture's filler
            // bits come back.
            ASSERT_EQ(d.picture.pixels, indexes.pixels);

            RgbPicture seen;
            ASSERT_TRUE(pcxtoppm(saved, seen));
            ASSERT_EQ(seen.width, s.width);
            ASSERT_EQ(seen.height, s.height);
            // pcxtoppm gives three bytes for each pixel, in the same order as `indexes.pixels`.
            for (std::size_t i = 0; i < indexes.pixels.size(); ++i)
                ASSERT_EQ((Rgb{seen.rgb[3 * i], seen.rgb[3 * i + 1], seen.rgb[3 * i + 2]}),
                          kEgaColours[indexes.pixels[i]])
                    << "pcxtoppm, pixel " << i;

            PillowPicture p;
            ASSERT_TRUE(pillowRead(saved, "raw", p));
            EXPECT_EQ(p.format, "PCX");
            ASSERT_EQ(p.mode, "P");
            ASSERT_EQ(p.width, s.width);
            ASSERT_EQ(p.height, s.height);
            EXPECT_EQ(p.data, indexes.pixels);
            for (int c = 0; c < 16; ++c)
                EXPECT_EQ((Rgb{p.palette[3 * c], p.palette[3 * c + 1], p.palette[3 * c + 2]}),
                          kEgaColours[c]);
        }
    }
}

// ---- pcxshow ----------------------------------------------------------------------------

// The screen as Pillow reads the PNG: palette indexes and the palette.
AssertionResult screenPng(const fs::path& png, int width, int height, PillowPicture& p) {
    // A failure from pillowRead is passed on unchanged, with its own message.
    if (auto r = pillowRead(png, "raw", p); !r) return r;
    // A screen PNG must be an indexed ("P") PNG of exactly the mode's size.
    if (p.format != "PNG" || p.mode != "P" || p.width != width || p.height != height)
        return AssertionFailure() << "screen PNG is " << p.format << " " << p.mode << " " << p.width
                                  << "x" << p.height;
    return AssertionSuccess();
}

// The expected screen: `clear` everywhere, the picture (filler colour past
// its width, up to whole bytes) where `drawn` says.
template <typename Drawn>
std::vector<uint8_t> expectedScreen(int width, int height, uint8_t clear, const Picture& picture,
                                    int px, int py, Drawn drawn) {
    std::vector<uint8_t> screen(static_cast<std::size_t>(width) * height, clear);
    // Rounds the width up to whole bytes: a 20-wide picture covers 24 columns, and columns 20 to
    // 23 show `kFill`.
    const int lineWidth = (picture.width + 7) / 8 * 8;
    for (int y = 0; y < picture.height; ++y)
        for (int x = 0; x < lineWidth; ++x) {
            const int sx = px + x, sy = py + y;
            // Pixels that fall off the screen, or that `drawn` excludes, keep the clear colour.
            if (sx < 0 || sy < 0 || sx >= width || sy >= height || !drawn(sx, sy)) continue;
            screen[static_cast<std::size_t>(sy) * width + sx] =
                x < picture.width ? picture.at(x, y) : kFill;
        }
    return screen;
}

// Returns the bare name rather than the full path, because pcxshow runs inside `dir`.
std::string sourceFile(const ScratchDir& dir, const Picture& picture, const char* name = "in.pcx") {
    PcxOptions options;
    options.fillBits = kFill;
    writeFile(dir / name, pcxFile(picture, options));
    return name;
}

TEST(Pcxshow, DrawsThePictureAndWritesTheScreen) {
    ScratchDir dir;
    const Picture picture = randomPicture(20, 10, 1);
    const std::string source = sourceFile(dir, picture);
    const ToolRun r = pcxshow(dir, "--clear 2 --at 3,4 " + source + " screen.png");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    PillowPicture p;
    ASSERT_TRUE(screenPng(dir / "screen.png", 640, 480, p));
    // The 20 x 10 picture lands at columns 3 to 26 and rows 4 to 13; screen columns 23 to 26 are
    // the filler past its width.
    EXPECT_EQ(p.data, expectedScreen(640, 480, 2, picture, 3, 4, [](int, int) { return true; }));
    // The screen shows the picture's own colours.
    const std::vector<uint8_t> header = readFile(dir / source);
    // Each of the 16 screen palette entries must equal the entry at that index in the source
    // file's header.
    for (int c = 0; c < 16; ++c)
        EXPECT_EQ((Rgb{p.palette[3 * c], p.palette[3 * c + 1], p.palette[3 * c + 2]}),
                  paletteEntry(header, c));
}

TEST(Pcxshow, ThePaletteOptionGivesTheScreenAnotherPicturesColours) {
    ScratchDir dir;
    const Picture picture = randomPicture(20, 10, 1);
    const std::string source = sourceFile(dir, picture);
    writeFile(dir / "ega.pcx", pcxFile(picture, {.egaPalette = true}));
    ToolRun r = pcxshow(dir, "--palette ega.pcx " + source + " screen.png");
    ASSERT_EQ(r.status, 0) << r.err;
    PillowPicture p;
    ASSERT_TRUE(screenPng(dir / "screen.png", 640, 480, p));
    for (int c = 0; c < 16; ++c)
        EXPECT_EQ((Rgb{p.palette[3 * c], p.palette[3 * c + 1], p.palette[3 * c + 2]}),
                  kEgaColours[c]);
    // A palette file that cannot be opened fails the run with status 1 and the system's message.
    r = pcxshow(dir, "--palette missing.pcx " + source + " screen.png");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "pcxshow: missing.pcx: No such file or directory\n");
}

// Over the cells of (0, 0)-(23, 27) on cells of 8 x 14, in two passes with
// xor: the first cell row, finished by the first pass, is skipped by the
// second and keeps the picture; the second, which the picture does not
// fill, is drawn twice and xors back to the clear colour.
TEST(Pcxshow, LaterPassesSkipFinishedCells) {
    ScratchDir dir;
    const Picture picture = randomPicture(24, 20, 2);
    const std::string source = sourceFile(dir, picture);
    const ToolRun r = pcxshow(dir,
                              "--mode 640x350 --clear 5 --cells 0,0,23,27 --passes 2 "
                              "--write xor " +
                                  source + " screen.png");
    ASSERT_EQ(r.status, 0) << r.err;
    PillowPicture p;
    ASSERT_TRUE(screenPng(dir / "screen.png", 640, 350, p));
    // Xor onto a screen cleared to 5 leaves `picture ^ 5`. The width 24 is whole bytes, so no
    // filler columns appear.
    Picture xored = picture;
    for (auto& c : xored.pixels) c ^= 5;
    // On 14-row cells, rows 0 to 13 form the first cell row; rows 14 to 19 were xored twice and
    // show 5 again.
    EXPECT_EQ(p.data, expectedScreen(640, 350, 5, xored, 0, 0, [](int, int y) { return y < 14; }));
}

TEST(Pcxshow, SavesARegion) {
    ScratchDir dir;
    const Picture picture = randomPicture(30, 12, 3);
    const std::string source = sourceFile(dir, picture);
    // The region 8,8 to 37,19 is 30 x 12, exactly the picture drawn at 8,8, so it excludes the two
    // filler columns 38 and 39.
    const ToolRun r =
        pcxshow(dir, "--mode 640x200 --at 8,8 --save 8,8,37,19,region.pcx " + source + " s.png");
    ASSERT_EQ(r.status, 0) << r.err;
    DecodedPcx d;
    ASSERT_TRUE(decodePcx(readFile(dir / "region.pcx"), d));
    EXPECT_EQ(d.picture.pixels, picture.pixels);
    PillowPicture p;
    // The screen PNG is still written, at 640 x 200, alongside the saved region.
    ASSERT_TRUE(screenPng(dir / "s.png", 640, 200, p));
}

TEST(Pcxshow, OtherModesGiveTheirScreenAndPalette) {
    ScratchDir dir;
    const std::string source = sourceFile(dir, makePicture(16, 4, 12));
    const ToolRun r = pcxshow(dir, "--mode 720x348 --clear 1 " + source + " herc.png");
    ASSERT_EQ(r.status, 0) << r.err;
    PillowPicture p;
    ASSERT_TRUE(screenPng(dir / "herc.png", 720, 348, p));
    // In this mode picture colour 12 appears as index 1. Pixel 720*4 is column 0 of row 4, the
    // first row below the 4-row picture, and shows the clear colour 1.
    EXPECT_EQ(p.data[0], 1);  // colour 12 shows as 1
    EXPECT_EQ(p.data[720 * 4], 1);
}

TEST(Pcxshow, FailuresNameTheFileAndStillWriteTheScreen) {
    ScratchDir dir;
    const Picture picture = randomPicture(16, 10, 4);
    sourceFile(dir, picture);
    // A copy cut inside its sixth line (count pairs: two bytes a byte).
    const std::vector<uint8_t> whole = readFile(dir / "in.pcx");
    // Keeps the 128-byte header and appends freshly coded data for only part of the picture.
    std::vector<uint8_t> cut(whole.begin(), whole.begin() + 128);
    const std::vector<uint8_t> raw = rawScanLines(picture, PcxOptions{});
    // A 16-wide picture in four planes takes 8 bytes a scan line: 5*8+3 bytes is five whole lines
    // and three bytes of the sixth, hence "5 of 10".
    const std::vector<uint8_t> part(raw.begin(), raw.begin() + 5 * 8 + 3);
    const std::vector<uint8_t> coded = codeRuns(part, 2, Coding::countPairs);
    cut.insert(cut.end(), coded.begin(), coded.end());
    writeFile(dir / "cut.pcx", cut);
    std::vector<uint8_t> eight = whole;
    // In the PCX header, byte 3 is bits per pixel and byte 65 the plane count, giving the "8 bits
    // per pixel, 1 plane" refusal.
    eight[3] = 8;
    eight[65] = 1;
    writeFile(dir / "eight.pcx", eight);

    struct Case {
        std::string arguments, line;
        bool screenWritten;
    };
    // Only a screen PNG that cannot itself be written leaves no s.png; every other failure still
    // writes the screen.
    const Case cases[] = {
        {"missing.pcx s.png", "pcxshow: missing.pcx: No such file or directory\n", true},
        {"cut.pcx s.png",
         "pcxshow: cut.pcx: picture data ends early (5 of 10 scan lines complete)\n", true},
        {"eight.pcx s.png",
         "pcxshow: eight.pcx: not a 16-colour PCX picture (8 bits per pixel, 1 plane)\n", true},
        {"--save 0,0,9,9,no/r.pcx in.pcx s.png",
         "pcxshow: no/r.pcx: cannot write in no: No such file or directory\n", true},
        {"--save 700,0,710,9,r.pcx in.pcx s.png",
         "pcxshow: r.pcx: the region lies outside the screen\n", true},
        {"in.pcx no/s.png", "pcxshow: no/s.png: cannot write in no: No such file or directory\n",
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments);
        // Removed before each case, so the existence check reflects this run alone.
        fs::remove(dir / "s.png");
        const ToolRun r = pcxshow(dir, c.arguments);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, c.line);
        EXPECT_EQ(fs::exists(dir / "s.png"), c.screenWritten);
        // No case leaves r.pcx, neither the one whose folder is missing nor the one whose region
        // starts at column 700 on a 640-wide screen.
        EXPECT_FALSE(fs::exists(dir / "r.pcx"));
    }
    // What the cut file holds is on the screen.
    pcxshow(dir, "cut.pcx s.png");
    PillowPicture p;
    ASSERT_TRUE(screenPng(dir / "s.png", 640, 480, p));
    EXPECT_EQ(p.data, expectedScreen(640, 480, 0, picture, 0, 0, [](int, int y) { return y < 5; }));
}

TEST(Pcxshow, BadUsageExitsWithTwoAndWritesNothing) {
    ScratchDir dir;
    sourceFile(dir, makePicture(8, 8, 3));
    const char* cases[] = {
        "",
        "in.pcx",
        "in.pcx s.png extra",
        "--mode 800x600 in.pcx s.png",
        "--clear 16 in.pcx s.png",
        "--mode 720x348 --clear 2 in.pcx s.png",
        "--at 1 in.pcx s.png",
        "--at 1,2,3 in.pcx s.png",
        "--at 40000,0 in.pcx s.png",
        "--cells 0,0,10 in.pcx s.png",
        "--passes 0 in.pcx s.png",
        "--passes x in.pcx s.png",
        "--write paint in.pcx s.png",
        "--save 0,0,9,9 in.pcx s.png",
        "--save 0,0,9,9, in.pcx s.png",
        "--frobnicate in.pcx s.png",
        "in.pcx s.png --mode",
    };
    // Each bad usage exits with 2, starts with "pcxshow: ", prints the usage line and writes no
    // screen.
    for (const char* arguments : cases) {
        SCOPED_TRACE(arguments);
        const ToolRun r = pcxshow(dir, arguments);
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.err.rfind("pcxshow: ", 0), 0u) << r.err;
        EXPECT_NE(r.err.find("usage: pcxshow"), std::string::npos);
        EXPECT_FALSE(fs::exists(dir / "s.png"));
    }
}

}  // namespace
