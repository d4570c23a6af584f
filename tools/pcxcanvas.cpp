// pcxcanvas: composes big pictures in a paged virtual screen, in constant
// memory, and cuts regions out of them.
//
// Usage: pcxcanvas WIDTH HEIGHT [options] STEPS...
//   --depth 1x4|1x1|2x1|8x1   bits per pixel x planes of the canvas (1x4)
//   --mode WxH                graphics mode entered first (640x480)
//   --viewport L,T,R,B        screen rectangle showing the canvas
//                             (0,0,639,479 clipped to the mode)
//   --palette FILE.pcx        the canvas and the screen take that picture's
//                             colours (otherwise those of the first picture
//                             loaded)
// Steps, run in the order given:
//   --fill                    every pixel to the fill byte 0xFF (without it,
//                             what nothing was loaded on is colour 0)
//   --load X,Y,FILE[,KEY]     a PCX picture at (X, Y); KEY 0-255 is left out
//                             as transparent (16: none, the default)
//   --save-pcx L,T,R,B,FILE   the inclusive rectangle as a PCX picture
//   --save-raw L,T,R,B,FILE   the inclusive rectangle as bare plane rows
//   --mono N,FILE             pages N to N+3 dithered, as a binary PBM (by
//                             the colours' brightness when the canvas has
//                             colours other than the standard 16); FILE -
//                             is standard output
//   --mono all,FILE           the whole canvas so, four pages at a time
//   --draw FX,FY,TX,TY        the view drawn at scale FX:TX across, FY:TY down
//   --redraw L,T,R,B,FX,FY,TX,TY   a screen rectangle redrawn
//   --scroll STEP,DIR,REDRAW  DIR right, down, left or up; REDRAW 0 or 1
//   --capture                 the screen in the viewport back into the canvas
//   --clear C                 the graphics screen to colour C
//   --screen-png FILE         the graphics screen as PNG
//   --info                    "size W H page-rows P depth BxN view L T R B"
// Exit status: 0 when every step succeeded; 1 with one line
// "pcxcanvas: <file or step>: <reason>" on standard error at the first step
// that failed (later steps are not run), standard output that cannot be
// written too ("pcxcanvas: standard output: <reason>"); 2 for bad usage. A picture whose data
// ends early is loaded as far as it goes, completed with the fill byte, and
// reported as a warning. The canvas's work file, in the system's temporary
// directory, is removed at the end whatever happens.
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "convert/halftone.h"
#include "pcx/palette.h"
#include "pcx/pcxreader.h"
#include "platform/files.h"
#include "platform/graphics.h"
#include "pngout.h"
#include "streams.h"
#include "toolargs.h"
#include "vscreen/vscreen.h"

