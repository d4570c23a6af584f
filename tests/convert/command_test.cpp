// The kam command: banner, mask, messages, exit status, in-place runs and
// file names, in process through runCommand and as the built executable.

#include "convert/command.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <iterator>
#include <string>
#include <vector>

#include "convert/convert.h"
#include "convert/halftone.h"
#include "pcx/pcxheader.h"
#include "support/fixtures.h"

namespace {

using namespace kamtest;
using Bytes = std::vector<uint8_t>;
using Names = std::vector<std::string>;

// Drives the kam command in two ways: in process through runCommand, with standard output and
// error captured in temporary files, and as the built executable through a shell, a terminal or a
// FIFO. CommandTest gives each test a fresh scratch folder as its current directory and resets the
// process-wide halftone table before and after, since a mask argument may change it. Expected
// results come from convertToMono run on a copy in another folder, so the test folder's listing
// shows only what the command left there. The cases cover the banner, the mask, failure messages,
// colour advice, in-place runs and literal file names.
struct Outcome {
    int status = -1;
    std::string out;
    std::string err;
};

std::string slurp(std::FILE* f) {
    std::string s;
    // Rewinds first, because the command's writes left the file positioned at its end. The file is
    // closed here, so each captured stream can be read only once.
    std::rewind(f);
    char buffer[4096];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) s.append(buffer, n);
    std::fclose(f);
    return s;
}

// runCommand with `args` after the program name, standard output and error
// captured; `errTerminal` runs it as if standard error were a terminal.
Outcome kam(const std::vector<std::string>& args, bool utf8 = false, bool errTerminal = false) {
    // argv ends in a null pointer as a real main receives it, and argc counts the program name but
    // not the null.
    std::vector<const char*> argv{"kam"};
    for (const auto& a : args) argv.push_back(a.c_str());
    argv.push_back(nullptr);
    kam::CommandIo io;
    // Each run gets two fresh anonymous temporary files. utf8 picks the banner's character set,
    // and errTerminal chooses whether the advice given only on a terminal appears.
    io.out = std::tmpfile();
    io.err = std::tmpfile();
    io.utf8 = utf8;
    io.errTerminal = errTerminal;
    Outcome run;
    run.status = kam::runCommand(static_cast<int>(args.size()) + 1, argv.data(), io);
    run.out = slurp(io.out);
    run.err = slurp(io.err);
    return run;
}

std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::size_t start = 0;
    // Splits at each newline. A text ending in a newline gives no empty last line, so a terminated
    // text has as many lines as newlines.
    for (std::size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1)
        out.push_back(text.substr(start, nl - start));
    if (start != text.size()) out.push_back(text.substr(start));  // unterminated tail
    return out;
}

// UTF-8 frame text to the code page 437 bytes the command prints.
std::string toCp437(const std::string& utf8) {
    // Each listed glyph becomes its single byte; every other byte is copied as it stands, so plain
    // ASCII passes through unchanged.
    static const std::pair<const char*, char> glyphs[] = {
        {"\u2588", '\xDB'}, {"\u2554", '\xC9'}, {"\u2550", '\xCD'}, {"\u2557", '\xBB'},
        {"\u2551", '\xBA'}, {"\u255A", '\xC8'}, {"\u255D", '\xBC'},
    };
    std::string out;
    for (std::size_t i = 0; i < utf8.size();) {
        bool matched = false;
        for (const auto& [text, byte] : glyphs) {
            const std::string_view g(text);
            // Compares the glyph's length from position i. Near the end of the text only a shorter
            // tail is compared, and the match simply fails.
            if (utf8.compare(i, g.size(), g) == 0) {
                out += byte;
                i += g.size();
                matched = true;
                break;
            }
        }
        if (!matched) out += utf8[i++];
    }
    return out;
}

std::size_t codePoints(const std::string& utf8) {
    std::size_t n = 0;
    // Counts the bytes that are not UTF-8 continuation bytes (10xxxxxx), which gives the number of
    // characters. A UTF-8 line's width can then be compared with a code page 437 line's byte
    // length.
    for (unsigned char c : utf8) n += (c & 0xC0) != 0x80;
    return n;
}

// The banner lines whose text is fixed; line 3 (index 2) is the title.
const std::vector<std::string>& fixedBannerLines() {
    // Index 2 is left empty here, because expectBanner checks the title line by its shape and not
    // by its text.
    static const std::vector<std::string> l = {
        "         ",
        "         ██                                             ██",
        "",
        "         ██                                             ██",
        "         █████████████████████████████████████████████████",
        "╔═══════════════════════════════════════════════════════════════╗",
        "║ Task: Color to KAM PCX files conversion                       ║",
        "║ Usage:         kam.exe <src file > <result> <pattern>         ║",
        "║ Example: kam.exe color.pcx bw.pcx                             ║",
        "║         kam.exe color.pcx bw.pcx 1000111101010101             ║",
        "║ file masks (*.pcx) does not supported                         ║",
        "║ Pattern determines, which of 16 colors should be black (0)    ║",
        "║ and which white (1)                                           ║",
        "╚═══════════════════════════════════════════════════════════════╝",
    };
    return l;
}

void expectBanner(const std::string& out, bool utf8) {
    const auto got = lines(out);
    // There are 14 lines. Width is counted in characters for UTF-8 and in bytes for code page 437,
    // so both encodings must give 58 for the top lines and 65 for the frame.
    ASSERT_EQ(got.size(), 14u);
    // The banner must end in a newline, so lines() produced no partial last line.
    ASSERT_EQ(out.back(), '\n');
    const std::string block = utf8 ? "\u2588\u2588" : "\xDB\xDB";
    for (std::size_t i = 0; i < 14; ++i) {
        SCOPED_TRACE("banner line " + std::to_string(i + 1));
        const std::size_t width = utf8 ? codePoints(got[i]) : got[i].size();
        if (i == 0) {
            EXPECT_EQ(got[i], std::string(9, ' '));
        } else if (i == 2) {
            EXPECT_EQ(width, 58u);
            // The title line starts with nine spaces and a block pair, ends with a block pair, and
            // holds the program name somewhere between them.
            EXPECT_EQ(got[i].substr(0, 9 + block.size()), std::string(9, ' ') + block);
            EXPECT_EQ(got[i].substr(got[i].size() - block.size()), block);
            EXPECT_NE(got[i].find("kam"), std::string::npos);
        } else {
            EXPECT_EQ(width, i < 5 ? 58u : 65u);
            const std::string& want = fixedBannerLines()[i];
            // The fixed text is stored in UTF-8, so it is converted before being compared with the
            // code page 437 banner.
            EXPECT_EQ(got[i], utf8 ? want : toCp437(want));
        }
    }
}

