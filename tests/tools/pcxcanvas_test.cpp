// pcxcanvas end to end: the built program composes pictures, cuts regions,
// dithers pages, draws and captures the view, and reports failures with its
// exit status and one line on standard error.
#include <gtest/gtest.h>

#include <string>

#include "convert/halftone.h"
#include "pngout.h"
#include "support/fixtures.h"

namespace {

using namespace kamtest;

class PcxCanvas : public ::testing::Test {
protected:
    void SetUp() override {
        kam::resetHalftoneTable();
        fs::create_directory(dir_ / "tmp");
    }

    // Runs pcxcanvas in the scratch directory with its own temporary
    // directory; standard error goes to `errors_`.
    ShellResult run(const std::string& args) {
        const ShellResult r =
            shell("cd '" + dir_.path().string() + "' && TMPDIR='" + (dir_ / "tmp").string() +
                  "' '" + PCXCANVAS_EXECUTABLE + "' " + args + " 2>errors.txt");
        const auto e = readFile(dir_ / "errors.txt");
        errors_.assign(e.begin(), e.end());
        // The work file is gone whatever happened.
        EXPECT_TRUE(fs::is_empty(dir_ / "tmp")) << args;
        return r;
    }

    Picture decoded(const std::string& name) {
        DecodedPcx d;
        EXPECT_TRUE(decodePcx(readFile(dir_ / name), d)) << name;
        return d.picture;
    }

