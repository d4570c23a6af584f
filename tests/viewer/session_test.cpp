// The viewer's library, in process: the zoom steps, the whole picture's
// ratio and their texts, the picture list, the status line, the help
// card's lines, and a session driven through the emulated PC: next and
// previous, a dropped file, the wheel, the zoom keys, fullscreen, the help
// card, notes that last a few seconds of ticks; and the pages the viewer
// draws leave the screen as drawAll would.
#include "viewer/session.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "input/mouse.h"
#include "input/startup.h"
#include "pcx/image.h"
#include "platform/files.h"
#include "platform/graphics.h"
#include "platform/machine.h"
#include "support/fixtures.h"
#include "viewer/viewer.h"

namespace {

using namespace kamtest;

TEST(ViewerZoom, StepsTheirPercentagesAndTheWholePictureZoom) {
    const char* percents[] = {"6.25%", "12.5%", "25%",  "33.33%", "50%",  "66.67%", "75%",
                              "100%",  "150%",  "200%", "300%",   "400%", "600%",   "800%"};
    ASSERT_EQ(kam::kZoomStepCount, 14);
    ASSERT_EQ(kam::kZoomSteps[kam::kUnscaledStep].from, 1);
    ASSERT_EQ(kam::kZoomSteps[kam::kUnscaledStep].to, 1);
    for (int step = 0; step < kam::kZoomStepCount; ++step) {
        EXPECT_EQ(kam::zoomText(step), percents[step]);
        EXPECT_EQ(kam::zoomText(kam::kZoomSteps[step]), percents[step]);
        EXPECT_EQ(kam::zoomStepOf(kam::kZoomSteps[step]), step);
    }
    // Whole: 1:1 where the picture fits, else the exact ratio of the side
    // that limits, in lowest terms, never below 31 picture pixels a screen
    // pixel.
    struct Case {
        int width, height, screenW, screenH;
        kam::ZoomStep want;
        const char* percent;
    };
    const Case cases[] = {
        {640, 480, 640, 480, {1, 1}, "100%"},
        {1, 1, 640, 480, {1, 1}, "100%"},
        {641, 480, 640, 480, {641, 640}, "99.84%"},
        {640, 481, 640, 480, {481, 480}, "99.79%"},
        {1280, 960, 640, 480, {2, 1}, "50%"},  // a step
        {1920, 1440, 640, 480, {3, 1}, "33.33%"},
        {3000, 2000, 1000, 667, {3, 1}, "33.33%"},
        {1200, 1000, 1152, 890, {100, 89}, "89%"},  // the height limits
        {12000, 8000, 640, 480, {75, 4}, "5.33%"},   // below a sixteenth
        {8192, 8192, 944, 944, {512, 59}, "11.52%"},
        {8192, 8192, 1728, 971, {8192, 971}, "11.85%"},
        {32767, 10, 640, 480, {31, 1}, "3.23%"},  // kept at the smallest
        {32767, 32767, 1920, 1080, {32767, 1080}, "3.3%"},
        {100, 100, 0, 480, {31, 1}, "3.23%"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height) + " on " +
                     std::to_string(c.screenW) + " x " + std::to_string(c.screenH));
        const kam::ZoomStep z = kam::wholePictureZoom(c.width, c.height, c.screenW, c.screenH);
        EXPECT_EQ(z.from, c.want.from);
        EXPECT_EQ(z.to, c.want.to);
        EXPECT_EQ(kam::zoomText(z), c.percent);
        // Whole where it can be: every picture pixel within a screen pixel,
        // and one side filling the screen.
        if (z == kam::kSmallestZoom) continue;
        const long across = (static_cast<long>(c.width) * z.to + z.from - 1) / z.from;
        const long down = (static_cast<long>(c.height) * z.to + z.from - 1) / z.from;
        EXPECT_LE(across, c.screenW);
        EXPECT_LE(down, c.screenH);
        if (!(z == kam::ZoomStep{1, 1})) {
            EXPECT_TRUE(across == c.screenW || down == c.screenH);
        }
    }
    // The fixed steps next to a zoom: beside a step, or on either side of a
    // ratio between two; none past the ends.
    struct Next {
        kam::ZoomStep zoom;
        int in, out;
    };
    const Next nexts[] = {
        {{512, 59}, 1, 0},  {{1, 1}, 8, 6},      {{16, 1}, 1, -1},  {{1, 8}, -1, 12},
        {{75, 4}, 0, -1},   {{641, 640}, 7, 6},  {{4, 2}, 5, 3},    {{31, 1}, 0, -1},
    };
    for (const Next& n : nexts) {
        EXPECT_EQ(kam::nextZoomStep(n.zoom, 1), n.in) << n.zoom.from << "/" << n.zoom.to;
        EXPECT_EQ(kam::nextZoomStep(n.zoom, -1), n.out) << n.zoom.from << "/" << n.zoom.to;
    }
    EXPECT_EQ(kam::zoomStepOf({512, 59}), -1);
    EXPECT_EQ(kam::zoomStepOf({4, 2}), 4);
    // Zooms kept to what can be shown.
    EXPECT_TRUE((kam::shownZoom({4, 2}) == kam::ZoomStep{2, 1}));
    EXPECT_TRUE((kam::shownZoom({64, 1}) == kam::kSmallestZoom));
    EXPECT_TRUE((kam::shownZoom({1, 16}) == kam::ZoomStep{1, 8}));
    EXPECT_TRUE((kam::shownZoom({0, 3}) == kam::ZoomStep{1, 1}));
    // Reduced sizes round down, never below one pixel; enlarged ones are
    // exact.
    EXPECT_EQ(kam::shownSize(1000, 0), 62);
    EXPECT_EQ(kam::shownSize(10, 0), 1);
    EXPECT_EQ(kam::shownSize(481, 4), 240);
    EXPECT_EQ(kam::shownSize(1001, 5), 667);
    EXPECT_EQ(kam::shownSize(300, 13), 2400);
    EXPECT_EQ(kam::shownSize(301, 8), 451);
    EXPECT_EQ(kam::shownSize(8192, kam::ZoomStep{512, 59}), 944);
    EXPECT_EQ(kam::shownSize(2000, kam::ZoomStep{3000, 1152}), 768);
}

