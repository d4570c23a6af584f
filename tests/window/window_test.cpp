// The window front end: its key table, its scale and placement, its event
// handler (drops, the wheel), and kamview in a real X server (Xvfb),
// driven by real X events (xdotool) and checked on a screenshot of the
// root window (xwd): the window must show the expected part of the
// picture, each screen pixel where the window's scale puts it; closing,
// destroying and losing the display end it as they should.
#include "window/window.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

#include "input/startup.h"
#include "input/wheel.h"
#include "pcx/pcxheader.h"
#include "platform/console.h"
#include "platform/graphics.h"
#include "platform/machine.h"
#include "support/fixtures.h"
#include "xclient.h"

namespace {

using namespace kamtest;
using kam::window::Placement;
using kam::window::ScanCode;
using kam::window::scanCodeFor;

TEST(WindowKeys, KeysGiveTheirSetOneCodesWithE0ForTheExtraBlocks) {
    struct Case {
        SDL_Scancode key;
        uint8_t code;
        bool extended;
    };
    const Case cases[] = {
        {SDL_SCANCODE_ESCAPE, 0x01, false},    {SDL_SCANCODE_1, 0x02, false},
        {SDL_SCANCODE_EQUALS, 0x0D, false},    {SDL_SCANCODE_Q, 0x10, false},
        {SDL_SCANCODE_S, 0x1F, false},         {SDL_SCANCODE_B, 0x30, false},
        {SDL_SCANCODE_MINUS, 0x0C, false},     {SDL_SCANCODE_LSHIFT, 0x2A, false},
        {SDL_SCANCODE_RSHIFT, 0x36, false},    {SDL_SCANCODE_LCTRL, 0x1D, false},
        {SDL_SCANCODE_SPACE, 0x39, false},     {SDL_SCANCODE_F1, 0x3B, false},
        {SDL_SCANCODE_F10, 0x44, false},       {SDL_SCANCODE_F12, 0x58, false},
        {SDL_SCANCODE_KP_7, 0x47, false},      {SDL_SCANCODE_KP_PLUS, 0x4E, false},
        {SDL_SCANCODE_KP_PERIOD, 0x53, false}, {SDL_SCANCODE_HOME, 0x47, true},
        {SDL_SCANCODE_UP, 0x48, true},         {SDL_SCANCODE_PAGEDOWN, 0x51, true},
        {SDL_SCANCODE_DELETE, 0x53, true},     {SDL_SCANCODE_RCTRL, 0x1D, true},
        {SDL_SCANCODE_KP_ENTER, 0x1C, true},   {SDL_SCANCODE_KP_DIVIDE, 0x35, true},
        {SDL_SCANCODE_VOLUMEUP, 0x00, false},
    };
    for (const Case& c : cases) {
        const ScanCode s = scanCodeFor(c.key);
        EXPECT_EQ(s.code, c.code) << SDL_GetScancodeName(c.key);
        EXPECT_EQ(s.extended, c.extended) << SDL_GetScancodeName(c.key);
    }
}

TEST(WindowScale, TheLargestWholeFactorThatFits) {
    EXPECT_EQ(kam::window::scaleToFit(640, 480, 1920, 1080), 2);
    EXPECT_EQ(kam::window::scaleToFit(640, 480, 1280, 1024), 2);
    EXPECT_EQ(kam::window::scaleToFit(640, 480, 2560, 1440), 3);
    EXPECT_EQ(kam::window::scaleToFit(640, 480, 800, 600), 1);
    EXPECT_EQ(kam::window::scaleToFit(640, 480, 320, 200), 1);  // never below 1
}

TEST(WindowScale, TheScreenTakesTheLargestFactorThatFitsInTheMiddle) {
    struct Case {
        int areaW, areaH;
        Placement want;
    };
    const Case cases[] = {
        {640, 480, {0, 0, 640, 480}},       {1280, 960, {0, 0, 1280, 960}},
        {1300, 1000, {10, 20, 1280, 960}},  {1279, 960, {319, 240, 640, 480}},  // whole factors only
        {700, 571, {30, 45, 640, 480}},     {400, 301, {0, 0, 400, 300}},   // a fraction below 1
        {500, 100, {183, 0, 133, 100}},     {320, 480, {0, 120, 320, 240}},
        {1, 1, {0, 0, 1, 1}},
    };
    for (const Case& c : cases) {
        const Placement p = kam::window::placeScreen(640, 480, c.areaW, c.areaH);
        EXPECT_EQ(p.x, c.want.x) << c.areaW << " x " << c.areaH;
        EXPECT_EQ(p.y, c.want.y) << c.areaW << " x " << c.areaH;
        EXPECT_EQ(p.w, c.want.w) << c.areaW << " x " << c.areaH;
        EXPECT_EQ(p.h, c.want.h) << c.areaW << " x " << c.areaH;
    }
}

TEST(WindowScale, ThePointerFindsTheScreenPixelShownUnderIt) {
    struct Case {
        Placement p;
        int wx, wy, sx, sy;
    };
    const Case cases[] = {
        {{0, 0, 1280, 960}, 201, 101, 100, 50},   {{0, 0, 1280, 960}, 1279, 959, 639, 479},
        {{30, 45, 640, 480}, 130, 95, 100, 50},   {{30, 45, 640, 480}, 5, 5, 0, 0},  // kept on it
        {{0, 0, 400, 300}, 200, 150, 320, 240},  {{0, 0, 400, 300}, 399, 299, 638, 478},
        {{0, 0, 400, 300}, 1, 1, 1, 1},           {{0, 0, 400, 300}, 900, -4, 639, 0},
    };
    for (const Case& c : cases) {
        int sx = -1, sy = -1;
        kam::window::screenPointAt(c.p, 640, 480, c.wx, c.wy, sx, sy);
        EXPECT_EQ(sx, c.sx) << c.wx << "," << c.wy;
        EXPECT_EQ(sy, c.sy) << c.wx << "," << c.wy;
    }
    // Every window pixel of a fractional placement maps to the screen
    // pixel the painting shows there.
    const Placement p{0, 0, 400, 300};
    for (int j = 0; j < p.w; ++j) {
        int sx = -1, sy = -1;
        kam::window::screenPointAt(p, 640, 480, j, j * 3 / 4, sx, sy);
        EXPECT_EQ(sx, j * 640 / 400);
        EXPECT_EQ(sy, (j * 3 / 4) * 480 / 300);
    }
}

// The event handler on SDL's own queue (the dummy video driver, no
// display): a dropped file is handed over, the wheel reaches the mouse
// driver's wheel, keys the keyboard.
TEST(WindowEvents, DropsAndTheWheelAndKeysGoWhereTheyShould) {
    ASSERT_EQ(setenv("SDL_VIDEODRIVER", "dummy", 1), 0);
    kam::pc::installMouseDriver(kam::pc::MouseDriverKind::present, 3);
    kam::pc::resetMachine();
    kam::initgraph(kam::GraphicsMode::vga640x480);
    {
        kam::StartupServices services;
        kam::Listening<kam::WheelCounter> wheel;
        ASSERT_EQ(kam::mouseListenToWheel(), 0x03);
        kam::window::Window window;
        std::string why;
        ASSERT_TRUE(window.start(why)) << why;
        ASSERT_TRUE(window.open("events", why)) << why;
        while (window.pump(0) != kam::window::WindowEvent::none) {
        }

        SDL_Event drop{};
        drop.type = SDL_DROPFILE;
        drop.drop.file = SDL_strdup("some/picture.pcx");
        ASSERT_EQ(SDL_PushEvent(&drop), 1);
        EXPECT_EQ(window.pump(0), kam::window::WindowEvent::dropped);
        EXPECT_EQ(window.droppedFile(), "some/picture.pcx");

        // One notch up (away from the user) is -1 for the driver; right is
        // right.
        SDL_Event turn{};
        turn.type = SDL_MOUSEWHEEL;
        turn.wheel.y = 1;
        turn.wheel.x = -2;
        turn.wheel.direction = SDL_MOUSEWHEEL_NORMAL;
        turn.wheel.mouseX = 100;
        turn.wheel.mouseY = 50;
        ASSERT_EQ(SDL_PushEvent(&turn), 1);
        EXPECT_EQ(window.pump(0), kam::window::WindowEvent::input);
        kam::WheelTurn t = wheel.take();
        EXPECT_EQ(t.down, -1);
        EXPECT_EQ(t.right, -2);
        turn.wheel.direction = SDL_MOUSEWHEEL_FLIPPED;
        ASSERT_EQ(SDL_PushEvent(&turn), 1);
        EXPECT_EQ(window.pump(0), kam::window::WindowEvent::input);
        t = wheel.take();
        EXPECT_EQ(t.down, 1);
        EXPECT_EQ(t.right, 2);

        SDL_Event press{};
        press.type = SDL_KEYDOWN;
        press.key.keysym.scancode = SDL_SCANCODE_Q;
        ASSERT_EQ(SDL_PushEvent(&press), 1);
        EXPECT_EQ(window.pump(0), kam::window::WindowEvent::input);
        EXPECT_EQ(kam::pc::getch(), 'q');

        SDL_Event quit{};
        quit.type = SDL_QUIT;
        ASSERT_EQ(SDL_PushEvent(&quit), 1);
        EXPECT_EQ(window.pump(0), kam::window::WindowEvent::closed);
    }
    kam::closegraph();
    unsetenv("SDL_VIDEODRIVER");
}

// A root-window screenshot in XWD format: 24-bit true colour in 24- or
// 32-bit pixels.
struct Screenshot {
    int width = 0;
    int height = 0;
    std::vector<uint32_t> rgb;  // 0xRRGGBB

