// kamview: a picture viewer driven through the emulated PC.
//
// Usage: kamview PICTURE.pcx
//        kamview --headless SCRIPT --screens DIR PICTURE.pcx
//        (--timing prints how long each input took to reach the screen)
//
// The picture (any depth the virtual screen's loader takes, any size up to
// what a page row holds) goes into a paged virtual screen in a work file,
// so memory stays flat whatever its size; the view fills the 640x480
// 16-colour screen. Every key and mouse action reaches the viewer through
// the input layer: keyboard port and interrupt 9, the keyboard hook and the
// BIOS key buffer, the mouse driver and dispatcher, the click detector, the
// tick counter and input polling.
//
// The keys and mouse actions are the viewer's (viewer/viewer.h); closing
// the window quits as Esc does.
//
// Headless: no window and no real timer; the script's lines (the input
// script's device commands, and `shot NAME`, which writes the screen as
// DIR/NAME.png) are fed in order, each handled before the next. The end of
// the script quits as Esc does.
//
// Exit status: 0; 1 with one line on standard error when the picture cannot
// be loaded (the window is not opened then) or the window cannot open; 2
// for bad usage or a bad script line.
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "input/startup.h"
#include "pcx/pcxreader.h"
#include "platform/files.h"
#include "platform/graphics.h"
#include "platform/machine.h"
#include "platform/mousedriver.h"
#include "pngout.h"
#include "scriptinput.h"
#include "viewer/viewer.h"
#include "vscreen/vscreen.h"
#ifdef KAMVIEW_WINDOW
#include "window/window.h"
#endif

namespace {

using namespace kam;

constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;

constexpr char kUsage[] =
    "usage: kamview [--timing] PICTURE.pcx\n"
    "       kamview [--timing] --headless SCRIPT --screens DIR PICTURE.pcx\n";

constexpr int kWaitMs = 250;

struct Options {
    std::string picture;
    std::optional<std::string> script;
    std::string screens;
    bool timing = false;
};

std::optional<std::string> parse(int argc, char** argv, Options& o) {
    std::vector<std::string> positional;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--headless" || arg == "--screens") {
            if (i + 1 >= argc) return arg + " needs a value";
            (arg == "--headless" ? o.script.emplace() : o.screens) = argv[++i];
        } else if (arg == "--timing") {
            o.timing = true;
        } else if (arg == "--") {
            for (++i; i < argc; ++i) positional.push_back(argv[i]);
        } else if (arg.size() > 1 && arg[0] == '-') {
            return "unknown option " + arg;
        } else {
            positional.push_back(arg);
        }
    }
    if (positional.size() != 1) return std::string("wants one PICTURE.pcx");
    o.picture = positional[0];
    if (o.script && o.screens.empty()) return std::string("--headless wants --screens DIR");
    if (!o.script && !o.screens.empty()) return std::string("--screens goes with --headless");
    return std::nullopt;
}

// A save's outcome on the terminal: what was saved on standard output, a
// failure on standard error.
void printNote(const ViewerNote& n) {
    if (n.failed) {
        std::fprintf(stderr, "kamview: %s: %s\n", n.file.c_str(), n.text.c_str());
        return;
    }
    std::printf("kamview: saved %s\n", n.file.c_str());
    std::fflush(stdout);
}

double millisecondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
        .count();
}

int runHeadless(Viewer& viewer, const Options& o) {
    std::ifstream in(*o.script);
    if (!in) {
        std::fprintf(stderr, "kamview: %s: %s\n", o.script->c_str(), std::strerror(errno));
        return kExitUsage;
    }
    std::error_code ec;
    std::filesystem::create_directories(o.screens, ec);
    if (ec) {
        std::fprintf(stderr, "kamview: %s: %s\n", o.screens.c_str(), ec.message().c_str());
        return kExitFailed;
    }
    std::string line;
    for (long number = 1; std::getline(in, line); ++number) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        const auto start = std::chrono::steady_clock::now();
        try {
            if (const std::optional<std::string> text = kamtools::typeText(line)) {
                kamtools::typeKeys(*text);
            } else {
                const kamtools::ScriptWords w = kamtools::splitScriptLine(line);
                if (w.empty()) continue;
                if (w[0] == "shot") {
                    kamtools::expectArguments(w, 1, 1);
                    if (w[1].find('/') != std::string::npos || w[1] == "." || w[1] == "..")
                        throw kamtools::ScriptError{"shot: a NAME without '/': " + w[1]};
                    const std::string png = o.screens + "/" + w[1] + ".png";
                    std::string why;
                    if (!kamtools::writeScreenPng(png, &why)) {
                        std::fprintf(stderr, "kamview: %s: %s\n", png.c_str(), why.c_str());
                        return kExitFailed;
                    }
                    continue;
                }
                if (!kamtools::runDeviceCommand(w))
                    throw kamtools::ScriptError{"unknown command: " + w[0]};
            }
        } catch (const kamtools::ScriptError& e) {
            std::fprintf(stderr, "kamview: %s: line %ld: %s\n", o.script->c_str(), number,
                         e.reason.c_str());
            return kExitUsage;
        }
        const bool going = drainViewerInput(viewer);
        if (o.timing)
            std::fprintf(stderr, "kamview: line %ld: %.3f ms\n", number, millisecondsSince(start));
        if (!going) break;
    }
    return kExitOk;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
        std::fputs(kUsage, stdout);
        return kExitOk;
    }
    Options o;
    if (const auto bad = parse(argc, argv, o)) {
        std::fprintf(stderr, "kamview: %s\n%s", bad->c_str(), kUsage);
        return kExitUsage;
    }
