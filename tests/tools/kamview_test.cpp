// kamview end to end, headless: scripts of keys, mouse and wheel events go
// in through the emulated PC, and each screen shot must show exactly the
// part of the picture the action should bring into view, at its scale and
// in its place (in the middle where the picture is smaller than the
// screen), and its status line what the viewer shows.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <string>

#include "convert/halftone.h"
#include "pngout.h"
#include "support/fixtures.h"

namespace {

using namespace kamtest;

// The screen when no --size is given.
constexpr int kDefaultW = 640;
constexpr int kDefaultH = 480;
constexpr int kBackground = 8;
constexpr int kFrameColour = 14;

// Script lines for one key press and release.
std::string key(const std::string& scan) { return "press " + scan + "\nrelease " + scan + "\n"; }
const std::string kDown = key("e0:0x50");
const std::string kUp = key("e0:0x48");
const std::string kRight = key("e0:0x4D");
const std::string kLeft = key("e0:0x4B");
const std::string kPgDn = key("e0:0x51");
const std::string kPgUp = key("e0:0x49");
const std::string kHome = key("e0:0x47");
const std::string kEnd = key("e0:0x4F");
const std::string kPlus = "type +\n";
const std::string kMinus = "type -\n";
const std::string kOneToOne = "type 1\n";
const std::string kWhole = "type w\n";
const std::string kCtrlDown = "press 0x1d\n";
const std::string kCtrlUp = "release 0x1d\n";
const std::string kShiftDown = "press 0x2a\n";
const std::string kShiftUp = "release 0x2a\n";

// The zoom steps: `from` picture pixels on `to` screen pixels.
struct Zoom {
    int from, to;
};
constexpr Zoom kSixteenth{16, 1}, kEighth{8, 1}, kQuarter{4, 1}, kThird{3, 1}, kHalf{2, 1},
    kTwoThirds{3, 2}, kThreeQuarters{4, 3}, kOne{1, 1}, kOneAndAHalf{2, 3}, kTwice{1, 2},
    kThrice{1, 3}, kFour{1, 4}, kSix{1, 6}, kEight{1, 8};

// Where the view starts and how it is scaled.
struct Expected {
    int left, top;
    Zoom zoom;
};

// The screen rectangle a picture takes at a zoom: the middle of the screen
// where it is smaller. Reduced, the pixels at the end that make less than a
// screen pixel are left out.
struct Area {
    int left, top, width, height;
    bool contains(int x, int y) const {
        return x >= left && x < left + width && y >= top && y < top + height;
    }
};
Area areaFor(int width, int height, Zoom z, int screenW, int screenH) {
    const int w = std::clamp<long>(static_cast<long>(width) * z.to / z.from, 1, screenW);
    const int h = std::clamp<long>(static_cast<long>(height) * z.to / z.from, 1, screenH);
    return {(screenW - w) / 2, (screenH - h) / 2, w, h};
}

class KamView : public ::testing::Test {
protected:
    void SetUp() override {
        kam::resetHalftoneTable();
        fs::create_directory(dir_ / "tmp");
        // 1000 x 800 opens at three fifths, 600 x 480 in the middle.
        usePicture(randomPicture(1000, 800, 77), "pic.pcx");
    }

    void usePicture(const Picture& p, const std::string& name) {
        picture_ = p;
        // In the standard colours: the surround and the frame take EGA
        // colours 8 and 14.
        writeFile(dir_ / name, pcxFile(picture_, {.egaPalette = true}));
    }

    // Runs the viewer on the pictures with the script; shots go to shots/.
    // The screen is 640 x 480 unless a test asks for another size (then
    // given with --size).
    ShellResult run(const std::string& script, const std::string& pictures = "pic.pcx") {
        writeFile(dir_ / "script.txt", std::vector<uint8_t>(script.begin(), script.end()));
        const std::string size = screenW_ == kDefaultW && screenH_ == kDefaultH
                                     ? ""
                                     : " --size " + std::to_string(screenW_) + "x" +
                                           std::to_string(screenH_);
        const ShellResult r =
            shell("cd '" + dir_.path().string() + "' && TMPDIR='" + (dir_ / "tmp").string() +
                  "' '" + KAMVIEW_EXECUTABLE + "'" + size +
                  " --headless script.txt --screens shots " + pictures + " 2>errors.txt");
        const auto e = readFile(dir_ / "errors.txt");
        errors_.assign(e.begin(), e.end());
        EXPECT_TRUE(fs::is_empty(dir_ / "tmp")) << "the work file is left";
        return r;
    }

    kamtools::IndexedImage shot(const std::string& name) {
        kamtools::IndexedImage image;
        std::string why;
        EXPECT_TRUE(
            kamtools::readIndexedPng((dir_ / "shots" / (name + ".png")).string(), image, &why))
            << why;
        EXPECT_EQ(image.width, screenW_);
        EXPECT_EQ(image.height, screenH_);
        return image;
    }

    // The status line written with a shot.
    std::string status(const std::string& name) {
        const auto t = readFile(dir_ / "shots" / (name + ".txt"));
        std::string text(t.begin(), t.end());
        EXPECT_TRUE(!text.empty() && text.back() == '\n') << name;
        if (!text.empty() && text.back() == '\n') text.pop_back();
        return text;
    }

    // Compares a whole shot with the view, except inside `skip` (a frame).
    void expectShot(const std::string& name, const Expected& e,
                    kam::Rect skip = kam::Rect(-1, -1, -1, -1)) {
        const kamtools::IndexedImage image = shot(name);
        if (image.pixels.size() != static_cast<std::size_t>(screenW_) * screenH_) return;
        const Area a = areaFor(picture_.width, picture_.height, e.zoom, screenW_, screenH_);
        for (int y = 0; y < screenH_; ++y)
            for (int x = 0; x < screenW_; ++x) {
                if (skip.contains(kam::Point(static_cast<int16_t>(x), static_cast<int16_t>(y))))
                    continue;
                int want = kBackground;
                if (a.contains(x, y)) {
                    // Screen pixel (x, y) of the area shows picture pixel
                    // (left + x * from / to, top + y * from / to).
                    const long px = e.left + static_cast<long>(x - a.left) * e.zoom.from / e.zoom.to;
                    const long py = e.top + static_cast<long>(y - a.top) * e.zoom.from / e.zoom.to;
                    ASSERT_LT(px, picture_.width) << name << ": the area shows past the picture";
                    ASSERT_LT(py, picture_.height) << name << ": the area shows past the picture";
                    want = picture_.at(static_cast<int>(px), static_cast<int>(py));
                }
                ASSERT_EQ(image.pixels[static_cast<std::size_t>(y) * screenW_ + x], want)
                    << name << " at " << x << "," << y;
            }
    }

