// kamview end to end, headless: scripts of keys, mouse and wheel events go
// in through the emulated PC, and each screen shot must show exactly the
// part of the picture the action should bring into view, at its scale and
// in its place (in the middle where the picture is smaller than the
// screen), and its status line what the viewer shows.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "convert/halftone.h"
#include "pngout.h"
#include "support/fixtures.h"

namespace {

using namespace kamtest;

constexpr int kScreenW = 640;
constexpr int kScreenH = 480;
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
constexpr Zoom kSixteenth{16, 1}, kEighth{8, 1}, kQuarter{4, 1}, kHalf{2, 1}, kOne{1, 1},
    kTwice{1, 2}, kFour{1, 4}, kEight{1, 8};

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
Area areaFor(int width, int height, Zoom z) {
    const int w = std::clamp<long>(static_cast<long>(width) * z.to / z.from, 1, kScreenW);
    const int h = std::clamp<long>(static_cast<long>(height) * z.to / z.from, 1, kScreenH);
    return {(kScreenW - w) / 2, (kScreenH - h) / 2, w, h};
}

class KamView : public ::testing::Test {
protected:
    void SetUp() override {
        kam::resetHalftoneTable();
        fs::create_directory(dir_ / "tmp");
        // 1000 x 800 opens at half size, 500 x 400 in the middle.
        usePicture(randomPicture(1000, 800, 77), "pic.pcx");
    }

    void usePicture(const Picture& p, const std::string& name) {
        picture_ = p;
        // In the standard colours: the surround and the frame take EGA
        // colours 8 and 14.
        writeFile(dir_ / name, pcxFile(picture_, {.egaPalette = true}));
    }

