// The window front end: its key table and scale, and kamview in a real X
// server (Xvfb), driven by real X events (xdotool) and checked on a
// screenshot of the root window (xwd): the window must show the expected
// part of the picture, each screen pixel a block of the window's scale.
#include "window/window.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

#include "pcx/pcxheader.h"
#include "support/fixtures.h"

namespace {

using namespace kamtest;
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
            std::string text(d.begin(), d.end());
            if (!text.empty() && text.back() == '\n')
                display_ = ":" + text.substr(0, text.size() - 1);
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

    bool exited() const {
        return fs::exists(dir_ / "status.txt") && !readFile(dir_ / "status.txt").empty();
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

    // The window shows picture pixel (left + x / zoom, top + y / zoom) at
    // screen pixel (x, y), each as a scale x scale block. Waits for it a
    // while, since the viewer works at its own pace; reports the first
    // difference of the last try.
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
        for (int y = 0; y < 480; ++y)
            for (int x = 0; x < 640; ++x) {
                const uint8_t c = p.at(left + x / zoom, top + y / zoom);
                const uint32_t want = uint32_t{kam::kEgaPalette[3 * c]} << 16 |
                                      uint32_t{kam::kEgaPalette[3 * c + 1]} << 8 |
                                      kam::kEgaPalette[3 * c + 2];
                for (int j = 0; j < scale_; ++j)
                    for (int i = 0; i < scale_; ++i) {
                        const int wx = winX_ + x * scale_ + i;
                        const int wy = winY_ + y * scale_ + j;
                        if (wx >= s.width || wy >= s.height) return "the window is off the screen";
                        if (s.at(wx, wy) != want) {
                            std::ostringstream o;
                            o << "screen pixel " << x << "," << y << " (window " << wx << "," << wy
                              << ") is " << std::hex << s.at(wx, wy) << ", not " << want;
                            return o.str();
                        }
                    }
            }
        return {};
    }

    // Root-window coordinates of a screen pixel's centre.
    std::string at(int x, int y) const {
        return std::to_string(winX_ + x * scale_ + scale_ / 2) + " " +
               std::to_string(winY_ + y * scale_ + scale_ / 2);
    }

    ScratchDir dir_;
    pid_t xvfb_ = 0;
    pid_t viewer_ = 0;
    std::string display_;
    int winX_ = 0, winY_ = 0, scale_ = 1;
};

TEST_F(KamViewWindow, RealKeysAndMouseScrollAndZoomThePictureInTheWindow) {
    const Picture picture = randomPicture(1000, 800, 91);  // larger than the screen
    writeFile(dir_ / "big.pcx", pcxFile(picture, {.egaPalette = true}));
    const ShellResult v =
        x("sh -c \"cd '" + dir_.path().string() + "' || exit 1; TMPDIR='" +
          (dir_ / "tmp").string() + "' '" + KAMVIEW_EXECUTABLE +
          "' big.pcx >out.txt 2>errors.txt & echo \\$! >pid.txt; wait \\$!; echo \\$? "
          ">status.txt\" >/dev/null 2>&1 &");
    ASSERT_EQ(v.status, 0);
    // The viewer's own process id, so that a failed test can end it.
    for (int i = 0; i < 200 && viewer_ <= 0; ++i) {
        const auto pid =
            fs::exists(dir_ / "pid.txt") ? readFile(dir_ / "pid.txt") : std::vector<uint8_t>();
        if (!pid.empty() && pid.back() == '\n')
            viewer_ = std::atoi(std::string(pid.begin(), pid.end()).c_str());
        if (viewer_ <= 0) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ASSERT_GT(viewer_, 0);

    const ShellResult found = x("timeout 20 xdotool search --sync --name kamview");
    ASSERT_EQ(found.status, 0) << "no kamview window appeared";
    const std::string window = found.out.substr(0, found.out.find('\n'));
    const ShellResult g = x("xdotool getwindowgeometry --shell " + window);
    std::istringstream lines(g.out);
    int w = 0, h = 0;
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("X=", 0) == 0) winX_ = std::atoi(line.c_str() + 2);
        if (line.rfind("Y=", 0) == 0) winY_ = std::atoi(line.c_str() + 2);
        if (line.rfind("WIDTH=", 0) == 0) w = std::atoi(line.c_str() + 6);
        if (line.rfind("HEIGHT=", 0) == 0) h = std::atoi(line.c_str() + 7);
    }
    // 1280 x 1024 fits the 640 x 480 screen twice.
    ASSERT_EQ(w, 1280) << g.out;
    ASSERT_EQ(h, 960) << g.out;
    scale_ = 2;
    expectWindow(picture, 0, 0, 1, "the picture's top-left corner");

    // Keys go to the window under the pointer.
    ASSERT_EQ(x("xdotool mousemove " + at(320, 240) + " key Down Down Right").status, 0);
    expectWindow(picture, 8, 16, 1, "after Down, Down, Right");

    // A double click at screen (100, 50) zooms in around picture (108, 66).
    ASSERT_EQ(x("xdotool mousemove " + at(100, 50) + " click --repeat 2 --delay 60 1").status, 0);
    expectWindow(picture, 58, 41, 2, "after a double click");

    // A drag by (-50, -20) screen pixels moves the view by half that, at
    // twice the size.
    ASSERT_EQ(x("xdotool mousemove " + at(300, 300) + " mousedown 1 mousemove " + at(275, 290) +
                " mousemove " + at(250, 280) + " mouseup 1")
                  .status,
              0);
    expectWindow(picture, 83, 51, 2, "after a drag");

    ASSERT_EQ(x("xdotool key Escape").status, 0);
    for (int i = 0; i < 100 && !exited(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_TRUE(exited()) << "Esc did not end kamview";
    const auto status = readFile(dir_ / "status.txt");
    const auto errors = readFile(dir_ / "errors.txt");
    EXPECT_EQ(std::string(status.begin(), status.end()), "0\n")
        << std::string(errors.begin(), errors.end());
    EXPECT_TRUE(fs::is_empty(dir_ / "tmp")) << "the work file is left";
    viewer_ = 0;
}

TEST_F(KamViewWindow, APictureThatCannotBeLoadedOpensNoWindow) {
    const ShellResult r = x("sh -c \"cd '" + dir_.path().string() + "' && '" + KAMVIEW_EXECUTABLE +
                            "' missing.pcx\" 2>&1");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out.rfind("kamview: missing.pcx: ", 0), 0u) << r.out;
    EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 1) << r.out;
    EXPECT_NE(x("xdotool search --name kamview").status, 0);
}

}  // namespace