    Picture decoded(const std::string& name) {
        DecodedPcx d;
        EXPECT_TRUE(decodePcx(readFile(dir_ / name), d)) << name;
        return d.picture;
    }

    Picture part(int l, int t, int w, int h) const {
        Picture p = makePicture(w, h);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) p.at(x, y) = picture_.at(l + x, t + y);
        return p;
    }

    ScratchDir dir_;
    Picture picture_;
    std::string errors_;
    int screenW_ = kDefaultW;
    int screenH_ = kDefaultH;
};

// A picture larger than the screen opens at the exact ratio that shows it
// whole, as large as the screen allows: its width or its height fills the
// screen.
TEST_F(KamView, APictureOpensWholeAsLargeAsFitsUpToOneToOneInTheMiddle) {
    struct Case {
        int width, height;
        Zoom zoom;
        const char* percent;
    };
    const Case cases[] = {
        {640, 480, kOne, "100%"},                    // fills the screen
        {10, 7, kOne, "100%"},                       // never above 1:1
        {641, 480, {641, 640}, "99.84%"},            // a column too wide: 640 x 479
        {640, 481, {481, 480}, "99.79%"},            // 638 x 480
        {960, 720, kTwoThirds, "66.67%"},            // 640 x 480, a step
        {961, 720, {961, 640}, "66.6%"},             // 640 x 479
        {1920, 1440, kThird, "33.33%"},
        {1281, 100, {1281, 640}, "49.96%"},          // 640 x 49
        {5121, 30, {5121, 640}, "12.5%"},            // just under an eighth: 640 x 3
        {300, 7681, {7681, 480}, "6.25%"},           // just under a sixteenth: 18 x 480
        {2000, 3000, {25, 4}, "16%"},                // 320 x 480
        {12000, 8000, {75, 4}, "5.33%"},             // 640 x 426
        {100, 32767, {31, 1}, "3.23%"},              // no larger zoom shows it whole
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height));
        usePicture(randomPicture(c.width, c.height, 5), "pic.pcx");
        const ShellResult r = run("shot open\n");
        ASSERT_EQ(r.status, 0) << errors_;
        expectShot("open", {0, 0, c.zoom});
        EXPECT_EQ(status("open"), "pic.pcx | " + std::to_string(c.width) + " x " +
                                      std::to_string(c.height) + ", 16 colours | " + c.percent);
    }
}

// --size gives the screen a window of that size would have: there a
// picture made by netpbm (ppmtopcx) shows whole as large as fits,
// centred, each screen pixel the colour pcxtoppm gives the picture pixel
// it shows.
TEST_F(KamView, AScreenOfAWindowsSizeShowsAPictureAsNetpbmDoes) {
    struct Case {
        int width, height, screenW, screenH;
        Zoom zoom;
        const char* percent;
    };
    const Case cases[] = {
        {800, 562, 1280, 760, kOne, "100%"},
        {1419, 1001, 1280, 760, {1001, 760}, "75.92%"},
        {1419, 1001, 1280, 744, {1001, 744}, "74.33%"},
        {1419, 1001, 1920, 1080, kOne, "100%"},
        {1419, 1001, 1000, 1000, {1419, 1000}, "70.47%"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height) + " on " +
                     std::to_string(c.screenW) + " x " + std::to_string(c.screenH));
        screenW_ = c.screenW;
        screenH_ = c.screenH;
        NetpbmSource source;
        ASSERT_TRUE(makeNetpbmSource(dir_, randomPicture(c.width, c.height, 12), source));
        RgbPicture netpbm;
        ASSERT_TRUE(pcxtoppm(source.pcx, netpbm));
        const ShellResult r = run("shot open\n", "source.pcx");
        ASSERT_EQ(r.status, 0) << errors_;
        EXPECT_EQ(status("open"), "source.pcx | " + std::to_string(c.width) + " x " +
                                      std::to_string(c.height) + ", 16 colours | " + c.percent);
        const kamtools::IndexedImage image = shot("open");
        ASSERT_EQ(image.pixels.size(), static_cast<std::size_t>(c.screenW) * c.screenH);
        const Area a = areaFor(c.width, c.height, c.zoom, c.screenW, c.screenH);
        // Whole and in the middle.
        EXPECT_EQ(a.width, static_cast<long>(c.width) * c.zoom.to / c.zoom.from);
        EXPECT_EQ(a.height, static_cast<long>(c.height) * c.zoom.to / c.zoom.from);
        const uint8_t surround = image.pixels[0];
        for (int y = 0; y < c.screenH; ++y)
            for (int x = 0; x < c.screenW; ++x) {
                const uint8_t index = image.pixels[static_cast<std::size_t>(y) * c.screenW + x];
                if (!a.contains(x, y)) {
                    ASSERT_EQ(index, surround) << x << "," << y;
                    continue;
                }
                const int px = static_cast<int>(static_cast<long>(x - a.left) * c.zoom.from / c.zoom.to);
                const int py = static_cast<int>(static_cast<long>(y - a.top) * c.zoom.from / c.zoom.to);
                const kam::PaletteEntry shown = image.palette.at(index);
                ASSERT_EQ((std::array<uint8_t, 3>{shown.r, shown.g, shown.b}), netpbm.at(px, py))
                    << "screen " << x << "," << y << ", picture " << px << "," << py;
            }
    }
}