class CommandTest : public ::testing::Test {
protected:
    // The halftone table is shared by the whole process, so resetting it before and after every
    // test keeps one test's mask out of the next. chdir makes relative names land in the scratch
    // folder.
    void SetUp() override {
        kam::resetHalftoneTable();
        dir.chdir();
    }
    void TearDown() override { kam::resetHalftoneTable(); }

    // A 16-colour source and the black-and-white file it must become with
    // the default patterns.
    Bytes source(const std::string& name, unsigned seed, int width = 29, int height = 7) {
        // Returns the bytes written, so a test can check the source afterwards or compute its
        // expected result.
        const Picture picture = randomPicture(width, height, seed);
        const Bytes file = pcxFile(picture);
        writeFile(dir / name, file);
        return file;
    }
    // What convertToMono makes of `file`, computed in a directory of its own.
    Bytes expectedResult(const Bytes& file) {
        // A separate folder keeps in.pcx and out.pcx out of the test folder's listing;
        // convertToMono gives 1 on success.
        ScratchDir other;
        writeFile(other / "in.pcx", file);
        const std::string in = (other / "in.pcx").string();
        const std::string out = (other / "out.pcx").string();
        EXPECT_EQ(kam::convertToMono(in, out), 1);
        return readFile(other / "out.pcx");
    }

    ScratchDir dir;
};

// ---------------------------------------------------------------------------
// Banner and messages

TEST_F(CommandTest, NoArgumentsPrintsTheBannerAndSucceeds) {
    // No arguments is not an error: the banner, status kExitOk, nothing on standard error and no
    // file made.
    const Outcome run = kam({});
    EXPECT_EQ(run.status, kam::kExitOk);
    expectBanner(run.out, false);
    EXPECT_EQ(run.out, kam::bannerText(false));
    EXPECT_EQ(run.err, "");
    EXPECT_TRUE(dir.list().empty());
}

TEST_F(CommandTest, OneArgumentPrintsTheBannerAsAUsageError) {
    writeFile(dir / "a.pcx", pcxFile(randomPicture(8, 2, 1)));
    const Outcome run = kam({"a.pcx"});
    // A single argument shows the same banner but with the usage status, and the named file is
    // left alone.
    EXPECT_EQ(run.status, kam::kExitUsage);
    expectBanner(run.out, false);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(dir.list(), Names{"a.pcx"});
}

TEST_F(CommandTest, BannerInUtf8) {
    const Outcome run = kam({}, true);
    expectBanner(run.out, true);
    EXPECT_EQ(run.out, kam::bannerText(true));
}

TEST_F(CommandTest, ClosingNoticeHasTwentyOneLinesAboutNineComponents) {
    for (bool utf8 : {false, true}) {
        SCOPED_TRACE(utf8 ? "utf8" : "cp437");
        // In both encodings the notice is a heading line, a rule of 77 blocks, then nine groups.
        // Each group starts with ">>> " and is at most three lines long, and no line anywhere is
        // blank.
        const auto got = lines(kam::closingNotice(utf8));
        ASSERT_EQ(got.size(), 21u);
        EXPECT_EQ(kam::closingNotice(utf8).back(), '\n');
        EXPECT_FALSE(got[0].empty());
        std::string rule;
        for (int i = 0; i < 77; ++i) rule += utf8 ? "\u2588" : "\xDB";
        EXPECT_EQ(got[1], rule);
        int components = 0, linesOfThis = 0;
        ASSERT_EQ(got[2].rfind(">>> ", 0), 0u);
        for (std::size_t i = 2; i < got.size(); ++i) {
            if (got[i].rfind(">>> ", 0) == 0) {
                ++components;
                linesOfThis = 0;
            }
            EXPECT_LE(++linesOfThis, 3) << "line " << i + 1;
            EXPECT_FALSE(got[i].empty());
        }
        EXPECT_EQ(components, 9);
    }
}

TEST_F(CommandTest, ExecutablePrintsTheBannerInCodePage437ThroughAPipe) {
    // Through a pipe the executable prints the code page 437 banner. 2>&1 shows that nothing else
    // is written to standard error. It exits 0 with no arguments and 2 with one.
    const ShellResult none = shell(shellQuoted(kamPath()) + " 2>&1");
    EXPECT_EQ(none.status, 0);
    EXPECT_EQ(none.out, kam::bannerText(false));
    const ShellResult one = shell(shellQuoted(kamPath()) + " only.pcx 2>&1");
    EXPECT_EQ(one.status, 2);
    EXPECT_EQ(one.out, kam::bannerText(false));
}

TEST_F(CommandTest, ShortMaskIsRefusedWithoutConverting) {
    source("a.pcx", 1);
    // A 15-character mask stops the run before any conversion: no b.pcx is made, and the halftone
    // table stays the default.
    const Outcome run = kam({"a.pcx", "b.pcx", "000000000000000"});
    EXPECT_EQ(run.status, kam::kExitUsage);
    EXPECT_EQ(run.out, "Use 16 colors in mask\n");
    EXPECT_EQ(run.err, "kam: mask \"000000000000000\" has 15 characters; 16 needed\n");
    EXPECT_EQ(dir.list(), Names{"a.pcx"});
    EXPECT_EQ(kam::halftoneTable(), kam::kDefaultHalftoneTable);
}

