// Test fixtures: pictures as plain arrays of colour indexes, PCX files built
// from them byte by byte (independently of the library's writer), a small
// independent PCX decoder for results, scratch directories and running
// other programs.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "convert/halftone.h"
#include "platform/cpu.h"

namespace kamtest {

namespace fs = std::filesystem;

using Rgb = std::array<uint8_t, 3>;

// The 16 EGA colours in colour-index order, written out here apart from the
// library's own table so that tests check that table too.
extern const std::array<Rgb, 16> kEgaColours;

struct Picture {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> pixels;  // row-major colour indexes

    uint8_t at(int x, int y) const { return pixels[static_cast<std::size_t>(y) * width + x]; }
    uint8_t& at(int x, int y) { return pixels[static_cast<std::size_t>(y) * width + x]; }
};

Picture makePicture(int width, int height, uint8_t colour = 0);
// Pseudo-random colours 0..15 with short runs, from a seed.
Picture randomPicture(int width, int height, unsigned seed);
// Pseudo-random runs of one colour whose lengths spread from 1 pixel to
// several hundred, as in drawn pictures: long enough for coded runs of 63
// bytes, short enough for bare bytes next to them.
Picture runsPicture(int width, int height, unsigned seed);

// How the run-length stream of a fixture file is written.
enum class Coding {
    plain,         // runs of up to 63, cut at every plane-line end
    crossing,      // runs of up to 63 that carry on across plane and scan lines
    countPairs,    // every byte as a count pair C1 xx
    withZeroRuns,  // plain, with a count-0 pair (C0 xx) before every run
};

struct PcxOptions {
    int bitsPerPixel = 1;
    int planes = 4;
    int xMin = 0;
    int yMin = 0;
    int bytesPerLine = 0;  // 0: (width + 7) / 8
    uint8_t fillBits = 0;  // colour the pixels past the width take
    Coding coding = Coding::plain;
    uint8_t paletteSeed = 0;  // palette bytes are paletteSeed + i
    bool egaPalette = false;  // the standard EGA colours instead
};

// Raw (uncoded) scan-line bytes of a 1-bit picture in `planes` planes.
std::vector<uint8_t> rawScanLines(const Picture& picture, const PcxOptions& options);
// Run-length codes a byte sequence; `lineBytes` is the plane-line length
// (runs of Coding::plain end there).
std::vector<uint8_t> codeRuns(const std::vector<uint8_t>& raw, std::size_t lineBytes,
                              Coding coding);
// The 128-byte header bytes.
std::vector<uint8_t> headerBytes(int width, int height, const PcxOptions& options);
// A whole PCX file.
std::vector<uint8_t> pcxFile(const Picture& picture, const PcxOptions& options = {});
// The header bytes a "color.sys" template decides in every written file:
// 0 and 1, 16 to 64 and 70 to 127. Byte 2, the encoding, is 1 in every
// file written, whatever the template holds there.
inline bool templateByte(std::size_t i) { return i <= 1 || (i >= 16 && i <= 64) || i >= 70; }

// An independent decoder for test results. Returns false for a file that is
// too short or not 1 bit per pixel.
struct DecodedPcx {
    std::vector<uint8_t> header;  // 128 bytes
    int width = 0;
    int height = 0;
    int planes = 0;
    int bytesPerLine = 0;
    Picture picture;             // pixel values (plane k = bit k)
    std::vector<uint8_t> raw;    // decoded scan-line bytes
    std::size_t codedBytes = 0;  // bytes consumed after the header
};
bool decodePcx(const std::vector<uint8_t>& file, DecodedPcx& out);

// The expected black-and-white result: 1 for white, 0 for black, through
// `table`, positions past the width included up to the byte boundary are
// not part of the picture.
Picture expectedMono(const Picture& colour, const kam::HalftoneTable& table);

// The straightforward per-pixel dither of a decoded 16-colour line (four
// plane regions, region 0 colour bit 3): each position's colour through
// getPixel, its pattern bit through halftoneBit, the white-or-black bit into
// region 0 through putPixel. The library's line dither must match it byte for
// byte.
void referenceDitherLine(kam::Bitmap& line, int y);

// Every vector level this processor can run, the plain loops first: the
// loops with versions for wider registers are checked at each.
std::vector<kam::VectorLevel> vectorLevels();
std::string levelName(kam::VectorLevel level);

// Limits the vector level while it lives.
class VectorLevelLimit {
public:
    explicit VectorLevelLimit(kam::VectorLevel widest) { kam::limitVectorLevel(widest); }
    VectorLevelLimit(const VectorLevelLimit&) = delete;
    VectorLevelLimit& operator=(const VectorLevelLimit&) = delete;
    ~VectorLevelLimit() { kam::limitVectorLevel(kam::VectorLevel::avx512Vbmi2); }
};

std::vector<uint8_t> readFile(const fs::path& path);
void writeFile(const fs::path& path, const std::vector<uint8_t>& bytes);

// A fresh directory under the system's temporary directory, removed with
// everything in it at the end of the test. chdir() makes it the current
// directory until the end of the test (the template "color.sys" is looked
// up there).
class ScratchDir {
public:
    ScratchDir();
    ~ScratchDir();
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;