TEST_F(KamView, ASizeThatIsNoScreenIsRefusedWithOneLine) {
    for (const std::string bad : {"0x480", "640x0", "640", "640x", "x480", "8193x100", "100x8193",
                                  "-5x5", "640x480x", "6 40x480", "+640x480", "abc", "99999999x1",
                                  ""}) {
        const ShellResult r = shell("cd " + shellQuoted(dir_.path()) + " && " +
                                    shellQuoted(KAMVIEW_EXECUTABLE) + " --size " + shellQuoted(bad) +
                                    " --headless script.txt --screens shots pic.pcx 2>&1");
        EXPECT_EQ(r.status, 2) << bad;
        EXPECT_EQ(r.out, "kamview: --size wants WIDTHxHEIGHT, each from 1 to 8192 pixels, not '" +
                             bad + "'\n");
        EXPECT_FALSE(fs::exists(dir_ / "shots"));
    }
    const ShellResult missing = shell(shellQuoted(KAMVIEW_EXECUTABLE) + " pic.pcx --size 2>&1");
    EXPECT_EQ(missing.status, 2);
    EXPECT_EQ(missing.out.rfind("kamview: --size needs a value\n", 0), 0u) << missing.out;
    // The extremes are screens.
    for (const auto& [w, h] : {std::pair{1, 1}, std::pair{8192, 8}, std::pair{8, 8192}}) {
        screenW_ = w;
        screenH_ = h;
        const ShellResult r = run("shot s\ntype +\nmove 9000 9000\ndown right\nup right\nshot t\n");
        EXPECT_EQ(r.status, 0) << errors_;
        const kamtools::IndexedImage image = shot("t");
        EXPECT_EQ(image.width, w);
        EXPECT_EQ(image.height, h);
    }
}

// At any size the keys, the pointer, the wheel and the right button's
// areas (an eighth of the screen each way) work over the whole screen.
TEST_F(KamView, KeysPointerWheelAndFrameWorkAtAnySize) {
    screenW_ = 1000;
    screenH_ = 700;
    usePicture(randomPicture(3000, 2000, 83), "pic.pcx");
    const ShellResult r = run(
        "shot open\nmove 5000 5000\nshot corner\nmove 999 682\nshot last\n" + kOneToOne +
        "shot one\n" + kEnd + "shot end\nmove 990 690\ndown right\nshot frame\nup right\n" +
        kCtrlDown + "move 100 100\nwheel -1\n" + kCtrlUp + "shot wheel\n" + kMinus + kMinus +
        "shot out\n");
    ASSERT_EQ(r.status, 0) << errors_;
    // 1000 x 666 at a third, from row 17.
    expectShot("open", {0, 0, kThird});
    // The pointer reaches the screen's last pixel, below the picture.
    EXPECT_EQ(status("corner"), "pic.pcx | 3000 x 2000, 16 colours | 33.33%");
    EXPECT_EQ(status("last"), "pic.pcx | 3000 x 2000, 16 colours | 33.33% | 2997, 1995");
    // 1: the point at the middle, (1500, 999), stays there.
    expectShot("one", {1000, 649, kOne});
    expectShot("end", {1000, 1300, kOne});
    // The area under (990, 690), the grid's last: the lines split the
    // screen evenly (at 7 * 1000 / 8 and 7 * 700 / 8), so that its areas
    // cover it all.
    const kam::Rect area(875, 612, 999, 699);
    expectShot("frame", {1000, 1300, kOne}, area);
    const kamtools::IndexedImage frame = shot("frame");
    for (const auto& [x, y] : {std::pair{875, 612}, std::pair{999, 699}, std::pair{876, 650},
                               std::pair{998, 698}, std::pair{930, 613}})
        EXPECT_EQ(frame.pixels[static_cast<std::size_t>(y) * 1000 + x], kFrameColour) << x << "," << y;
    EXPECT_EQ(frame.pixels[static_cast<std::size_t>(650) * 1000 + 930], picture_.at(1930, 1950));
    // Ctrl and the wheel: the point under (100, 100) stays there.
    expectShot("wheel", {1034, 1334, kOneAndAHalf});
    expectShot("out", {701, 1066, kThreeQuarters});
}

TEST_F(KamView, ScrollKeysMoveByTheirStepsAndStopAtTheEdges) {
    // 1 keeps the picture point at the screen's centre, (500, 400).
    const ShellResult r = run(kOneToOne + "shot start\n" + kDown + kRight + "shot step\n" + kPgDn +
                              "shot page\n" + kPgDn + "shot bottom\n" + kHome + "shot home\n" +
                              kEnd + "shot end\n" + kPgUp + kPgUp + "shot up\n" + kLeft + kLeft +
                              kUp + "shot corner\n" + "tick\n" + std::string(60, ' ') + "\n");
    ASSERT_EQ(r.status, 0) << errors_;
    EXPECT_EQ(errors_, "");
    expectShot("start", {180, 160, kOne});
    expectShot("step", {188, 168, kOne});
    expectShot("page", {188, 320, kOne});    // 168 + 480 is past the last full view: the edge
    expectShot("bottom", {188, 320, kOne});  // nothing left to scroll
    expectShot("home", {188, 0, kOne});
    expectShot("end", {188, 320, kOne});
    expectShot("up", {188, 0, kOne});
    expectShot("corner", {172, 0, kOne});
}