namespace {

constexpr char kTool[] = "pcxcanvas";

using namespace kam;
using kamtools::parseNumber;
using kamtools::parseNumbers;
using kamtools::rectOf;

constexpr char kUsage[] =
    "usage: pcxcanvas WIDTH HEIGHT [--depth 1x4|1x1|2x1|8x1] [--mode WxH] [--viewport L,T,R,B]\n"
    "                 [--palette FILE.pcx]\n"
    "                 STEPS...\n"
    "steps: --fill  --load X,Y,FILE[,KEY]  --save-pcx L,T,R,B,FILE  --save-raw L,T,R,B,FILE\n"
    "       --mono N,FILE  --mono all,FILE  --draw FX,FY,TX,TY  --redraw L,T,R,B,FX,FY,TX,TY\n"
    "       --scroll STEP,right|down|left|up,0|1  --capture  --clear C  --screen-png FILE  "
    "--info\n"
    "       pcxcanvas --help | --version\n";

constexpr int kMaxDimension = 32767;
// --mono all,FILE: every page.
constexpr std::string_view kWholeCanvas = "all,";
constexpr int kAllPages = -1;
// Pages one dither of the virtual screen makes.
constexpr int kMonoPages = 4;
constexpr int kMaxKey = 255;
constexpr int kDefaultRight = 639;
constexpr int kDefaultBottom = 479;

enum class StepKind {
    fill,
    load,
    savePcx,
    saveRaw,
    mono,
    draw,
    redraw,
    scroll,
    capture,
    clear,
    screenPng,
    info
};

struct Step {
    StepKind kind;
    std::string name;  // the option as given, for messages
    std::vector<int> n;
    std::string file;
};

struct Options {
    int width = 0;
    int height = 0;
    int bits = 1;
    int planes = 4;
    GraphicsMode mode = GraphicsMode::vga640x480;
    std::optional<std::vector<int>> viewport;
    std::string paletteFile;
    std::vector<Step> steps;
};

bool positive(const std::vector<int>& v, std::size_t from) {
    for (std::size_t i = from; i < v.size(); ++i)
        if (v[i] <= 0) return false;
    return true;
}

Point pointOf(const std::vector<int>& v, std::size_t at) {
    return Point(static_cast<int16_t>(v[at]), static_cast<int16_t>(v[at + 1]));
}

// Parses one step's value; returns the usage problem, if any.
std::optional<std::string> parseStep(const std::string& arg, const std::string& value, Step& s) {
    std::vector<int>& v = s.n;
    if (arg == "--load") {
        std::string rest;
        if (!parseNumbers(value, 2, v, &rest)) return "--load wants X,Y,FILE[,KEY], not " + value;
        // A last part that is a number is the key: FILE,KEY.
        const std::size_t comma = rest.rfind(',');
        int key = kNoKeyColour;
        if (comma != std::string::npos && comma > 0 &&
            parseNumber(std::string_view(rest).substr(comma + 1), 0, kMaxKey, key)) {
            rest.resize(comma);
        } else if (comma != std::string::npos && comma + 1 < rest.size() &&
                   rest.find_first_not_of("0123456789-", comma + 1) == std::string::npos) {
            return "--load wants a KEY from 0 to 255, not " + rest.substr(comma + 1);
        }
        v.push_back(key);
        s.file = rest;
    } else if (arg == "--save-pcx" || arg == "--save-raw") {
        if (!parseNumbers(value, 4, v, &s.file)) return arg + " wants L,T,R,B,FILE, not " + value;
    } else if (arg == "--mono") {
        if (value.rfind(kWholeCanvas, 0) == 0 && value.size() > kWholeCanvas.size()) {
            v.push_back(kAllPages);
            s.file = value.substr(kWholeCanvas.size());
        } else if (!parseNumbers(value, 1, v, &s.file) || v[0] < 0) {
            return "--mono wants N,FILE with N from 0, or all,FILE, not " + value;
        }
    } else if (arg == "--draw") {
        if (!parseNumbers(value, 4, v) || !positive(v, 0))
            return "--draw wants four positive numbers FX,FY,TX,TY, not " + value;
    } else if (arg == "--redraw") {
        if (!parseNumbers(value, 8, v) || !positive(v, 4))
            return "--redraw wants L,T,R,B,FX,FY,TX,TY with a positive scale, not " + value;
    } else if (arg == "--scroll") {
        std::string rest;
        const std::size_t comma = value.rfind(',');
        int redraw = 0;
        if (!parseNumbers(value, 1, v, &rest) || v[0] < 0 || comma == std::string::npos ||
            !parseNumber(std::string_view(value).substr(comma + 1), 0, 1, redraw))
            return "--scroll wants STEP,DIR,REDRAW, not " + value;
        const std::string dir = rest.substr(0, rest.rfind(','));
        int direction = -1;
        if (dir == "right") direction = ScrollRight;
        if (dir == "down") direction = ScrollDown;
        if (dir == "left") direction = ScrollLeft;
        if (dir == "up") direction = ScrollUp;
        if (direction < 0) return "--scroll wants right, down, left or up, not " + dir;
        v.push_back(direction);
        v.push_back(redraw);
    } else if (arg == "--clear") {
        int c = 0;
        if (!parseNumber(value, 0, kMaxKey, c)) return "--clear wants a colour, not " + value;
        v.push_back(c);
    } else if (arg == "--screen-png") {
        if (value.empty()) return "--screen-png wants a FILE";
        s.file = value;
    }
    return std::nullopt;
}

std::optional<std::string> parse(int argc, char** argv, Options& o) {
    static const std::pair<const char*, StepKind> kSteps[] = {
        {"--fill", StepKind::fill},
        {"--load", StepKind::load},
        {"--save-pcx", StepKind::savePcx},
        {"--save-raw", StepKind::saveRaw},
        {"--mono", StepKind::mono},
        {"--draw", StepKind::draw},
        {"--redraw", StepKind::redraw},
        {"--scroll", StepKind::scroll},
        {"--capture", StepKind::capture},
        {"--clear", StepKind::clear},
        {"--screen-png", StepKind::screenPng},
        {"--info", StepKind::info},
    };
    std::vector<std::string> positional;
    bool optionsDone = false;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (!optionsDone && arg == "--") {
            optionsDone = true;
            continue;
        }
        if (optionsDone || !kamtools::isOption(arg)) {
            positional.push_back(arg);
            continue;
        }
        if (arg.compare(0, 2, "--") != 0) return kamtools::unknownOption(arg);
        kamtools::OptionArg option = kamtools::splitOption(arg);
        arg = option.name;
        const bool bare = arg == "--fill" || arg == "--capture" || arg == "--info";
        if (bare && option.inlineValue) return arg + " takes no value";
        if (!bare && !option.inlineValue && !kamtools::takeNextValue(argc, argv, i, option))
            return arg + " needs a value";
        const std::string& value = option.value;
        std::vector<int> v;
        if (arg == "--depth") {
            if (value == "1x4") {
                o.bits = 1, o.planes = 4;
            } else if (value == "1x1") {
                o.bits = 1, o.planes = 1;
            } else if (value == "2x1") {
                o.bits = 2, o.planes = 1;
            } else if (value == "8x1") {
                o.bits = 8, o.planes = 1;
            } else {
                return "--depth wants 1x4, 1x1, 2x1 or 8x1, not " + value;
            }
            continue;
        }
        if (arg == "--mode") {
            if (!parseGraphicsMode(value, o.mode)) return "unknown mode " + value;
            continue;
        }
        if (arg == "--viewport") {
            if (!parseNumbers(value, 4, v)) return "--viewport wants L,T,R,B, not " + value;
            o.viewport = v;
            continue;
        }
        if (arg == "--palette") {
            if (value.empty()) return std::string("--palette wants a FILE.pcx");
            o.paletteFile = value;
            continue;
        }
        const auto* kind = std::find_if(std::begin(kSteps), std::end(kSteps),
                                        [&](const auto& k) { return arg == k.first; });
        if (kind == std::end(kSteps)) return kamtools::unknownOption(arg);
        Step step{kind->second, arg, {}, {}};
        if (auto bad = parseStep(arg, value, step)) return bad;
        o.steps.push_back(std::move(step));
    }
    if (positional.size() != 2) return std::string("wants WIDTH and HEIGHT");
    if (!parseNumber(positional[0], 1, kMaxDimension, o.width) ||
        !parseNumber(positional[1], 1, kMaxDimension, o.height))
        return "WIDTH and HEIGHT want numbers from 1 to 32767, not " + positional[0] + " " +
               positional[1];
    const GraphicsModeSize screen = graphicsModeSize(o.mode);
    const int maxX = screen.width - 1;
    const int maxY = screen.height - 1;
    if (o.viewport) {
        const auto& v = *o.viewport;
        if (v[0] < 0 || v[1] < 0 || v[0] > v[2] || v[1] > v[3] || v[2] > maxX || v[3] > maxY)
            return "--viewport must lie within the " + std::to_string(maxX + 1) + "x" +
                   std::to_string(maxY + 1) + " screen";
    } else {
        o.viewport =
            std::vector<int>{0, 0, std::min(kDefaultRight, maxX), std::min(kDefaultBottom, maxY)};
    }
    for (const Step& s : o.steps)
        if (s.kind == StepKind::clear && s.n[0] > screen.maxColour)
            return "--clear wants a colour from 0 to " + std::to_string(screen.maxColour) +
                   " in this mode, not " + std::to_string(s.n[0]);
    return std::nullopt;
}