    ScratchDir dir_;
    std::string errors_;
};

TEST_F(PcxCanvas, ComposesPicturesAndCutsARegionAcrossThem) {
    // One picture by the library's own writer, one by netpbm, placed on a
    // canvas several pages high and wider than the screen.
    const Picture a = randomPicture(500, 300, 41);
    writeFile(dir_ / "a.pcx", pcxFile(a));
    const Picture b = randomPicture(400, 250, 42);
    writeFile(dir_ / "b.pcx", pcxFile(b, {.bytesPerLine = 52, .coding = Coding::crossing}));

    const ShellResult r =
        run("900 600 --fill --load 0,0,a.pcx --load 400,200,b.pcx,3 --info "
            "--save-pcx 296,100,695,449,cut.pcx --save-raw 0,0,15,1,raw.bin");
    ASSERT_EQ(r.status, 0) << errors_;
    EXPECT_EQ(errors_, "");
    EXPECT_EQ(r.out, "size 900 600 page-rows 13 depth 1x4 view 0 0 639 479\n");
    const Picture cut = decoded("cut.pcx");
    ASSERT_EQ(cut.width, 400);
    ASSERT_EQ(cut.height, 350);
    for (int y = 0; y < 350; ++y)
        for (int x = 0; x < 400; ++x) {
            const int X = x + 296, Y = y + 100;
            uint8_t want = 15;
            if (X < 500 && Y < 300) want = a.at(X, Y);
            if (X >= 400 && Y >= 200 && Y < 450 && b.at(X - 400, Y - 200) != 3)
                want = b.at(X - 400, Y - 200);
            ASSERT_EQ(cut.at(x, y), want) << x << "," << y;
        }
    EXPECT_EQ(readFile(dir_ / "raw.bin").size(), 2u * 4u * 2u);

    // netpbm reads the cut back with the same colours.
    const ShellResult back = shell("pcxtoppm '" + (dir_ / "cut.pcx").string() + "' | pamfile");
    EXPECT_NE(back.out.find("400 by 350"), std::string::npos) << back.out;
}

TEST_F(PcxCanvas, LoadsAPictureMadeByNetpbm) {
    const ShellResult made = shell(
        "cd '" + dir_.path().string() +
        "' && ppmmake '#aa0000' 700 300 > r.ppm && ppmtopcx -planes 4 r.ppm > n.pcx 2>/dev/null");
    if (made.status != 0) GTEST_SKIP() << "netpbm not available";
    const ShellResult r =
        run("64 64 --fill --load 8,16,n.pcx --info --save-pcx 0,0,708,315,all.pcx");
    ASSERT_EQ(r.status, 0) << errors_;
    EXPECT_EQ(r.out, "size 709 316 page-rows 17 depth 1x4 view 0 0 639 479\n");
    const Picture all = decoded("all.pcx");
    DecodedPcx n;
    ASSERT_TRUE(decodePcx(readFile(dir_ / "n.pcx"), n));
    EXPECT_EQ(all.at(8, 16), n.picture.at(0, 0));
    EXPECT_EQ(all.at(707, 315), n.picture.at(699, 299));
    EXPECT_EQ(all.at(7, 16), 15);
}

TEST_F(PcxCanvas, FirstFailingStepEndsTheRunWithOneLine) {
    writeFile(dir_ / "a.pcx", pcxFile(randomPicture(16, 16, 43)));
    const ShellResult r = run("100 100 --fill --load 0,0,missing.pcx --save-pcx 0,0,9,9,never.pcx");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(errors_, "pcxcanvas: missing.pcx: No such file or directory\n");
    EXPECT_FALSE(fs::exists(dir_ / "never.pcx"));

    const ShellResult outside = run("100 100 --fill --save-raw 0,0,100,9,x.raw");
    EXPECT_EQ(outside.status, 1);
    EXPECT_EQ(errors_, "pcxcanvas: x.raw: region not inside the 100 x 100 picture\n");

    const ShellResult tooWide = run("13000 10 --fill");
    EXPECT_EQ(tooWide.status, 1);
    EXPECT_EQ(errors_,
              "pcxcanvas: canvas: picture of 13000 pixels across is too wide: at most 12496 "
              "pixels across at 1 bit x 4 planes\n");
    EXPECT_EQ(run("12496 10 --depth 1x4 --fill").status, 0) << errors_;
    const ShellResult tooWideBytes = run("6251 10 --depth 8x1 --fill");
    EXPECT_EQ(tooWideBytes.status, 1);
    EXPECT_EQ(errors_,
              "pcxcanvas: canvas: picture of 6251 pixels across is too wide: at most 6250 "
              "pixels across at 8 bits x 1 plane\n");

    // The canvas is named as such, never by its work file.
    const ShellResult mono = run("100 100 --depth 8x1 --mono 0,m.pbm");
    EXPECT_EQ(mono.status, 1);
    EXPECT_EQ(errors_,
              "pcxcanvas: canvas: not a 16-colour PCX picture (8 bits per pixel, 1 plane)\n");
    const ShellResult noFolder =
        shell("cd " + shellQuoted(dir_.path()) + " && TMPDIR=" + shellQuoted(dir_ / "none") + " " +
              shellQuoted(PCXCANVAS_EXECUTABLE) + " 100 100 --fill 2>&1");
    EXPECT_EQ(noFolder.status, 1);
    EXPECT_EQ(noFolder.out, "pcxcanvas: canvas: cannot write in " + (dir_ / "none").string() +
                                ": No such file or directory\n");
}

TEST_F(PcxCanvas, BadUsageExitsWithTwo) {
    for (const char* args :
         {"", "100", "100 0 --fill", "100 100 --depth 4x1", "100 100 --bogus",
          "100 100 --draw 0,1,1,1", "100 100 --scroll 5,sideways,1", "100 100 --load 1,2",
          "100 100 --load 0,0,a.pcx,300", "100 100 --clear 16", "100 100 --viewport 0,0,640,10",
          "100 100 --mode 1x1", "100 100 --fill=1"}) {
        const ShellResult r = run(args);
        EXPECT_EQ(r.status, 2) << args;
        EXPECT_EQ(errors_.rfind("pcxcanvas: ", 0), 0u) << args;
    }
}

TEST_F(PcxCanvas, ShortPictureIsAWarningAndTheRunSucceeds) {
    auto bytes = pcxFile(randomPicture(64, 64, 44));
    bytes.resize(bytes.size() / 2);
    writeFile(dir_ / "short.pcx", bytes);
    const ShellResult r = run("100 100 --fill --load 0,0,short.pcx --save-pcx 0,0,63,63,out.pcx");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(errors_.rfind("pcxcanvas: short.pcx: warning: picture data ends early", 0), 0u)
        << errors_;
    EXPECT_EQ(std::count(errors_.begin(), errors_.end(), '\n'), 1);
    EXPECT_EQ(decoded("out.pcx").at(63, 63), 15);
}

TEST_F(PcxCanvas, RegionsOffAByteBoundaryHoldTheirOwnPixels) {
    const Picture pic = randomPicture(40, 20, 46);
    writeFile(dir_ / "pic.pcx", pcxFile(pic));
    const ShellResult r = run(
        "300 200 --fill --load 0,0,pic.pcx --save-raw 3,0,10,1,u.raw --save-pcx 3,0,10,1,u.pcx");
    ASSERT_EQ(r.status, 0) << errors_;
    // Pixels 3 to 10 of rows 0 and 1: one byte for each of the four planes,
    // plane 0 the colour's top bit.
    std::vector<uint8_t> want;
    for (int y = 0; y < 2; ++y)
        for (int plane = 0; plane < 4; ++plane) {
            uint8_t byte = 0;
            for (int i = 0; i < 8; ++i)
                byte = static_cast<uint8_t>(byte << 1 | ((pic.at(3 + i, y) >> (3 - plane)) & 1));
            want.push_back(byte);
        }
    EXPECT_EQ(readFile(dir_ / "u.raw"), want);
    const Picture cut = decoded("u.pcx");
    ASSERT_EQ(cut.width, 8);
    ASSERT_EQ(cut.height, 2);
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 8; ++x) EXPECT_EQ(cut.at(x, y), pic.at(3 + x, y)) << x << "," << y;
}