TEST_F(KamView, ZoomStepsFromASixteenthToEightTimesAroundTheScreenCentre) {
    // The picture point at the centre (320, 240), (508, 408), stays there:
    // screen pixel (320, 240) shows it at every step the picture is larger
    // than the screen.
    struct Shot {
        const char* name;
        Expected view;
        const char* percent;
    };
    const Shot up[] = {
        {"three-halves", {295, 248, kOneAndAHalf}, "150%"},
        {"two", {348, 288, kTwice}, "200%"},
        {"three", {402, 328, kThrice}, "300%"},
        {"four", {428, 348, kFour}, "400%"},
        {"six", {455, 368, kSix}, "600%"},
        {"eight", {468, 378, kEight}, "800%"},
        {"eight-again", {468, 378, kEight}, "800%"},
    };
    const Shot down[] = {
        {"back-six", {455, 368, kSix}, "600%"},
        {"back-four", {428, 348, kFour}, "400%"},
        {"back-three", {402, 328, kThrice}, "300%"},
        {"back-two", {348, 288, kTwice}, "200%"},
        {"back-three-halves", {295, 248, kOneAndAHalf}, "150%"},
        {"back-one", {188, 168, kOne}, "100%"},
        {"three-quarters", {82, 88, kThreeQuarters}, "75%"},
        {"two-thirds", {28, 48, kTwoThirds}, "66.67%"},
        // Smaller than the screen: the whole picture in the middle, 500 x
        // 400, 333 x 266, 250 x 200, 125 x 100, 62 x 50.
        {"half", {0, 0, kHalf}, "50%"},
        {"third", {0, 0, kThird}, "33.33%"},
        {"quarter", {0, 0, kQuarter}, "25%"},
        {"eighth", {0, 0, kEighth}, "12.5%"},
        {"sixteenth", {0, 0, kSixteenth}, "6.25%"},
        {"sixteenth-again", {0, 0, kSixteenth}, "6.25%"},
    };
    std::string script = kOneToOne + kDown + kRight + "shot one\n";
    for (const Shot& s : up) script += kPlus + "shot " + s.name + "\n";
    for (const Shot& s : down) script += kMinus + "shot " + s.name + "\n";
    const ShellResult r = run(script);
    ASSERT_EQ(r.status, 0) << errors_;
    expectShot("one", {188, 168, kOne});
    std::vector<Shot> all(std::begin(up), std::end(up));
    all.insert(all.end(), std::begin(down), std::end(down));
    for (const Shot& s : all) {
        expectShot(s.name, s.view);
        EXPECT_EQ(status(s.name), std::string("pic.pcx | 1000 x 800, 16 colours | ") + s.percent);
        if (s.view.left > 0) {
            EXPECT_EQ(s.view.left + 320 * s.view.zoom.from / s.view.zoom.to, 508) << s.name;
        }
    }
}

TEST_F(KamView, OneAndWKeepTheCentrePointWhereThePictureIsLarger) {
    // 2000 x 1500 opens at 8 / 25 (32 %): 640 x 480, the whole screen.
    usePicture(randomPicture(2000, 1500, 80), "pic.pcx");
    const ShellResult r = run("shot whole\n" + kOneToOne + "shot one\n" + kDown + kRight + kPlus +
                              "shot three-halves\n" + kWhole + "shot back\n" + kPlus +
                              "shot third\n" + kPlus + "shot half\n" + kOneToOne +
                              "shot one-again\n" + kOneToOne + "shot one-still\n" + kWhole +
                              kMinus + "shot quarter\n");
    ASSERT_EQ(r.status, 0) << errors_;
    const Zoom whole{25, 8};
    expectShot("whole", {0, 0, whole});
    EXPECT_EQ(status("whole"), "pic.pcx | 2000 x 1500, 16 colours | 32%");
    // Screen centre (320, 240) showed picture point (1000, 750).
    expectShot("one", {680, 510, kOne});
    // (1008, 758) at the centre, then half as large again.
    expectShot("three-halves", {795, 598, kOneAndAHalf});
    expectShot("back", {0, 0, whole});
    // + from 32 %: a third, the step above, 666 x 500, larger than the
    // screen; the centre (320, 240) of the whole view showed (1000, 750).
    expectShot("third", {40, 30, kThird});
    expectShot("half", {360, 270, kHalf});
    expectShot("one-again", {680, 510, kOne});
    expectShot("one-still", {680, 510, kOne});
    // - from 32 %: a quarter, the step below, 500 x 375 in the middle.
    expectShot("quarter", {0, 0, kQuarter});
    EXPECT_EQ(status("quarter"), "pic.pcx | 2000 x 1500, 16 colours | 25%");
}

TEST_F(KamView, ZoomedInTheViewReachesThePicturesLastPixels) {
    // End and a long way right show the bottom-right corner: at eight
    // times 80 x 60 picture pixels, at three times 214 x 160 (the last
    // column and row a third shown).
    std::string right;
    for (int i = 0; i < 130; ++i) right += kRight;
    const ShellResult r = run(kOneToOne + kPlus + kPlus + kPlus + kEnd + right + "shot three\n" +
                              kPlus + kPlus + kPlus + kEnd + right + "shot eight\n");
    ASSERT_EQ(r.status, 0) << errors_;
    expectShot("three", {1000 - 214, 800 - 160, kThrice});
    expectShot("eight", {1000 - 80, 800 - 60, kEight});
}

TEST_F(KamView, DoubleClickZoomsInKeepingTheClickedPoint) {
    const ShellResult r = run(kOneToOne + kDown + kRight +
                              "tick\nmove 100 50\ndown left\nup left\ndown left\nup left\n"
                              "shot zoomed\ntick 20\nmove 400 300\ndown left\nup left\ntick 20\n"
                              "down left\nup left\nshot slow\n");
    ASSERT_EQ(r.status, 0) << errors_;
    // Picture point (288, 218) was under (100, 50) and still is, half as
    // large again.
    expectShot("zoomed", {222, 185, kOneAndAHalf});
    // Clicks further apart than the interval are no double click.
    expectShot("slow", {222, 185, kOneAndAHalf});
    EXPECT_EQ(status("slow"), "pic.pcx | 1000 x 800, 16 colours | 150% | 488, 385");
}

TEST_F(KamView, DraggingMovesThePictureWithThePointer) {
    const ShellResult r = run(kOneToOne + kDown + kDown + kDown + kDown + kDown +
                              "tick\nmove 300 300\ndown left\nmove 250 280\nshot during\n"
                              "move 200 290\nup left\nshot after\nmove 0 0\nshot released\n"
                              "move 10 10\ndown left\nmove 600 470\nup left\nshot clamped\n");
    ASSERT_EQ(r.status, 0) << errors_;
    expectShot("during", {230, 220, kOne});
    expectShot("after", {280, 210, kOne});
    expectShot("released", {280, 210, kOne});  // moving without a button scrolls nothing
    expectShot("clamped", {0, 0, kOne});       // the picture's edge stops it
}

