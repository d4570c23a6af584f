// The viewer's library, in process: the zoom steps and their texts, the
// picture list, the status line, the help card's lines, and a session
// driven through the emulated PC: next and previous, a dropped file, the
// wheel, the help card, notes that last a few seconds of ticks; and the
// pages the viewer draws leave the screen as drawAll would.
#include "viewer/session.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "input/startup.h"
#include "pcx/image.h"
#include "platform/files.h"
#include "platform/graphics.h"
#include "platform/machine.h"
#include "support/fixtures.h"
#include "viewer/viewer.h"

namespace {

using namespace kamtest;

TEST(ViewerZoom, StepsTheirPercentagesAndTheWholePictureStep) {
    const char* percents[] = {"6.25%", "12.5%", "25%", "50%", "100%", "200%", "400%", "800%"};
    ASSERT_EQ(kam::kZoomStepCount, 8);
    for (int step = 0; step < kam::kZoomStepCount; ++step)
        EXPECT_EQ(kam::zoomText(step), percents[step]);
    struct Case {
        int width, height, step;
    };
    const Case cases[] = {
        {640, 480, 4}, {1, 1, 4},     {641, 480, 3},  {1280, 960, 3},   {1281, 960, 2},
        {2560, 100, 2}, {5120, 10, 1}, {5121, 10, 0}, {12000, 8000, 0}, {10240, 7680, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(kam::wholePictureStep(c.width, c.height, 640, 480), c.step)
            << c.width << " x " << c.height;
    // Reduced sizes round down, never below one pixel; enlarged ones are
    // exact.
    EXPECT_EQ(kam::shownSize(1000, 0), 62);
    EXPECT_EQ(kam::shownSize(10, 0), 1);
    EXPECT_EQ(kam::shownSize(481, 3), 240);
    EXPECT_EQ(kam::shownSize(300, 7), 2400);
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

TEST(ViewerHelp, TheCardNamesEveryKeyAndMouseAction) {
    std::string all;
    for (const kam::HelpLine& l : kam::helpLines()) all += std::string(l.keys) + " " + l.action + "\n";
    for (const char* thing :
         {"Arrow keys", "PgUp", "PgDn", "Home", "End", "Wheel", "Shift", "Ctrl+wheel", "+, -", "1",
          "w", "double click", "drag", "Right button", "s", "b", "Del", "n or Space",
          "p or Backspace", "Drop", "h, ? or F1", "q, Ctrl+Q or Esc"})
        EXPECT_NE(all.find(thing), std::string::npos) << thing;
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
    kam::pc::injectTicks(kam::kNoteTicks - 1);
    EXPECT_FALSE(session.status().note.empty());
    kam::pc::injectTicks(1);
    EXPECT_TRUE(session.status().note.empty());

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
    EXPECT_EQ(session.status().zoom, "200%");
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
    EXPECT_EQ(session.title(), "Holiday.pcx (100%)");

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

// The viewer reads only the pages that show, yet leaves the screen as
// drawAll does, at every step and from odd corners.
TEST_F(Session, ThePagesDrawnShowWhatDrawAllShows) {
    struct Case {
        int width, height;
    };
    for (const Case c :
         {Case{1000, 800}, Case{12001, 60}, Case{641, 9000}, Case{33, 7}, Case{100, 32767}}) {
        SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height));
        kam::PictureList list;
        list.add(picture("p.pcx", c.width, c.height, 6));
        kam::StartupServices services;
        kam::ViewerSession session(list);
        ASSERT_TRUE(session.openFirst());
        // 1, then Down, Right three times each: an odd corner.
        key(0x02);
        for (int i = 0; i < 3; ++i) {
            kam::pc::injectKey(0x50, true, true);
            kam::pc::injectKey(0x50, false, true);
            kam::pc::injectKey(0x4D, true, true);
            kam::pc::injectKey(0x4D, false, true);
        }
        ASSERT_TRUE(session.drainInput());
        for (int step = 0; step < kam::kZoomStepCount; ++step) {
            SCOPED_TRACE(kam::zoomText(session.viewer()->zoomStep()));
            const std::vector<uint8_t> viewer(kam::screenPixels(),
                                              kam::screenPixels() + 640 * 480);
            const kam::ZoomStep z = kam::kZoomSteps[session.viewer()->zoomStep()];
            kam::clearScreen(8);
            session.screen()->drawAll(kam::Point(static_cast<int16_t>(z.from), static_cast<int16_t>(z.from)),
                                      kam::Point(static_cast<int16_t>(z.to), static_cast<int16_t>(z.to)));
            ASSERT_EQ(std::memcmp(viewer.data(), kam::screenPixels(), viewer.size()), 0);
            kam::pc::injectKey(0x0C, true);  // -
            kam::pc::injectKey(0x0C, false);
            ASSERT_TRUE(session.drainInput());
        }
    }
}

}  // namespace