    const fs::path& path() const { return path_; }
    fs::path operator/(const std::string& name) const { return path_ / name; }
    void chdir();
    // Names of the files in the directory, sorted.
    std::vector<std::string> list() const;
    // Makes folders inside this one, nested, until the innermost one's full
    // path is exactly `length` characters long, and returns that path. A
    // folder of 4085 characters holds "keep.pcx" (4094 with its slash), but
    // no name of 12 characters: the system refuses paths of 4096 or more
    // (ENAMETOOLONG), also to root.
    fs::path folderOfLength(std::size_t length) const;

private:
    fs::path path_;
    fs::path previous_;
    bool moved_ = false;
};

// Runs a shell command; returns its exit status and standard output.
struct ShellResult {
    int status = -1;
    std::string out;
};
ShellResult shell(const std::string& command);

// Runs `command` through the shell in folder `dir`, with dir/tmp (made
// beforehand) as its temporary folder: its exit status, its standard output
// (kept in dir/out.txt) and, in `errors`, its standard error (dir/errors.txt).
// Fails the test when dir/tmp is not empty afterwards: no tool leaves
// anything there.
ShellResult runInFolder(const fs::path& dir, const std::string& command, std::string& errors);

// Runs a shell command as a person at a terminal runs it: a pseudo-terminal
// (through script(1)) is its standard input, output and error. Returns its
// exit status and what it wrote to the terminal, with "\n" line ends.
ShellResult onTerminal(const std::string& command);

// `text` as one single-quoted shell word.
std::string shellQuoted(const std::string& text);

// Runs a command (its standard error joins the output) and insists that it
// succeeded, so a missing program fails the test.
::testing::AssertionResult commandSucceeds(const std::string& command,
                                           std::string* output = nullptr);

// Writes a binary PPM (P6, maxval 255) of `picture`, each colour index as
// its EGA colour.
void writeEgaPpm(const fs::path& path, const Picture& picture);

// ---- Pillow and netpbm, for pictures exchanged with real programs

// Debian's interpreter, which has Pillow (python3-pil).
inline constexpr char kPython[] = "/usr/bin/python3";

// A picture as Pillow reads it: format, mode, size, the picture's bytes and
// the first 16 entries of its palette (empty without one).
struct PillowPicture {
    std::string format;
    std::string mode;
    int width = 0;
    int height = 0;
    std::vector<uint8_t> data;
    std::vector<uint8_t> palette;
};

// Opens a picture with Pillow; `as` is "raw" (the bytes of the picture's own
// mode, palette indexes for mode P) or a mode to convert to ("L", "RGB").
// The reading script is written beside the picture.
::testing::AssertionResult pillowRead(const fs::path& picture, const std::string& as,
                                      PillowPicture& out);

struct RgbPicture {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> rgb;

    Rgb at(int x, int y) const {
        const std::size_t i = (static_cast<std::size_t>(y) * width + x) * 3;
        return {rgb[i], rgb[i + 1], rgb[i + 2]};
    }
};

// "#RRGGBB", for messages.
std::string rgbText(const Rgb& c);

// Palette entry `index` of a 128-byte PCX header.
Rgb paletteEntry(const std::vector<uint8_t>& header, int index);

// Reads a binary PPM (P6, maxval 255) as pcxtoppm writes it.
::testing::AssertionResult parsePpm(const std::vector<uint8_t>& bytes, RgbPicture& out);

// The picture pcxtoppm makes of a PCX file (its PPM is left beside it).
::testing::AssertionResult pcxtoppm(const fs::path& pcx, RgbPicture& out);

// A 16-colour PCX written by ppmtopcx -planes 4 from a picture in the EGA
// colours, in `dir`. ppmtopcx picks its own palette order, so the colour
// index of each pixel is taken from the file, after checking that its
// palette entry is the colour the pixel was given.
struct NetpbmSource {
    fs::path pcx;
    Picture indexes;  // the colour index of every pixel in the file
    std::vector<uint8_t> header;
    int bytesPerLine = 0;
};
::testing::AssertionResult makeNetpbmSource(const ScratchDir& dir, const Picture& colours,
                                            NetpbmSource& out);

// The built kam executable (set by CMake).
std::string kamPath();

// ---- Permissions and faults: programs run as an ordinary user, with
// failures injected into their file operations

// Root writes in any folder, so tests of a folder that refuses new files
// run as an ordinary user: the user running the tests, or nobody when that
// is root.
bool runningAsRoot();

// Lets that ordinary user use `path` (when root, gives it to nobody).
void handToOrdinaryUser(const fs::path& path);
// Lets everyone into `folder` and read it, and the ordinary user use each
// of `usable` (folders to write in, files to write).
void letOrdinaryUserIn(const fs::path& folder, const std::vector<fs::path>& usable = {});
// Makes `folder` one that refuses the ordinary user new files: theirs,
// but readable only.
void refuseNewFiles(const fs::path& folder);

// Runs `body` in a child process as the ordinary user; the test fails when
// an assertion fails there (its message is printed as usual).
::testing::AssertionResult asOrdinaryUser(const std::function<void()>& body);

struct ProgramRun {
    std::vector<std::string> args;         // the program, then its arguments
    std::vector<std::string> environment;  // NAME=value, over the tests' own
    fs::path folder;                       // the current folder it runs in
    bool ordinaryUser = false;             // as the ordinary user above
};
struct ProgramOutcome {
    int exitStatus = -1;  // -1 when a signal ended it
    int signal = 0;       // the signal that ended it, else 0
    std::string err;      // its standard error (its standard output is dropped)
};
// Runs a program directly (no shell), with SIGINT, SIGTERM and SIGHUP at
// their default actions whatever the tests' own are.
ProgramOutcome runProgram(const ProgramRun& run);

// The environment that preloads the fault injector (support/faults.c) with
// `faults` as its KAM_FAULTS: clauses "call:what:n:folder", for example
// "fallocate:ENOSPC:1:/tmp/x" (the first reservation of space in a file
// of /tmp/x fails with ENOSPC) or "write:SIGINT:2:/tmp/x" (SIGINT comes
// just before the second write to a file there).
std::vector<std::string> faultEnvironment(const std::string& faults);

}  // namespace kamtest