TEST_F(CommandTest, ShortMaskIsToldOnStandardErrorInOneLine) {
    struct Case {
        std::string mask;
        std::string err;
    };
    // The message counts characters, using the singular for one, and it is the same whether
    // standard error is a terminal or not.
    const Case cases[] = {
        {"10101", "kam: mask \"10101\" has 5 characters; 16 needed\n"},
        {"0", "kam: mask \"0\" has 1 character; 16 needed\n"},
        {"", "kam: mask \"\" has 0 characters; 16 needed\n"},
    };
    source("a.pcx", 1);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mask);
        for (bool terminal : {false, true}) {
            const Outcome run = kam({"a.pcx", "b.pcx", c.mask}, false, terminal);
            EXPECT_EQ(run.status, kam::kExitUsage);
            EXPECT_EQ(run.out, "Use 16 colors in mask\n");
            EXPECT_EQ(run.err, c.err);
            EXPECT_EQ(dir.list(), Names{"a.pcx"});
        }
    }
}

TEST_F(CommandTest, MaskAppliesOnlyAsTheThirdOfThreeArguments) {
    struct Case {
        const char* name;
        std::vector<std::string> extra;
        int allBytes;  // every decoded byte, or -1 for the default patterns
        std::string err;
    };
    const std::string ignored =
        "kam: mask \"0000000000000000\" ignored: a mask must be the last of 3 arguments, and ";
    // Any 16 characters make a mask: sixteen zeros make every decoded byte 0x00, and these letters
    // make every byte 0xFF. With four or five arguments the mask is ignored with a warning and the
    // default patterns are used, still with kExitOk.
    const Case cases[] = {
        {"no mask", {}, -1, ""},
        {"sixteen zeros", {"0000000000000000"}, 0x00, ""},
        {"letters", {"abcdefghijklmnop"}, 0xFF, ""},
        {"four arguments",
         {"0000000000000000", "extra"},
         -1,
         ignored + "4 were given; converting with the default patterns\n"},
        {"five arguments",
         {"0000000000000000", "x", "y"},
         -1,
         ignored + "5 were given; converting with the default patterns\n"},
    };
    const Bytes file = source("a.pcx", 7, 45, 9);
    // Computed once before the loop, while the halftone table is still the default from SetUp.
    const Bytes defaultResult = expectedResult(file);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Without this reset, a mask from the previous case would carry into this one.
        kam::resetHalftoneTable();
        std::vector<std::string> args{"a.pcx", "b.pcx"};
        args.insert(args.end(), c.extra.begin(), c.extra.end());
        const Outcome run = kam(args);
        EXPECT_EQ(run.status, kam::kExitOk);
        EXPECT_EQ(run.out, kam::closingNotice(false));
        EXPECT_EQ(run.err, c.err);
        const Bytes result = readFile(dir / "b.pcx");
        // Without a mask the result must match the default conversion byte for byte; with a mask,
        // only the decoded picture bytes are checked.
        if (c.allBytes < 0) {
            EXPECT_EQ(result, defaultResult);
        } else {
            DecodedPcx decoded;
            ASSERT_TRUE(decodePcx(result, decoded));
            for (uint8_t b : decoded.raw) ASSERT_EQ(b, c.allBytes);
        }
        EXPECT_EQ(dir.list(), (Names{"a.pcx", "b.pcx"}));
    }
}

TEST_F(CommandTest, FailurePrintsOneLineOnStderrAndTheNotice) {
    struct Case {
        const char* name;
        std::vector<std::string> args;
        std::string err;
    };
    writeFile(dir / "photo.pcx", [] {
        // An 8-bit, 1-plane picture is a well-formed PCX file but not a 16-colour one.
        PcxOptions o;
        o.bitsPerPixel = 8;
        o.planes = 1;
        return pcxFile(randomPicture(16, 4, 3), o);
    }());
    source("good.pcx", 2);
    // The first bytes of a PNG file, then more than a PCX header's length.
    const uint8_t signature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n',
                                 0,    0,   0,   13,  'I',  'H',  'D',  'R'};
    Bytes png(300, 0xC0);
    std::copy(std::begin(signature), std::end(signature), png.begin());
    writeFile(dir / "png.pcx", png);
    writeFile(dir / "empty.pcx", {});
    // Every failure exits kExitFailed, still prints the closing notice on standard output, gives
    // one line on standard error naming the file, and leaves no file behind. A mask does not
    // change the message for an unsuitable picture. /dev/full accepts the open but fails every
    // write for lack of space.
    const Case cases[] = {
        {"missing", {"missing.pcx", "out.pcx"}, "kam: missing.pcx: No such file or directory\n"},
        {"eight bits",
         {"photo.pcx", "out.pcx"},
         "kam: photo.pcx: not a 16-colour PCX picture (8 bits per pixel, 1 plane)\n"},
        {"eight bits with mask",
         {"photo.pcx", "out.pcx", "0101010101010101"},
         "kam: photo.pcx: not a 16-colour PCX picture (8 bits per pixel, 1 plane)\n"},
        {"no directory",
         {"good.pcx", "none/out.pcx"},
         "kam: none/out.pcx: cannot write in none: No such file or directory\n"},
        {"a PNG named .pcx", {"png.pcx", "out.pcx"}, "kam: png.pcx: not a PCX file\n"},
        {"empty", {"empty.pcx", "out.pcx"}, "kam: empty.pcx: not a PCX file\n"},
        {"full device", {"good.pcx", "/dev/full"}, "kam: /dev/full: No space left on device\n"},
    };
    // No case may add or remove a file, not even a partial result.
    const Names before = dir.list();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Outcome run = kam(c.args);
        EXPECT_EQ(run.status, kam::kExitFailed);
        EXPECT_EQ(run.err, c.err);
        EXPECT_EQ(run.out, kam::closingNotice(false));
        EXPECT_EQ(dir.list(), before);
    }
}

TEST_F(CommandTest, ExecutableSeparatesNoticeAndError) {
    PcxOptions o;
    o.bitsPerPixel = 8;
    o.planes = 1;
    writeFile(dir / "photo.pcx", pcxFile(randomPicture(16, 4, 3), o));
    const std::string run = shellQuoted(kamPath()) + " photo.pcx bw.pcx";
    // 2>/dev/null keeps only standard output, which holds the notice.
    const ShellResult out = shell(run + " 2>/dev/null");
    EXPECT_EQ(out.status, 1);
    EXPECT_EQ(out.out, kam::closingNotice(false));
    // Redirections apply left to right: standard error first goes to the captured pipe, then
    // standard output is sent away, so only the error line is captured.
    const ShellResult err = shell(run + " 2>&1 >/dev/null");
    EXPECT_EQ(err.status, 1);
    EXPECT_EQ(err.out, "kam: photo.pcx: not a 16-colour PCX picture (8 bits per pixel, 1 plane)\n");
    EXPECT_EQ(dir.list(), Names{"photo.pcx"});
}