TEST_F(PcxCanvas, ACanvasNeverFilledShowsColourZeroWhereNothingWasLoaded) {
    const Picture pic = randomPicture(300, 100, 47);
    writeFile(dir_ / "pic16.pcx", pcxFile(pic));
    const ShellResult r =
        run("700 500 --load 0,0,pic16.pcx --draw 1,1,1,1 --screen-png s.png "
            "--save-raw 0,100,699,499,below.raw");
    ASSERT_EQ(r.status, 0) << errors_;
    kamtools::IndexedImage s;
    ASSERT_TRUE(kamtools::readIndexedPng((dir_ / "s.png").string(), s, nullptr));
    ASSERT_EQ(s.width, 640);
    for (int y = 0; y < 479; ++y)
        for (int x = 0; x < 640; ++x)
            ASSERT_EQ(s.pixels[y * 640 + x], x < 300 && y < 100 ? pic.at(x, y) : 0)
                << x << "," << y;
    const auto below = readFile(dir_ / "below.raw");
    EXPECT_EQ(below.size(), 400u * 4u * 88u);
    EXPECT_EQ(std::count(below.begin(), below.end(), 0), static_cast<long>(below.size()));
}

TEST_F(PcxCanvas, MonoPagesAsAPortableBitmap) {
    Picture p = makePicture(640, 100, 0);
    for (int x = 0; x < 640; ++x) p.at(x, 40) = 7;
    writeFile(dir_ / "p.pcx", pcxFile(p));
    const ShellResult r = run("640 100 --load 0,0,p.pcx --mono 1,m.pbm");
    ASSERT_EQ(r.status, 0) << errors_;
    // The canvas grew to 641 wide: 81 bytes a row, page-rows 19, 76 rows.
    const auto pbm = readFile(dir_ / "m.pbm");
    const std::string head = "P4\n641 76\n";
    ASSERT_EQ(pbm.size(), head.size() + 81u * 76u);
    EXPECT_TRUE(std::equal(head.begin(), head.end(), pbm.begin()));
    const uint8_t* rows = pbm.data() + head.size();
    EXPECT_EQ(rows[0], 0xFF);               // colour 0: every dot set (black)
    EXPECT_EQ(rows[(40 - 19) * 81], 0x99);  // colour 7 on row 40: cell row 0, 0x99
    EXPECT_EQ(rows[75 * 81 + 3], 0xFF);     // picture row 94
}