// The screen a window opens with: what the picture takes at the zoom it
// opens at on the largest screen, kept between the smallest and the
// largest: a picture that does not fit the largest takes all of it one
// way.
TEST(ViewerZoom, TheScreenAPictureWantsToOpenOn) {
    struct Case {
        int width, height, largestW, largestH, wantW, wantH;
    };
    const Case cases[] = {
        {800, 562, 1152, 890, 800, 562},      // 1:1
        {3000, 2000, 1152, 890, 1152, 768},   // the width limits
        {1200, 1000, 1152, 890, 1068, 890},   // the height limits
        {300, 200, 1152, 890, 640, 480},      // never below the smallest
        {100, 100, 500, 400, 500, 400},       // nor above the largest
        {12000, 8000, 1728, 941, 1412, 941},  // the last column in part
        {8192, 8192, 1728, 944, 944, 944},
        {32767, 100, 1728, 941, 1728, 480},   // a strip: its height the smallest
    };
    for (const Case& c : cases) {
        const kam::ViewerScreenSize got =
            kam::viewerScreenSizeFor(c.width, c.height, c.largestW, c.largestH, 640, 480);
        EXPECT_EQ(got.width, c.wantW) << c.width << " x " << c.height;
        EXPECT_EQ(got.height, c.wantH) << c.width << " x " << c.height;
    }
}

TEST(ViewerStatus, ColoursAndTheLineInItsParts) {
    EXPECT_EQ(kam::colourText(1, 1), "2 colours");
    EXPECT_EQ(kam::colourText(1, 2), "4 colours");
    EXPECT_EQ(kam::colourText(1, 3), "8 colours");
    EXPECT_EQ(kam::colourText(1, 4), "16 colours");
    EXPECT_EQ(kam::colourText(2, 1), "4 colours");
    EXPECT_EQ(kam::colourText(4, 1), "16 colours");
    EXPECT_EQ(kam::colourText(8, 1), "256 colours");
    EXPECT_EQ(kam::colourText(8, 3), "24-bit colour");
    EXPECT_EQ(kam::colourText(8, 4), "32-bit colour");

    kam::ViewerStatus s;
    s.note = "a.pcx: cannot open";
    EXPECT_EQ(kam::statusLine(s), "a.pcx: cannot open");  // nothing shown yet
    s.open = true;
    s.file = "b.pcx";
    s.place = 3;
    s.count = 17;
    s.width = 1000;
    s.height = 800;
    s.colours = "16 colours";
    s.zoom = "50%";
    s.note.clear();
    EXPECT_EQ(kam::statusLine(s), "b.pcx 3/17 | 1000 x 800, 16 colours | 50%");
    s.pointerOnPicture = true;
    s.pointerX = 12;
    s.pointerY = 0;
    s.note = "saved b-view.pcx";
    EXPECT_EQ(kam::statusLine(s), "b.pcx 3/17 | 1000 x 800, 16 colours | 50% | 12, 0 | saved b-view.pcx");
    s.count = 1;
    s.place = 1;
    s.pointerOnPicture = false;
    s.note.clear();
    EXPECT_EQ(kam::statusLine(s), "b.pcx | 1000 x 800, 16 colours | 50%");
    EXPECT_EQ(kam::pictureFileName("some/folder/b.pcx"), "b.pcx");
    EXPECT_EQ(kam::pictureFileName("b.pcx"), "b.pcx");
}