TEST_F(CommandTest, ExecutableConvertsAndSucceeds) {
    const Bytes file = source("a.pcx", 4, 333, 21);
    const ShellResult run = shell(shellQuoted(kamPath()) + " a.pcx b.pcx 2>&1");
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, kam::closingNotice(false));
    EXPECT_EQ(readFile(dir / "b.pcx"), expectedResult(file));
    // The source stays as it was, and no file besides the result is left.
    EXPECT_EQ(readFile(dir / "a.pcx"), file);
    EXPECT_EQ(dir.list(), (Names{"a.pcx", "b.pcx"}));
}

TEST_F(CommandTest, ExecutableWritesIntoAPipe) {
    const Bytes file = source("a.pcx", 5, 200, 40);
    ScratchDir other;
    const std::string fifo = (dir / "pipe").string();
    // A named pipe serves as the destination.
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // Opening a FIFO for writing blocks until a reader opens it, so kam runs in the background
    // while cat copies the result into another folder. wait $! makes kam's exit status the
    // subshell's.
    const ShellResult run =
        shell("(" + shellQuoted(kamPath()) + " a.pcx pipe >/dev/null & cat pipe > " +
              shellQuoted((other / "got.pcx").string()) + "; wait $!)");
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(readFile(other / "got.pcx"), expectedResult(file));
    // Only a.pcx and the pipe remain, so no temporary file is left behind.
    EXPECT_EQ(dir.list(), (Names{"a.pcx", "pipe"}));
}

// ---------------------------------------------------------------------------
// What a person at a terminal is told about the result's colours

// Palettes of 16 entries as the 48 header bytes.
using Palette = std::array<uint8_t, 48>;

Palette paletteOf(const std::array<kamtest::Rgb, 16>& colours) {
    // Lays out 16 RGB entries as three bytes each, the 48 bytes that the tests copy over a header
    // at offset 16.
    Palette p{};
    for (std::size_t i = 0; i < 16; ++i)
        for (std::size_t c = 0; c < 3; ++c) p[3 * i + c] = colours[i][c];
    return p;
}

// The EGA colours as old programs wrote them from the VGA's 6-bit values.
Palette sixBitEgaPalette() {
    Palette p = paletteOf(kamtest::kEgaColours);
    // v & 0xFC keeps the top six bits: 0xFF becomes 0xFC and 0xAA becomes 0xA8.
    for (uint8_t& v : p) v = static_cast<uint8_t>(v & 0xFC);
    return p;
}

// The Windows colour order: black, maroon, green, olive, navy, ..., white.
Palette windowsPalette() {
    return paletteOf({{{0, 0, 0},
                       {0x80, 0, 0},
                       {0, 0x80, 0},
                       {0x80, 0x80, 0},
                       {0, 0, 0x80},
                       {0x80, 0, 0x80},
                       {0, 0x80, 0x80},
                       {0xC0, 0xC0, 0xC0},
                       {0x80, 0x80, 0x80},
                       {0xFF, 0, 0},
                       {0, 0xFF, 0},
                       {0xFF, 0xFF, 0},
                       {0, 0, 0xFF},
                       {0xFF, 0, 0xFF},
                       {0, 0xFF, 0xFF},
                       {0xFF, 0xFF, 0xFF}}});
}

// A template whose entry 0 is black and entry 1 white, as the installed one.
Bytes blackAndWhiteTemplate() {
    // 128 bytes with the EGA palette at offset 16, then entry 1 (bytes 19 to 21) set to white.
    Bytes t(128, 0);
    t[0] = 10;
    t[1] = 5;
    t[2] = 1;
    const Palette ega = paletteOf(kamtest::kEgaColours);
    std::copy(ega.begin(), ega.end(), t.begin() + 16);
    for (int i = 3; i < 6; ++i) t[16 + i] = 0xFF;
    return t;
}

// The installed template, named by its path as the build was configured
// (the install prefix's share/kam/color.sys).
const std::string kInstalledTemplate = KAM_INSTALLED_TEMPLATE;

std::string remedy(const std::string& result, const std::string& shown) {
    // The advice for a result whose palette entries 0 and 1 are not black then white. `shown`
    // gives the two colour names, or one name for both when two different entries take the same
    // name.
    return "kam: " + result + ": shown " + shown +
           " by other programs (palette entries 0 and 1 of the source); the installed " +
           kInstalledTemplate + " copied here as color.sys makes it black and white\n";
}

// Two equal entries 0 and 1: most readers, ours too, show them as black
// and white.
std::string equalEntries(const std::string& result, const std::string& colour) {
    // Used instead of remedy when entries 0 and 1 are equal byte for byte.
    return "kam: " + result + ": palette entries 0 and 1 of the source are both " + colour +
           ": most programs (kam's tools too) show two equal entries as black and white, those "
           "that take entries as they stand all " +
           colour + "; the installed " + kInstalledTemplate +
           " copied here as color.sys makes it black and white everywhere\n";
}

std::string notStandard(const std::string& source) {
    // Told about the source, not the result, when its palette is not the EGA colours in their
    // order.
    return "kam: " + source +
           ": its palette is not the standard 16 colours; the patterns follow colour indexes, not "
           "brightness (by brightness: kamview's b, the web page's patterns by brightness, the "
           "library's brightnessHalftoneTable)\n";
}

std::string notAHeader(const std::string& name, const char* byte) {
    // The first byte is given in hex with upper-case digits: 'X' shows as 0x58.
    return "kam: " + name + ": not a PCX header (first byte " + byte +
           "): results may not open in other programs\n";
}