    // Runs the viewer on the pictures with the script; shots go to shots/.
    ShellResult run(const std::string& script, const std::string& pictures = "pic.pcx") {
        writeFile(dir_ / "script.txt", std::vector<uint8_t>(script.begin(), script.end()));
        const ShellResult r =
            shell("cd '" + dir_.path().string() + "' && TMPDIR='" + (dir_ / "tmp").string() +
                  "' '" + KAMVIEW_EXECUTABLE + "' --headless script.txt --screens shots " +
                  pictures + " 2>errors.txt");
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
        EXPECT_EQ(image.width, kScreenW);
        EXPECT_EQ(image.height, kScreenH);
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

    // The picture row each screen row shows for the view `e`, as the pages
    // draw it: each page (as many whole rows as fit 6250 bytes, the screen
    // one column and row larger than the picture) from the screen row of
    // its first row shown, a row every `from` / `to` rows; a later page
    // draws over the rows where the one before ended. The view ends at the
    // area's end, or the picture's.
    std::vector<long> rowsShown(const Expected& e) const {
        const Area a = areaFor(picture_.width, picture_.height, e.zoom);
        const long rows = 6250 / (4 * ((picture_.width + 1 + 7) / 8));
        const long viewTop = e.top;
        const long viewBottom =
            e.top + std::min<long>(static_cast<long>(a.height) * e.zoom.from / e.zoom.to,
                                   picture_.height - e.top);
        const long step = 1024L * e.zoom.from / e.zoom.to;
        std::vector<long> shown(kScreenH, -1);
        for (long n = 0; n <= (picture_.height + 1) / rows; ++n) {
            const long pageTop = n * rows;
            if (pageTop + rows < viewTop || pageTop >= viewBottom) continue;
            long screenRow = a.top;
            long first = 0;
            if (viewTop > pageTop)
                first = viewTop - pageTop;
            else
                screenRow += (pageTop - viewTop) * e.zoom.to / e.zoom.from;
            const long bound = viewBottom < pageTop + rows ? viewBottom - pageTop : rows;
            const long steps = ((bound - first) * 1024 + step - 1) / step;
            for (long k = 0; k < steps; ++k) {
                const long y = screenRow + k;
                if (y >= a.top && y < a.top + a.height) shown[y] = pageTop + first + k * step / 1024;
            }
        }
        return shown;
    }

    // Compares a whole shot with the view, except inside `skip` (a frame).
    void expectShot(const std::string& name, const Expected& e,
                    kam::Rect skip = kam::Rect(-1, -1, -1, -1)) {
        const kamtools::IndexedImage image = shot(name);
        if (image.pixels.size() != static_cast<std::size_t>(kScreenW * kScreenH)) return;
        const Area a = areaFor(picture_.width, picture_.height, e.zoom);
        const std::vector<long> rows = rowsShown(e);
        for (int y = 0; y < kScreenH; ++y)
            for (int x = 0; x < kScreenW; ++x) {
                if (skip.contains(kam::Point(static_cast<int16_t>(x), static_cast<int16_t>(y))))
                    continue;
                int want = kBackground;
                if (a.contains(x, y)) {
                    const long px = e.left + static_cast<long>(x - a.left) * e.zoom.from / e.zoom.to;
                    ASSERT_LT(px, picture_.width) << name << ": the area shows past the picture";
                    ASSERT_GE(rows[y], 0) << name << ": no row drawn at " << y;
                    ASSERT_LT(rows[y], picture_.height) << name << " at row " << y;
                    want = picture_.at(static_cast<int>(px), static_cast<int>(rows[y]));
                }
                ASSERT_EQ(image.pixels[static_cast<std::size_t>(y) * kScreenW + x], want)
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
};

TEST_F(KamView, APictureOpensWholeAtTheLargestStepUpToOneToOneInTheMiddle) {
    struct Case {
        int width, height;
        Zoom zoom;
        const char* percent;
    };
    const Case cases[] = {
        {640, 480, kOne, "100%"},          // fills the screen
        {10, 7, kOne, "100%"},             // never above 1:1
        {641, 480, kHalf, "50%"},          // a column too wide: 320 x 240
        {640, 481, kHalf, "50%"},
        {1281, 100, kQuarter, "25%"},      // 641 at half: 320 x 25
        {5121, 30, kSixteenth, "6.25%"},   // 641 at an eighth: 320 x 1
        {300, 7681, kSixteenth, "6.25%"},  // no step shows it whole: the smallest
        {2000, 3000, kEighth, "12.5%"},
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
    std::string script = kOneToOne + kDown + kRight + "shot one\n";
    for (const char* name : {"two", "four", "eight", "eight-again"})
        script += kPlus + "shot " + name + "\n";
    for (const char* name : {"back-four", "back-two", "back-one", "half", "quarter", "eighth",
                             "sixteenth", "sixteenth-again"})
        script += kMinus + "shot " + name + "\n";
    const ShellResult r = run(script);
    ASSERT_EQ(r.status, 0) << errors_;
    // The picture point at the centre (320, 240), (508, 408), stays there.
    expectShot("one", {188, 168, kOne});
    expectShot("two", {348, 288, kTwice});
    expectShot("four", {428, 348, kFour});
    expectShot("eight", {468, 378, kEight});
    expectShot("eight-again", {468, 378, kEight});
    expectShot("back-four", {428, 348, kFour});
    expectShot("back-two", {348, 288, kTwice});
    expectShot("back-one", {188, 168, kOne});
    // Smaller than the screen: the whole picture in the middle, 500 x 400,
    // 250 x 200, 125 x 100, 62 x 50.
    expectShot("half", {0, 0, kHalf});
    expectShot("quarter", {0, 0, kQuarter});
    expectShot("eighth", {0, 0, kEighth});
    expectShot("sixteenth", {0, 0, kSixteenth});
    expectShot("sixteenth-again", {0, 0, kSixteenth});
    EXPECT_EQ(status("eight"), "pic.pcx | 1000 x 800, 16 colours | 800%");
    EXPECT_EQ(status("eighth"), "pic.pcx | 1000 x 800, 16 colours | 12.5%");
    EXPECT_EQ(status("sixteenth"), "pic.pcx | 1000 x 800, 16 colours | 6.25%");
}

TEST_F(KamView, OneAndWKeepTheCentrePointWhereThePictureIsLarger) {
    // 2000 x 1500 opens at a quarter: 500 x 375, at (70, 52).
    usePicture(randomPicture(2000, 1500, 80), "pic.pcx");
    const ShellResult r = run("shot whole\n" + kOneToOne + "shot one\n" + kDown + kRight + kPlus +
                              "shot two\n" + kWhole + "shot back\n" + kPlus + "shot half\n" +
                              kOneToOne + "shot one-again\n" + kOneToOne + "shot one-still\n");
    ASSERT_EQ(r.status, 0) << errors_;
    expectShot("whole", {0, 0, kQuarter});
    // Screen centre (320, 240) showed picture point (1000, 752).
    expectShot("one", {680, 512, kOne});
    // (1008, 760) at the centre, then twice as large.
    expectShot("two", {848, 640, kTwice});
    expectShot("back", {0, 0, kQuarter});
    // Half size: 1000 x 750, larger than the screen; the centre (320, 240)
    // of the quarter-size view showed (1000, 752).
    expectShot("half", {360, 272, kHalf});
    expectShot("one-again", {680, 512, kOne});
    expectShot("one-still", {680, 512, kOne});
}

TEST_F(KamView, ZoomedInTheViewReachesThePicturesLastPixels) {
    // At eight times, End and a long way right show the bottom-right corner.
    std::string script = kOneToOne + kPlus + kPlus + kPlus + kEnd;
    for (int i = 0; i < 130; ++i) script += kRight;
    const ShellResult r = run(script + "shot corner\n");
    ASSERT_EQ(r.status, 0) << errors_;
    expectShot("corner", {1000 - 80, 800 - 60, kEight});
}

TEST_F(KamView, DoubleClickZoomsInKeepingTheClickedPoint) {
    const ShellResult r = run(kOneToOne + kDown + kRight +
                              "tick\nmove 100 50\ndown left\nup left\ndown left\nup left\n"
                              "shot zoomed\ntick 20\nmove 400 300\ndown left\nup left\ntick 20\n"
                              "down left\nup left\nshot slow\n");
    ASSERT_EQ(r.status, 0) << errors_;
    // Picture point (288, 218) was under (100, 50) and still is, twice as large.
    expectShot("zoomed", {238, 193, kTwice});
    // Clicks further apart than the interval are no double click.
    expectShot("slow", {238, 193, kTwice});
    EXPECT_EQ(status("slow"), "pic.pcx | 1000 x 800, 16 colours | 200% | 438, 343");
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
    expectShot("ctrl-up", {254, 25, kTwice});
    expectShot("ctrl-down", {204, 0, kOne});
    // Three steps out: an eighth, the picture smaller than the screen.
    expectShot("ctrl-out", {0, 0, kEighth});
    expectShot("small", {0, 0, kEighth});
    EXPECT_EQ(status("down"), "pic.pcx | 1000 x 800, 16 colours | 100% | 280, 234");
}

TEST_F(KamView, TheWheelStepsByScreenPixelsAtEveryZoom) {
    // At eight times a notch is 3 picture pixels; at half size 48.
    usePicture(randomPicture(3000, 2000, 81), "pic.pcx");
    const ShellResult r = run(kOneToOne + "shot one\n" + "type +++\nwheel 1 1\nshot eight\n" +
                              "type ----\nwheel -1 -1\nshot half\n");
    ASSERT_EQ(r.status, 0) << errors_;
    expectShot("one", {1184, 760, kOne});
    expectShot("eight", {1467, 973, kEight});
    // The centre (1507, 1003) at half size, then 48 up and left.
    expectShot("half", {867 - 48, 523 - 48, kHalf});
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
                ASSERT_EQ(image.pixels[static_cast<std::size_t>(y) * kScreenW + x],
                          border ? kFrameColour : picture_.at(180 + x, 160 + y))
                    << name << " at " << x << "," << y;
            }
    }
    expectShot("gone", view);
}

TEST_F(KamView, SavesTheViewOrWithDelTheWholePicture) {
    const ShellResult r = run(kOneToOne + kDown + kRight + kPlus + "type s\n");
    ASSERT_EQ(r.status, 0) << errors_;
    EXPECT_EQ(r.out, "kamview: saved pic-view.pcx\n");
    EXPECT_EQ(decoded("pic-view.pcx").pixels, part(348, 288, 320, 240).pixels);

    // b: the view in colour and in black and white, through the conversion.
    const ShellResult b = run(kOneToOne + kEnd + "type b\n");
    ASSERT_EQ(b.status, 0) << errors_;
    EXPECT_EQ(b.out, "kamview: saved pic-view.pcx\nkamview: saved pic-view-bw.pcx\n");
    const Picture view = part(180, 320, 640, 480);
    EXPECT_EQ(decoded("pic-view.pcx").pixels, view.pixels);
    EXPECT_EQ(decoded("pic-view-bw.pcx").pixels,
              expectedMono(view, kam::kDefaultHalftoneTable).pixels);

    // Del held: the whole picture, under the same names.
    const ShellResult whole = run("press e0:0x53\ntype b\nrelease e0:0x53\n");
    ASSERT_EQ(whole.status, 0) << errors_;
    EXPECT_EQ(decoded("pic-view.pcx").pixels, picture_.pixels);
    EXPECT_EQ(decoded("pic-view-bw.pcx").pixels,
              expectedMono(picture_, kam::kDefaultHalftoneTable).pixels);

    // The whole picture shown at half size saves it whole.
    const ShellResult half = run("type s\n");
    ASSERT_EQ(half.status, 0) << errors_;
    EXPECT_EQ(decoded("pic-view.pcx").pixels, picture_.pixels);
}

TEST_F(KamView, TheStatusTellsASaveOrAFailedOneForAFewSeconds) {
    const ShellResult r =
        run("move 322 242\ntype s\nshot saved\ntick 90\nshot still\ntick\nshot gone\n");
    ASSERT_EQ(r.status, 0) << errors_;
    EXPECT_EQ(status("saved"),
              "pic.pcx | 1000 x 800, 16 colours | 50% | 504, 404 | saved pic-view.pcx");
    EXPECT_EQ(status("still"), status("saved"));
    EXPECT_EQ(status("gone"), "pic.pcx | 1000 x 800, 16 colours | 50% | 504, 404");

    // A save that cannot be made: a folder has its name.
    fs::remove(dir_ / "pic-view.pcx");
    fs::create_directory(dir_ / "pic-view.pcx");
    const ShellResult failed = run("type s\nshot failed\n");
    ASSERT_EQ(failed.status, 0) << errors_;
    EXPECT_EQ(failed.out, "");
    ASSERT_EQ(std::count(errors_.begin(), errors_.end(), '\n'), 1) << errors_;
    ASSERT_EQ(errors_.rfind("kamview: ", 0), 0u) << errors_;
    const std::string told = errors_.substr(9, errors_.size() - 10);
    EXPECT_NE(told.find("pic-view.pcx"), std::string::npos) << told;
    EXPECT_EQ(status("failed"), "pic.pcx | 1000 x 800, 16 colours | 50% | " + told);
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
        status("first").rfind("pic.pcx 2/3 | 1000 x 800, 16 colours | 50% | missing.pcx: ", 0),
        0u);
    expectShot("first", {0, 0, kHalf});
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
    const ShellResult r = run("shot tall\ntype n\nshot wide\n", "tall.pcx wider.pcx wide.pcx");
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
    EXPECT_EQ(plain.width, kScreenW);
    EXPECT_GT(plain.height, kScreenH);
    const RgbPicture help = load("help");
    EXPECT_NE(plain.rgb, help.rgb);
    EXPECT_EQ(load("hidden").rgb, plain.rgb);  // x hid the card, and did nothing else
    EXPECT_EQ(load("f1").rgb, help.rgb);
    EXPECT_EQ(load("after-n").rgb, plain.rgb);  // n hid the card, and did nothing else
    EXPECT_EQ(load("question").rgb, help.rgb);
    // The strip is the same under the card.
    const std::size_t stripStart = static_cast<std::size_t>(kScreenH) * kScreenW * 3;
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