// Characters, not bytes, of UTF-8 text; and whether it is whole UTF-8.
std::size_t characters(const std::string& text) {
    return static_cast<std::size_t>(std::count_if(
        text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}
bool wholeCharacters(const std::string& text) {
    for (std::size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        const std::size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
        if (n == 0 || i + n > text.size()) return false;
        for (std::size_t k = 1; k < n; ++k)
            if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) return false;
        i += n;
    }
    return true;
}

// A status line longer than its strip: the note's folder part shortened in
// the middle, never the note's end, the file's name whole; then the parts
// before it give way. Here a strip holds a number of characters.
TEST(ViewerStatus, ALongNoteIsShortenedInItsFolderPartNeverAtItsEnd) {
    kam::ViewerStatus s;
    s.open = true;
    s.file = "card.pcx";
    s.place = 2;
    s.count = 5;
    s.width = 1419;
    s.height = 1001;
    s.colours = "16 colours";
    s.zoom = "66.67%";
    s.pointerOnPicture = true;
    s.pointerX = 12;
    s.pointerY = 7;
    s.noteFile = "/home/someone/a/long/way/down/to/the/pictures/card-view.pcx";
    s.note = "saved " + s.noteFile;
    const std::string whole = kam::statusLine(s);
    auto within = [](std::size_t n) {
        return [n](const std::string& t) { return characters(t) <= n; };
    };
    EXPECT_EQ(kam::statusLine(s, within(whole.size())), whole);
    EXPECT_EQ(kam::statusLine(s, nullptr), whole);
    const std::string start = "card.pcx 2/5 | 1419 x 1001, 16 colours | 66.67% | 12, 7 | saved ";
    for (std::size_t n = whole.size() - 1; n >= start.size() + 1 + 15; --n) {
        const std::string line = kam::statusLine(s, within(n));
        SCOPED_TRACE(line);
        // As long as the strip, not a character shorter: the most of the
        // folder that fits.
        EXPECT_EQ(characters(line), n);
        EXPECT_EQ(line.rfind(start, 0), 0u);
        const std::string note = line.substr(start.size());
        const std::size_t ellipsis = note.find("\xE2\x80\xA6");
        ASSERT_NE(ellipsis, std::string::npos);
        // What is left of the folder is its start and its end.
        EXPECT_EQ(s.noteFile.rfind(note.substr(0, ellipsis), 0), 0u);
        const std::string end = note.substr(ellipsis + 3);
        EXPECT_EQ(s.noteFile.substr(s.noteFile.size() - end.size()), end);
        EXPECT_GE(end.size(), std::string("/card-view.pcx").size());
    }
    // Narrower than that: the point, the size and the zoom give way, one by
    // one, each time with the most of the folder that then fits.
    EXPECT_EQ(kam::statusLine(s, within(62)),
              "card.pcx 2/5 | 66.67% | saved /home\xE2\x80\xA6the/pictures/card-view.pcx");
    EXPECT_EQ(kam::statusLine(s, within(47)),
              "card.pcx 2/5 | 66.67% | saved \xE2\x80\xA6" "es/card-view.pcx");
    EXPECT_EQ(kam::statusLine(s, within(44)),
              "card.pcx 2/5 | saved /h\xE2\x80\xA6" "ctures/card-view.pcx");
    EXPECT_EQ(kam::statusLine(s, within(20)), "saved \xE2\x80\xA6/card-view.pcx");
    EXPECT_EQ(kam::statusLine(s, within(3)), "saved \xE2\x80\xA6/card-view.pcx");

    // A warning: its text after the file stays whole.
    s.noteFile = "some/folder/of/pictures/card.pcx";
    s.note = s.noteFile + ": warning: the picture data ends early; shown as far as it goes";
    s.pointerOnPicture = false;
    const std::string line = kam::statusLine(s, within(110));
    EXPECT_EQ(characters(line), 110u) << line;
    EXPECT_EQ(line.substr(line.size() - 80), s.note.substr(s.note.size() - 80)) << line;

    // A folder of characters of several bytes is never cut inside one.
    s.noteFile = "/home/j\xC3\xB6rg/\xE5\x86\x99\xE7\x9C\x9F/\xC3\xBC" "ber/sch\xC3\xB6ne/bild-view.pcx";
    s.note = "saved " + s.noteFile;
    for (std::size_t n = 40; n < 80; ++n) {
        const std::string cut = kam::statusLine(s, within(n));
        EXPECT_TRUE(wholeCharacters(cut)) << cut;
        EXPECT_LE(characters(cut), n) << cut;
    }
    // Without a note nothing is shortened: the strip cuts it.
    s.note.clear();
    s.noteFile.clear();
    EXPECT_EQ(kam::statusLine(s, within(10)), kam::statusLine(s));
}

TEST(ViewerHelp, TheCardNamesEveryKeyAndMouseAction) {
    std::string all;
    for (const kam::HelpLine& l : kam::helpLines()) all += std::string(l.keys) + " " + l.action + "\n";
    for (const char* thing :
         {"Arrow keys", "PgUp", "PgDn", "Home", "End", "Wheel", "Shift", "Ctrl+wheel", "+, -", "1",
          "w", "double click", "drag", "Right button", "s", "b", "Del", "n or Space",
          "p or Backspace", "Drop", "h, ? or F1", "q, Ctrl+Q or Esc"})
        EXPECT_NE(all.find(thing), std::string::npos) << thing;
    EXPECT_EQ(all.find("F11"), std::string::npos) << "fullscreen without a front end for it";
    // A front end that goes fullscreen: f and F11, and Esc leaving it first,
    // the rest as it was.
    std::string window;
    for (const kam::HelpLine& l : kam::helpLines(true))
        window += std::string(l.keys) + " " + l.action + "\n";
    EXPECT_NE(window.find("f or F11 fullscreen on and off\n"), std::string::npos) << window;
    EXPECT_NE(window.find("q, Ctrl+Q or Esc quit (Esc leaves fullscreen first)\n"),
              std::string::npos)
        << window;
    EXPECT_EQ(kam::helpLines(true).size(), kam::helpLines().size() + 1);
}

TEST(PictureList, FoldersGiveTheirPcxFilesSortedAndFilesStayAsNamed) {
    ScratchDir dir;
    for (const char* name : {"b.pcx", "A.PCX", "c.Pcx", "notes.txt", "pcx", "x.pcx.bak"})
        writeFile(dir / name, {1});
    fs::create_directory(dir / "sub.pcx");
    kam::PictureList list;
    kam::Error error;
    ASSERT_EQ(list.add((dir / "missing.pcx").string(), &error), 1);  // looked at when opened
    ASSERT_EQ(list.add(dir.path().string(), &error), 1);
    ASSERT_EQ(list.size(), 4u);
    EXPECT_EQ(list[1], (dir / "A.PCX").string());
    EXPECT_EQ(list[2], (dir / "b.pcx").string());
    EXPECT_EQ(list[3], (dir / "c.Pcx").string());
    EXPECT_EQ(list.find((dir / "b.pcx").string()), 2u);
    EXPECT_EQ(list.find("nothing"), list.size());
    list.insert(1, "x");
    EXPECT_EQ(list[1], "x");
    list.erase(1);
    EXPECT_EQ(list[1], (dir / "A.PCX").string());

    fs::create_directory(dir / "empty");
    EXPECT_EQ(list.add((dir / "empty").string(), &error), 0);
    EXPECT_EQ(error.code, kam::ErrorCode::noPictures);
    EXPECT_EQ(error.file, (dir / "empty").string());
    EXPECT_EQ(list.size(), 4u);
}

// A session in process, on the emulated PC with the start-up services.
class Session : public ::testing::Test {
protected:
    void SetUp() override {
        kam::pc::installMouseDriver(kam::pc::MouseDriverKind::present, 3);
        kam::pc::resetMachine();
        tmp_ = getenv("TMPDIR") ? getenv("TMPDIR") : "";
        fs::create_directory(dir_ / "tmp");
        setenv("TMPDIR", (dir_ / "tmp").c_str(), 1);
    }
    void TearDown() override {
        kam::closegraph();
        if (tmp_.empty())
            unsetenv("TMPDIR");
        else
            setenv("TMPDIR", tmp_.c_str(), 1);
    }

    std::string picture(const std::string& name, int width, int height, unsigned seed) {
        pictures_[name] = randomPicture(width, height, seed);
        writeFile(dir_ / name, pcxFile(pictures_[name], {.egaPalette = true}));
        return (dir_ / name).string();
    }

    static void key(uint8_t scan) {
        kam::pc::injectKey(scan, true);
        kam::pc::injectKey(scan, false);
    }

    ScratchDir dir_;
    std::string tmp_;
    std::map<std::string, Picture> pictures_;
};

TEST_F(Session, NextPreviousAndADroppedFileSkippingWhatCannotBeLoaded) {
    kam::PictureList list;
    list.add(picture("a.pcx", 100, 80, 1));
    writeFile(dir_ / "bad.pcx", {0x0A, 5, 1});
    list.add((dir_ / "bad.pcx").string());
    list.add(picture("c.pcx", 120, 90, 2));
    const std::string dropped = picture("dropped.pcx", 60, 40, 3);

    kam::StartupServices services;
    kam::ViewerSession session(list);
    std::vector<std::string> told;
    session.setNotes([&](const kam::ViewerNote& n) { told.push_back(n.file); });
    ASSERT_TRUE(session.openFirst());
    EXPECT_EQ(session.current(), 0u);
    EXPECT_EQ(session.title(), "a.pcx (100%)");
    // One work file for the picture shown.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir_ / "tmp"), fs::directory_iterator()), 1);

    key(0x31);  // n
    ASSERT_TRUE(session.drainInput());
    EXPECT_EQ(session.current(), 2u);
    EXPECT_EQ(told, (std::vector<std::string>{(dir_ / "bad.pcx").string()}));
    EXPECT_EQ(session.status().note.rfind((dir_ / "bad.pcx").string() + ": ", 0), 0u);
    EXPECT_EQ(std::distance(fs::directory_iterator(dir_ / "tmp"), fs::directory_iterator()), 1);

    key(0x19);  // p: back over bad.pcx to a.pcx
    ASSERT_TRUE(session.drainInput());
    EXPECT_EQ(session.current(), 0u);

    // A dropped file goes after the picture shown, and shows.
    ASSERT_TRUE(session.openFile(dropped));
    EXPECT_EQ(session.current(), 1u);
    EXPECT_EQ(session.pictures().size(), 4u);
    EXPECT_EQ(session.status().file, "dropped.pcx");
    EXPECT_EQ(session.status().place, 2u);
    // Dropped again: the same entry.
    ASSERT_TRUE(session.open(0));
    ASSERT_TRUE(session.openFile(dropped));
    EXPECT_EQ(session.pictures().size(), 4u);
    // One that cannot be loaded is told and left out of the list; the
    // picture shown stays.
    EXPECT_FALSE(session.openFile((dir_ / "nothing.pcx").string()));
    EXPECT_EQ(session.pictures().size(), 4u);
    EXPECT_EQ(session.status().file, "dropped.pcx");

    key(0x10);  // q
    EXPECT_FALSE(session.drainInput());
}

TEST_F(Session, NotesLastFiveSecondsOfTicksAndTheHelpCardHidesOnAnyKey) {
    kam::PictureList list;
    list.add(picture("a.pcx", 100, 80, 1));
    kam::StartupServices services;
    kam::ViewerSession session(list);
    ASSERT_TRUE(session.openFirst());
    key(0x1F);  // s
    ASSERT_TRUE(session.drainInput());
    EXPECT_EQ(session.status().note, "saved " + (dir_ / "a-view.pcx").string());
    EXPECT_FALSE(session.status().noteFailed);
    // The title tells it whole too, for as long.
    EXPECT_EQ(session.title(), "a.pcx (100%) - saved " + (dir_ / "a-view.pcx").string());
    kam::pc::injectTicks(kam::kNoteTicks - 1);
    EXPECT_FALSE(session.status().note.empty());
    kam::pc::injectTicks(1);
    EXPECT_TRUE(session.status().note.empty());
    EXPECT_EQ(session.title(), "a.pcx (100%)");

    key(0x23);  // h
    ASSERT_TRUE(session.drainInput());
    EXPECT_TRUE(session.helpShown());
    key(0x10);  // q hides the card, and does not quit
    ASSERT_TRUE(session.drainInput());
    EXPECT_FALSE(session.helpShown());
    kam::pc::injectKey(0x3B, true);  // F1
    ASSERT_TRUE(session.drainInput());
    EXPECT_TRUE(session.helpShown());
}

TEST_F(Session, TheWheelReachesTheViewerThroughTheDriverAndTheDispatcher) {
    kam::PictureList list;
    list.add(picture("big.pcx", 1000, 800, 4));
    kam::StartupServices services;
    kam::ViewerSession session(list);
    ASSERT_TRUE(session.openFirst());
    key(0x02);  // 1: 1:1 around picture point (500, 400)
    ASSERT_TRUE(session.drainInput());
    ASSERT_EQ(session.viewer()->viewCorner(), kam::Point(180, 160));
    kam::pc::injectMouseWheel(2);
    ASSERT_TRUE(session.drainInput());
    EXPECT_EQ(session.viewer()->viewCorner(), kam::Point(180, 208));
    kam::pc::injectKey(0x1D, true);  // Ctrl
    ASSERT_TRUE(session.drainInput());
    kam::pc::injectMouseWheel(-1);
    ASSERT_TRUE(session.drainInput());
    EXPECT_EQ(session.viewer()->zoomStep(), kam::kUnscaledStep + 1);
    EXPECT_EQ(session.status().zoom, "150%");
}

bool sameRect(const kam::Rect& a, const kam::Rect& b) {
    return a.topLeft == b.topLeft && a.bottomRight == b.bottomRight;
}

// A picture larger than the screen opens whole at the exact ratio that
// shows it so (1000 x 800 on 640 x 480: three fifths), which the status
// and the title tell; + and -, Ctrl and the wheel, and a double click go
// on from there to the fixed steps beside it; w shows it whole again.
TEST_F(Session, APictureOpensWholeAndTheZoomKeysGoOnToTheStepsBesideIt) {
    kam::PictureList list;
    list.add(picture("big.pcx", 1000, 800, 4));
    kam::StartupServices services;
    kam::ViewerSession session(list);
    ASSERT_TRUE(session.openFirst());
    auto zoomIs = [&](kam::ZoomStep want, const char* text) {
        const kam::ZoomStep z = session.viewer()->zoom();
        EXPECT_EQ(z.from, want.from);
        EXPECT_EQ(z.to, want.to);
        EXPECT_EQ(session.status().zoom, text);
        EXPECT_EQ(session.title(), std::string("big.pcx (") + text + ")");
    };
    zoomIs({5, 3}, "60%");
    EXPECT_EQ(session.viewer()->zoomStep(), -1);
    // The whole screen's height, 1000 x 800 at three fifths in the middle.
    EXPECT_TRUE(sameRect(session.viewer()->shownArea(), kam::Rect(20, 0, 619, 479)));
    struct Step {
        const char* what;
        uint8_t scan;
        bool shift;
        kam::ZoomStep want;
        const char* text;
    };
    const Step steps[] = {
        {"+", 0x0D, true, {3, 2}, "66.67%"},       {"w", 0x11, false, {5, 3}, "60%"},
        {"-", 0x0C, false, {2, 1}, "50%"},         {"- again", 0x0C, false, {3, 1}, "33.33%"},
        {"w again", 0x11, false, {5, 3}, "60%"},   {"keypad -", 0x4A, false, {2, 1}, "50%"},
        {"W", 0x11, true, {5, 3}, "60%"},          {"keypad +", 0x4E, false, {3, 2}, "66.67%"},
        {"1", 0x02, false, {1, 1}, "100%"},        {"w from 1:1", 0x11, false, {5, 3}, "60%"},
    };
    for (const Step& st : steps) {
        SCOPED_TRACE(st.what);
        if (st.shift) kam::pc::injectKey(0x2A, true);
        key(st.scan);
        if (st.shift) kam::pc::injectKey(0x2A, false);
        ASSERT_TRUE(session.drainInput());
        zoomIs(st.want, st.text);
    }
    // Ctrl and the wheel up a notch: the step above; two down: two below.
    kam::pc::injectMouseMove(320, 240);
    kam::pc::injectKey(0x1D, true);
    ASSERT_TRUE(session.drainInput());
    kam::pc::injectMouseWheel(-1);
    ASSERT_TRUE(session.drainInput());
    zoomIs({3, 2}, "66.67%");
    kam::pc::injectMouseWheel(2);
    ASSERT_TRUE(session.drainInput());
    zoomIs({3, 1}, "33.33%");
    kam::pc::injectKey(0x1D, false);
    key(0x11);  // w
    ASSERT_TRUE(session.drainInput());
    // A double click: the step above.
    kam::pc::injectTicks(1);
    for (int i = 0; i < 4; ++i) {
        kam::pc::injectMouseButton(0, i % 2 == 0);
        ASSERT_TRUE(session.drainInput());
    }
    zoomIs({3, 2}, "66.67%");
}

// With a front end that goes fullscreen, f and F11 ask it for the other
// state, and Esc leaves fullscreen before it quits (q quits at once);
// without one, f does nothing and Esc quits.
TEST_F(Session, FAndF11ToggleFullscreenAndEscLeavesItBeforeItQuits) {
    kam::PictureList list;
    list.add(picture("a.pcx", 100, 80, 1));
    kam::StartupServices services;
    {
        kam::ViewerSession session(list);
        ASSERT_TRUE(session.openFirst());
        std::vector<bool> asked;
        bool refuse = false;
        session.setFullscreenControl([&](bool on) {
            asked.push_back(on);
            return !refuse;
        });
        EXPECT_FALSE(session.fullscreen());
        key(0x21);  // f
        ASSERT_TRUE(session.drainInput());
        EXPECT_TRUE(session.fullscreen());
        key(0x57);  // F11
        ASSERT_TRUE(session.drainInput());
        EXPECT_FALSE(session.fullscreen());
        kam::pc::injectKey(0x2A, true);  // Shift: F
        key(0x21);
        kam::pc::injectKey(0x2A, false);
        ASSERT_TRUE(session.drainInput());
        EXPECT_TRUE(session.fullscreen());
        key(0x01);  // Esc: out of fullscreen, not quitting
        ASSERT_TRUE(session.drainInput());
        EXPECT_FALSE(session.fullscreen());
        EXPECT_EQ(asked, (std::vector<bool>{true, false, true, false}));
        // A front end that could not: the state stays.
        refuse = true;
        key(0x21);
        ASSERT_TRUE(session.drainInput());
        EXPECT_FALSE(session.fullscreen());
        refuse = false;
        // Keys around F11 still reach the viewer; q quits even in
        // fullscreen.
        key(0x4A);  // keypad -
        key(0x57);
        key(0x4E);  // keypad +
        ASSERT_TRUE(session.drainInput());
        EXPECT_TRUE(session.fullscreen());
        EXPECT_EQ(session.status().zoom, "100%");  // down and up again
        key(0x10);  // q
        EXPECT_FALSE(session.drainInput());
    }
    {
        // Told by the front end that a window manager made it fullscreen:
        // Esc asks to leave it.
        kam::ViewerSession session(list);
        ASSERT_TRUE(session.openFirst());
        int asked = 0;
        session.setFullscreenControl([&](bool) { return ++asked, true; });
        session.setFullscreen(true);
        key(0x01);
        ASSERT_TRUE(session.drainInput());
        EXPECT_EQ(asked, 1);
        key(0x01);
        EXPECT_FALSE(session.drainInput());
    }
    {
        kam::ViewerSession session(list);
        ASSERT_TRUE(session.openFirst());
        key(0x21);  // f
        key(0x57);  // F11
        ASSERT_TRUE(session.drainInput());
        EXPECT_FALSE(session.fullscreen());
        key(0x01);  // Esc
        EXPECT_FALSE(session.drainInput());
    }
}

// A picture of `colours` colours (16: 1 bit in 4 planes, 256: 8 bits) whose
// pixel (x, y) is (x + 3 * y) % colours.
std::vector<uint8_t> diagonal(int width, int height, int colours) {
    kam::PcxImage image;
    image.width = width;
    image.height = height;
    image.bitsPerPixel = colours == 16 ? 1 : 8;
    image.planes = colours == 16 ? 4 : 1;
    image.channels = 1;
    if (colours == 16) image.palette.assign(kam::kEgaColours.begin(), kam::kEgaColours.end());
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            image.pixels.push_back(static_cast<uint8_t>((x + 3 * y) % colours));
    std::vector<uint8_t> file;
    EXPECT_EQ(kam::encodePcx(image, file), 1);
    return file;
}

// The limits the manual pages state: 12495 pixels across for up to 16
// colours, 6249 for 256 colours and true colour (a row and the column the
// load keeps right of it fill a page of 6250 bytes), and 32767 rows, the
// format's own limit. A picture at each opens with every pixel in place;
// one pixel more is told of the picture, with the limit, and leaves no
// work file.
TEST_F(Session, PicturesAtTheStatedLimitsOpenAndOneMoreIsToldOfThePicture) {
    struct Case {
        int width, height, colours;
        bool opens;
        std::string told;
    };
    const Case cases[] = {
        {100, 32767, 16, true, ""},
        {12495, 3, 16, true, ""},
        {6249, 3, 256, true, ""},
        {9, 32767, 256, true, ""},
        {12496, 3, 16, false,
         "picture of 12496 pixels across is too wide: at most 12495 pixels across at 1 bit x 4 "
         "planes"},
        {6250, 3, 256, false,
         "picture of 6250 pixels across is too wide: at most 6249 pixels across at 8 bits x 1 "
         "plane"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height));
        const fs::path name = dir_ / "p.pcx";
        writeFile(name, diagonal(c.width, c.height, c.colours));
        kam::PictureList list;
        list.add(name.string());
        kam::StartupServices services;
        kam::ViewerSession session(list);
        std::vector<kam::ViewerNote> told;
        session.setNotes([&](const kam::ViewerNote& n) { told.push_back(n); });
        ASSERT_EQ(session.openFirst(), c.opens);
        if (!c.opens) {
            ASSERT_EQ(told.size(), 1u);
            EXPECT_EQ(told[0].file, name.string());
            EXPECT_EQ(told[0].text, c.told);
            EXPECT_TRUE(fs::is_empty(dir_ / "tmp"));
            continue;
        }
        EXPECT_TRUE(told.empty());
        EXPECT_EQ(session.status().width, c.width);
        EXPECT_EQ(session.status().height, c.height);
        kam::VirtualScreen& screen = *session.screen();
        EXPECT_EQ(screen.size().y, c.height);
        for (int y : {0, c.height / 2, c.height - 1}) {
            const kam::Bitmap* page = screen.readPage(y / screen.pageRows());
            ASSERT_NE(page, nullptr);
            for (int x : {0, 1, c.width - 1}) {
                const kam::Point at(static_cast<int16_t>(x),
                                    static_cast<int16_t>(y % screen.pageRows()));
                EXPECT_EQ(kam::getPixel(*page, at, screen.bitsPerPixel(), screen.planes()),
                          (x + 3 * y) % c.colours)
                    << x << ", " << y;
            }
        }
    }
}

