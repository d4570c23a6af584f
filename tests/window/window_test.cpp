// The window front end: its key table, its scale and placement, its event
// handler (drops, the wheel), and kamview in a real X server (Xvfb),
// driven by real X events (xdotool) and checked on a screenshot of the
// root window (xwd): the window must show the expected part of the
// picture, each screen pixel where the window's scale puts it; a large
// picture fills the window, fullscreen the display; closing, destroying
// and losing the display end it as they should.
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
#include "viewer/viewer.h"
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

TEST(WindowScale, TheFontGrowsForTallScreens) {
    EXPECT_EQ(kam::window::fontPixelsFor(480), 14);
    EXPECT_EQ(kam::window::fontPixelsFor(899), 14);
    EXPECT_EQ(kam::window::fontPixelsFor(900), 18);
    EXPECT_EQ(kam::window::fontPixelsFor(2160), 18);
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

        // A window that changed size says so; the screen's room is the
        // window less the strip.
        SDL_Event resized{};
        resized.type = SDL_WINDOWEVENT;
        resized.window.event = SDL_WINDOWEVENT_SIZE_CHANGED;
        ASSERT_EQ(SDL_PushEvent(&resized), 1);
        EXPECT_EQ(window.pump(0), kam::window::WindowEvent::resized);
        int areaW = 0, areaH = 0;
        window.areaSize(areaW, areaH);
        EXPECT_EQ(areaW, 640);
        EXPECT_EQ(areaH, 480);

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

// A zoom: `from` picture pixels on `to` screen pixels.
struct Zoom {
    int from, to;
};
constexpr Zoom kOne{1, 1}, kThreeHalves{2, 3}, kTwice{1, 2}, kThird{3, 1};

// The surround where the picture does not reach: EGA colour 8.
constexpr uint32_t kSurround = 0x555555;
// The frame of the right button: EGA colour 14.
constexpr uint32_t kFrame = 0xFFFF55;

uint32_t egaRgb(int c) {
    return uint32_t{kam::kEgaPalette[3 * c]} << 16 | uint32_t{kam::kEgaPalette[3 * c + 1]} << 8 |
           kam::kEgaPalette[3 * c + 2];
}

class KamViewWindow : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* program : {"Xvfb", "xdotool", "xwd"})
            ASSERT_TRUE(installed(program))
                << program << " is missing: this test needs Xvfb, xdotool and xwd "
                << "(Debian packages xvfb, xdotool, x11-apps; scripts/test.sh installs them)";
        fs::create_directory(dir_ / "tmp");
        startX(1280, 1024);
    }

    // Starts an X server with a screen of width x height (in place of the
    // one before).
    void startX(int width, int height) {
        if (xvfb_ > 0) kill(xvfb_, SIGTERM);
        xvfb_ = 0;
        display_.clear();
        fs::remove(dir_ / "display.txt");
        // Xvfb picks a free display and writes its number when it is ready.
        const ShellResult x =
            shell("cd '" + dir_.path().string() + "' && { Xvfb -displayfd 3 -screen 0 " +
                  std::to_string(width) + "x" + std::to_string(height) +
                  "x24 -nolisten tcp -noreset 3>display.txt >xvfb.log 2>&1 & echo $!; }");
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
        if (windowManager_ > 0) kill(windowManager_, SIGTERM);
        if (xvfb_ > 0) kill(xvfb_, SIGTERM);
    }

    // Starts a window manager (openbox, which takes fullscreen as the EWMH
    // asks) on the X server, and waits until it has taken the screen.
    void startWindowManager() {
        ASSERT_TRUE(installed("openbox"))
            << "openbox is missing: this test needs it (Debian package openbox; scripts/test.sh "
               "installs it)";
        const ShellResult wm = x("sh -c 'openbox >\"" + (dir_ / "openbox.log").string() +
                                 "\" 2>&1 & echo $!'");
        windowManager_ = std::atoi(wm.out.c_str());
        ASSERT_GT(windowManager_, 0);
        for (int i = 0; i < 200; ++i) {
            if (xclient::windowManagerRuns(display_)) return;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        FAIL() << "openbox did not start";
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
        // Where the window's pixels are, also in a window manager's frame.
        int x = 0, y = 0;
        if (!window_.empty() && xclient::windowOrigin(display_, std::stoul(window_), x, y)) {
            winX_ = x;
            winY_ = y;
        }
    }

    // The window opened with a screen `height` rows high: the rest of it
    // is the strip. The screen is the window's width and that height.
    void screenIs(int height) {
        strip_ = winH_ - height;
        screenW_ = winW_;
        screenH_ = height;
    }

    // Waits until the window has that place and size, as the server says,
    // then a little for the viewer to have drawn it. False when it never
    // does.
    bool waitForGeometry(int x, int y, int w, int h) {
        for (int i = 0; i < 100; ++i) {
            readGeometry();
            if (winX_ == x && winY_ == y && winW_ == w && winH_ == h) {
                std::this_thread::sleep_for(std::chrono::milliseconds(200));
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }

    // Moves the window to the display's corner and resizes it, and waits
    // until the server says it has that size (a loaded machine may take a
    // while), then a little for the viewer to have drawn it. The screen is
    // then the window above the strip.
    void resizeTo(int w, int h) {
        ASSERT_EQ(x("xdotool windowmove " + window_ + " 0 0 windowsize " + window_ + " " +
                    std::to_string(w) + " " + std::to_string(h))
                      .status,
                  0);
        for (int i = 0; i < 100; ++i) {
            readGeometry();
            if (winW_ == w && winH_ == h && winX_ == 0 && winY_ == 0) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        readGeometry();
        screenW_ = winW_;
        screenH_ = winH_ - strip_;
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

    std::string title() {
        const ShellResult t = x("xdotool getwindowname " + window_);
        return t.out.substr(0, t.out.find('\n'));
    }

    // Waits a while for the title to pass the test.
    template <typename Test>
    bool titleBecomes(Test test, int seconds = 10) {
        for (int i = 0; i < seconds * 20; ++i) {
            if (test(title())) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }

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

    // The window's screen, which fills it above the strip, shows the
    // picture with its corner (left, top) at the zoom: in the middle of
    // the screen where the picture is smaller, screen pixel (x, y) of the
    // area it takes showing picture pixel (left + x * from / to, top + y *
    // from / to), the surround round it. Waits for it a while, since the
    // viewer works at its own pace; reports the first difference of the
    // last try.
    void expectWindow(const Picture& p, int left, int top, Zoom zoom, const std::string& what,
                      kam::Rect skip = kam::Rect(-1, -1, -1, -1)) {
        std::string difference;
        for (int attempt = 0; attempt < 50; ++attempt) {
            const std::optional<Screenshot> s = screenshot();
            difference = s ? compare(*s, p, left, top, zoom, skip) : "no screenshot";
            if (difference.empty()) return;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        ADD_FAILURE() << what << ": " << difference;
    }

    std::string compare(const Screenshot& s, const Picture& p, int left, int top, Zoom zoom,
                        kam::Rect skip) const {
        const int w = static_cast<int>(std::clamp<long>(static_cast<long>(p.width) * zoom.to / zoom.from, 1, screenW_));
        const int h = static_cast<int>(std::clamp<long>(static_cast<long>(p.height) * zoom.to / zoom.from, 1, screenH_));
        const int areaX = (screenW_ - w) / 2;
        const int areaY = (screenH_ - h) / 2;
        for (int y = 0; y < screenH_; ++y)
            for (int x = 0; x < screenW_; ++x) {
                if (skip.contains(kam::Point(static_cast<int16_t>(x), static_cast<int16_t>(y))))
                    continue;
                uint32_t want = kSurround;
                if (x >= areaX && x < areaX + w && y >= areaY && y < areaY + h)
                    want = egaRgb(p.at(left + static_cast<int>(static_cast<long>(x - areaX) * zoom.from / zoom.to),
                                       top + static_cast<int>(static_cast<long>(y - areaY) * zoom.from / zoom.to)));
                const int wx = winX_ + x;
                const int wy = winY_ + y;
                if (wx >= s.width || wy >= s.height) return "the window is off the screen";
                if (s.at(wx, wy) != want) {
                    std::ostringstream o;
                    o << "screen pixel " << x << "," << y << " (root " << wx << "," << wy
                      << ") is " << std::hex << s.at(wx, wy) << ", not " << want;
                    return o.str();
                }
            }
        return {};
    }

    // Root-window coordinates of a screen pixel.
    std::string at(int sx, int sy) const {
        return std::to_string(winX_ + sx) + " " + std::to_string(winY_ + sy);
    }

    ScratchDir dir_;
    pid_t xvfb_ = 0;
    pid_t windowManager_ = 0;
    pid_t viewer_ = 0;
    std::string display_;
    std::string window_;
    int winX_ = 0, winY_ = 0, winW_ = 0, winH_ = 0;
    int screenW_ = 640, screenH_ = 480, strip_ = 0;
};

TEST_F(KamViewWindow, RealKeysMouseAndWheelScrollAndZoomThePictureInTheWindow) {
    const Picture picture = randomPicture(3000, 2000, 91);  // larger than the display
    writeFile(dir_ / "big.pcx", pcxFile(picture, {.egaPalette = true}));
    startViewer("--size 1000x667 big.pcx");
    // The window's screen is 1000 x 667, where the picture shows whole at a
    // third; the strip under it.
    ASSERT_EQ(winW_, 1000);
    screenIs(667);
    ASSERT_GT(strip_, 10);
    ASSERT_LT(strip_, 40);
    ASSERT_EQ(x("xdotool search --name 'kamview - big.pcx [(]33.33%[)]'").status, 0);
    expectWindow(picture, 0, 0, kThird, "opened");

    // Keys go to the window under the pointer. 1 shows picture point
    // (1500, 999) at the middle, (500, 333), at 1:1.
    ASSERT_EQ(x("xdotool mousemove " + at(500, 333) + " key 1").status, 0);
    expectWindow(picture, 1000, 666, kOne, "after 1");
    ASSERT_EQ(x("xdotool key Down Down Right").status, 0);
    expectWindow(picture, 1008, 682, kOne, "after Down, Down, Right");

    // A double click at (100, 50) zooms in around picture (1108, 732).
    ASSERT_EQ(x("xdotool mousemove " + at(100, 50) + " click --repeat 2 --delay 60 1").status, 0);
    expectWindow(picture, 1042, 699, kThreeHalves, "after a double click");

    // A drag by (-50, -20) screen pixels moves the view by two thirds of
    // that.
    ASSERT_EQ(x("xdotool mousemove " + at(300, 300) + " mousedown 1 mousemove " + at(275, 290) +
                " mousemove " + at(250, 280) + " mouseup 1")
                  .status,
              0);
    expectWindow(picture, 1075, 712, kThreeHalves, "after a drag");

    // The wheel: 24 screen pixels a notch, 16 picture pixels at one and a
    // half; down (button 5), then up twice (button 4), then with Shift
    // sideways.
    ASSERT_EQ(x("xdotool mousemove " + at(500, 333) + " click 5").status, 0);
    expectWindow(picture, 1075, 728, kThreeHalves, "after the wheel down");
    ASSERT_EQ(x("xdotool click --repeat 2 --delay 30 4").status, 0);
    expectWindow(picture, 1075, 696, kThreeHalves, "after the wheel up twice");
    ASSERT_EQ(x("xdotool keydown shift click 5 keyup shift").status, 0);
    expectWindow(picture, 1091, 696, kThreeHalves, "after Shift and the wheel");
    // Ctrl: a step in around the point under the pointer, (1424, 918).
    ASSERT_EQ(x("xdotool keydown ctrl click 4 keyup ctrl").status, 0);
    expectWindow(picture, 1174, 752, kTwice, "after Ctrl and the wheel");
    ASSERT_EQ(x("xdotool search --name 'kamview - big.pcx [(]200%[)]'").status, 0);

    ASSERT_EQ(x("xdotool key q").status, 0);
    EXPECT_EQ(waitForExit(), "0\n") << errors();
    EXPECT_TRUE(fs::is_empty(dir_ / "tmp")) << "the work file is left";
}

// The window's screen fills it above the strip, at 1:1 pixel for pixel,
// and follows it when it is resized; the pointer, the right button's
// areas and the keys work over the whole of it; a save's note is in the
// title, whole, for five seconds. On displays of two sizes.
TEST_F(KamViewWindow, TheScreenFillsTheWindowAndFollowsItsSize) {
    const Picture picture = randomPicture(800, 562, 92);
    writeFile(dir_ / "pic.pcx", pcxFile(picture, {.egaPalette = true}));
    struct Display {
        int width, height;
    };
    for (const Display d : {Display{1280, 1024}, Display{1920, 1080}}) {
        SCOPED_TRACE(std::to_string(d.width) + " x " + std::to_string(d.height));
        startX(d.width, d.height);
        fs::remove(dir_ / "pic-view.pcx");
        startViewer("pic.pcx");
        // Opened at the picture's size, at 1:1.
        ASSERT_EQ(winW_, 800);
        screenIs(562);
        ASSERT_GT(strip_, 10);
        ASSERT_LT(strip_, 40);
        expectWindow(picture, 0, 0, kOne, "opened");
        EXPECT_EQ(title(), "kamview - pic.pcx (100%)");

        // Larger: the picture in the middle of the larger screen, at 1:1.
        resizeTo(d.width - 100, d.height - 100);
        ASSERT_EQ(screenW_, d.width - 100);
        expectWindow(picture, 0, 0, kOne, "resized larger");
        // A double click at the screen's far corner, beyond any 640 x 480:
        // the picture point nearest it stays under it at one and a half.
        const int cx = (screenW_ - 800) / 2 + 799;
        const int cy = (screenH_ - 562) / 2 + 561;
        ASSERT_EQ(x("xdotool mousemove " + at(cx, cy) + " click --repeat 2 --delay 60 1").status, 0);
        // 1200 x 843 at one and a half: where that is larger than the
        // screen, the view keeps picture point (799, 561) at (cx, cy) as
        // far as the picture's edge lets it; elsewhere it is in the middle.
        auto corner = [](int point, int at, int size, int screen) {
            if (size * 3 / 2 < screen) return 0;
            return std::clamp(point - at * 2 / 3, 0, size - (screen * 2 + 2) / 3);
        };
        expectWindow(picture, corner(799, cx, 800, screenW_), corner(561, cy, 562, screenH_),
                     kThreeHalves, "a double click at the far corner");
        ASSERT_EQ(x("xdotool key 1").status, 0);
        expectWindow(picture, 0, 0, kOne, "back at 1:1");

        // The right button's areas are an eighth of the screen each way:
        // the last one, under the bottom-right pixel, is framed.
        const kam::Rect area(static_cast<int16_t>(7 * screenW_ / 8),
                             static_cast<int16_t>(7 * screenH_ / 8),
                             static_cast<int16_t>(screenW_ - 1), static_cast<int16_t>(screenH_ - 1));
        ASSERT_EQ(x("xdotool mousemove " + at(screenW_ - 1, screenH_ - 1) + " mousedown 3").status, 0);
        expectWindow(picture, 0, 0, kOne, "with the frame", area);
        const std::optional<Screenshot> framed = screenshot();
        ASSERT_TRUE(framed);
        for (const auto& [fx, fy] : {std::pair{area.left(), area.top()},
                                     std::pair{area.right(), area.bottom()},
                                     std::pair{area.left(), area.bottom()}})
            EXPECT_EQ(framed->at(winX_ + fx, winY_ + fy), kFrame) << fx << "," << fy;
        ASSERT_EQ(x("xdotool mouseup 3").status, 0);
        expectWindow(picture, 0, 0, kOne, "the frame gone");

        // Smaller than the picture: the same point stays at the middle.
        resizeTo(500, 400);
        ASSERT_EQ(screenW_, 500);
        expectWindow(picture, 400 - 250, 281 - (screenH_ / 2), kOne, "resized smaller");

        // s saves the view; the title tells it whole for five seconds.
        ASSERT_EQ(x("xdotool key s").status, 0);
        EXPECT_TRUE(titleBecomes([](const std::string& t) {
            return t == "kamview - pic.pcx (100%) - saved pic-view.pcx";
        })) << title();
        EXPECT_TRUE(titleBecomes([](const std::string& t) { return t == "kamview - pic.pcx (100%)"; }))
            << title();
        DecodedPcx saved;
        ASSERT_TRUE(decodePcx(readFile(dir_ / "pic-view.pcx"), saved));
        EXPECT_EQ(saved.width, 500);
        EXPECT_EQ(saved.height, screenH_);

        ASSERT_EQ(x("xdotool key Escape").status, 0);
        EXPECT_EQ(waitForExit(), "0\n") << errors();
        EXPECT_TRUE(fs::is_empty(dir_ / "tmp")) << "the work file is left";
    }
}

TEST_F(KamViewWindow, NOpensTheNextPictureOfAFolderAndCtrlQQuits) {
    fs::create_directory(dir_ / "folder");
    const Picture a = randomPicture(640, 480, 93);
    const Picture b = randomPicture(300, 200, 94);
    writeFile(dir_ / "folder" / "a.pcx", pcxFile(a, {.egaPalette = true}));
    writeFile(dir_ / "folder" / "b.pcx", pcxFile(b, {.egaPalette = true}));
    startViewer("folder");
    ASSERT_EQ(winW_, 640);
    screenIs(480);
    expectWindow(a, 0, 0, kOne, "the first picture");
    // The next one opens in the window as it is: in the middle of it.
    ASSERT_EQ(x("xdotool mousemove " + at(320, 240) + " key n").status, 0);
    expectWindow(b, 0, 0, kOne, "after n");
    EXPECT_EQ(x("xdotool search --name 'kamview - b.pcx'").status, 0);
    ASSERT_EQ(x("xdotool key BackSpace").status, 0);
    expectWindow(a, 0, 0, kOne, "after Backspace");
    ASSERT_EQ(x("xdotool key ctrl+q").status, 0);
    EXPECT_EQ(waitForExit(), "0\n") << errors();
    EXPECT_TRUE(fs::is_empty(dir_ / "tmp")) << "the work file is left";
}

// A picture smaller than 640 x 480 opens in a window of that size; a
// large one no larger than 90 % of the display.
TEST_F(KamViewWindow, TheWindowOpensAtTheSizeThePictureNeedsWithinTheDisplay) {
    const Picture small = randomPicture(300, 200, 95);
    writeFile(dir_ / "small.pcx", pcxFile(small, {.egaPalette = true}));
    startViewer("small.pcx");
    ASSERT_EQ(winW_, 640);
    screenIs(480);
    expectWindow(small, 0, 0, kOne, "a small picture");
    ASSERT_EQ(x("xdotool key q").status, 0);
    EXPECT_EQ(waitForExit(), "0\n") << errors();

    const int strip = winH_ - 480;

    // 1200 x 1000 does not fit 90 % of the 1280 x 1024 display at 1:1: it
    // opens as large as that allows, its height the largest screen's (90 %
    // of the display less the strip), at the exact ratio.
    const Picture wide = randomPicture(1200, 1000, 96);
    writeFile(dir_ / "wide.pcx", pcxFile(wide, {.egaPalette = true}));
    startViewer("wide.pcx");
    screenIs(winH_ - strip);
    EXPECT_LE(winH_, 1024 * 9 / 10);
    EXPECT_GE(winH_, 1024 * 9 / 10 - 15);  // the strip's font may be smaller than the largest's
    EXPECT_EQ(winW_, (1200 * screenH_ + 999) / 1000);
    expectWindow(wide, 0, 0, Zoom{1000, screenH_}, "a large picture");
    ASSERT_EQ(x("xdotool key q").status, 0);
    EXPECT_EQ(waitForExit(), "0\n") << errors();

    // --size gives the screen's size: the large picture at half size.
    startViewer("--size 700x500 wide.pcx");
    ASSERT_EQ(winW_, 700);
    screenIs(500);
    expectWindow(wide, 0, 0, Zoom{2, 1}, "--size 700x500");
    ASSERT_EQ(x("xdotool key q").status, 0);
    EXPECT_EQ(waitForExit(), "0\n") << errors();
}

// On a 1920 x 1080 display an 8192 x 8192 picture opens whole, filling the
// window's height at the exact ratio, the window as tall as the display
// allows (90 %); + and - go to the steps beside that ratio and w back to
// it. f makes the window the whole display and the screen follows it; Esc
// leaves fullscreen before it quits, F11 goes in and out as f does.
TEST_F(KamViewWindow, ALargePictureFillsTheWindowAndFullscreenTheDisplay) {
    startX(1920, 1080);
    const Picture picture = randomPicture(8192, 8192, 99);
    writeFile(dir_ / "huge.pcx", pcxFile(picture, {.egaPalette = true}));
    startViewer("huge.pcx");
    // Square: the screen is as tall as the window is wide, the strip under
    // it, the window 90 % of the display's height.
    screenIs(winW_);
    ASSERT_GT(strip_, 10);
    ASSERT_LT(strip_, 40);
    EXPECT_EQ(winH_, 1080 * 9 / 10);
    const int whole = screenH_;
    expectWindow(picture, 0, 0, Zoom{8192, whole}, "opened");
    const std::string percent = kam::zoomText(kam::ZoomStep{8192, whole});
    EXPECT_EQ(title(), "kamview - huge.pcx (" + percent + ")");
    EXPECT_EQ(percent.substr(0, 3), "11.") << percent;

    // + and -: the steps beside it, an eighth around the middle, then a
    // sixteenth, whole in the middle; w: the whole picture again.
    const int middle = screenW_ / 2;
    const int point = middle * 8192 / screenW_;
    ASSERT_EQ(x("xdotool mousemove " + at(middle, middle) + " key KP_Add").status, 0);
    expectWindow(picture, point - middle * 8, point - middle * 8, Zoom{8, 1}, "after +");
    EXPECT_TRUE(titleBecomes([](const std::string& t) { return t == "kamview - huge.pcx (12.5%)"; }));
    ASSERT_EQ(x("xdotool key KP_Subtract").status, 0);
    expectWindow(picture, 0, 0, Zoom{16, 1}, "after -");
    ASSERT_EQ(x("xdotool key w").status, 0);
    expectWindow(picture, 0, 0, Zoom{8192, whole}, "after w");

    // f: the whole display; the picture keeps its zoom in the middle of
    // the larger screen, and w fills its height again.
    const int windowX = winX_, windowY = winY_, windowW = winW_, windowH = winH_;
    ASSERT_EQ(x("xdotool key f").status, 0);
    ASSERT_TRUE(waitForGeometry(0, 0, 1920, 1080))
        << winX_ << "," << winY_ << " " << winW_ << " x " << winH_;
    screenW_ = 1920;
    screenH_ = 1080 - strip_;
    expectWindow(picture, 0, 0, Zoom{8192, whole}, "fullscreen");
    ASSERT_EQ(x("xdotool key w").status, 0);
    expectWindow(picture, 0, 0, Zoom{8192, screenH_}, "fullscreen after w");

    // Esc leaves fullscreen and does not quit; the window has its place
    // and size back, and w fits it again.
    ASSERT_EQ(x("xdotool key Escape").status, 0);
    ASSERT_TRUE(waitForGeometry(windowX, windowY, windowW, windowH))
        << winX_ << "," << winY_ << " " << winW_ << " x " << winH_;
    EXPECT_FALSE(exited());
    screenIs(whole);
    ASSERT_EQ(x("xdotool key w").status, 0);
    expectWindow(picture, 0, 0, Zoom{8192, whole}, "back from fullscreen");

    // F11 as f.
    ASSERT_EQ(x("xdotool key F11").status, 0);
    ASSERT_TRUE(waitForGeometry(0, 0, 1920, 1080));
    ASSERT_EQ(x("xdotool key F11").status, 0);
    ASSERT_TRUE(waitForGeometry(windowX, windowY, windowW, windowH));

    // Not in fullscreen, Esc quits.
    ASSERT_EQ(x("xdotool key Escape").status, 0);
    EXPECT_EQ(waitForExit(), "0\n") << errors();
    EXPECT_TRUE(fs::is_empty(dir_ / "tmp")) << "the work file is left";
}

// Under a window manager, fullscreen is asked of it: f takes the whole
// display, the screen following; Esc gives the window back its place and
// size; then Esc quits.
TEST_F(KamViewWindow, FullscreenIsTheWindowManagersWhereOneRuns) {
    startX(1920, 1080);
    startWindowManager();
    const Picture picture = randomPicture(3000, 2000, 100);
    writeFile(dir_ / "big.pcx", pcxFile(picture, {.egaPalette = true}));
    startViewer("--size 1000x667 big.pcx");
    screenIs(667);
    const int windowX = winX_, windowY = winY_, windowW = winW_, windowH = winH_;
    ASSERT_EQ(x("xdotool mousemove " + at(500, 333) + " key f").status, 0);
    ASSERT_TRUE(waitForGeometry(0, 0, 1920, 1080))
        << winX_ << "," << winY_ << " " << winW_ << " x " << winH_;
    screenW_ = 1920;
    screenH_ = 1080 - strip_;
    // A third, in the middle of the larger screen.
    expectWindow(picture, 0, 0, Zoom{3, 1}, "fullscreen");
    ASSERT_EQ(x("xdotool key Escape").status, 0);
    ASSERT_TRUE(waitForGeometry(windowX, windowY, windowW, windowH))
        << winX_ << "," << winY_ << " " << winW_ << " x " << winH_;
    EXPECT_FALSE(exited());
    screenIs(667);
    expectWindow(picture, 0, 0, Zoom{3, 1}, "back from fullscreen");
    ASSERT_EQ(x("xdotool key Escape").status, 0);
    EXPECT_EQ(waitForExit(), "0\n") << errors();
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