    uint32_t at(int x, int y) const { return rgb[static_cast<std::size_t>(y) * width + x]; }
};

uint32_t bigEndian32(const std::vector<uint8_t>& b, std::size_t at) {
    return uint32_t{b[at]} << 24 | uint32_t{b[at + 1]} << 16 | uint32_t{b[at + 2]} << 8 | b[at + 3];
}

bool parseXwd(const std::vector<uint8_t>& b, Screenshot& out, std::string& why) {
    constexpr std::size_t kFields = 25;
    if (b.size() < kFields * 4) return why = "short XWD header", false;
    auto field = [&](int i) { return bigEndian32(b, static_cast<std::size_t>(i) * 4); };
    const uint32_t headerSize = field(0), format = field(2), width = field(4), height = field(5),
                   byteOrder = field(7), bitsPerPixel = field(11), bytesPerLine = field(12),
                   redMask = field(14), greenMask = field(15), blueMask = field(16),
                   colours = field(19);
    if (field(1) != 7 || format != 2 || (bitsPerPixel != 32 && bitsPerPixel != 24) ||
        redMask != 0xFF0000 || greenMask != 0xFF00 || blueMask != 0xFF)
        return why = "not a 32-bit true-colour ZPixmap (format " + std::to_string(format) + ", " +
                     std::to_string(bitsPerPixel) + " bits, version " + std::to_string(field(1)) +
                     ", " + std::to_string(b.size()) + " bytes)",
               false;
    const std::size_t data = headerSize + static_cast<std::size_t>(colours) * 12;
    if (b.size() < data + static_cast<std::size_t>(bytesPerLine) * height)
        return why = "short XWD data", false;
    out.width = static_cast<int>(width);
    out.height = static_cast<int>(height);
    out.rgb.resize(static_cast<std::size_t>(width) * height);
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < width; ++x) {
            const std::size_t bytes = bitsPerPixel / 8;
            const std::size_t p = data + static_cast<std::size_t>(y) * bytesPerLine + x * bytes;
            uint32_t v = 0;
            for (std::size_t k = 0; k < bytes; ++k)
                v |= byteOrder == 0 ? uint32_t{b[p + k]} << (8 * k)
                                    : uint32_t{b[p + k]} << (8 * (bytes - 1 - k));
            out.rgb[static_cast<std::size_t>(y) * width + x] = v & 0xFFFFFF;
        }
    return true;
}

