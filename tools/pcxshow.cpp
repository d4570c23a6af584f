// pcxshow: draws a 16-colour PCX picture on the software graphics screen,
// optionally only over the screen cells of a rectangle and in several
// passes, optionally saves a screen region as a PCX picture, and writes the
// screen as an indexed-colour PNG.
//
// Usage: pcxshow [options] [--] SOURCE.pcx SCREEN.png
//   --mode WxH            640x480 (default), 640x350, 640x200, 720x348, 320x200
//   --clear C             the colour the screen starts in (0)
//   --at X,Y              where the picture's top-left pixel goes (0,0)
//   --cells L,T,R,B       draw only over the cells of this screen rectangle
//   --passes N            draw N times with the same cell list (1)
//   --write copy|xor|or|and|not   the write mode (copy)
//   --save L,T,R,B,FILE   afterwards, save that inclusive rectangle to FILE
//   --palette FILE.pcx    the screen shows that picture's colours (otherwise
//                         the colours of SOURCE.pcx)
// Exit status: 0 when every drawing and every file succeeded; 1 with one
// line "pcxshow: <file>: <reason>" on standard error otherwise; 2 for bad
// usage. The PNG is written whenever the mode was entered.
#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/graphics.h"
#include "pngout.h"
#include "screen/cellgrid.h"
#include "screen/pcxscreen.h"
#include "streams.h"
#include "toolargs.h"

namespace {

constexpr char kTool[] = "pcxshow";

using namespace kam;
using kamtools::parseNumber;
using kamtools::parseNumbers;
using kamtools::rectOf;

constexpr char kUsage[] =
    "usage: pcxshow [--mode WxH] [--clear C] [--at X,Y] [--cells L,T,R,B] [--passes N]\n"
    "               [--write copy|xor|or|and|not] [--save L,T,R,B,FILE] [--palette FILE.pcx]\n"
    "               [--] SOURCE.pcx SCREEN.png\n"
    "       pcxshow --help | --version\n";

constexpr int kMaxPasses = 32767;

struct Options {
    GraphicsMode mode = GraphicsMode::vga640x480;
    int clear = 0;
    int x = 0;
    int y = 0;
    std::optional<Rect> cells;
    int passes = 1;
    int writeMode = COPY_PUT;
    std::optional<Rect> saveRect;
    std::string saveFile;
    std::string paletteFile;
    std::string source;
    std::string screen;
};

struct UsageError {
    std::string what;
};

// Fills `o` from the command line; returns the usage problem, if any.
std::optional<UsageError> parse(int argc, char** argv, Options& o) {
    std::vector<std::string> positional;
    std::optional<std::string> clearText;
    bool optionsDone = false;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (optionsDone || arg.size() < 2 || arg.compare(0, 2, "--") != 0) {
            if (!optionsDone && kamtools::isOption(arg))
                return UsageError{kamtools::unknownOption(arg)};
            positional.push_back(arg);
            continue;
        }
        if (arg == "--") {
            optionsDone = true;
            continue;
        }
        kamtools::OptionArg option = kamtools::splitOption(arg);
        arg = option.name;
        const bool takesValue = arg == "--mode" || arg == "--clear" || arg == "--at" ||
                                arg == "--cells" || arg == "--passes" || arg == "--write" ||
                                arg == "--save" || arg == "--palette";
        if (!option.inlineValue && takesValue && !kamtools::takeNextValue(argc, argv, i, option))
            return UsageError{arg + " needs a value"};
        const std::string& value = option.value;
        std::vector<int> v;
        if (arg == "--mode") {
            if (!parseGraphicsMode(value, o.mode)) return UsageError{"unknown mode " + value};
        } else if (arg == "--clear") {
            clearText = value;
        } else if (arg == "--at") {
            if (!parseNumbers(value, 2, v)) return UsageError{"--at wants X,Y, not " + value};
            o.x = v[0];
            o.y = v[1];
        } else if (arg == "--cells") {
            if (!parseNumbers(value, 4, v))
                return UsageError{"--cells wants L,T,R,B, not " + value};
            o.cells = rectOf(v);
        } else if (arg == "--passes") {
            if (!parseNumber(value, 1, kMaxPasses, o.passes))
                return UsageError{"--passes wants a count from 1 to 32767, not " + value};
        } else if (arg == "--write") {
            if (value == "copy")
                o.writeMode = COPY_PUT;
            else if (value == "xor")
                o.writeMode = XOR_PUT;
            else if (value == "or")
                o.writeMode = OR_PUT;
            else if (value == "and")
                o.writeMode = AND_PUT;
            else if (value == "not")
                o.writeMode = NOT_PUT;
            else
                return UsageError{"--write wants copy, xor, or, and or not, not " + value};
        } else if (arg == "--palette") {
            if (value.empty()) return UsageError{"--palette wants a FILE.pcx"};
            o.paletteFile = value;
        } else if (arg == "--save") {
            std::string file;
            if (!parseNumbers(value, 4, v, &file))
                return UsageError{"--save wants L,T,R,B,FILE, not " + value};
            o.saveRect = rectOf(v);
            o.saveFile = file;
        } else {
            return UsageError{kamtools::unknownOption(arg)};
        }
    }
    const int maxColour = graphicsModeSize(o.mode).maxColour;
    if (clearText && !parseNumber(*clearText, 0, maxColour, o.clear))
        return UsageError{"--clear wants a colour from 0 to " + std::to_string(maxColour) +
                          " in this mode, not " + *clearText};
    if (positional.size() != 2) return UsageError{"wants SOURCE.pcx and SCREEN.png"};
    o.source = positional[0];
    o.screen = positional[1];
    return std::nullopt;
}