// Opens a binary PBM of width x height (the file `name`, or standard
// output for "-") and writes its header; `rowBytes` is then the length of
// each of its rows. Returns 0 with the reason.
int startPbm(kamtools::OutputPicture& out, const std::string& name, int width, int height,
             std::size_t& rowBytes, Error* error) {
    if (!out.open(name, error)) return 0;
    rowBytes = static_cast<std::size_t>((width + 7) / 8);
    const std::string head = "P4\n" + std::to_string(width) + " " + std::to_string(height) + "\n";
    errno = 0;
    if (std::fwrite(head.data(), head.size(), 1, out.file()) != 1)
        return fail(error, ErrorCode::writeFailed, out.shownName(), errno);
    return 1;
}

// Writes the black-and-white bitmap in the page buffer as a binary PBM.
int writeMono(const Bitmap& mono, const std::string& name, Error* error) {
    kamtools::OutputPicture out;
    const int height = mono.maxY + 1;
    std::size_t rowBytes = 0;
    if (!startPbm(out, name, mono.maxX + 1, height, rowBytes, error)) return 0;
    errno = 0;
    if (std::fwrite(mono.data.data(), rowBytes * static_cast<std::size_t>(height), 1, out.file()) !=
        1)
        return fail(error, ErrorCode::writeFailed, out.shownName(), errno);
    return out.commit(error);
}