// A front end that keeps the user's file under a path of its own names the
// picture as the user chose it: the status, the title, the notes of
// failures, warnings and saves (whose files keep their real paths).
TEST_F(Session, NotesAndTheStatusNameThePictureAsTheUserChoseIt) {
    fs::create_directories(dir_ / "pictures" / "9");
    const std::string internal = (dir_ / "pictures" / "9" / "holiday.pcx").string();
    std::vector<uint8_t> cut = pcxFile(randomPicture(60, 40, 8), {.egaPalette = true});
    cut.resize(cut.size() - 30);  // shown as far as it goes, with a warning
    writeFile(internal, cut);
    const std::string bad = (dir_ / "pictures" / "9" / "broken.pcx").string();
    writeFile(bad, {'h', 'e', 'l', 'l', 'o'});

    kam::PictureList list;
    list.insert(0, bad, "Broken picture.pcx");
    list.insert(1, internal, "Holiday.pcx");
    EXPECT_EQ(list.shownName(0), "Broken picture.pcx");
    EXPECT_EQ(list.shownName(1), "Holiday.pcx");
    kam::StartupServices services;
    kam::ViewerSession session(list);
    std::vector<kam::ViewerNote> told;
    session.setNotes([&](const kam::ViewerNote& n) { told.push_back(n); });
    ASSERT_TRUE(session.openFirst());
    ASSERT_EQ(told.size(), 2u);
    EXPECT_EQ(told[0].file, bad);
    EXPECT_EQ(told[0].shownAs, "Broken picture.pcx");
    EXPECT_EQ(told[0].text, "not a PCX file");
    EXPECT_EQ(told[1].file, internal);
    EXPECT_EQ(told[1].shownAs, "Holiday.pcx");
    EXPECT_EQ(session.status().note.rfind("Holiday.pcx: warning: picture data ends early", 0), 0u)
        << session.status().note;
    EXPECT_EQ(session.status().file, "Holiday.pcx");
    EXPECT_EQ(session.title().rfind("Holiday.pcx (100%) - Holiday.pcx: warning: ", 0), 0u)
        << session.title();

    key(0x1F);  // s
    ASSERT_TRUE(session.drainInput());
    ASSERT_EQ(told.size(), 3u);
    EXPECT_EQ(told[2].file, (dir_ / "pictures" / "9" / "holiday-view.pcx").string());
    EXPECT_TRUE(fs::exists(told[2].file));
    EXPECT_EQ(told[2].shownAs, "Holiday-view.pcx");
    EXPECT_EQ(session.status().note, "saved Holiday-view.pcx");
    EXPECT_EQ(session.statusText().find(dir_.path().string()), std::string::npos);
}

