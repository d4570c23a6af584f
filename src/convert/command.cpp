/*
 * Runs the kam command once: it shows the banner when fewer than two arguments are given, applies
 * a third argument as the halftone mask, then converts the source to black and white. Same-file
 * conversions go through convertToMonoInPlace and all others through convertToMono. Afterwards it
 * prints either the failure line or remarks about the result on the error stream, and always ends
 * with the closing notice. Both texts are built in code page 437 bytes and passed through encode
 * once, which swaps the frame bytes for their UTF-8 forms when the CommandIo asks for that.
 */
#include "convert/command.h"

#include <langinfo.h>
#include <unistd.h>

#include <climits>
#include <clocale>
#include <cstring>
#include <optional>
#include <string_view>
#include <vector>

#include "convert/convert.h"
#include "convert/halftone.h"
#include "error/error.h"
#include "pcx/palette.h"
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

// One frame byte paired with the UTF-8 text that encode writes in its place.
struct Cp437Glyph {
    char byte;
    const char* utf8;
};
// encode keeps the last entry whose byte matches, so each byte should appear here only once.
constexpr Cp437Glyph kGlyphs[] = {
    {kFullBlock, "\u2588"},         {kDoubleTopLeft, "\u2554"},  {kDoubleHorizontal, "\u2550"},
    {kDoubleTopRight, "\u2557"},    {kDoubleVertical, "\u2551"}, {kDoubleBottomLeft, "\u255A"},
    {kDoubleBottomRight, "\u255D"},
};

// Banner widths: the title block is kTitleWidth columns between two-block sides, 45 + 4 = 49
// columns, and the framed box has kFrameInner columns between its two double-line sides.
constexpr int kBannerIndent = 9;
constexpr int kTitleWidth = 45;
constexpr int kFrameInner = 63;
// Length of the block rule under the closing notice's heading.
constexpr int kNoticeRule = 77;
// The one line standard output carries when the mask is rejected; the details go to the error
// stream.
constexpr char kMaskMessage[] = "Use 16 colors in mask\n";
constexpr char kProgramName[] = "kam";
constexpr std::size_t kMaskLength = 16;
// The mask is argv[3], so it is read only when exactly three arguments follow the program name.
constexpr int kMaskArguments = 3;
// Where the install puts the black-and-white template: the install
// prefix's share/kam/color.sys, as the build was configured.
#ifndef KAM_INSTALLED_TEMPLATE
#error "KAM_INSTALLED_TEMPLATE is the installed color.sys, set by CMake"
#endif
constexpr char kInstalledTemplate[] = KAM_INSTALLED_TEMPLATE;

// Names of the EGA colours, in colour-index order.
constexpr const char* kColourNames[kEgaColourCount] = {
    "black", "dark blue",  "dark green", "dark cyan", "dark red", "dark magenta",
    "brown", "light grey", "dark grey",  "blue",      "green",    "cyan",
    "red",   "magenta",    "yellow",     "white",
};
// Indexes that entries 0 and 1 of a source palette should be nearest to for other programs to show
// black and white.
constexpr std::size_t kBlackIndex = 0;
constexpr std::size_t kWhiteIndex = kEgaColourCount - 1;

// n must not be negative: the cast to size_t would turn it into a huge length.
std::string repeat(char c, int n) { return std::string(static_cast<std::size_t>(n), c); }

std::string blocks(int n) { return repeat(kFullBlock, n); }

// Returns exactly `width` characters, truncating longer text and padding shorter text with spaces.
std::string padded(std::string_view text, int width) {
    std::string s(text);
    s.resize(static_cast<std::size_t>(width), ' ');
    return s;
}

// One framed row: 1 + 63 + 1 columns plus a newline.
std::string boxLine(std::string_view text) {
    return kDoubleVertical + padded(text, kFrameInner) + kDoubleVertical + "\n";
}

// Works byte by byte; any byte not in kGlyphs, such as plain ASCII, is copied unchanged.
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

// The EGA colour nearest to `c` (the first of equals).
std::size_t nearestEgaColour(const Rgb& c) { return nearestEntry(kEgaColours, c); }