// Dithers the whole canvas, four pages at a time through the page buffer,
// into one binary PBM: memory stays that of the pages, whatever the height.
int writeWholeMono(VirtualScreen& canvas, const std::string& name, Error* error) {
    kamtools::OutputPicture out;
    const int height = canvas.size().y;
    std::size_t rowBytes = 0;
    if (!startPbm(out, name, canvas.size().x, height, rowBytes, error)) return 0;
    const int rowsPerDither = kMonoPages * canvas.pageRows();
    for (int top = 0; top < height; top += rowsPerDither) {
        if (!canvas.pagesToMono(top / canvas.pageRows(), error)) return 0;
        const int rows = std::min(rowsPerDither, height - top);
        errno = 0;
        if (std::fwrite(canvas.page()->data.data(), rowBytes * static_cast<std::size_t>(rows), 1,
                        out.file()) != 1)
            return fail(error, ErrorCode::writeFailed, out.shownName(), errno);
    }
    return out.commit(error);
}

// Runs the steps; returns the first failure's line.
std::optional<std::string> run(const Options& o, VirtualScreen& canvas) {
    // The canvas's work file is named as the canvas: its name in the
    // temporary folder means nothing to the user.
    auto failed = [&canvas](const Error& e, const std::string& step) {
        const bool canvasFile = e.file == canvas.workFileName();
        return (e.file.empty() ? step : canvasFile ? "canvas" : e.file) + ": " + errorText(e);
    };
    for (const Step& s : o.steps) {
        Error error;
        int ok = 1;
        switch (s.kind) {
            case StepKind::fill:
                ok = canvas.fill(&error);
                break;
            case StepKind::load:
                ok = canvas.loadPcx(s.n[0], s.n[1], s.file, s.n[2], &error);
                if (ok && error.code == ErrorCode::truncated)
                    std::fprintf(stderr, "pcxcanvas: %s: warning: %s; loaded as far as it goes\n",
                                 s.file.c_str(), errorText(error).c_str());
                if (ok && error.code == ErrorCode::noPalette)
                    std::fprintf(stderr, "pcxcanvas: %s: warning: %s; loaded in greys\n",
                                 s.file.c_str(), errorText(error).c_str());
                // The screen shows the canvas's colours.
                if (ok && canvas.hasOwnPalette()) kamtools::useScreenColours(canvas.palette());
                break;
            case StepKind::savePcx:
                ok = canvas.savePcx(rectOf(s.n), s.file, &error);
                break;
            case StepKind::saveRaw:
                ok = canvas.writeRegionRaw(rectOf(s.n), s.file, &error);
                break;
            case StepKind::mono: {
                // Colours other than the standard ones follow their
                // brightness, not kam's index ramp.
                const HalftoneTable before = halftoneTable();
                if (canvas.hasOwnPalette() && !isStandardPalette(canvas.palette()))
                    halftoneTable() = brightnessHalftoneTable(canvas.palette());
                ok = s.n[0] == kAllPages ? writeWholeMono(canvas, s.file, &error)
                                         : canvas.pagesToMono(s.n[0], &error) &&
                                               writeMono(*canvas.page(), s.file, &error);
                halftoneTable() = before;
                break;
            }
            case StepKind::draw:
                canvas.drawAll(pointOf(s.n, 0), pointOf(s.n, 2));
                break;
            case StepKind::redraw:
                canvas.redrawRect(rectOf(s.n), pointOf(s.n, 4), pointOf(s.n, 6));
                break;
            case StepKind::scroll:
                canvas.scroll(s.n[0], s.n[1], s.n[2]);
                break;
            case StepKind::capture:
                ok = canvas.captureAll(&error);
                break;
            case StepKind::clear:
                clearScreen(s.n[0]);
                break;
            case StepKind::screenPng: {
                std::string why;
                if (!kamtools::writeScreenPng(s.file, &why)) return s.file + ": " + why;
                break;
            }
            case StepKind::info: {
                const Rect v = canvas.view();
                std::printf("size %d %d page-rows %d depth %dx%d view %d %d %d %d\n",
                            canvas.size().x, canvas.size().y, canvas.pageRows(),
                            canvas.bitsPerPixel(), canvas.planes(), v.left(), v.top(), v.right(),
                            v.bottom());
                // A line that cannot be written stops the run like any step.
                ok = kamtools::flushStandardOutput(&error);
                break;
            }
        }
        if (!ok) return failed(error, s.name);
    }
    return std::nullopt;
}