TEST_F(PcxCanvas, MonoOfTheWholeCanvasIsKamsHalftoneOfEveryRow) {
    // 353 rows: more than the four pages one dither makes, and not a whole
    // number of them.
    const Picture p = randomPicture(200, 353, 46);
    writeFile(dir_ / "p.pcx", pcxFile(p));
    const ShellResult r = run("200 353 --load 0,0,p.pcx --mono all,m.pbm");
    ASSERT_EQ(r.status, 0) << errors_;
    // A picture reaching the canvas's last column grows it by one: 201 wide.
    const auto pbm = readFile(dir_ / "m.pbm");
    const std::string head = "P4\n201 353\n";
    ASSERT_EQ(pbm.size(), head.size() + 26u * 353u);
    ASSERT_TRUE(std::equal(head.begin(), head.end(), pbm.begin()));
    const Picture white = expectedMono(p, kam::kDefaultHalftoneTable);
    const uint8_t* rows = pbm.data() + head.size();
    for (int y = 0; y < 353; ++y)
        for (int x = 0; x < 200; ++x) {
            const bool black = (rows[y * 26 + x / 8] >> (7 - x % 8)) & 1;
            ASSERT_EQ(black, white.at(x, y) == 0) << x << "," << y;
        }
    EXPECT_EQ(run("200 353 --load 0,0,p.pcx --mono all,").status, 2);
}

TEST_F(PcxCanvas, DrawsScrollsCapturesAndWritesTheScreen) {
    const Picture p = randomPicture(320, 200, 45);
    writeFile(dir_ / "p.pcx", pcxFile(p));
    const ShellResult r =
        run("400 300 --mode 320x200 --depth 8x1 --fill --load 0,0,p.pcx --viewport 0,0,159,99 "
            "--scroll 8,right,0 --scroll 4,down,0 --draw 1,1,1,1 --screen-png one.png "
            "--clear 0 --draw 1,1,2,2 --screen-png two.png --capture --info");
    ASSERT_EQ(r.status, 0) << errors_;
    EXPECT_EQ(r.out, "size 400 300 page-rows 15 depth 8x1 view 8 4 167 103\n");
    kamtools::IndexedImage one;
    ASSERT_TRUE(kamtools::readIndexedPng((dir_ / "one.png").string(), one, nullptr));
    ASSERT_EQ(one.width, 320);
    // The 16 colours arrive on the 8-bit canvas as their indexes.
    for (int y = 0; y < 99; ++y)
        for (int x = 0; x < 160; ++x)
            ASSERT_EQ(one.pixels[y * 320 + x], p.at(x + 8, y + 4)) << x << "," << y;
    EXPECT_EQ(one.pixels[99 * 320], 0);       // the view's last row is not shown
    EXPECT_EQ(one.pixels[5 * 320 + 160], 0);  // outside the viewport
    kamtools::IndexedImage two;
    ASSERT_TRUE(kamtools::readIndexedPng((dir_ / "two.png").string(), two, nullptr));
    EXPECT_EQ(two.pixels[0], p.at(8, 4));
    EXPECT_EQ(two.pixels[1], p.at(8, 4));
    EXPECT_EQ(two.pixels[320 * 3 + 5], p.at(10, 5));
}

}  // namespace