bool installed(const std::string& program) {
    return shell("command -v " + program + " >/dev/null 2>&1").status == 0;
}

std::string text(const std::vector<uint8_t>& bytes) { return std::string(bytes.begin(), bytes.end()); }

// A display number with no X server.
std::string freeDisplay() {
    for (int n = 99; n < 200; ++n) {
        struct stat st {};
        const std::string socket = "/tmp/.X11-unix/X" + std::to_string(n);
        const std::string lock = "/tmp/.X" + std::to_string(n) + "-lock";
        if (stat(socket.c_str(), &st) != 0 && stat(lock.c_str(), &st) != 0)
            return ":" + std::to_string(n);
    }
    return ":199";
}

class KamViewWindow : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* program : {"Xvfb", "xdotool", "xwd"})
            ASSERT_TRUE(installed(program))
                << program << " is missing: this test needs Xvfb, xdotool and xwd "
                << "(Debian packages xvfb, xdotool, x11-apps; scripts/test.sh installs them)";
        fs::create_directory(dir_ / "tmp");
        // Xvfb picks a free display and writes its number when it is ready.
        const ShellResult x = shell(
            "cd '" + dir_.path().string() +
            "' && { Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp -noreset 3>display.txt "
            ">xvfb.log 2>&1 & echo $!; }");
        xvfb_ = std::atoi(x.out.c_str());
        ASSERT_GT(xvfb_, 0);
        for (int i = 0; i < 200 && display_.empty(); ++i) {
            const auto d = fs::exists(dir_ / "display.txt") ? readFile(dir_ / "display.txt")
                                                            : std::vector<uint8_t>();
            std::string t(d.begin(), d.end());
            if (!t.empty() && t.back() == '\n') display_ = ":" + t.substr(0, t.size() - 1);
            if (display_.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        ASSERT_FALSE(display_.empty()) << "Xvfb did not start";
    }

    void TearDown() override {
        if (viewer_ > 0) kill(viewer_, SIGTERM);
        if (xvfb_ > 0) kill(xvfb_, SIGTERM);
    }

    ShellResult x(const std::string& command) {
        return shell("DISPLAY=" + display_ + " " + command);
    }

    // Starts kamview on `pictures` in the scratch folder, in the
    // background, and waits for its window; its status goes to status.txt.
    void startViewer(const std::string& pictures) {
        fs::remove(dir_ / "status.txt");
        fs::remove(dir_ / "pid.txt");
        viewer_ = 0;
        const ShellResult v =
            x("sh -c \"cd '" + dir_.path().string() + "' || exit 1; TMPDIR='" +
              (dir_ / "tmp").string() + "' '" + KAMVIEW_EXECUTABLE + "' " + pictures +
              " >out.txt 2>errors.txt & echo \\$! >pid.txt; wait \\$!; echo \\$? "
              ">status.txt\" >/dev/null 2>&1 &");
        ASSERT_EQ(v.status, 0);
        // The viewer's own process id, so that a failed test can end it.
        for (int i = 0; i < 200 && viewer_ <= 0; ++i) {
            const auto pid =
                fs::exists(dir_ / "pid.txt") ? readFile(dir_ / "pid.txt") : std::vector<uint8_t>();
            if (!pid.empty() && pid.back() == '\n') viewer_ = std::atoi(text(pid).c_str());
            if (viewer_ <= 0) std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        ASSERT_GT(viewer_, 0);
        const ShellResult found = x("timeout 20 xdotool search --sync --name kamview");
        ASSERT_EQ(found.status, 0) << "no kamview window appeared";
        window_ = found.out.substr(0, found.out.find('\n'));
        readGeometry();
    }

    void readGeometry() {
        const ShellResult g = x("xdotool getwindowgeometry --shell " + window_);
        std::istringstream lines(g.out);
        for (std::string line; std::getline(lines, line);) {
            if (line.rfind("X=", 0) == 0) winX_ = std::atoi(line.c_str() + 2);
            if (line.rfind("Y=", 0) == 0) winY_ = std::atoi(line.c_str() + 2);
            if (line.rfind("WIDTH=", 0) == 0) winW_ = std::atoi(line.c_str() + 6);
            if (line.rfind("HEIGHT=", 0) == 0) winH_ = std::atoi(line.c_str() + 7);
        }
    }

    // Resizes the window and waits until the server says it has that size
    // (a loaded machine may take a while), then a little for the viewer to
    // have drawn it.
    void resizeTo(int w, int h) {
        ASSERT_EQ(x("xdotool windowsize " + window_ + " " + std::to_string(w) + " " +
                    std::to_string(h))
                      .status,
                  0);
        for (int i = 0; i < 100; ++i) {
            readGeometry();
            if (winW_ == w && winH_ == h) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        readGeometry();
    }

    bool exited() const {
        return fs::exists(dir_ / "status.txt") && !readFile(dir_ / "status.txt").empty();
    }

    // Waits for the viewer to end; its exit status, or "" when it did not.
    std::string waitForExit() {
        for (int i = 0; i < 200 && !exited(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        if (!exited()) return "";
        viewer_ = 0;
        return text(readFile(dir_ / "status.txt"));
    }

    std::string errors() { return text(readFile(dir_ / "errors.txt")); }

    std::optional<Screenshot> screenshot() {
        if (x("xwd -root -silent > '" + (dir_ / "root.xwd").string() + "'").status != 0) return {};
        Screenshot s;
        std::string why;
        if (!parseXwd(readFile(dir_ / "root.xwd"), s, why)) {
            ADD_FAILURE() << why;
            return {};
        }
        return s;
    }

    // The window shows picture pixel (left + x / zoom, top + y / zoom) at
    // screen pixel (x, y), each screen pixel where the placement puts it.
    // Waits for it a while, since the viewer works at its own pace; reports
    // the first difference of the last try.
    void expectWindow(const Picture& p, int left, int top, int zoom, const std::string& what) {
        std::string difference;
        for (int attempt = 0; attempt < 50; ++attempt) {
            const std::optional<Screenshot> s = screenshot();
            difference = s ? compare(*s, p, left, top, zoom) : "no screenshot";
            if (difference.empty()) return;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        ADD_FAILURE() << what << ": " << difference;
    }

    std::string compare(const Screenshot& s, const Picture& p, int left, int top, int zoom) const {
        for (int j = 0; j < place_.h; ++j)
            for (int i = 0; i < place_.w; ++i) {
                const int x = i * 640 / place_.w;
                const int y = j * 480 / place_.h;
                const uint8_t c = p.at(left + x / zoom, top + y / zoom);
                const uint32_t want = uint32_t{kam::kEgaPalette[3 * c]} << 16 |
                                      uint32_t{kam::kEgaPalette[3 * c + 1]} << 8 |
                                      kam::kEgaPalette[3 * c + 2];
                const int wx = winX_ + place_.x + i;
                const int wy = winY_ + place_.y + j;
                if (wx >= s.width || wy >= s.height) return "the window is off the screen";
                if (s.at(wx, wy) != want) {
                    std::ostringstream o;
                    o << "screen pixel " << x << "," << y << " (window " << wx << "," << wy
                      << ") is " << std::hex << s.at(wx, wy) << ", not " << want;
                    return o.str();
                }
            }
        return {};
    }

    // Root-window coordinates of a screen pixel's centre.
    std::string at(int sx, int sy) const {
        const int wx = place_.x + (sx * place_.w + place_.w / 2) / 640;
        const int wy = place_.y + (sy * place_.h + place_.h / 2) / 480;
        return std::to_string(winX_ + wx) + " " + std::to_string(winY_ + wy);
    }

    // The status strip's height: the window opens with the screen at a
    // whole factor and the strip under it.
    int strip() const { return winH_ - 480 * (winW_ / 640); }

    ScratchDir dir_;
    pid_t xvfb_ = 0;
    pid_t viewer_ = 0;
    std::string display_;
    std::string window_;
    int winX_ = 0, winY_ = 0, winW_ = 0, winH_ = 0;
    Placement place_{0, 0, 1280, 960};
};

TEST_F(KamViewWindow, RealKeysMouseAndWheelScrollAndZoomThePictureInTheWindow) {
    const Picture picture = randomPicture(1000, 800, 91);  // larger than the screen
    writeFile(dir_ / "big.pcx", pcxFile(picture, {.egaPalette = true}));
    startViewer("big.pcx");
    // 1280 x 1024 fits the 640 x 480 screen twice, with the strip under it.
    ASSERT_EQ(winW_, 1280);
    ASSERT_GT(winH_, 960);
    ASSERT_LT(winH_, 1024);
    ASSERT_EQ(x("xdotool search --name 'kamview - big.pcx [(]50%[)]'").status, 0);

    // Keys go to the window under the pointer. 1 shows picture point
    // (500, 400) at the centre at 1:1.
    ASSERT_EQ(x("xdotool mousemove " + at(320, 240) + " key 1").status, 0);
    expectWindow(picture, 180, 160, 1, "after 1");
    ASSERT_EQ(x("xdotool key Down Down Right").status, 0);
    expectWindow(picture, 188, 176, 1, "after Down, Down, Right");

    // A double click at screen (100, 50) zooms in around picture (288, 226).
    ASSERT_EQ(x("xdotool mousemove " + at(100, 50) + " click --repeat 2 --delay 60 1").status, 0);
    expectWindow(picture, 238, 201, 2, "after a double click");

    // A drag by (-50, -20) screen pixels moves the view by half that, at
    // twice the size.
    ASSERT_EQ(x("xdotool mousemove " + at(300, 300) + " mousedown 1 mousemove " + at(275, 290) +
                " mousemove " + at(250, 280) + " mouseup 1")
                  .status,
              0);
    expectWindow(picture, 263, 211, 2, "after a drag");

    // The wheel: 24 screen pixels a notch, 12 picture pixels at twice the
    // size; down (button 5), then up twice (button 4), then with Shift
    // sideways.
    ASSERT_EQ(x("xdotool mousemove " + at(320, 240) + " click 5").status, 0);
    expectWindow(picture, 263, 223, 2, "after the wheel down");
    ASSERT_EQ(x("xdotool click --repeat 2 --delay 30 4").status, 0);
    expectWindow(picture, 263, 199, 2, "after the wheel up twice");
    ASSERT_EQ(x("xdotool keydown shift click 5 keyup shift").status, 0);
    expectWindow(picture, 275, 199, 2, "after Shift and the wheel");
    // Ctrl: a step in around the point under the pointer, (435, 319).
    ASSERT_EQ(x("xdotool keydown ctrl click 4 keyup ctrl").status, 0);
    expectWindow(picture, 355, 259, 4, "after Ctrl and the wheel");
    ASSERT_EQ(x("xdotool search --name 'kamview - big.pcx [(]400%[)]'").status, 0);

    ASSERT_EQ(x("xdotool key q").status, 0);
    EXPECT_EQ(waitForExit(), "0\n") << errors();
    EXPECT_TRUE(fs::is_empty(dir_ / "tmp")) << "the work file is left";
}

TEST_F(KamViewWindow, AResizedWindowScalesTheScreenAndClicksLandOnTheirPixel) {
    const Picture picture = randomPicture(1000, 800, 92);
    writeFile(dir_ / "pic.pcx", pcxFile(picture, {.egaPalette = true}));
    startViewer("pic.pcx");
    const int stripH = strip();
    ASSERT_GT(stripH, 10);
    ASSERT_EQ(x("xdotool mousemove " + at(320, 240) + " key 1").status, 0);
    expectWindow(picture, 180, 160, 1, "after 1");

    // 700 x 600: the screen at its own size in the middle of the space
    // above the strip, black bars round it.
    resizeTo(700, 600);
    ASSERT_EQ(winW_, 700);
    ASSERT_EQ(winH_, 600);
    place_ = kam::window::placeScreen(640, 480, 700, 600 - stripH);
    ASSERT_EQ(place_.w, 640);
    expectWindow(picture, 180, 160, 1, "at 700 x 600");
    // A double click at screen (100, 50): picture point (280, 210) stays.
    ASSERT_EQ(x("xdotool mousemove " + at(100, 50) + " click --repeat 2 --delay 60 1").status, 0);
    expectWindow(picture, 230, 185, 2, "a double click at 700 x 600");

    // 400 wide: the screen at five eighths, 400 x 300.
    resizeTo(400, 300 + stripH);
    place_ = kam::window::placeScreen(640, 480, winW_, winH_ - stripH);
    ASSERT_EQ(place_.w, 400);
    ASSERT_EQ(place_.h, 300);
    expectWindow(picture, 230, 185, 2, "at 400 x 300");
    // Window point (200, 150) shows screen pixel (320, 240): picture point
    // (390, 305) stays under it at four times.
    ASSERT_EQ(x("xdotool mousemove " + std::to_string(winX_ + 200) + " " +
                std::to_string(winY_ + 150) + " click --repeat 2 --delay 60 1")
                  .status,
              0);
    expectWindow(picture, 310, 245, 4, "a double click at 400 x 300");
    // What s saves is the view: its corner is the clicked point's place.
    ASSERT_EQ(x("xdotool key s").status, 0);
    for (int i = 0; i < 100 && !fs::exists(dir_ / "pic-view.pcx"); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    DecodedPcx saved;
    ASSERT_TRUE(decodePcx(readFile(dir_ / "pic-view.pcx"), saved));
    ASSERT_EQ(saved.width, 160);
    ASSERT_EQ(saved.height, 120);
    for (int y = 0; y < 120; ++y)
        for (int x0 = 0; x0 < 160; ++x0)
            ASSERT_EQ(saved.picture.at(x0, y), picture.at(310 + x0, 245 + y)) << x0 << "," << y;

    ASSERT_EQ(x("xdotool key Escape").status, 0);
    EXPECT_EQ(waitForExit(), "0\n") << errors();
}

TEST_F(KamViewWindow, NOpensTheNextPictureOfAFolderAndCtrlQQuits) {
    fs::create_directory(dir_ / "folder");
    const Picture a = randomPicture(640, 480, 93);
    const Picture b = randomPicture(640, 480, 94);
    writeFile(dir_ / "folder" / "a.pcx", pcxFile(a, {.egaPalette = true}));
    writeFile(dir_ / "folder" / "b.pcx", pcxFile(b, {.egaPalette = true}));
    startViewer("folder");
    expectWindow(a, 0, 0, 1, "the first picture");
    ASSERT_EQ(x("xdotool mousemove " + at(320, 240) + " key n").status, 0);
    expectWindow(b, 0, 0, 1, "after n");
    EXPECT_EQ(x("xdotool search --name 'kamview - b.pcx'").status, 0);
    ASSERT_EQ(x("xdotool key BackSpace").status, 0);
    expectWindow(a, 0, 0, 1, "after Backspace");
    ASSERT_EQ(x("xdotool key ctrl+q").status, 0);
    EXPECT_EQ(waitForExit(), "0\n") << errors();
    EXPECT_TRUE(fs::is_empty(dir_ / "tmp")) << "the work file is left";
}

TEST_F(KamViewWindow, TheWindowManagersCloseAndADestroyedWindowEndItWithStatusZero) {
    writeFile(dir_ / "pic.pcx", pcxFile(randomPicture(300, 200, 95), {.egaPalette = true}));
    startViewer("pic.pcx");
    ASSERT_TRUE(xclient::sendDeleteWindow(display_, std::stoul(window_)));
    EXPECT_EQ(waitForExit(), "0\n") << errors();
    EXPECT_EQ(errors(), "");
    EXPECT_TRUE(fs::is_empty(dir_ / "tmp")) << "the work file is left";

    // Another client destroys the window while the viewer is idle, sending
    // the display nothing that could fail.
    startViewer("pic.pcx");
    std::this_thread::sleep_for(std::chrono::milliseconds(700));
    ASSERT_EQ(x("xdotool windowclose " + window_).status, 0);
    EXPECT_EQ(waitForExit(), "0\n") << errors();
    EXPECT_EQ(errors(), "");
    EXPECT_TRUE(fs::is_empty(dir_ / "tmp")) << "the work file is left";
}

TEST_F(KamViewWindow, ALostDisplayEndsItWithOneLineAndStatusOne) {
    writeFile(dir_ / "pic.pcx", pcxFile(randomPicture(300, 200, 96), {.egaPalette = true}));
    // The server closes the connection (xkill, xdotool windowkill).
    startViewer("pic.pcx");
    ASSERT_EQ(x("xdotool windowkill " + window_).status, 0);
    EXPECT_EQ(waitForExit(), "1\n") << errors();
    EXPECT_EQ(errors(), "kamview: lost the connection to the display " + display_ + "\n");
    EXPECT_TRUE(fs::is_empty(dir_ / "tmp")) << "the work file is left";

    // The server goes away.
    startViewer("pic.pcx");
    kill(xvfb_, SIGTERM);
    xvfb_ = 0;
    EXPECT_EQ(waitForExit(), "1\n") << errors();
    EXPECT_EQ(errors(), "kamview: lost the connection to the display " + display_ + "\n");
    EXPECT_TRUE(fs::is_empty(dir_ / "tmp")) << "the work file is left";
}

TEST_F(KamViewWindow, AFontThatCannotBeReadIsToldBeforeAnyWindowOpens) {
    writeFile(dir_ / "pic.pcx", pcxFile(randomPicture(300, 200, 98), {.egaPalette = true}));
    const ShellResult r =
        x("sh -c \"cd '" + dir_.path().string() + "' && TMPDIR='" + (dir_ / "tmp").string() +
          "' KAMVIEW_FONT=/nowhere/font.ttf '" + KAMVIEW_EXECUTABLE + "' pic.pcx\" 2>&1");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out,
              "kamview: cannot open a window: no font: KAMVIEW_FONT names /nowhere/font.ttf, "
              "which cannot be read\n");
    EXPECT_NE(x("xdotool search --name kamview").status, 0);
    EXPECT_TRUE(fs::is_empty(dir_ / "tmp")) << "a work file was made";
}

TEST_F(KamViewWindow, APictureThatCannotBeLoadedOpensNoWindow) {
    const ShellResult r = x("sh -c \"cd '" + dir_.path().string() + "' && '" + KAMVIEW_EXECUTABLE +
                            "' missing.pcx\" 2>&1");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out.rfind("kamview: missing.pcx: ", 0), 0u) << r.out;
    EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 1) << r.out;
    EXPECT_NE(x("xdotool search --name kamview").status, 0);
}

// No display: one line and status 1 at once, no work file made. (The
// time limit only catches a viewer that waits until it is killed; the
// benchmark measures how quickly it ends.)
TEST(KamViewNoDisplay, OneLineAndStatusOneWithNoWorkFileLeft) {
    ScratchDir dir;
    fs::create_directory(dir / "tmp");
    writeFile(dir / "pic.pcx", pcxFile(randomPicture(300, 200, 97), {.egaPalette = true}));
    const std::string display = freeDisplay();
    struct Case {
        std::string environment;
        std::string line;
    };
    const Case cases[] = {
        {"DISPLAY=" + display, "kamview: cannot open a window: cannot connect to the X display " +
                                   display + "\n"},
        {"-u DISPLAY", "kamview: cannot open a window: no display (DISPLAY is not set)\n"},
    };
    for (const Case& c : cases) {
        const ShellResult r =
            shell("cd " + shellQuoted(dir.path()) + " && env -u WAYLAND_DISPLAY -u SDL_VIDEODRIVER " +
                  c.environment + " TMPDIR=" + shellQuoted(dir / "tmp") + " timeout 5 " +
                  shellQuoted(KAMVIEW_EXECUTABLE) + " pic.pcx 2>&1");
        EXPECT_EQ(r.status, 1) << c.environment;
        EXPECT_EQ(r.out, c.line) << c.environment;
        EXPECT_TRUE(fs::is_empty(dir / "tmp")) << "a work file was made";
    }
}

}  // namespace