// The run, which main hands to runTool.
int toolMain(int argc, char** argv) {
    if (const auto done = kamtools::helpOrVersion(argc, argv, kTool, kUsage)) return *done;
    Options o;
    if (const auto bad = parse(argc, argv, o)) return kamtools::usage(kTool, *bad, kUsage);

    Error error;
    const std::string work = makeTemporaryFile("pcxcanvas", &error);
    if (work.empty()) {
        std::fprintf(stderr, "pcxcanvas: canvas: %s\n", errorText(error).c_str());
        return 1;
    }
    removeTemporaryOnInterrupt();
    RemovedOnInterrupt workGuard(work);
    std::optional<std::string> failure;
    {
        const auto& v = *o.viewport;
        VirtualScreen canvas(o.width, o.height, work, rectOf(v), o.bits, o.planes);
        initgraph(o.mode);
        std::vector<Rgb> colours;
        PcxReader paletteSource;
        if (!canvas.open(&error)) {
            failure = "canvas: " + errorText(error);
        } else if (!o.paletteFile.empty() && (!paletteSource.open(o.paletteFile, &error) ||
                                              !paletteSource.readPalette(colours, &error))) {
            failure = error.file + ": " + errorText(error);
        } else {
            if (!colours.empty()) {
                canvas.setPalette(colours);
                kamtools::useScreenColours(canvas.palette());
            }
            failure = run(o, canvas);
        }
        closegraph();
    }
    unlink(work.c_str());  // also when the canvas could not take it over
    if (failure) {
        std::fprintf(stderr, "pcxcanvas: %s\n", failure->c_str());
        return 1;
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    return kamtools::runTool(kTool, argc, argv, toolMain);
}