namespace {

TEST_F(PcxCanvas, TheScreenAndTheSavesShowTheFirstPicturesColours) {
    const Picture a = randomPicture(64, 20, 43);
    PcxOptions own;
    own.paletteSeed = 60;
    writeFile(dir_ / "a.pcx", pcxFile(a, own));
    writeFile(dir_ / "b.pcx", pcxFile(a));
    const ShellResult r =
        run("100 40 --load 0,0,a.pcx --load 64,0,b.pcx --draw 1,1,1,1 --screen-png s.png "
            "--save-pcx 0,0,99,19,cut.pcx");
    ASSERT_EQ(r.status, 0) << errors_;
    kamtools::IndexedImage shot;
    std::string why;
    ASSERT_TRUE(kamtools::readIndexedPng((dir_ / "s.png").string(), shot, &why)) << why;
    const std::vector<uint8_t> header = readFile(dir_ / "a.pcx");
    for (int c = 0; c < 16; ++c) {
        const Rgb want = paletteEntry(header, c);
        EXPECT_EQ((Rgb{shot.palette[c].r, shot.palette[c].g, shot.palette[c].b}), want);
    }
    // The saved region carries them, so netpbm shows what the screen shows.
    RgbPicture netpbm;
    ASSERT_TRUE(pcxtoppm(dir_ / "cut.pcx", netpbm));
    for (int y = 0; y < 20; ++y)
        for (int x = 0; x < 100; ++x) {
            const kam::Rgb c = shot.palette[shot.pixels[static_cast<std::size_t>(y) * 640 + x]];
            ASSERT_EQ(netpbm.at(x, y), (Rgb{c.r, c.g, c.b})) << x << "," << y;
        }
}

// Pictures whose colours the canvas holds come out of it as they went in,
// whatever its depth: 4 colours in 2 planes on a 2-bit canvas, black and
// white on 1- and 2-bit canvases, true colour of up to 256 colours on an
// 8-bit one (in the default 16-colour mode, too). A saved region shows in
// netpbm as the picture did.
TEST_F(PcxCanvas, PicturesTheCanvasHoldsAreSavedWithTheirOwnColours) {
    Picture four = runsPicture(21, 7, 3);
    for (auto& v : four.pixels) v &= 3;
    writeFile(dir_ / "four.pcx", pcxFile(four, {.planes = 2, .paletteSeed = 90}));
    Picture two = runsPicture(21, 7, 4);
    for (auto& v : two.pixels) v &= 1;
    std::vector<uint8_t> bw = pcxFile(two, {.planes = 1});
    std::fill(bw.begin() + 16, bw.begin() + 19, 0);  // black, then white
    std::fill(bw.begin() + 19, bw.begin() + 22, 255);
    writeFile(dir_ / "bw.pcx", bw);
    // A figure in 19 colours on a magenta ground, and 200 colours of a
    // smooth ramp, in 24 bits.
    std::string ppm = "P3\n21 7\n255\n";
    std::string ramp = "P3\n40 5\n255\n";
    for (int y = 0; y < 7; ++y)
        for (int x = 0; x < 21; ++x)
            ppm += (x > 1 && x < 19 && y > 0 && y < 6)
                       ? std::to_string((x % 19) * 13) + " " + std::to_string(200 - x) + " 40\n"
                       : "255 0 255\n";
    for (int i = 0; i < 200; ++i)
        ramp +=
            std::to_string(i) + " " + std::to_string(255 - i) + " " + std::to_string(i / 2) + "\n";
    writeFile(dir_ / "figure.ppm", std::vector<uint8_t>(ppm.begin(), ppm.end()));
    writeFile(dir_ / "ramp.ppm", std::vector<uint8_t>(ramp.begin(), ramp.end()));
    ASSERT_EQ(shell("cd '" + dir_.path().string() +
                    "' && ppmtopcx -24bit figure.ppm > figure.pcx 2>/dev/null && "
                    "ppmtopcx -24bit ramp.ppm > ramp.pcx 2>/dev/null")
                  .status,
              0);
    struct Case {
        const char* file;
        const char* depth;
        int width, height;
    } cases[] = {{"four.pcx", "2x1", 21, 7}, {"bw.pcx", "1x1", 21, 7},
                 {"bw.pcx", "2x1", 21, 7},   {"figure.pcx", "8x1", 21, 7},
                 {"ramp.pcx", "8x1", 40, 5}, {"four.pcx", "8x1", 21, 7},
                 {"bw.pcx", "8x1", 21, 7}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.file) + " on a " + c.depth + " canvas");
        const ShellResult r = run("8 2 --depth " + std::string(c.depth) + " --load 0,0," + c.file +
                                  " --save-pcx 0,0," + std::to_string(c.width - 1) + "," +
                                  std::to_string(c.height - 1) + ",out.pcx");
        ASSERT_EQ(r.status, 0) << errors_;
        RgbPicture want;
        RgbPicture got;
        ASSERT_TRUE(pcxtoppm(dir_ / c.file, want));
        ASSERT_TRUE(pcxtoppm(dir_ / "out.pcx", got));
        ASSERT_EQ(got.width, want.width);
        ASSERT_EQ(got.height, want.height);
        for (int y = 0; y < want.height; ++y)
            for (int x = 0; x < want.width; ++x)
                ASSERT_EQ(got.at(x, y), want.at(x, y)) << "at (" << x << ", " << y << ")";
    }
}