// The whole 128-byte header of a file, or none.
std::optional<PcxHeader> headerOf(const std::string& name) {
    std::FILE* file = std::fopen(name.c_str(), "rb");
    if (!file) return std::nullopt;
    PcxHeader header;
    // Nonzero only for a whole header, so a short file gives no header and the palette remarks are
    // skipped.
    const int whole = readHeaderRecord(file, header);
    std::fclose(file);
    if (!whole) return std::nullopt;
    return header;
}

// The first byte of a file, or -1 when it has none.
int firstByteOf(const std::string& name) {
    std::FILE* file = std::fopen(name.c_str(), "rb");
    if (!file) return -1;
    const int c = std::fgetc(file);
    std::fclose(file);
    // An empty file gives -1, the same as a file that cannot be opened.
    return c == EOF ? -1 : c;
}

// What a person wants to know about a result just written: a template that
// is not a PCX header; on a terminal, colours other programs will not show
// in black and white, and a palette the patterns were not made for.
void tellAboutTheResult(const std::string& source, const std::string& destination,
                        const std::optional<PcxHeader>& sourceHeader, const CommandIo& io) {
    // An empty name means no template was found, and the not-a-PCX check is skipped.
    const std::string templateName = findHeaderTemplate();
    if (!templateName.empty()) {
        const int first = firstByteOf(templateName);
        // A template that is empty or unreadable (-1) is not reported; only a present first byte
        // other than the PCX marker is.
        if (first >= 0 && first != kPcxManufacturer)
            std::fprintf(io.err,
                         "%s: %s: not a PCX header (first byte 0x%02X): results may not open in "
                         "other programs\n",
                         kProgramName, templateName.c_str(), static_cast<unsigned>(first));
    }
    // The template remark above is printed even for batches; the palette remarks below need a
    // terminal on the error stream and a source header read before conversion.
    if (!io.errTerminal || !sourceHeader) return;
    if (templateName.empty()) {
        // Without a template the result keeps the source's entries 0 and 1.
        const Rgb first = entryAt(*sourceHeader, 0);
        const Rgb second = entryAt(*sourceHeader, 1);
        const std::size_t black = nearestEgaColour(first);
        const std::size_t white = nearestEgaColour(second);
        // Equal entries are checked first, because they would otherwise be reported by the colour
        // comparison below.
        if (first == second) {
            // Two equal entries are taken for black and white by most
            // readers (this kit's among them); a reader that takes the
            // entries as they stand shows the one colour.
            const std::string name = colourName(first);
            std::fprintf(io.err,
                         "%s: %s: palette entries 0 and 1 of the source are both %s: most "
                         "programs (kam's tools too) show two equal entries as black and white, "
                         "those that take entries as they stand all %s; the installed %s copied "
                         "here as %s makes it black and white everywhere\n",
                         kProgramName, destination.c_str(), name.c_str(), name.c_str(),
                         kInstalledTemplate, kHeaderTemplateName);
        } else if (black != kBlackIndex || white != kWhiteIndex) {
            // Both entries nearest the same colour, e.g. dark grey, give "all dark grey"; entries
            // nearest blue and yellow give "as blue and yellow".
            const std::string shown = black == white
                                          ? "all " + colourName(first)
                                          : "as " + colourName(first) + " and " + colourName(second);
            std::fprintf(io.err,
                         "%s: %s: shown %s by other programs (palette entries 0 and 1 of the "
                         "source); the installed %s copied here as %s makes it black and white\n",
                         kProgramName, destination.c_str(), shown.c_str(), kInstalledTemplate,
                         kHeaderTemplateName);
        }
    }
    // Checked whether or not a template was found, since the patterns follow the source's indexes
    // either way.
    if (!hasStandardColours(*sourceHeader))
        std::fprintf(io.err,
                     "%s: %s: its palette is not the standard 16 colours; the patterns follow "
                     "colour indexes, not brightness (by brightness: kamview's b, the web page's "
                     "patterns by brightness, the library's brightnessHalftoneTable)\n",
                     kProgramName, source.c_str());
}

}  // namespace