#ifndef KAMVIEW_WINDOW
    if (!o.script) {
        std::fprintf(stderr,
                     "kamview: built without a window (SDL2 was not found); use --headless\n");
        return kExitFailed;
    }
#endif

    // The picture's size first: the virtual screen is made to hold it (one
    // column and row more, as the loader wants room past the picture).
    Error error;
    int width = 0;
    int height = 0;
    ViewerScreen kind{};
    {
        PcxReader reader;
        if (!reader.open(o.picture, &error) || !reader.begin(&error)) {
            std::fprintf(stderr, "kamview: %s: %s\n", o.picture.c_str(), errorText(error).c_str());
            return kExitFailed;
        }
        width = reader.layout().width;
        height = reader.layout().height;
        kind = viewerScreenFor(reader.layout().bitsPerPixel, reader.layout().planes);
    }
    const std::string work = makeTemporaryFile("kamview", &error);
    if (work.empty()) {
        std::fprintf(stderr, "kamview: %s: %s\n", error.file.c_str(), errorText(error).c_str());
        return kExitFailed;
    }
    // Also on a quick exit (a library that ends the process when it loses
    // its display, say).
    removeTemporaryOnInterrupt(true);
    RemovedOnInterrupt workGuard(work);

    int status = kExitOk;
    pc::installMouseDriver(pc::MouseDriverKind::present, 3);
    pc::resetMachine();
    initgraph(kind.mode);
    {
        VirtualScreen screen(
            width + 1, height + 1, work,
            Rect(0, 0, static_cast<int16_t>(getmaxx()), static_cast<int16_t>(getmaxy())),
            kind.bitsPerPixel, kind.planes);
        if (!screen.open(&error) || !screen.loadPcx(0, 0, o.picture, kNoKeyColour, &error)) {
            std::fprintf(stderr, "kamview: %s: %s\n",
                         error.file.empty() ? o.picture.c_str() : error.file.c_str(),
                         errorText(error).c_str());
            status = kExitFailed;
        } else {
            if (error.code == ErrorCode::truncated)
                std::fprintf(stderr, "kamview: %s: warning: %s; shown as far as it goes\n",
                             o.picture.c_str(), errorText(error).c_str());
            if (error.code == ErrorCode::noPalette)
                std::fprintf(stderr, "kamview: %s: warning: %s; shown in greys\n",
                             o.picture.c_str(), errorText(error).c_str());
            // The screen shows the picture's own colours.
            setPalette(screen.palette());
            // Built before the viewer, whose listeners go first.
            std::optional<StartupServices> services;
            Viewer viewer(screen, width, height, viewerBaseName(o.picture));
            viewer.setNotes(printNote);
            if (o.script) {
                services.emplace(StartupServices::Timer::none);
                viewer.show();
                status = runHeadless(viewer, o);
            }
#ifdef KAMVIEW_WINDOW
            else {
                viewer.show();
                kam::window::Window window;
                std::string why;
                if (!window.open("kamview - " + o.picture, why)) {
                    std::fprintf(stderr, "kamview: %s\n", why.c_str());
                    status = kExitFailed;
                } else {
                    services.emplace(StartupServices::Timer::real);
                    for (;;) {
                        if (!window.pump(kWaitMs)) break;
                        const auto start = std::chrono::steady_clock::now();
                        const bool going = drainViewerInput(viewer);
                        if (!going) break;
                        if (window.eventsWaiting()) continue;  // shown once they are handled
                        const double handled = millisecondsSince(start);
                        const bool shown = window.present();
                        if (o.timing && shown)
                            std::fprintf(stderr,
                                         "kamview: handled in %.3f ms, shown %.3f ms after the "
                                         "input\n",
                                         handled, millisecondsSince(start));
                    }
                }
            }
#endif
        }
    }
    closegraph();
    unlink(work.c_str());
    return status;
}