TEST_F(PcxCanvas, ThePaletteOptionAndTheBrightnessOfMonoPages) {
    // Colour 0 yellow, colour 15 dark blue, the rest grey: by brightness the
    // blue half is solid black and the yellow half the lightest.
    Picture halves = makePicture(64, 40);
    for (int y = 0; y < 40; ++y)
        for (int x = 32; x < 64; ++x) halves.at(x, y) = 15;
    std::vector<uint8_t> file = pcxFile(halves);
    std::fill(file.begin() + 16, file.begin() + 64, 0x80);
    const uint8_t yellow[3] = {0xF0, 0xE0, 0x80};
    const uint8_t blue[3] = {0x10, 0x10, 0x40};
    for (int k = 0; k < 3; ++k) {
        file[16 + k] = yellow[k];
        file[16 + 45 + k] = blue[k];
    }
    writeFile(dir_ / "halves.pcx", file);
    writeFile(dir_ / "ega.pcx", pcxFile(halves, {.egaPalette = true}));
    ShellResult r = run("64 40 --load 0,0,halves.pcx --mono 0,mono.pbm");
    ASSERT_EQ(r.status, 0) << errors_;
    const std::vector<uint8_t> pbm = readFile(dir_ / "mono.pbm");
    // The canvas grows to 65 x 40 for the picture (room past its edge): four
    // pages of 40 rows of 9 bytes.
    const std::string head = "P4\n65 160\n";
    ASSERT_EQ(std::string(pbm.begin(), pbm.begin() + static_cast<std::ptrdiff_t>(head.size())),
              head);
    // Rows of the picture: left half light, right half all black dots.
    for (int y = 0; y < 40; ++y) {
        const std::size_t row = head.size() + static_cast<std::size_t>(y) * 9;
        for (int b = 4; b < 8; ++b) EXPECT_EQ(pbm[row + b], 0xFF) << "row " << y;
        for (int b = 0; b < 4; ++b) EXPECT_NE(pbm[row + b], 0xFF) << "row " << y;
    }
    // With the standard colours the index ramp holds: colour 0 is black.
    r = run("64 40 --palette ega.pcx --load 0,0,halves.pcx --mono 0,ega.pbm");
    ASSERT_EQ(r.status, 0) << errors_;
    const std::vector<uint8_t> ega = readFile(dir_ / "ega.pbm");
    for (int y = 0; y < 40; ++y) {
        const std::size_t row = head.size() + static_cast<std::size_t>(y) * 9;
        for (int b = 0; b < 4; ++b) EXPECT_EQ(ega[row + b], 0xFF) << "row " << y;
        for (int b = 4; b < 8; ++b) EXPECT_EQ(ega[row + b], 0x00) << "row " << y;
    }
    r = run("64 40 --palette missing.pcx --fill");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(errors_, "pcxcanvas: missing.pcx: No such file or directory\n");
}

}  // namespace
