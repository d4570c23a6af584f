// kamview end to end, headless: scripts of keys and mouse events go in
// through the emulated PC, and each screen shot must show exactly the part
// of the picture the action should bring into view, at its scale.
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

// Where the view starts and how it is scaled: `from` picture pixels to `to`
// screen pixels.
struct Expected {
    int left, top, from, to;
};

class KamView : public ::testing::Test {
protected:
    void SetUp() override {
        kam::resetHalftoneTable();
        fs::create_directory(dir_ / "tmp");
        // 1000 wide: 12 rows a page, so halved drawing takes every second row.
        picture_ = randomPicture(1000, 800, 77);
        // In the standard colours: the surround and the frame take EGA
        // colours 8 and 14.
        writeFile(dir_ / "pic.pcx", pcxFile(picture_, {.egaPalette = true}));
    }

    // Runs the viewer on pic.pcx with the script; shots go to shots/.
    ShellResult run(const std::string& script, const std::string& picture = "pic.pcx") {
        writeFile(dir_ / "script.txt", std::vector<uint8_t>(script.begin(), script.end()));
        const ShellResult r =
            shell("cd '" + dir_.path().string() + "' && TMPDIR='" + (dir_ / "tmp").string() +
                  "' '" + KAMVIEW_EXECUTABLE + "' --headless script.txt --screens shots " +
                  picture + " 2>errors.txt");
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

    // The colour screen pixel (x, y) must show for the view `e`.
    int expectedAt(const Expected& e, int x, int y) const {
        const long px = e.left + static_cast<long>(x) * e.from / e.to;
        const long py = e.top + static_cast<long>(y) * e.from / e.to;
        if (px >= picture_.width || py >= picture_.height) return kBackground;
        return picture_.at(static_cast<int>(px), static_cast<int>(py));
    }

    // Compares a whole shot with the view, except inside `skip` (a frame).
    void expectShot(const std::string& name, const Expected& e,
                    kam::Rect skip = kam::Rect(-1, -1, -1, -1)) {
        const kamtools::IndexedImage image = shot(name);
        if (image.pixels.size() != static_cast<std::size_t>(kScreenW * kScreenH)) return;
        for (int y = 0; y < kScreenH; ++y)
            for (int x = 0; x < kScreenW; ++x) {
                if (skip.contains(kam::Point(static_cast<int16_t>(x), static_cast<int16_t>(y))))
                    continue;
                ASSERT_EQ(image.pixels[static_cast<std::size_t>(y) * kScreenW + x],
                          expectedAt(e, x, y))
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

TEST_F(KamView, ScrollKeysMoveByTheirStepsAndStopAtTheEdges) {
    const ShellResult r = run("shot start\n" + kDown + kRight + "shot step\n" + kPgDn +
                              "shot page\n" + kPgDn + "shot bottom\n" + kHome + "shot home\n" +
                              kEnd + "shot end\n" + kPgUp + kPgUp + "shot up\n" + kLeft + kLeft +
                              kUp + "shot corner\n" + "tick\n" + std::string(60, ' ') + "\n");
    ASSERT_EQ(r.status, 0) << errors_;
    EXPECT_EQ(errors_, "");
    expectShot("start", {0, 0, 1, 1});
    expectShot("step", {8, 8, 1, 1});
    expectShot("page", {8, 320, 1, 1});    // 8 + 480 is past the last full view: the edge
    expectShot("bottom", {8, 320, 1, 1});  // nothing left to scroll
    expectShot("home", {8, 0, 1, 1});
    expectShot("end", {8, 320, 1, 1});
    expectShot("up", {8, 0, 1, 1});
    expectShot("corner", {0, 0, 1, 1});
}

TEST_F(KamView, ZoomStepsThroughEveryScaleAroundTheScreenCentre) {
    std::string script = kDown + kRight + "shot one\n";
    for (const char* name : {"two", "four", "eight", "eight-again"})
        script += kPlus + "shot " + name + "\n";
    for (const char* name : {"back-four", "back-two", "back-one", "half", "half-again"})
        script += kMinus + "shot " + name + "\n";
    const ShellResult r = run(script);
    ASSERT_EQ(r.status, 0) << errors_;
    // The picture point at the centre (320, 240) stays there.
    expectShot("one", {8, 8, 1, 1});
    expectShot("two", {168, 128, 1, 2});
    expectShot("four", {248, 188, 1, 4});
    expectShot("eight", {288, 218, 1, 8});
    expectShot("eight-again", {288, 218, 1, 8});
    expectShot("back-four", {248, 188, 1, 4});
    expectShot("back-two", {168, 128, 1, 2});
    expectShot("back-one", {8, 8, 1, 1});
    // Half size: the view would start left of the picture; the picture's
    // end shows the background.
    expectShot("half", {0, 0, 2, 1});
    expectShot("half-again", {0, 0, 2, 1});
}

TEST_F(KamView, ZoomedInTheViewReachesThePicturesLastPixels) {
    // At eight times, End and a long way right show the bottom-right corner.
    std::string script = kPlus + kPlus + kPlus + kEnd;
    for (int i = 0; i < 130; ++i) script += kRight;
    const ShellResult r = run(script + "shot corner\n");
    ASSERT_EQ(r.status, 0) << errors_;
    expectShot("corner", {1000 - 80, 800 - 60, 1, 8});
}

TEST_F(KamView, DoubleClickZoomsInKeepingTheClickedPoint) {
    const ShellResult r = run(kDown + kRight +
                              "tick\nmove 100 50\ndown left\nup left\ndown left\nup left\n"
                              "shot zoomed\ntick 20\nmove 400 300\ndown left\nup left\ntick 20\n"
                              "down left\nup left\nshot slow\n");
    ASSERT_EQ(r.status, 0) << errors_;
    // Picture point (108, 58) was under (100, 50) and still is, twice as large.
    expectShot("zoomed", {58, 33, 1, 2});
    EXPECT_EQ(expectedAt({58, 33, 1, 2}, 100, 50), picture_.at(108, 58));
    // Clicks further apart than the interval are no double click.
    expectShot("slow", {58, 33, 1, 2});
}

TEST_F(KamView, DraggingMovesThePictureWithThePointer) {
    const ShellResult r = run(kDown + kDown + kDown + kDown + kDown +
                              "tick\nmove 300 300\ndown left\nmove 250 280\nshot during\n"
                              "move 200 290\nup left\nshot after\nmove 0 0\nshot released\n"
                              "move 10 10\ndown left\nmove 600 470\nup left\nshot clamped\n");
    ASSERT_EQ(r.status, 0) << errors_;
    expectShot("during", {50, 60, 1, 1});
    expectShot("after", {100, 50, 1, 1});
    expectShot("released", {100, 50, 1, 1});  // moving without a button scrolls nothing
    expectShot("clamped", {0, 0, 1, 1});      // the picture's edge stops it
}

TEST_F(KamView, RightButtonFramesTheAreaUnderThePointer) {
    const ShellResult r =
        run("move 100 100\ndown right\nshot first\nmove 150 110\nshot same\n"
            "move 200 100\nshot moved\nup right\nshot gone\n");
    ASSERT_EQ(r.status, 0) << errors_;
    const kam::Rect first(80, 60, 159, 119);
    const kam::Rect second(160, 60, 239, 119);
    const Expected view{0, 0, 1, 1};
    for (const auto& [name, area] :
         {std::pair{"first", first}, std::pair{"same", first}, std::pair{"moved", second}}) {
        // Inside the frame's two-pixel border the picture shows.
        const kam::Rect inner(area.left() + 2, area.top() + 2, area.right() - 2, area.bottom() - 2);
        expectShot(name, view, area);
        const kamtools::IndexedImage image = shot(name);
        for (int y = area.top(); y <= area.bottom(); ++y)
            for (int x = area.left(); x <= area.right(); ++x) {
                const bool border =
                    !inner.contains(kam::Point(static_cast<int16_t>(x), static_cast<int16_t>(y)));
                ASSERT_EQ(image.pixels[static_cast<std::size_t>(y) * kScreenW + x],
                          border ? kFrameColour : expectedAt(view, x, y))
                    << name << " at " << x << "," << y;
            }
    }
    expectShot("gone", view);
}

TEST_F(KamView, SavesTheViewOrWithDelTheWholePicture) {
    const ShellResult r = run(kDown + kRight + kPlus + "type s\n");
    ASSERT_EQ(r.status, 0) << errors_;
    EXPECT_EQ(r.out, "kamview: saved pic-view.pcx\n");
    EXPECT_EQ(decoded("pic-view.pcx").pixels, part(168, 128, 320, 240).pixels);

    // b: the view in colour and in black and white, through the conversion.
    const ShellResult b = run(kEnd + "type b\n");
    ASSERT_EQ(b.status, 0) << errors_;
    EXPECT_EQ(b.out, "kamview: saved pic-view.pcx\nkamview: saved pic-view-bw.pcx\n");
    const Picture view = part(0, 320, 640, 480);
    EXPECT_EQ(decoded("pic-view.pcx").pixels, view.pixels);
    EXPECT_EQ(decoded("pic-view-bw.pcx").pixels,
              expectedMono(view, kam::kDefaultHalftoneTable).pixels);

    // Del held: the whole picture, under the same names.
    const ShellResult whole = run("press e0:0x53\ntype b\nrelease e0:0x53\n");
    ASSERT_EQ(whole.status, 0) << errors_;
    EXPECT_EQ(decoded("pic-view.pcx").pixels, picture_.pixels);
    EXPECT_EQ(decoded("pic-view-bw.pcx").pixels,
              expectedMono(picture_, kam::kDefaultHalftoneTable).pixels);
}

TEST_F(KamView, EscQuitsAndTheRestOfTheScriptIsNotRun) {
    const ShellResult r = run(key("1") + "shot after\n");
    ASSERT_EQ(r.status, 0) << errors_;
    EXPECT_FALSE(fs::exists(dir_ / "shots" / "after.png"));
}

TEST_F(KamView, APictureSmallerThanTheScreenShowsTheBackgroundAroundIt) {
    picture_ = randomPicture(300, 200, 78);
    writeFile(dir_ / "small.pcx", pcxFile(picture_, {.egaPalette = true}));
    const ShellResult r = run("shot small\n" + kDown + kRight + kEnd + "shot still\n", "small.pcx");
    ASSERT_EQ(r.status, 0) << errors_;
    expectShot("small", {0, 0, 1, 1});
    expectShot("still", {0, 0, 1, 1});
}

TEST_F(KamView, ABlackAndWhitePictureShowsInColoursZeroAndFifteen) {
    Picture mono = makePicture(700, 500);
    for (int y = 0; y < mono.height; ++y)
        for (int x = 0; x < mono.width; ++x)
            mono.at(x, y) = static_cast<uint8_t>((x / 3 + y / 5) % 2);
    writeFile(dir_ / "mono.pcx", pcxFile(mono, {.planes = 1}));
    const ShellResult r = run(kDown + kRight + "shot mono\n", "mono.pcx");
    ASSERT_EQ(r.status, 0) << errors_;
    picture_ = mono;
    for (uint8_t& v : picture_.pixels) v = v ? 15 : 0;
    expectShot("mono", {8, 8, 1, 1});
}

TEST_F(KamView, FailuresGiveOneLineAndAStatus) {
    struct Case {
        std::string script;
        std::string picture;
        int status;
        std::string error;
    };
    writeFile(dir_ / "cut.pcx", std::vector<uint8_t>(60, 0x0A));
    const Case cases[] = {
        {"", "missing.pcx", 1, "kamview: missing.pcx: "},
        {"", "cut.pcx", 1, "kamview: cut.pcx: "},
        {"jump 3\n", "pic.pcx", 2, "kamview: script.txt: line 1: unknown command: jump\n"},
        {"shot ../x\n", "pic.pcx", 2,
         "kamview: script.txt: line 1: shot: a NAME without '/': ../x\n"},
        {"tick\npress 0x90\n", "pic.pcx", 2,
         "kamview: script.txt: line 2: number out of range: 0x90\n"},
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