TEST_F(KamView, TheWheelScrollsSidewaysWithShiftAndZoomsWithCtrl) {
    const ShellResult r = run(
        kOneToOne + "move 100 50\nwheel 1\nshot down\nwheel -2\nshot up\n" + kShiftDown +
        "wheel 1\nshot shift-down\n" + kShiftUp + "wheel 0 1\nshot right\nwheel 0 -1\n"
        "shot left\nwheel 0\nwheel 100\nshot far\n" + kHome + kCtrlDown +
        "wheel -1\nshot ctrl-up\nwheel 1\nshot ctrl-down\nwheel 3\nshot ctrl-out\n" + kCtrlUp +
        "wheel 2\nshot small\n");
    ASSERT_EQ(r.status, 0) << errors_;
    // 24 screen pixels a notch; down is positive.
    expectShot("down", {180, 184, kOne});
    expectShot("up", {180, 136, kOne});
    expectShot("shift-down", {204, 136, kOne});
    expectShot("right", {228, 136, kOne});
    expectShot("left", {204, 136, kOne});
    expectShot("far", {204, 320, kOne});
    // Ctrl: the picture point (304, 50) under the pointer stays there.
    expectShot("ctrl-up", {238, 17, kOneAndAHalf});
    expectShot("ctrl-down", {204, 0, kOne});
    // Three steps out: a half, the picture smaller than the screen.
    expectShot("ctrl-out", {0, 0, kHalf});
    expectShot("small", {0, 0, kHalf});
    EXPECT_EQ(status("down"), "pic.pcx | 1000 x 800, 16 colours | 100% | 280, 234");
}

TEST_F(KamView, TheWheelStepsByScreenPixelsAtEveryZoom) {
    // At three times a notch is 8 picture pixels, at eight times 3; at
    // half size 48.
    usePicture(randomPicture(3000, 2000, 81), "pic.pcx");
    const ShellResult r = run(kOneToOne + "shot one\n" + "type +++\nwheel 1 1\nshot three\n" +
                              "type +++\nwheel 1 1\nshot eight\n" +
                              "type ---------\nwheel -1 -1\nshot half\n");
    ASSERT_EQ(r.status, 0) << errors_;
    // Opened at 16 / 75 (640 x 426 from row 27), the centre (320, 240)
    // showing (1500, 998).
    expectShot("one", {1180, 758, kOne});
    expectShot("three", {1394 + 8, 918 + 8, kThrice});
    expectShot("eight", {1468 + 3, 976 + 3, kEight});
    // The centre (1511, 1009) at half size, then 48 up and left.
    expectShot("half", {871 - 48, 529 - 48, kHalf});
}

TEST_F(KamView, RightButtonFramesTheAreaUnderThePointerWhereverItJumps) {
    const ShellResult r =
        run(kOneToOne + "move 100 100\ndown right\nshot first\nmove 150 110\nshot same\n"
            "move 200 100\nshot moved\nup right\nshot gone\n"
            // The first move after the press jumps far: the frame follows.
            "move 100 100\ndown right\nmove 500 400\nshot jumped\nmove 30 30\nshot back\n"
            "up right\n");
    ASSERT_EQ(r.status, 0) << errors_;
    const kam::Rect first(80, 60, 159, 119);
    const kam::Rect second(160, 60, 239, 119);
    const kam::Rect far(480, 360, 559, 419);
    const kam::Rect corner(0, 0, 79, 59);
    const Expected view{180, 160, kOne};
    for (const auto& [name, area] :
         {std::pair{"first", first}, std::pair{"same", first}, std::pair{"moved", second},
          std::pair{"jumped", far}, std::pair{"back", corner}}) {
        // Inside the frame's two-pixel border the picture shows.
        const kam::Rect inner(area.left() + 2, area.top() + 2, area.right() - 2, area.bottom() - 2);
        expectShot(name, view, area);
        const kamtools::IndexedImage image = shot(name);
        for (int y = area.top(); y <= area.bottom(); ++y)
            for (int x = area.left(); x <= area.right(); ++x) {
                const bool border =
                    !inner.contains(kam::Point(static_cast<int16_t>(x), static_cast<int16_t>(y)));
                ASSERT_EQ(image.pixels[static_cast<std::size_t>(y) * screenW_ + x],
                          border ? kFrameColour : picture_.at(180 + x, 160 + y))
                    << name << " at " << x << "," << y;
            }
    }
    expectShot("gone", view);
}

TEST_F(KamView, SavesTheViewOrWithDelTheWholePictureNeverOverAnEarlierSave) {
    // At twice the size, and at one and a half, where the last column and
    // row shown are shown in part.
    const ShellResult r = run(kOneToOne + kDown + kRight + kPlus + kPlus + "type s\n");
    ASSERT_EQ(r.status, 0) << errors_;
    EXPECT_EQ(r.out, "kamview: saved pic-view.pcx\n");
    EXPECT_EQ(decoded("pic-view.pcx").pixels, part(348, 288, 320, 240).pixels);
    const ShellResult partly = run(kOneToOne + kDown + kRight + kPlus + "type s\n");
    ASSERT_EQ(partly.status, 0) << errors_;
    EXPECT_EQ(partly.out, "kamview: saved pic-view-2.pcx\n");
    EXPECT_EQ(decoded("pic-view-2.pcx").pixels, part(295, 248, 427, 320).pixels);
    // The earlier save is as it was.
    EXPECT_EQ(decoded("pic-view.pcx").pixels, part(348, 288, 320, 240).pixels);

    // b: the view in colour and in black and white, through the conversion.
    const ShellResult b = run(kOneToOne + kEnd + "type b\n");
    ASSERT_EQ(b.status, 0) << errors_;
    EXPECT_EQ(b.out, "kamview: saved pic-view-3.pcx\nkamview: saved pic-view-3-bw.pcx\n");
    const Picture view = part(180, 320, 640, 480);
    EXPECT_EQ(decoded("pic-view-3.pcx").pixels, view.pixels);
    EXPECT_EQ(decoded("pic-view-3-bw.pcx").pixels,
              expectedMono(view, kam::kDefaultHalftoneTable).pixels);

    // Del held: the whole picture. A number whose black-and-white file is
    // there alone is passed over too, and so is one a folder has taken.
    writeFile(dir_ / "pic-view-4-bw.pcx", {1, 2, 3});
    fs::create_directory(dir_ / "pic-view-5.pcx");
    const ShellResult whole = run("press e0:0x53\ntype b\nrelease e0:0x53\n");
    ASSERT_EQ(whole.status, 0) << errors_;
    EXPECT_EQ(whole.out, "kamview: saved pic-view-6.pcx\nkamview: saved pic-view-6-bw.pcx\n");
    EXPECT_EQ(decoded("pic-view-6.pcx").pixels, picture_.pixels);
    EXPECT_EQ(decoded("pic-view-6-bw.pcx").pixels,
              expectedMono(picture_, kam::kDefaultHalftoneTable).pixels);
    EXPECT_EQ(readFile(dir_ / "pic-view-4-bw.pcx"), (std::vector<uint8_t>{1, 2, 3}));

    // The whole picture shown at half size saves it whole.
    const ShellResult half = run("type s\n");
    ASSERT_EQ(half.status, 0) << errors_;
    EXPECT_EQ(half.out, "kamview: saved pic-view-7.pcx\n");
    EXPECT_EQ(decoded("pic-view-7.pcx").pixels, picture_.pixels);
}