TEST_F(CommandTest, ResultColoursAreToldOnATerminalAndTemplateFaultsEverywhere) {
    Palette bwFirst = windowsPalette();
    // The Windows order with entry 1 made white, so the result already shows black and white
    // although the palette is not standard.
    bwFirst[3] = bwFirst[4] = bwFirst[5] = 0xFF;  // entry 1 white: black and white first
    Palette swapped = paletteOf(kamtest::kEgaColours);
    for (int i = 0; i < 3; ++i) swapped[static_cast<std::size_t>(i)] = 0xFF;  // entry 0 white
    swapped[3] = 0xAA, swapped[4] = swapped[5] = 0;                           // entry 1 dark red
    Palette greyFirstTwo = paletteOf(kamtest::kEgaColours);
    // Entries 0 and 1 are both 0xC0 grey; being equal, they draw equalEntries.
    for (int i = 0; i < 6; ++i) greyFirstTwo[static_cast<std::size_t>(i)] = 0xC0;
    Palette nearlyBlackFirstTwo = paletteOf(kamtest::kEgaColours);
    // Entry 1 becomes 0x10 grey. It is not equal to the black entry 0 but takes the same name, so
    // remedy says "all black".
    for (int i = 3; i < 6; ++i) nearlyBlackFirstTwo[static_cast<std::size_t>(i)] = 0x10;
    struct Case {
        const char* name;
        Palette palette;
        std::string templateName;  // empty: none
        Bytes templateBytes;
        std::string destination;
        std::string terminal;  // standard error on a terminal
        std::string batch;     // standard error elsewhere
        const char* folder = nullptr;  // a folder made beside, when named
    };
    // terminal holds what a terminal is told, batch what is told elsewhere: colour advice appears
    // only on a terminal, template faults on both. A valid color.sys, upper case or lower, stops
    // the advice but not notStandard. An empty one also stops it and draws no complaint.
    const Case cases[] = {
        {"EGA colours",
         paletteOf(kamtest::kEgaColours),
         "",
         {},
         "b.pcx",
         remedy("b.pcx", "as black and dark blue"),
         ""},
        {"EGA colours in 6-bit values",
         sixBitEgaPalette(),
         "",
         {},
         "b.pcx",
         remedy("b.pcx", "as black and dark blue"),
         ""},
        {"EGA colours, in place",
         paletteOf(kamtest::kEgaColours),
         "",
         {},
         "a.pcx",
         remedy("a.pcx", "as black and dark blue"),
         ""},
        {"an empty palette", Palette{}, "", {}, "b.pcx", equalEntries("b.pcx", "black"), ""},
        {"entries 0 and 1 both grey", greyFirstTwo, "", {}, "b.pcx",
         equalEntries("b.pcx", "light grey") + notStandard("a.pcx"), ""},
        {"entries 0 and 1 both nearly black", nearlyBlackFirstTwo, "", {}, "b.pcx",
         remedy("b.pcx", "all black") + notStandard("a.pcx"), ""},
        {"the Windows order",
         windowsPalette(),
         "",
         {},
         "b.pcx",
         remedy("b.pcx", "as black and dark red") + notStandard("a.pcx"),
         ""},
        {"black and white swapped",
         swapped,
         "",
         {},
         "b.pcx",
         remedy("b.pcx", "as white and dark red") + notStandard("a.pcx"),
         ""},
        {"black and white first, then colours of its own",
         bwFirst,
         "",
         {},
         "b.pcx",
         notStandard("a.pcx"),
         ""},
        {"EGA colours with the template", paletteOf(kamtest::kEgaColours), "color.sys",
         blackAndWhiteTemplate(), "b.pcx", "", ""},
        {"the Windows order with the template", windowsPalette(), "color.sys",
         blackAndWhiteTemplate(), "b.pcx", notStandard("a.pcx"), ""},
        {"a template that is not a header", paletteOf(kamtest::kEgaColours), "color.sys",
         Bytes{'X'}, "b.pcx", notAHeader("color.sys", "0x58"), notAHeader("color.sys", "0x58")},
        {"an upper-case template that is not a header", windowsPalette(), "COLOR.SYS",
         Bytes(128, 0xAB), "b.pcx", notAHeader("COLOR.SYS", "0xAB") + notStandard("a.pcx"),
         notAHeader("COLOR.SYS", "0xAB")},
        {"an empty template", paletteOf(kamtest::kEgaColours), "color.sys", Bytes{}, "b.pcx", "",
         ""},
        // Only a regular file is a template: a folder of the name is none.
        {"a folder color.sys beside COLOR.SYS", paletteOf(kamtest::kEgaColours), "COLOR.SYS",
         blackAndWhiteTemplate(), "b.pcx", "", "", "color.sys"},
        {"a folder color.sys alone", paletteOf(kamtest::kEgaColours), "", {}, "b.pcx",
         remedy("b.pcx", "as black and dark blue"), "", "color.sys"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (bool terminal : {false, true}) {
            SCOPED_TRACE(terminal ? "terminal" : "batch");
            // Each case runs twice, each time in a fresh folder, so a template or folder from one
            // run cannot reach the next.
            ScratchDir run;
            run.chdir();
            Bytes file = pcxFile(randomPicture(29, 7, 5));
            // The chosen palette replaces the header's 48 palette bytes at offset 16.
            std::copy(c.palette.begin(), c.palette.end(), file.begin() + 16);
            writeFile(run / "a.pcx", file);
            if (!c.templateName.empty()) writeFile(run / c.templateName, c.templateBytes);
            // A folder named color.sys must not be taken for the template.
            if (c.folder) std::filesystem::create_directory(run / c.folder);
            const Outcome got = kam({"a.pcx", c.destination}, false, terminal);
            EXPECT_EQ(got.status, kam::kExitOk);
            EXPECT_EQ(got.out, kam::closingNotice(false));
            EXPECT_EQ(got.err, terminal ? c.terminal : c.batch);
            // The result is what it always was: the template over the header.
            Bytes expected = expectedResult(file);
            // Copies however many template bytes there are, even just one, over the start of the
            // result.
            std::copy(c.templateBytes.begin(), c.templateBytes.end(), expected.begin());
            // A non-empty template is then parsed and given the result's picture fields, so only
            // its other fields are kept.
            if (!c.templateBytes.empty()) {
                kam::PcxHeader h = kam::parsePcxHeader([&] {
                    kam::PcxHeaderBytes b{};
                    std::copy_n(expected.begin(), 128, b.begin());
                    return b;
                }());
                kam::setPictureFields(h, kam::Point(29, 7), 1, 1, 1);
                const kam::PcxHeaderBytes fixed = kam::serializePcxHeader(h);
                std::copy(fixed.begin(), fixed.end(), expected.begin());
            }
            EXPECT_EQ(readFile(run / c.destination), expected);
        }
    }
}

TEST(ColourNames, EachColourTakesTheNearestOfSixteenNames) {
    struct Case {
        kam::Rgb colour;
        const char* name;
    };
    const Case cases[] = {
        {{0, 0, 0}, "black"},
        {{0x20, 0x18, 0x10}, "black"},
        {{0, 0, 0xAA}, "dark blue"},
        {{0, 0, 0xA8}, "dark blue"},
        {{0xFF, 0xFF, 0xFF}, "white"},
        {{0xFC, 0xFC, 0xFC}, "white"},
        {{0xAA, 0x55, 0}, "brown"},
        {{0x80, 0, 0x80}, "dark magenta"},
        {{0xC0, 0xC0, 0xC0}, "light grey"},
        {{0x55, 0x55, 0x55}, "dark grey"},
        {{0xFF, 0xFF, 0}, "yellow"},
        {{0, 0xFF, 0xFF}, "cyan"},
    };
    // colourName picks the nearest of 16 named colours, so near values such as 0xA8 blue and 0xFC
    // white still name dark blue and white.
    for (const Case& c : cases) EXPECT_EQ(kam::colourName(c.colour), c.name);
}

TEST(ColourNames, StandardColoursAreTheEgaColoursInTheirOrder) {
    struct Case {
        const char* name;
        Palette palette;
        int planes;
        bool standard;
    };
    Palette firstFour{};
    const Palette ega = paletteOf(kamtest::kEgaColours);
    // firstFour holds only entries 0 to 3; the rest are zero.
    std::copy_n(ega.begin(), 12, firstFour.begin());
    Palette nearlyEga = ega;
    // Entry 6's green changed to 0x60 still counts as standard, so a small difference in one entry
    // is accepted.
    nearlyEga[3 * 6 + 1] = 0x60;  // a brown of its own
    Palette twoSwapped = ega;
    // Entries 7 and 8 are exchanged: the right colours in the wrong order are not standard.
    std::swap_ranges(twoSwapped.begin() + 3 * 7, twoSwapped.begin() + 3 * 8,
                     twoSwapped.begin() + 3 * 8);
    // An empty palette counts as standard. With 2 planes the first four EGA entries suffice, while
    // the same palette in a 4-plane picture is not standard.
    const Case cases[] = {
        {"EGA", ega, 4, true},
        {"EGA in 6-bit values", sixBitEgaPalette(), 4, true},
        {"empty", Palette{}, 4, true},
        {"a brown of its own", nearlyEga, 4, true},
        {"4 colours, the first four EGA ones", firstFour, 2, true},
        {"4 colours of a 16-colour picture", firstFour, 4, false},
        {"the Windows order", windowsPalette(), 4, false},
        {"the greys swapped", twoSwapped, 4, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        kamtest::PcxOptions o;
        o.planes = c.planes;
        const Bytes bytes = kamtest::headerBytes(8, 1, o);
        kam::PcxHeaderBytes header{};
        std::copy_n(bytes.begin(), 128, header.begin());
        // The palette overwrites the header's own at offset 16 after the rest of the header is
        // built with the chosen planes.
        std::copy(c.palette.begin(), c.palette.end(), header.begin() + 16);
        EXPECT_EQ(kam::hasStandardColours(kam::parsePcxHeader(header)), c.standard);
    }
}

TEST_F(CommandTest, ExecutableTellsTheColoursOnATerminalOnly) {
    Bytes file = pcxFile(randomPicture(40, 9, 6));
    const Palette palette = windowsPalette();
    // The Windows order makes sure there is advice to give.
    std::copy(palette.begin(), palette.end(), file.begin() + 16);
    writeFile(dir / "a.pcx", file);
    // Standard output goes to out.txt, so what the shell captures is standard error alone.
    const std::string kamRun = shellQuoted(kamPath()) + " a.pcx b.pcx > out.txt";

    const ShellResult terminal = onTerminal(kamRun);
    EXPECT_EQ(terminal.status, 0);
    // Under onTerminal both pieces of advice appear, while the notice still lands in out.txt.
    EXPECT_EQ(terminal.out, remedy("b.pcx", "as black and dark red") + notStandard("a.pcx"));
    const std::string notice = kam::closingNotice(false);
    EXPECT_EQ(readFile(dir / "out.txt"), Bytes(notice.begin(), notice.end()));
    const Bytes result = readFile(dir / "b.pcx");
    EXPECT_EQ(result, expectedResult(file));

    // Standard error to a file, or through a pipe: nothing.
    const ShellResult toFile = onTerminal(kamRun + " 2> err.txt");
    EXPECT_EQ(toFile.status, 0);
    EXPECT_EQ(toFile.out, "");
    EXPECT_TRUE(readFile(dir / "err.txt").empty());
    // "2>&1 > out.txt" puts standard error on the captured pipe and standard output in the file,
    // so an empty capture means no advice was written.
    const std::string errThroughAPipe = shellQuoted(kamPath()) + " a.pcx b.pcx 2>&1 > out.txt";
    const ShellResult piped = shell(errThroughAPipe);
    EXPECT_EQ(piped.status, 0);
    EXPECT_EQ(piped.out, "");
    // None of the runs changed the result.
    EXPECT_EQ(readFile(dir / "b.pcx"), result);

    // A template that is not a header is told wherever standard error goes.
    writeFile(dir / "color.sys", Bytes{'X'});
    const ShellResult bad = shell(errThroughAPipe);
    EXPECT_EQ(bad.status, 0);
    EXPECT_EQ(bad.out, notAHeader("color.sys", "0x58"));
}

// ---------------------------------------------------------------------------
// In place

TEST_F(CommandTest, InPlaceReplacesTheSourceWithTheResult) {
    struct Case {
        const char* name;
        std::string source;
        std::string destination;
    };
    std::filesystem::create_directory(dir / "sub");
    const std::string absolute = (dir / "a.pcx").string();
    // Each pair names a.pcx twice in different spellings: literally, with ./, absolute against
    // relative, through sub/.. and through a symbolic link. All must be seen as one file.
    const Case cases[] = {
        {"same text", "a.pcx", "a.pcx"},
        {"dot slash", "a.pcx", "./a.pcx"},
        {"absolute and relative", absolute, "a.pcx"},
        {"through a subdirectory", "sub/../a.pcx", "a.pcx"},
        {"symbolic link", "a.pcx", "link.pcx"},
    };
    // The link is made once; every case must leave it as a link rather than replace it with a
    // file.
    std::filesystem::create_symlink("a.pcx", dir / "link.pcx");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Written again in each case, because the previous case replaced it with its result.
        const Bytes file = source("a.pcx", 11);
        const Outcome run = kam({c.source, c.destination});
        EXPECT_EQ(run.status, kam::kExitOk) << run.err;
        EXPECT_EQ(run.out, kam::closingNotice(false));
        EXPECT_EQ(readFile(dir / "a.pcx"), expectedResult(file));
        // No temporary file is left, and sub stays empty.
        EXPECT_EQ(dir.list(), (Names{"a.pcx", "link.pcx", "sub"}));
        EXPECT_TRUE(std::filesystem::is_symlink(dir / "link.pcx"));
        EXPECT_TRUE(std::filesystem::is_empty(dir / "sub"));
    }
}

TEST_F(CommandTest, InPlaceInAnotherDirectory) {
    std::filesystem::create_directory(dir / "pictures");
    const Bytes file = source("pictures/a.pcx", 12);
    const Outcome run = kam({"pictures/a.pcx", "pictures/a.pcx"});
    EXPECT_EQ(run.status, kam::kExitOk) << run.err;
    EXPECT_EQ(readFile(dir / "pictures/a.pcx"), expectedResult(file));
    EXPECT_EQ(dir.list(), Names{"pictures"});
    // Exactly one entry remains in pictures, the result.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir / "pictures"),
                            std::filesystem::directory_iterator()),
              1);
}