// Nothing a session tells names a work file: a work file that cannot be
// made is told of the picture, with the temporary folder.
TEST_F(Session, AWorkFileThatCannotBeMadeIsToldOfThePicture) {
    const std::string name = picture("a.pcx", 30, 20, 1);
    setenv("TMPDIR", (dir_ / "no such folder").c_str(), 1);
    kam::PictureList list;
    list.add(name);
    kam::StartupServices services;
    kam::ViewerSession session(list);
    std::vector<kam::ViewerNote> told;
    session.setNotes([&](const kam::ViewerNote& n) { told.push_back(n); });
    EXPECT_FALSE(session.openFirst());
    ASSERT_EQ(told.size(), 1u);
    EXPECT_EQ(told[0].file, name);
    EXPECT_EQ(told[0].text, "cannot write in " + (dir_ / "no such folder").string() +
                                ": No such file or directory");
}

// The screen made again at another size (a window resized): the zoom and
// the picture point at the middle stay, the pointer reaches the whole new
// screen, the right button's areas are an eighth of it each way, and the
// pictures opened afterwards open at that size.
TEST_F(Session, TheScreenIsMadeAgainAtAnySizeKeepingThePointAtItsMiddle) {
    kam::PictureList list;
    list.add(picture("big.pcx", 1000, 800, 4));
    list.add(picture("small.pcx", 300, 200, 5));
    kam::StartupServices services;
    kam::ViewerSession session(list);
    ASSERT_TRUE(session.openFirst());
    EXPECT_EQ(session.screenWidth(), 640);
    key(0x02);  // 1: 1:1 around picture point (500, 400)
    ASSERT_TRUE(session.drainInput());
    ASSERT_EQ(session.viewer()->viewCorner(), kam::Point(180, 160));

    ASSERT_TRUE(session.resize(1280, 760));
    EXPECT_EQ(kam::screenWidth(), 1280);
    EXPECT_EQ(kam::screenHeight(), 760);
    EXPECT_EQ(session.screenWidth(), 1280);
    EXPECT_EQ(session.screenHeight(), 760);
    EXPECT_EQ(session.viewer()->zoomStep(), kam::kUnscaledStep);
    // 1000 columns in the middle of 1280; rows 20 to 779 with row 400 at
    // screen row 380.
    EXPECT_TRUE(sameRect(session.viewer()->shownArea(), kam::Rect(140, 0, 1139, 759)));
    EXPECT_EQ(session.viewer()->viewCorner(), kam::Point(0, 20));
    const Picture& big = pictures_["big.pcx"];
    for (int y = 0; y < 760; y += 7)
        for (int x = 0; x < 1280; x += 3) {
            const int want = x >= 140 && x < 1140 ? big.at(x - 140, y + 20) : 8;
            ASSERT_EQ(kam::screenPixels()[static_cast<std::size_t>(y) * 1280 + x], want)
                << x << "," << y;
        }
    // The pointer reaches the last pixel of the new screen.
    kam::pc::injectMouseMove(5000, 5000);
    ASSERT_TRUE(session.drainInput());
    EXPECT_EQ(kam::mouseGetState().x, 1279);
    EXPECT_EQ(kam::mouseGetState().y, 759);
    kam::pc::injectMouseMove(1139, 5000);
    ASSERT_TRUE(session.drainInput());
    EXPECT_EQ(session.status().pointerX, 999);
    EXPECT_EQ(session.status().pointerY, 779);
    // The right button's area: 160 x 95 pixels, the one under (700, 400).
    kam::pc::injectMouseMove(700, 400);
    kam::pc::injectMouseButton(1, true);
    ASSERT_TRUE(session.drainInput());
    auto at = [](int x, int y) {
        return kam::screenPixels()[static_cast<std::size_t>(y) * kam::screenWidth() + x];
    };
    for (const auto& [x, y] : {std::pair{640, 380}, std::pair{799, 474}, std::pair{700, 380},
                               std::pair{640, 474}})
        EXPECT_EQ(at(x, y), 14) << x << "," << y;
    EXPECT_EQ(at(642, 382), big.at(642 - 140, 382 + 20));
    // Made again while it is held: the frame follows the new areas.
    ASSERT_TRUE(session.resize(800, 600));
    EXPECT_EQ(at(700, 375), 14);  // the area (700, 375)-(799, 449)
    EXPECT_EQ(at(799, 449), 14);
    EXPECT_NE(at(640, 380), 14);
    kam::pc::injectMouseButton(1, false);
    ASSERT_TRUE(session.drainInput());

    // Back to 640 x 480: picture point (500, 400) at the middle again.
    ASSERT_TRUE(session.resize(640, 480));
    EXPECT_EQ(session.viewer()->viewCorner(), kam::Point(180, 160));
    // A size the screen cannot have changes nothing.
    for (const auto& [w, h] : {std::pair{0, 480}, std::pair{640, -1}, std::pair{8193, 480}}) {
        EXPECT_FALSE(session.resize(w, h)) << w << " x " << h;
        EXPECT_EQ(kam::screenWidth(), 640);
        EXPECT_EQ(session.screenWidth(), 640);
    }
    // The next picture opens at the session's size.
    ASSERT_TRUE(session.resize(900, 700));
    key(0x31);  // n
    ASSERT_TRUE(session.drainInput());
    EXPECT_EQ(session.status().file, "small.pcx");
    EXPECT_EQ(kam::screenWidth(), 900);
    EXPECT_TRUE(sameRect(session.viewer()->shownArea(), kam::Rect(300, 250, 599, 449)));
}