TEST_F(KamView, TheStatusTellsASaveOrAFailedOneForAFewSeconds) {
    const ShellResult r =
        run("move 322 242\ntype s\nshot saved\ntick 90\nshot still\ntick\nshot gone\n"
            "type s\nshot again\n");
    ASSERT_EQ(r.status, 0) << errors_;
    EXPECT_EQ(status("saved"),
              "pic.pcx | 1000 x 800, 16 colours | 60% | 503, 403 | saved pic-view.pcx");
    EXPECT_EQ(status("still"), status("saved"));
    EXPECT_EQ(status("gone"), "pic.pcx | 1000 x 800, 16 colours | 60% | 503, 403");
    EXPECT_EQ(status("again"),
              "pic.pcx | 1000 x 800, 16 colours | 60% | 503, 403 | saved pic-view-2.pcx");

    // A save that cannot be made anywhere, not even by root: the picture's
    // folder is too deep for another name in it, and the current folder is
    // gone.
    const fs::path deep = dir_.folderOfLength(4085);
    writeFile(deep / "p.pcx", pcxFile(picture_, {.egaPalette = true}));
    fs::create_directory(dir_ / "gone");
    writeFile(dir_ / "script.txt", std::vector<uint8_t>{'t', 'y', 'p', 'e', ' ', 's', '\n', 's', 'h',
                                                        'o', 't', ' ', 'f', '\n'});
    const ShellResult failed =
        shell("cd " + shellQuoted(dir_ / "gone") + " && rmdir " + shellQuoted(dir_ / "gone") +
              " && TMPDIR=" + shellQuoted(dir_ / "tmp") + " " + shellQuoted(KAMVIEW_EXECUTABLE) +
              " --headless " + shellQuoted(dir_ / "script.txt") + " --screens " +
              shellQuoted(dir_ / "shots") + " " + shellQuoted(deep / "p.pcx") + " 2>" +
              shellQuoted(dir_ / "errors.txt"));
    const auto e = readFile(dir_ / "errors.txt");
    const std::string errors(e.begin(), e.end());
    ASSERT_EQ(failed.status, 0) << errors;
    EXPECT_EQ(failed.out, "");
    ASSERT_EQ(std::count(errors.begin(), errors.end(), '\n'), 1) << errors;
    ASSERT_EQ(errors.rfind("kamview: p-view.pcx: cannot write in ", 0), 0u) << errors;
    EXPECT_TRUE(fs::is_empty(dir_ / "tmp"));
    // The strip ends with the whole reason.
    const std::string told = errors.substr(9, errors.size() - 10);
    const std::string f = status("f");
    EXPECT_EQ(f.substr(f.size() - 20), told.substr(told.size() - 20)) << f;
    EXPECT_EQ(std::distance(fs::directory_iterator(deep), fs::directory_iterator()), 1);
}

// The shot's text is what the strip of a window of the screen's size
// shows: a note too long for it keeps its end, the saved file's name whole,
// and loses the middle of its folder.
TEST_F(KamView, TheStripShortensALongNoteInTheMiddleOfItsFolder) {
    const fs::path folder = dir_ / "some" / "rather" / "long" / "folder" / "names" / "of" / "pictures";
    fs::create_directories(folder);
    writeFile(folder / "card.pcx", pcxFile(picture_, {.egaPalette = true}));
    const std::string saved = (folder / "card-view.pcx").string();
    for (const int width : {1600, 480, 200}) {
        SCOPED_TRACE(width);
        screenW_ = width;
        fs::remove(folder / "card-view.pcx");
        const ShellResult r = run("type s\nshot saved\n", shellQuoted(folder / "card.pcx"));
        ASSERT_EQ(r.status, 0) << errors_;
        EXPECT_EQ(r.out, "kamview: saved " + saved + "\n");
        const std::string line = status("saved");
        if (width == 1600) {
            EXPECT_EQ(line, "card.pcx | 1000 x 800, 16 colours | 60% | saved " + saved);
            continue;
        }
        const std::size_t ellipsis = line.find("\xE2\x80\xA6");
        ASSERT_NE(ellipsis, std::string::npos) << line;
        EXPECT_EQ(line.substr(line.size() - 14), "/card-view.pcx") << line;
        const std::string end = line.substr(ellipsis + 3);
        EXPECT_EQ(saved.substr(saved.size() - end.size()), end) << line;
        EXPECT_NE(line.find("saved "), std::string::npos) << line;
        EXPECT_LT(line.size(), width == 480 ? 80u : 40u) << line;
    }
}

