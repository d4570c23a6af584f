#include "convert/command.h"

#include <langinfo.h>
#include <unistd.h>

#include <clocale>
#include <cstring>
#include <string_view>

#include "convert/convert.h"
#include "convert/halftone.h"
#include "platform/files.h"

namespace kam {

namespace {

// Frame characters of code page 437, and their UTF-8 forms.
constexpr char kFullBlock = '\xDB';
constexpr char kDoubleTopLeft = '\xC9';
constexpr char kDoubleHorizontal = '\xCD';
constexpr char kDoubleTopRight = '\xBB';
constexpr char kDoubleVertical = '\xBA';
constexpr char kDoubleBottomLeft = '\xC8';
constexpr char kDoubleBottomRight = '\xBC';

struct Cp437Glyph {
    char byte;
    const char* utf8;
};
constexpr Cp437Glyph kGlyphs[] = {
    {kFullBlock, "\u2588"},         {kDoubleTopLeft, "\u2554"},  {kDoubleHorizontal, "\u2550"},
    {kDoubleTopRight, "\u2557"},    {kDoubleVertical, "\u2551"}, {kDoubleBottomLeft, "\u255A"},
    {kDoubleBottomRight, "\u255D"},
};

constexpr int kBannerIndent = 9;
constexpr int kTitleWidth = 45;
constexpr int kFrameInner = 63;
constexpr int kNoticeRule = 77;
constexpr char kMaskMessage[] = "Use 16 colors in mask\n";
constexpr char kProgramName[] = "kam";

std::string repeat(char c, int n) { return std::string(static_cast<std::size_t>(n), c); }

std::string blocks(int n) { return repeat(kFullBlock, n); }

std::string padded(std::string_view text, int width) {
    std::string s(text);
    s.resize(static_cast<std::size_t>(width), ' ');
    return s;
}

std::string boxLine(std::string_view text) {
    return kDoubleVertical + padded(text, kFrameInner) + kDoubleVertical + "\n";
}

std::string encode(const std::string& cp437, bool utf8) {
    if (!utf8) return cp437;
    std::string out;
    for (char c : cp437) {
        const char* glyph = nullptr;
        for (const auto& g : kGlyphs)
            if (g.byte == c) glyph = g.utf8;
        if (glyph)
            out += glyph;
        else
            out += c;
    }
    return out;
}

}  // namespace

std::string bannerText(bool utf8) {
    const std::string indent = repeat(' ', kBannerIndent);
    const std::string frameSide = indent + blocks(2) + repeat(' ', kTitleWidth) + blocks(2) + "\n";
    std::string s;
    s += indent + "\n";
    s += frameSide;
    s += indent + blocks(2) + padded(" KAM 1.0 - Kam Picture Kit, by the kam team", kTitleWidth) +
         blocks(2) + "\n";
    s += frameSide;
    s += indent + blocks(kTitleWidth + 4) + "\n";
    s += kDoubleTopLeft + repeat(kDoubleHorizontal, kFrameInner) + kDoubleTopRight + "\n";
    s += boxLine(" Task: Color to KAM PCX files conversion");
    s += boxLine(" Usage:         kam.exe <src file > <result> <pattern>");
    s += boxLine(" Example: kam.exe color.pcx bw.pcx");
    s += boxLine("         kam.exe color.pcx bw.pcx 1000111101010101");
    s += boxLine(" file masks (*.pcx) does not supported");
    s += boxLine(" Pattern determines, which of 16 colors should be black (0)");
    s += boxLine(" and which white (1)");
    s += kDoubleBottomLeft + repeat(kDoubleHorizontal, kFrameInner) + kDoubleBottomRight + "\n";
    return encode(s, utf8);
}

std::string closingNotice(bool utf8) {
    // Nine parts of the kit, each one to three lines.
    static const char* const kComponents[] = {
        ">>> KAM: turns 16-colour PCX pictures into black-and-white ones through",
        "    a halftone pattern of its own for each colour, one scan line at a",
        "    time, in memory that does not grow with the picture.",
        ">>> PCX codec: reads and writes PCX headers, buffers input in 1 KiB",
        "    blocks and run-length codes scan lines.",
        ">>> Planar bitmaps: points, spans, rectangles and in-memory pictures",
        "    with pixel access at 1, 2 and 8 bits per pixel.",
        ">>> Graphics screen: a 16-colour software screen with image capture,",
        "    image display and viewports.",
        ">>> Screen transfer: draws PCX pictures on the screen, whole or cell by",
        "    cell, and saves screen regions as PCX files.",
        ">>> Virtual screen: keeps a picture larger than memory in a work file",
        "    and pages it through one buffer.",
        ">>> Timer and mouse: a tick counter, a mouse driver interface, event",
        "    dispatch to listeners and a double-click detector.",
        ">>> Keyboard hook: follows the shift and lock keys and the Del key",
        "    while a program runs.",
        ">>> Input polling: waits for the next key, shift change or mouse change",
        "    and translates keys into key codes of their own.",
    };
    std::string s = "Kam Picture Kit, version 1.0\n";
    s += blocks(kNoticeRule) + "\n";
    for (const char* line : kComponents) s += std::string(line) + "\n";
    return encode(s, utf8);
}

bool stdoutWantsUtf8() {
    if (!isatty(STDOUT_FILENO)) return false;
    std::setlocale(LC_CTYPE, "");
    const char* codeset = nl_langinfo(CODESET);
    return codeset && (std::strcmp(codeset, "UTF-8") == 0 || std::strcmp(codeset, "utf8") == 0);
}

int runCommand(int argc, const char* const* argv, const CommandIo& io) {
    const int args = argc - 1;
    if (args < 2) {
        std::fputs(bannerText(io.utf8).c_str(), io.out);
        return args == 0 ? kExitOk : kExitUsage;
    }
    const std::string source = argv[1];
    const std::string destination = argv[2];
    if (args == 3 && !applyHalftoneMask(argv[3])) {
        std::fputs(kMaskMessage, io.out);
        return kExitUsage;
    }

    Error error;
    const bool inPlace = source == destination || sameExistingFile(source, destination);
    const int ok = inPlace ? convertToMonoInPlace(source, destination, &error)
                           : convertToMono(source, destination, &error);
    std::fflush(io.out);
    if (!ok)
        std::fprintf(io.err, "%s: %s: %s\n", kProgramName, error.file.c_str(),
                     errorText(error).c_str());
    std::fputs(closingNotice(io.utf8).c_str(), io.out);
    return ok ? kExitOk : kExitFailed;
}

}  // namespace kam