// A session made at a size opens its first picture at that size.
TEST_F(Session, ASessionOpensItsPicturesAtTheSizeItIsGiven) {
    kam::PictureList list;
    list.add(picture("big.pcx", 1000, 800, 4));
    kam::StartupServices services;
    kam::ViewerSession session(list, 1280, 1000);
    ASSERT_TRUE(session.openFirst());
    EXPECT_EQ(kam::screenWidth(), 1280);
    EXPECT_EQ(kam::screenHeight(), 1000);
    EXPECT_EQ(session.viewer()->zoomStep(), kam::kUnscaledStep);  // it fits
    EXPECT_TRUE(sameRect(session.viewer()->shownArea(), kam::Rect(140, 100, 1139, 899)));
}

// Screen pixel (x, y) of the area that shows the picture shows picture
// pixel (left + x * from / to, top + y * from / to), the rest of the screen
// the surround: at every step, from an odd corner, on screens of two sizes,
// for pictures of one row a page and of many, and again after the frame of
// the right button is taken away (a redraw).
TEST_F(Session, TheViewIsExactAtEveryStep) {
    struct Case {
        int width, height;
    };
    struct Size {
        int width, height;
    };
    for (const Size size : {Size{640, 480}, Size{1280, 760}})
        for (const Case c : {Case{1000, 800}, Case{12001, 60}, Case{641, 9000}, Case{33, 7},
                             Case{100, 32767}}) {
            SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height) + " on " +
                         std::to_string(size.width) + " x " + std::to_string(size.height));
            kam::PictureList list;
            list.add(picture("p.pcx", c.width, c.height, 6));
            const Picture& p = pictures_["p.pcx"];
            kam::StartupServices services;
            kam::ViewerSession session(list, size.width, size.height);
            ASSERT_TRUE(session.openFirst());
            auto expectExact = [&](const std::string& what) {
                const kam::Viewer& v = *session.viewer();
                const kam::ZoomStep z = v.zoom();
                const kam::Rect a = v.shownArea();
                const kam::Point corner = v.viewCorner();
                for (int y = 0; y < size.height; ++y)
                    for (int x = 0; x < size.width; ++x) {
                        int want = 8;
                        if (a.contains(kam::Point(static_cast<int16_t>(x), static_cast<int16_t>(y)))) {
                            const long px = corner.x + static_cast<long>(x - a.left()) * z.from / z.to;
                            const long py = corner.y + static_cast<long>(y - a.top()) * z.from / z.to;
                            ASSERT_LT(px, p.width);
                            ASSERT_LT(py, p.height);
                            want = p.at(static_cast<int>(px), static_cast<int>(py));
                        }
                        ASSERT_EQ(kam::screenPixels()[static_cast<std::size_t>(y) * size.width + x],
                                  want)
                            << what << " at " << kam::zoomText(v.zoom()) << ", screen " << x
                            << "," << y;
                    }
            };
            // Opened whole, at the ratio that shows it so.
            const kam::ZoomStep whole = kam::wholePictureZoom(c.width, c.height, size.width, size.height);
            ASSERT_TRUE(session.viewer()->zoom() == whole);
            expectExact("opened");
            // 1, then Down, Right three times each: an odd corner.
            key(0x02);
            for (int i = 0; i < 3; ++i) {
                kam::pc::injectKey(0x50, true, true);
                kam::pc::injectKey(0x50, false, true);
                kam::pc::injectKey(0x4D, true, true);
                kam::pc::injectKey(0x4D, false, true);
            }
            ASSERT_TRUE(session.drainInput());
            // Down to a sixteenth, then up to eight times.
            for (const uint8_t zoomKey : {uint8_t{0x0C}, uint8_t{0x0D}})
                for (int i = 0; i < kam::kZoomStepCount; ++i) {
                    expectExact("drawn");
                    kam::pc::injectMouseMove(size.width / 3, size.height / 3);
                    kam::pc::injectMouseButton(1, true);
                    kam::pc::injectMouseButton(1, false);
                    ASSERT_TRUE(session.drainInput());
                    expectExact("redrawn");
                    if (zoomKey == 0x0D) kam::pc::injectKey(0x2A, true);  // Shift: +
                    key(zoomKey);
                    if (zoomKey == 0x0D) kam::pc::injectKey(0x2A, false);
                    ASSERT_TRUE(session.drainInput());
                }
            EXPECT_EQ(session.viewer()->zoomStep(), kam::kZoomStepCount - 1);
            // w: whole again.
            key(0x11);
            ASSERT_TRUE(session.drainInput());
            ASSERT_TRUE(session.viewer()->zoom() == whole);
            expectExact("w");
        }
}