// Where the picture's folder cannot be written, s and b save in the
// current folder, and say where. Root too cannot write in a folder whose
// path leaves no room for another name; others neither in one without
// write permission.
TEST_F(KamView, SavesGoToTheCurrentFolderWhereThePicturesCannotBeWritten) {
    const fs::path deep = dir_.folderOfLength(4085);
    writeFile(deep / "p.pcx", pcxFile(picture_, {.egaPalette = true}));
    std::vector<fs::path> pictures{deep / "p.pcx"};
    if (geteuid() != 0) {
        fs::create_directory(dir_ / "locked");
        writeFile(dir_ / "locked" / "p.pcx", pcxFile(picture_, {.egaPalette = true}));
        fs::permissions(dir_ / "locked", fs::perms::owner_read | fs::perms::owner_exec);
        pictures.push_back(dir_ / "locked" / "p.pcx");
    }
    for (const fs::path& picture : pictures) {
        SCOPED_TRACE(picture.parent_path().filename().string());
        fs::remove(dir_ / "p-view.pcx");
        fs::remove(dir_ / "p-view-2.pcx");
        fs::remove(dir_ / "p-view-2-bw.pcx");
        const ShellResult r = run("type s\ntype b\nshot saved\n", shellQuoted(picture));
        ASSERT_EQ(r.status, 0) << errors_;
        const std::string here = fs::canonical(dir_.path()).string() + "/";
        const std::string why = " (the picture's folder cannot be written)";
        EXPECT_EQ(r.out, "kamview: saved " + here + "p-view.pcx" + why + "\nkamview: saved " +
                             here + "p-view-2.pcx" + why + "\nkamview: saved " + here +
                             "p-view-2-bw.pcx" + why + "\n");
        EXPECT_EQ(errors_, "");
        EXPECT_EQ(decoded("p-view.pcx").pixels, picture_.pixels);
        EXPECT_EQ(decoded("p-view-2-bw.pcx").pixels,
                  expectedMono(picture_, kam::kDefaultHalftoneTable).pixels);
        EXPECT_EQ(std::distance(fs::directory_iterator(picture.parent_path()),
                                fs::directory_iterator()),
                  1);
        // The strip says where, the file's name and the reason whole.
        const std::string saved = status("saved");
        EXPECT_EQ(saved.substr(saved.size() - why.size() - 15), "p-view-2-bw.pcx" + why) << saved;
    }
    if (geteuid() != 0) fs::permissions(dir_ / "locked", fs::perms::owner_all);
}

TEST_F(KamView, QCtrlQAndEscQuitAndTheRestOfTheScriptIsNotRun) {
    for (const std::string& quit :
         {std::string("type q\n"), key("1"), kCtrlDown + key("0x10") + kCtrlUp}) {
        SCOPED_TRACE(quit);
        fs::remove_all(dir_ / "shots");
        const ShellResult r = run("shot before\n" + quit + "shot after\n");
        ASSERT_EQ(r.status, 0) << errors_;
        EXPECT_TRUE(fs::exists(dir_ / "shots" / "before.png"));
        EXPECT_FALSE(fs::exists(dir_ / "shots" / "after.png"));
    }
    // Ctrl with another letter does nothing.
    const ShellResult r = run(kCtrlDown + key("0x11") + kCtrlUp + "shot after\n");
    ASSERT_EQ(r.status, 0) << errors_;
    EXPECT_TRUE(fs::exists(dir_ / "shots" / "after.png"));
}

TEST_F(KamView, NextAndPreviousGoThroughAFolderSkippingWhatCannotBeLoaded) {
    // A screen wide enough for the whole status line with its note.
    screenW_ = 1024;
    fs::create_directory(dir_ / "folder");
    const Picture a = randomPicture(100, 60, 1);
    const Picture c = randomPicture(200, 90, 3);
    const Picture e = randomPicture(150, 120, 5);
    writeFile(dir_ / "folder" / "a.pcx", pcxFile(a, {.egaPalette = true}));
    writeFile(dir_ / "folder" / "b.pcx", std::vector<uint8_t>(60, 0x0A));  // cut short
    writeFile(dir_ / "folder" / "C.PCX", pcxFile(c, {.egaPalette = true}));
    writeFile(dir_ / "folder" / "e.pcx", pcxFile(e, {.egaPalette = true}));
    writeFile(dir_ / "folder" / "notes.txt", {'x'});
    // By name: C.PCX, a.pcx, b.pcx, e.pcx. n, n, Space, Backspace, p.
    const ShellResult r = run("shot 1\ntype n\nshot 2\ntype n\nshot 3\ntype  \nshot 4\n" +
                                  key("0x0E") + "shot 5\ntype p\nshot 6\n",
                              "folder");
    ASSERT_EQ(r.status, 0) << errors_;
    // b.pcx is told each time it is skipped.
    EXPECT_EQ(std::count(errors_.begin(), errors_.end(), '\n'), 2) << errors_;
    EXPECT_EQ(errors_.rfind("kamview: folder/b.pcx: ", 0), 0u) << errors_;
    const std::string skipped = errors_.substr(9, errors_.find('\n') - 9);
    const struct {
        const char* shot;
        const Picture* picture;
        std::string status;
    } expected[] = {
        {"1", &c, "C.PCX 1/4 | 200 x 90, 16 colours | 100%"},
        {"2", &a, "a.pcx 2/4 | 100 x 60, 16 colours | 100%"},
        {"3", &e, "e.pcx 4/4 | 150 x 120, 16 colours | 100% | " + skipped},
        {"4", &c, "C.PCX 1/4 | 200 x 90, 16 colours | 100% | " + skipped},  // around
        {"5", &e, "e.pcx 4/4 | 150 x 120, 16 colours | 100% | " + skipped},
        {"6", &a, "a.pcx 2/4 | 100 x 60, 16 colours | 100% | " + skipped},
    };
    for (const auto& x : expected) {
        SCOPED_TRACE(x.shot);
        picture_ = *x.picture;
        expectShot(x.shot, {0, 0, kOne});
        EXPECT_EQ(status(x.shot), x.status);
    }
}

TEST_F(KamView, SeveralFilesAreTheListAndTheFirstThatLoadsOpens) {
    const Picture second = randomPicture(70, 50, 9);
    writeFile(dir_ / "second.pcx", pcxFile(second, {.egaPalette = true}));
    const ShellResult r = run("shot first\ntype n\nshot next\n", "missing.pcx pic.pcx second.pcx");
    ASSERT_EQ(r.status, 0) << errors_;
    EXPECT_EQ(errors_.rfind("kamview: missing.pcx: ", 0), 0u) << errors_;
    // The one that could not be loaded is told in the status too.
    EXPECT_EQ(
        status("first").rfind("pic.pcx 2/3 | 1000 x 800, 16 colours | 60% | missing.pcx: ", 0),
        0u);
    expectShot("first", {0, 0, {5, 3}});
    picture_ = second;
    expectShot("next", {0, 0, kOne});
    EXPECT_EQ(status("next").rfind("second.pcx 3/3 | 70 x 50, 16 colours | 100%", 0), 0u);
}