std::string colourName(const Rgb& colour) { return kColourNames[nearestEgaColour(colour)]; }

// `origin` reports whether headerPalette read the header's entries or substituted the standard
// colours.
bool hasStandardColours(const PcxHeader& header) {
    PaletteOrigin origin = PaletteOrigin::header;
    const std::vector<Rgb> colours = headerPalette(header, &origin);
    if (origin == PaletteOrigin::standard) return true;
    // Compares only as many entries as both palettes hold; each entry's nearest EGA colour must be
    // its own index, with ties going to the first.
    for (std::size_t i = 0; i < colours.size() && i < kEgaColours.size(); ++i)
        if (nearestEgaColour(colours[i]) != i) return false;
    return true;
}

// isatty returns 1 only for a terminal.
bool stderrIsTerminal() { return isatty(STDERR_FILENO) == 1; }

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
    // The heading and rule come before the nine component descriptions.
    std::string s = "Kam Picture Kit, version 1.0\n";
    s += blocks(kNoticeRule) + "\n";
    for (const char* line : kComponents) s += std::string(line) + "\n";
    return encode(s, utf8);
}

bool stdoutWantsUtf8() {
    // Output that is not a terminal keeps the code page 437 bytes.
    if (!isatty(STDOUT_FILENO)) return false;
    // Adopts the environment's LC_CTYPE so nl_langinfo reports the user's codeset; the process
    // keeps this locale afterwards.
    std::setlocale(LC_CTYPE, "");
    const char* codeset = nl_langinfo(CODESET);
    // Only the exact spellings "UTF-8" and "utf8" count; the comparison is case-sensitive.
    return codeset && (std::strcmp(codeset, "UTF-8") == 0 || std::strcmp(codeset, "utf8") == 0);
}

int runCommand(int argc, const char* const* argv, const CommandIo& io) {
    // Counts the arguments after the program name.
    const int args = argc - 1;
    if (args < 2) {
        std::fputs(bannerText(io.utf8).c_str(), io.out);
        // No arguments shows the banner as help (exit 0); a single argument is a usage error (exit
        // 2).
        return args == 0 ? kExitOk : kExitUsage;
    }
    const std::string source = argv[1];
    const std::string destination = argv[2];
    // applyHalftoneMask changes the process-wide table that both conversions read.
    if (args == kMaskArguments && !applyHalftoneMask(argv[3])) {
        std::fputs(kMaskMessage, io.out);
        // Flushing keeps the stdout message ahead of the error line when both streams share a
        // terminal.
        std::fflush(io.out);
        std::fprintf(io.err, "%s: mask \"%s\" has %s; %zu needed\n", kProgramName, argv[3],
                     plural(static_cast<long long>(std::strlen(argv[3])), "character").c_str(),
                     kMaskLength);
        return kExitUsage;
    }
    // With more than three arguments no mask is applied, and the conversion uses the table as it
    // stands.
    if (args > kMaskArguments)
        std::fprintf(io.err,
                     "%s: mask \"%s\" ignored: a mask must be the last of %d arguments, and %d "
                     "were given; converting with the default patterns\n",
                     kProgramName, argv[3], kMaskArguments, args);
    // Read before an in-place conversion replaces it.
    const std::optional<PcxHeader> sourceHeader = io.errTerminal ? headerOf(source) : std::nullopt;

    Error error;
    // Another path or link to the same existing file also counts, because convertToMono refuses
    // only identical text.
    const bool inPlace = source == destination || sameExistingFile(source, destination);
    const int ok = inPlace ? convertToMonoInPlace(source, destination, &error)
                           : convertToMono(source, destination, &error);
    // Standard output is flushed so that anything written to it comes before the error line.
    std::fflush(io.out);
    if (!ok)
        std::fprintf(io.err, "%s: %s: %s\n", kProgramName, error.file.c_str(),
                     errorText(error).c_str());
    else
        tellAboutTheResult(source, destination, sourceHeader, io);
    // The notice follows every conversion attempt, whether it succeeded or failed.
    std::fputs(closingNotice(io.utf8).c_str(), io.out);
    return ok ? kExitOk : kExitFailed;
}

}  // namespace kam