// A second viewer over another screen of a picture of the same size shows
// it where, and as large as, the first shows its own: at every step, from
// an odd corner, and kept within the picture as scrolling keeps it.
TEST_F(Session, ShowAtGivesAnotherScreenTheViewOfTheFirst) {
    for (const auto& [width, height] : {std::pair{1000, 800}, std::pair{300, 200}}) {
        SCOPED_TRACE(std::to_string(width) + " x " + std::to_string(height));
        kam::PictureList list;
        list.add(picture("p.pcx", width, height, 7));
        kam::StartupServices services;
        kam::ViewerSession session(list);
        ASSERT_TRUE(session.openFirst());
        kam::VirtualScreen other(width + 1, height + 1, (dir_ / "tmp" / "other").string(),
                                 kam::Rect(0, 0, 639, 479), 1, 4);
        ASSERT_EQ(other.open(), 1);
        ASSERT_EQ(other.loadPcx(0, 0, (dir_ / "p.pcx").string()), 1);
        kam::Viewer second(other, width, height, "second");
        {
            // As opened: whole, at the ratio that shows it so where it is
            // larger than the screen.
            kam::Viewer& first = *session.viewer();
            const std::vector<uint8_t> shown(kam::screenPixels(), kam::screenPixels() + 640 * 480);
            kam::clearScreen(3);
            second.showAt(first.zoom(), first.viewCorner());
            EXPECT_TRUE(second.zoom() == first.zoom());
            ASSERT_EQ(std::memcmp(shown.data(), kam::screenPixels(), shown.size()), 0);
        }
        key(0x02);  // 1
        for (int i = 0; i < 3; ++i) {
            kam::pc::injectKey(0x50, true, true);  // Down
            kam::pc::injectKey(0x50, false, true);
            kam::pc::injectKey(0x4D, true, true);  // Right
            kam::pc::injectKey(0x4D, false, true);
        }
        ASSERT_TRUE(session.drainInput());
        for (int step = 0; step < kam::kZoomStepCount; ++step) {
            kam::Viewer& first = *session.viewer();
            SCOPED_TRACE(kam::zoomText(first.zoomStep()));
            const std::vector<uint8_t> shown(kam::screenPixels(), kam::screenPixels() + 640 * 480);
            kam::clearScreen(3);
            second.showAt(first.zoom(), first.viewCorner());
            EXPECT_EQ(second.zoomStep(), first.zoomStep());
            EXPECT_EQ(second.viewCorner(), first.viewCorner());
            EXPECT_EQ(second.shownArea().topLeft, first.shownArea().topLeft);
            EXPECT_EQ(second.shownArea().bottomRight, first.shownArea().bottomRight);
            ASSERT_EQ(std::memcmp(shown.data(), kam::screenPixels(), shown.size()), 0);
            kam::pc::injectKey(0x0C, true);  // -
            kam::pc::injectKey(0x0C, false);
            ASSERT_TRUE(session.drainInput());
        }
        // A corner past the picture's end is kept within it.
        second.showAt(kam::kUnscaledStep, kam::Point(30000, 30000));
        EXPECT_EQ(second.viewCorner(), kam::Point(static_cast<int16_t>(std::max(0, width - 640)),
                                                  static_cast<int16_t>(std::max(0, height - 480))));
    }
}

}  // namespace