// The limits kamview.1 states: a picture at each opens, one pixel wider is
// told of the picture (never of the work file) with the limit.
TEST_F(KamView, PicturesAtTheStatedLimitsOpenAndWiderOnesAreToldOfThemselves) {
    writeFile(dir_ / "tall.pcx", pcxFile(makePicture(100, 32767, 9), {.egaPalette = true}));
    writeFile(dir_ / "wide.pcx", pcxFile(makePicture(12495, 2, 9), {.egaPalette = true}));
    writeFile(dir_ / "wider.pcx", pcxFile(makePicture(12496, 2, 9), {.egaPalette = true}));
    // The note of the one skipped gone, the strip has room for the rest.
    const ShellResult r =
        run("shot tall\ntype n\ntick 91\nshot wide\n", "tall.pcx wider.pcx wide.pcx");
    ASSERT_EQ(r.status, 0) << errors_;
    EXPECT_EQ(errors_,
              "kamview: wider.pcx: picture of 12496 pixels across is too wide: at most 12495 "
              "pixels across at 1 bit x 4 planes\n");
    EXPECT_EQ(status("tall").rfind("tall.pcx 1/3 | 100 x 32767, 16 colours | ", 0), 0u)
        << status("tall");
    EXPECT_EQ(status("wide").rfind("wide.pcx 3/3 | 12495 x 2, 16 colours | ", 0), 0u)
        << status("wide");
}

TEST_F(KamView, TheHelpCardShowsOverTheWindowAndAnyKeyHidesIt) {
    const ShellResult r = run(
        "window plain\ntype h\nwindow help\ntype x\nwindow hidden\npress 0x3b\nrelease 0x3b\n"
        "window f1\ntype n\nwindow after-n\ntype ?\nwindow question\n");
    ASSERT_EQ(r.status, 0) << errors_;
    auto load = [&](const std::string& name) {
        RgbPicture p;
        const ShellResult png = shell("pngtopnm " + shellQuoted(dir_ / "shots" / (name + ".png")) +
                                      " > " + shellQuoted(dir_ / "shots" / (name + ".ppm")));
        EXPECT_EQ(png.status, 0);
        EXPECT_TRUE(parsePpm(readFile(dir_ / "shots" / (name + ".ppm")), p));
        return p;
    };
    const RgbPicture plain = load("plain");
    // The screen with the strip under it.
    EXPECT_EQ(plain.width, screenW_);
    EXPECT_GT(plain.height, screenH_);
    const RgbPicture help = load("help");
    EXPECT_NE(plain.rgb, help.rgb);
    EXPECT_EQ(load("hidden").rgb, plain.rgb);  // x hid the card, and did nothing else
    EXPECT_EQ(load("f1").rgb, help.rgb);
    EXPECT_EQ(load("after-n").rgb, plain.rgb);  // n hid the card, and did nothing else
    EXPECT_EQ(load("question").rgb, help.rgb);
    // The strip is the same under the card.
    const std::size_t stripStart = static_cast<std::size_t>(screenH_) * screenW_ * 3;
    EXPECT_TRUE(std::equal(plain.rgb.begin() + static_cast<std::ptrdiff_t>(stripStart),
                           plain.rgb.end(),
                           help.rgb.begin() + static_cast<std::ptrdiff_t>(stripStart)));
}

TEST_F(KamView, APictureSmallerThanTheScreenShowsTheBackgroundAroundIt) {
    usePicture(randomPicture(300, 200, 78), "small.pcx");
    const ShellResult r =
        run("shot small\n" + kDown + kRight + kEnd + "shot still\n", "small.pcx");
    ASSERT_EQ(r.status, 0) << errors_;
    expectShot("small", {0, 0, kOne});
    expectShot("still", {0, 0, kOne});
}

TEST_F(KamView, ABlackAndWhitePictureShowsInColoursZeroAndFifteen) {
    Picture mono = makePicture(700, 500);
    for (int y = 0; y < mono.height; ++y)
        for (int x = 0; x < mono.width; ++x)
            mono.at(x, y) = static_cast<uint8_t>((x / 3 + y / 5) % 2);
    writeFile(dir_ / "mono.pcx", pcxFile(mono, {.planes = 1}));
    const ShellResult r = run(kOneToOne + kDown + kRight + "shot mono\n", "mono.pcx");
    ASSERT_EQ(r.status, 0) << errors_;
    picture_ = mono;
    for (uint8_t& v : picture_.pixels) v = v ? 15 : 0;
    expectShot("mono", {38, 18, kOne});
    EXPECT_EQ(status("mono"), "mono.pcx | 700 x 500, 2 colours | 100%");
}

TEST_F(KamView, FailuresGiveOneLineAndAStatus) {
    struct Case {
        std::string script;
        std::string picture;
        int status;
        std::string error;
    };
    writeFile(dir_ / "cut.pcx", std::vector<uint8_t>(60, 0x0A));
    fs::create_directory(dir_ / "empty");
    const Case cases[] = {
        {"", "missing.pcx", 1, "kamview: missing.pcx: "},
        {"", "cut.pcx", 1, "kamview: cut.pcx: "},
        {"", "empty", 1, "kamview: empty: no PCX pictures in the folder"},
        {"jump 3\n", "pic.pcx", 2, "kamview: script.txt: line 1: unknown command: jump\n"},
        {"shot ../x\n", "pic.pcx", 2,
         "kamview: script.txt: line 1: shot: a NAME without '/': ../x\n"},
        {"tick\npress 0x90\n", "pic.pcx", 2,
         "kamview: script.txt: line 2: number out of range: 0x90\n"},
        {"wheel\n", "pic.pcx", 2, "kamview: script.txt: line 1: wheel: missing argument\n"},
        {"wheel 1 2 3\n", "pic.pcx", 2,
         "kamview: script.txt: line 1: wheel: too many arguments\n"},
    };
    for (const Case& c : cases) {
        const ShellResult r = run(c.script, c.picture);
        EXPECT_EQ(r.status, c.status) << c.picture << " " << c.script;
        EXPECT_EQ(errors_.compare(0, c.error.size(), c.error), 0) << errors_;
        EXPECT_EQ(std::count(errors_.begin(), errors_.end(), '\n'), 1) << errors_;
    }
    const ShellResult usage =
        shell(std::string("'") + KAMVIEW_EXECUTABLE + "' --headless x 2>/dev/null");
    EXPECT_EQ(usage.status, 2);
}

}  // namespace