TEST_F(CommandTest, HardLinkDestinationGetsTheResultAndTheSourceStays) {
    const Bytes file = source("a.pcx", 13);
    // b.pcx is a second name for a.pcx's file.
    std::filesystem::create_hard_link(dir / "a.pcx", dir / "b.pcx");
    const Outcome run = kam({"a.pcx", "b.pcx"});
    EXPECT_EQ(run.status, kam::kExitOk) << run.err;
    EXPECT_EQ(readFile(dir / "b.pcx"), expectedResult(file));
    // a.pcx keeps the source bytes, so the result was not written into the shared file.
    EXPECT_EQ(readFile(dir / "a.pcx"), file);
    EXPECT_EQ(dir.list(), (Names{"a.pcx", "b.pcx"}));
}

TEST_F(CommandTest, FailedInPlaceRunLeavesTheSourceAsItWas) {
    struct Case {
        const char* name;
        Bytes file;
        std::string err;
    };
    Bytes truncated = pcxFile(randomPicture(300, 50, 14));
    // Removing the last 20 bytes leaves 49 of the 50 lines whole, which the message reports.
    truncated.resize(truncated.size() - 20);
    PcxOptions eightBit;
    eightBit.bitsPerPixel = 8;
    eightBit.planes = 1;
    const Case cases[] = {
        {"truncated", truncated,
         "kam: a.pcx: picture data ends early (49 of 50 scan lines complete)\n"},
        {"eight bits", pcxFile(randomPicture(16, 4, 3), eightBit),
         "kam: a.pcx: not a 16-colour PCX picture (8 bits per pixel, 1 plane)\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        writeFile(dir / "a.pcx", c.file);
        // Both spellings of an in-place run must fail without changing a.pcx or leaving any other
        // file.
        for (const char* destination : {"a.pcx", "./a.pcx"}) {
            const Outcome run = kam({"a.pcx", destination});
            EXPECT_EQ(run.status, kam::kExitFailed);
            EXPECT_EQ(run.err, c.err);
            EXPECT_EQ(run.out, kam::closingNotice(false));
            EXPECT_EQ(readFile(dir / "a.pcx"), c.file);
            EXPECT_EQ(dir.list(), Names{"a.pcx"});
        }
    }
}

TEST_F(CommandTest, InPlaceRunInAFolderThatRefusesNewFilesIsReplacedThroughTheTemporaryFolder) {
    // A folder an ordinary user cannot write in: the source, a file they
    // may write, is replaced by its result made whole in the temporary
    // folder first, which is left empty. A new file there cannot be made,
    // and the message names the folder.
    const Bytes file = source("a.pcx", 15);
    fs::create_directory(dir / "locked");
    fs::create_directory(dir / "tmp");
    writeFile(dir / "locked/f.pcx", file);
    letOrdinaryUserIn(dir.path(), {dir / "tmp", dir / "locked/f.pcx"});
    refuseNewFiles(dir / "locked");
    // TMPDIR points the temporary folder at dir/tmp, and each run starts inside locked.
    auto run = [&](const std::string& from, const std::string& to) {
        return runProgram({{kamPath(), from, to}, {"TMPDIR=" + (dir / "tmp").string()},
                           dir / "locked", true});
    };
    const ProgramOutcome inPlace = run("f.pcx", "f.pcx");
    const ProgramOutcome fresh = run("../a.pcx", "new.pcx");
    // Write access is given back right after both runs, before the checks.
    fs::permissions(dir / "locked", fs::perms::owner_all);
    EXPECT_EQ(inPlace.exitStatus, 0) << inPlace.err;
    EXPECT_EQ(inPlace.err, "");
    EXPECT_EQ(readFile(dir / "locked/f.pcx"), expectedResult(file));
    EXPECT_TRUE(fs::is_empty(dir / "tmp"));
    EXPECT_EQ(fresh.exitStatus, 1);
    // The message names the folder by its full path.
    EXPECT_EQ(fresh.err,
              "kam: new.pcx: cannot write in " + (dir / "locked").string() + ": Permission denied\n");
    // Only f.pcx remains in locked: new.pcx was not made.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir / "locked"), fs::directory_iterator()), 1);
}

TEST_F(CommandTest, InPlaceRunInAFolderWithoutRoomForTheTemporaryFileLeavesTheSource) {
    // A folder whose path leaves no room for the temporary file's name
    // beside the source (this holds for root too) says so and changes
    // nothing: only a folder that refuses new files sends the result
    // through the temporary folder.
    const Bytes file = source("a.pcx", 15);
    // A folder path of 4085 characters, close to the usual 4096-byte path limit.
    const fs::path deep = dir.folderOfLength(4085);
    fs::create_directory(dir / "tmp");
    for (const char* name : {"f.pcx", "new.pcx"}) {
        SCOPED_TRACE(name);
        const bool inPlace = std::string(name) == "f.pcx";
        if (inPlace) writeFile(deep / name, file);
        const std::string destination = (deep / name).string();
        // For the new file the source is a.pcx in dir; for the in-place run it is the deep file
        // itself.
        const ProgramOutcome run =
            runProgram({{kamPath(), inPlace ? destination : "a.pcx", destination},
                        {"TMPDIR=" + (dir / "tmp").string()},
                        dir.path()});
        EXPECT_EQ(run.exitStatus, 1);
        // Both runs fail with the folder's name and the text of ENAMETOOLONG.
        EXPECT_EQ(run.err, "kam: " + destination + ": cannot write in " + deep.string() +
                               ": File name too long\n");
        if (inPlace) {
            EXPECT_EQ(readFile(deep / name), file);
        } else {
            EXPECT_FALSE(fs::exists(deep / name));
        }
        // The deep folder holds a single entry each time, the f.pcx from the first pass; new.pcx
        // is never made.
        EXPECT_EQ(std::distance(fs::directory_iterator(deep), fs::directory_iterator()), 1);
        EXPECT_TRUE(fs::is_empty(dir / "tmp"));
    }
}

TEST_F(CommandTest, ConcurrentInPlaceRunsInOneDirectoryEachGetTheirOwnResult) {
    constexpr int kRuns = 8;
    std::vector<Bytes> expected;
    Names names;
    for (int i = 0; i < kRuns; ++i) {
        const std::string name = "c" + std::to_string(i) + ".pcx";
        // Different widths give each run a different result, so runs that swapped or shared a
        // temporary file would show.
        expected.push_back(expectedResult(source(name, 100 + i, 320 + 8 * i, 120)));
        names.push_back(name);
    }
    // Eight in-place runs start at once in the background. A run prints only when it fails, and
    // wait holds the shell until all have ended.
    const ShellResult run =
        shell("for i in 0 1 2 3 4 5 6 7; do (" + shellQuoted(kamPath()) +
              " c$i.pcx c$i.pcx >/dev/null 2>&1 || echo \"run $i failed\") & done; wait");
    EXPECT_EQ(run.out, "");
    for (int i = 0; i < kRuns; ++i)
        EXPECT_EQ(readFile(dir / names[static_cast<std::size_t>(i)]),
                  expected[static_cast<std::size_t>(i)])
            << names[static_cast<std::size_t>(i)];
    // No temporary file from any run remains.
    EXPECT_EQ(dir.list(), names);
}

// ---------------------------------------------------------------------------
// File names

TEST_F(CommandTest, WildcardCharactersAreLiteral) {
    const Bytes file = source("st*r?.pcx", 21);
    source("other.pcx", 22);
    // Names containing * and ? are taken as they stand, not matched against other files.
    const Outcome run = kam({"st*r?.pcx", "out*.pcx"});
    EXPECT_EQ(run.status, kam::kExitOk) << run.err;
    EXPECT_EQ(readFile(dir / "out*.pcx"), expectedResult(file));
    EXPECT_EQ(dir.list(), (Names{"other.pcx", "out*.pcx", "st*r?.pcx"}));

    // Expanded, *.pcx would match two files; instead kam reports that no file has that literal
    // name.
    const Outcome missing = kam({"*.pcx", "?.pcx"});
    EXPECT_EQ(missing.status, kam::kExitFailed);
    EXPECT_EQ(missing.err, "kam: *.pcx: No such file or directory\n");
    EXPECT_EQ(missing.out, kam::closingNotice(false));
    EXPECT_EQ(dir.list(), (Names{"other.pcx", "out*.pcx", "st*r?.pcx"}));
}

TEST_F(CommandTest, LongNamesAreUsedWhole) {
    // Names of 154 and 85 characters are used whole for reading, for writing and in place.
    const std::string longSource = std::string(150, 's') + ".pcx";
    const std::string longDestination = std::string(81, 'd') + ".pcx";
    const Bytes file = source(longSource, 23);
    const Outcome run = kam({longSource, longDestination});
    EXPECT_EQ(run.status, kam::kExitOk) << run.err;
    EXPECT_EQ(readFile(dir / longDestination), expectedResult(file));
    EXPECT_EQ(dir.list(), (Names{longDestination, longSource}));

    const Outcome inPlace = kam({longSource, longSource});
    EXPECT_EQ(inPlace.status, kam::kExitOk) << inPlace.err;
    EXPECT_EQ(readFile(dir / longSource), expectedResult(file));
    EXPECT_EQ(dir.list(), (Names{longDestination, longSource}));
}

TEST_F(CommandTest, NamesDifferingInCaseAreDifferentFiles) {
    const Bytes lower = source("pic.pcx", 31);
    const Bytes upper = source("PIC.pcx", 32);
    // On a case-sensitive file system, PIC.pcx is overwritten with pic.pcx's result and pic.pcx
    // stays as it was.
    const Outcome run = kam({"pic.pcx", "PIC.pcx"});
    EXPECT_EQ(run.status, kam::kExitOk) << run.err;
    EXPECT_EQ(readFile(dir / "PIC.pcx"), expectedResult(lower));
    EXPECT_EQ(readFile(dir / "pic.pcx"), lower);
    EXPECT_EQ(dir.list(), (Names{"PIC.pcx", "pic.pcx"}));
}

}  // namespace