// Everything after entering the mode; returns the first failure's line.
std::optional<std::string> show(const Options& o) {
    std::optional<std::string> failure;
    auto failed = [&](const Error& e) {
        if (!failure) failure = e.file + ": " + errorText(e);
    };

    // The screen shows the picture's own colours (or those asked for).
    Error colours;
    if (!o.paletteFile.empty()) {
        if (!kamtools::useScreenColoursOf(o.paletteFile, &colours)) failed(colours);
    } else {
        kamtools::useScreenColoursOf(o.source, nullptr);  // drawing reports a bad source
    }
    clearScreen(o.clear);
    std::unique_ptr<CellGrid> grid;
    CellList list;
    bool ready = true;
    if (o.cells) {
        grid = makeCellGrid(0, 0);
        currentGrid = grid.get();
        if (!grid || !buildCellList(*o.cells, list)) {
            failed(Error{ErrorCode::outOfMemory, o.source});
            ready = false;
        }
    }
    Error error;
    for (int pass = 0; ready && pass < o.passes; ++pass) {
        if (!drawPcxFile(o.source, o.x, o.y, o.cells ? &list : nullptr, o.writeMode, &error)) {
            failed(error);
            ready = false;
        }
    }
    if (ready && o.saveRect && !savePcxRegion(*o.saveRect, o.saveFile, &error)) failed(error);
    currentGrid = nullptr;

    std::string why;
    if (!kamtools::writeScreenPng(o.screen, &why) && !failure) failure = o.screen + ": " + why;
    return failure;
}

// The run, which main hands to runTool.
int toolMain(int argc, char** argv) {
    if (const auto done = kamtools::helpOrVersion(argc, argv, kTool, kUsage)) return *done;
    Options options;
    if (const std::optional<UsageError> bad = parse(argc, argv, options))
        return kamtools::usage(kTool, bad->what, kUsage);

    initgraph(options.mode);
    const std::optional<std::string> failure = show(options);
    closegraph();
    if (failure) {
        std::fprintf(stderr, "pcxshow: %s\n", failure->c_str());
        return 1;
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    return kamtools::runTool(kTool, argc, argv, toolMain);
}
