/*
 * Test helpers for a PCX converter: they build palette-indexed pictures, code them as PCX bytes
 * with a chosen plane layout and run coding, decode PCX bytes back, and predict the halftoned
 * output a conversion should give. Pictures take the path Picture → rawScanLines → codeRuns, after
 * headerBytes, all joined in pcxFile; decodePcx undoes that path. The rest checks files against
 * external readers (Pillow, pcxtoppm, ppmtopcx) and runs commands and programs. runProgram and
 * asOrdinaryUser fork children that, under root, drop to the user nobody. faultEnvironment makes
 * the environment that preloads the fault-injection library.
 */
#include "support/fixtures.h"

#include <gtest/gtest-spi.h>

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <sstream>
#include <stdexcept>

namespace kamtest {

// clang-format off
const std::array<Rgb, 16> kEgaColours = {{
    {0x00, 0x00, 0x00}, {0x00, 0x00, 0xAA}, {0x00, 0xAA, 0x00}, {0x00, 0xAA, 0xAA},
    {0xAA, 0x00, 0x00}, {0xAA, 0x00, 0xAA}, {0xAA, 0x55, 0x00}, {0xAA, 0xAA, 0xAA},
    {0x55, 0x55, 0x55}, {0x55, 0x55, 0xFF}, {0x55, 0xFF, 0x55}, {0x55, 0xFF, 0xFF},
    {0xFF, 0x55, 0x55}, {0xFF, 0x55, 0xFF}, {0xFF, 0xFF, 0x55}, {0xFF, 0xFF, 0xFF},
}};
// clang-format on

Picture makePicture(int width, int height, uint8_t colour) {
    Picture p;
    p.width = width;
    p.height = height;
    // Row-major, one byte per pixel; the product is taken in std::size_t so that it does not wrap
    // as an int.
    p.pixels.assign(static_cast<std::size_t>(width) * height, colour);
    return p;
}

// A pixel keeps the colour before it unless a draw hits 0 mod 4, about one pixel in four, and a
// second draw then picks a colour from 0 to 15; the first pixels are colour 0 until the first
// change.
Picture randomPicture(int width, int height, unsigned seed) {
    Picture p = makePicture(width, height);
    std::mt19937 rng(seed);
    uint8_t colour = 0;
    for (auto& px : p.pixels) {
        if (rng() % 4 == 0) colour = static_cast<uint8_t>(rng() % 16);
        px = colour;
    }
    return p;
}

// Runs follow the pixel vector, so one run can go on past the end of a row into the next row.
Picture runsPicture(int width, int height, unsigned seed) {
    Picture p = makePicture(width, height);
    std::mt19937 rng(seed);
    std::size_t left = 0;
    uint8_t colour = 0;
    for (auto& px : p.pixels) {
        if (left == 0) {
            colour = static_cast<uint8_t>(rng() % 16);
            // Lengths 1 to 1000, most of them short.
            const unsigned scale = 1u << (rng() % 10);
            // For example, a draw of 3 for the exponent gives scale 8, and so a length from 1 to
            // 8.
            left = 1 + rng() % scale;
        }
        px = colour;
        --left;
    }
    return p;
}

// Each integer from 0 up to the value of vectorLevel() is cast to a level, the reported level
// included.
std::vector<kam::VectorLevel> vectorLevels() {
    std::vector<kam::VectorLevel> levels;
    const kam::VectorLevel widest = kam::vectorLevel();
    for (int l = 0; l <= static_cast<int>(widest); ++l)
        levels.push_back(static_cast<kam::VectorLevel>(l));
    return levels;
}

std::string levelName(kam::VectorLevel level) {
    switch (level) {
        case kam::VectorLevel::plain:
            return "plain";
        case kam::VectorLevel::sse2:
            return "SSE2";
        case kam::VectorLevel::avx2:
            return "AVX2";
        case kam::VectorLevel::avx512:
            return "AVX-512";
        case kam::VectorLevel::avx512Vbmi2:
            return "AVX-512 VBMI2";
    }
    // For a value that no case names.
    return "?";
}

// A per-pixel reference: reads the 4-plane, 1-bit colour at x, asks halftoneBit for black, and
// writes 0 for black or 1 for white as a 1-plane pixel in the same line.
void referenceDitherLine(kam::Bitmap& line, int y) {
    constexpr int kColourBits = 1, kColourPlanes = 4, kMonoPlanes = 1;
    for (int x = 0; x <= line.maxX; ++x) {
        const kam::Point at(static_cast<int16_t>(x), 0);
        const int colour = kam::getPixel(line, at, kColourBits, kColourPlanes);
        const int black = kam::halftoneBit(colour, x, y);
        kam::putPixel(line, at, black ? 0 : 1, kColourBits, kMonoPlanes);
    }
}

static int lineBytesOf(int width, const PcxOptions& o) {
    // Bits rounded up to whole bytes, for example 33 pixels at 1 bit give (33 + 7) / 8 = 5; a
    // nonzero bytesPerLine in the options wins instead.
    const int need = (width * o.bitsPerPixel + 7) / 8;
    return o.bytesPerLine ? o.bytesPerLine : need;
}

// For each row, each plane in turn gets b bytes; bit 7 of byte k is pixel 8k, and a pixel takes a
// plane's bit from the matching bit of its colour, so colour 5 (binary 0101) sets planes 0 and 2.
std::vector<uint8_t> rawScanLines(const Picture& picture, const PcxOptions& o) {
    const int b = lineBytesOf(picture.width, o);
    std::vector<uint8_t> raw;
    raw.reserve(static_cast<std::size_t>(b) * o.planes * picture.height);
    for (int y = 0; y < picture.height; ++y) {
        for (int plane = 0; plane < o.planes; ++plane) {
            for (int k = 0; k < b; ++k) {
                uint8_t byte = 0;
                for (int bit = 0; bit < 8; ++bit) {
                    const int x = 8 * k + bit;
                    // Padding pixels past the width take o.fillBits as their colour.
                    const uint8_t colour = x < picture.width ? picture.at(x, y) : o.fillBits;
                    if ((colour >> plane) & 1) byte |= static_cast<uint8_t>(0x80 >> bit);
                }
                raw.push_back(byte);
            }
        }
    }
    return raw;
}

// PCX run coding: a count byte 0xC0 + n followed by the value, runs at most 63 long.
// Coding::crossing lets runs run on past the end of a plane line, and the other codings stop them
// there. countPairs writes each byte as its own pair. withZeroRuns puts a zero-count pair before
// every run.
std::vector<uint8_t> codeRuns(const std::vector<uint8_t>& raw, std::size_t lineBytes,
                              Coding coding) {
    std::vector<uint8_t> out;
    auto putRun = [&](uint8_t value, int n) {
        if (coding == Coding::withZeroRuns) {
            out.push_back(0xC0);
            out.push_back(static_cast<uint8_t>(0x5A ^ value));
        }
        // A lone byte below 0xC0 stands for itself; one of 0xC0 or above must be a pair (0xC5 once
        // gives C1 C5), or it would read as a count.
        if (n == 1 && value < 0xC0 && coding != Coding::countPairs) {
            out.push_back(value);
        } else {
            out.push_back(static_cast<uint8_t>(0xC0 + n));
            out.push_back(value);
        }
    };
    std::size_t i = 0;
    while (i < raw.size()) {
        const uint8_t value = raw[i];
        std::size_t limit = raw.size();
        // The end of the current plane line: with i = 70 and lineBytes = 33, (70 / 33 + 1) * 33 =
        // 99.
        if (coding != Coding::crossing) limit = std::min(limit, (i / lineBytes + 1) * lineBytes);
        // One byte per run, and putRun writes it as a pair, because countPairs skips the
        // single-byte form.
        if (coding == Coding::countPairs) limit = i + 1;
        std::size_t j = i + 1;
        while (j < limit && raw[j] == value && j - i < 63) ++j;
        putRun(value, static_cast<int>(j - i));
        i = j;
    }
    return out;
}

// Little-endian: the low byte first.
static void putWord(std::vector<uint8_t>& h, std::size_t off, int value) {
    h[off] = static_cast<uint8_t>(value & 0xFF);
    h[off + 1] = static_cast<uint8_t>((value >> 8) & 0xFF);
}

// The header fields sit at the offsets decodePcx reads back: 3 bits per pixel, 4 to 11 the
// window's minimum and maximum, 65 planes, 66 bytes per line.
std::vector<uint8_t> headerBytes(int width, int height, const PcxOptions& o) {
    std::vector<uint8_t> h(128, 0);
    h[0] = 10;
    h[1] = 5;
    h[2] = 1;
    h[3] = static_cast<uint8_t>(o.bitsPerPixel);
    putWord(h, 4, o.xMin);
    putWord(h, 6, o.yMin);
    putWord(h, 8, o.xMin + width - 1);
    putWord(h, 10, o.yMin + height - 1);
    putWord(h, 12, 640);
    putWord(h, 14, 480);
    // Each palette byte is either channel i % 3 of EGA colour i / 3, or paletteSeed + i wrapped to
    // a byte.
    for (int i = 0; i < 48; ++i)
        h[16 + i] = o.egaPalette ? kEgaColours[static_cast<std::size_t>(i / 3)][static_cast<std::size_t>(i % 3)]
                                 : static_cast<uint8_t>(o.paletteSeed + i);
    h[64] = 0;
    h[65] = static_cast<uint8_t>(o.planes);
    putWord(h, 66, lineBytesOf(width, o));
    putWord(h, 68, 1);
    // Bytes 70 to 127 get a pattern that depends on the seed rather than zeros.
    for (int i = 70; i < 128; ++i) h[i] = static_cast<uint8_t>(o.paletteSeed ^ i);
    return h;
}

std::vector<uint8_t> pcxFile(const Picture& picture, const PcxOptions& o) {
    std::vector<uint8_t> file = headerBytes(picture.width, picture.height, o);
    // Runs are bounded by the plane line length, the same bytes-per-line the header gives.
    const auto coded = codeRuns(rawScanLines(picture, o),
                                static_cast<std::size_t>(lineBytesOf(picture.width, o)), o.coding);
    file.insert(file.end(), coded.begin(), coded.end());
    return file;
}

// Signed 16 bits, so bytes FF FF read back as -1.
static int word(const std::vector<uint8_t>& f, std::size_t off) {
    return static_cast<int16_t>(f[off] | (f[off + 1] << 8));
}

// Only 1 bit per pixel is accepted. It decodes until bytesPerLine × planes × height bytes exist
// and fails if the data ends first; a run that goes past that total is cut short. codedBytes
// counts the bytes used after the header, so trailing bytes are not counted. On false after the
// reset, out may hold some fields already.
bool decodePcx(const std::vector<uint8_t>& file, DecodedPcx& out) {
    if (file.size() < 128 || file[3] != 1) return false;
    out = DecodedPcx{};
    out.header.assign(file.begin(), file.begin() + 128);
    out.width = word(file, 8) - word(file, 4) + 1;
    out.height = word(file, 10) - word(file, 6) + 1;
    out.planes = file[65];
    out.bytesPerLine = word(file, 66);
    if (out.width <= 0 || out.height <= 0 || out.planes <= 0 || out.bytesPerLine <= 0) return false;
    const std::size_t need = static_cast<std::size_t>(out.bytesPerLine) * out.planes * out.height;
    std::size_t pos = 128;
    while (out.raw.size() < need) {
        if (pos >= file.size()) return false;
        const uint8_t b = file[pos++];
        if ((b & 0xC0) == 0xC0) {
            if (pos >= file.size()) return false;
            const uint8_t v = file[pos++];
            // A count of 0 adds nothing, so the zero-count pairs of Coding::withZeroRuns decode to
            // nothing.
            for (int n = b & 0x3F; n > 0 && out.raw.size() < need; --n) out.raw.push_back(v);
        } else {
            out.raw.push_back(b);
        }
    }
    out.codedBytes = pos - 128;
    out.picture = makePicture(out.width, out.height);
    for (int y = 0; y < out.height; ++y)
        for (int x = 0; x < out.width; ++x) {
            uint8_t value = 0;
            for (int plane = 0; plane < out.planes; ++plane) {
                const std::size_t off =
                    (static_cast<std::size_t>(y) * out.planes + plane) * out.bytesPerLine + x / 8;
                if ((out.raw[off] >> (7 - x % 8)) & 1) value |= static_cast<uint8_t>(1 << plane);
            }
            out.picture.at(x, y) = value;
        }
    return true;
}

// The table is indexed by colour and by row y % 8, and bit x % 8 (low bit first) set means black,
// so the pattern repeats every 8 pixels both ways; black is stored as 0, white as 1.
Picture expectedMono(const Picture& colour, const kam::HalftoneTable& table) {
    Picture mono = makePicture(colour.width, colour.height);
    for (int y = 0; y < colour.height; ++y)
        for (int x = 0; x < colour.width; ++x) {
            const bool black = (table[colour.at(x, y)][y % 8] >> (x % 8)) & 1;
            mono.at(x, y) = black ? 0 : 1;
        }
    return mono;
}

std::vector<uint8_t> readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    // Only opening is checked; the whole file is then read.
    if (!in) throw std::runtime_error("cannot read " + path.string());
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void writeFile(const fs::path& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    // The check comes after the write, so a failure to open or to write both throw.
    if (!out) throw std::runtime_error("cannot write " + path.string());
}

ScratchDir::ScratchDir() {
    std::string pattern = (fs::temp_directory_path() / "kamtest-XXXXXX").string();
    // mkdtemp replaces the XXXXXX inside the string and makes the folder.
    if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
}

ScratchDir::~ScratchDir() {
    // It goes back to the earlier folder before removing, and errors from the removal are dropped
    // into ec.
    if (moved_) fs::current_path(previous_);
    std::error_code ec;
    fs::remove_all(path_, ec);
}

void ScratchDir::chdir() {
    // Only the first call records the folder, so later calls still lead back to the one before any
    // move.
    if (!moved_) previous_ = fs::current_path();
    moved_ = true;
    fs::current_path(path_);
}

// Direct entries only, names without the folder, sorted.
std::vector<std::string> ScratchDir::list() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(path_))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// Builds nested folders of 'd' names under the scratch folder until the path string is exactly
// `length` characters; throws when even one "/d" would overrun.
fs::path ScratchDir::folderOfLength(std::size_t length) const {
    constexpr std::size_t kLongestName = 200;
    std::string folder = path_.string();
    if (length < folder.size() + 2) throw std::runtime_error("folder length too short");
    while (folder.size() < length) {
        // What is left takes a slash and at least one character.
        const std::size_t left = length - folder.size() - 1;
        // Keeping two characters back stops a last step of a bare slash. For a 20-character base
        // and length 250: left 229 gives a 200-character name (221 long), then left 28 gives 28
        // (250 long).
        const std::size_t name = left <= kLongestName ? left : std::min(kLongestName, left - 2);
        folder += "/" + std::string(name, 'd');
        fs::create_directory(folder);
    }
    return folder;
}

ShellResult shell(const std::string& command) {
    ShellResult result;
    // Only the command's standard output comes through the pipe; if popen fails, the default
    // result comes back.
    std::FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return result;
    char buffer[4096];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) result.out.append(buffer, n);
    const int status = pclose(pipe);
    // -1 when the command did not exit normally, for example when a signal ended it.
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

ShellResult runInFolder(const fs::path& dir, const std::string& command, std::string& errors) {
    // Output goes to out.txt and errors.txt in dir, so the pipe's text is replaced by out.txt
    // below; if the cd fails the files are missing and readFile throws.
    ShellResult r = shell("cd " + shellQuoted(dir.string()) + " && TMPDIR=" +
                          shellQuoted((dir / "tmp").string()) + " " + command +
                          " >out.txt 2>errors.txt");
    const std::vector<uint8_t> e = readFile(dir / "errors.txt");
    errors.assign(e.begin(), e.end());
    const std::vector<uint8_t> o = readFile(dir / "out.txt");
    r.out.assign(o.begin(), o.end());
    // dir/tmp must exist, and the command must leave nothing in it.
    EXPECT_TRUE(fs::is_empty(dir / "tmp")) << command;
    return r;
}

ShellResult onTerminal(const std::string& command) {
    // script gives the command a terminal: -q quiet, -e the command's exit status, -c the command,
    // with the typescript thrown away in /dev/null and input taken from /dev/null.
    ShellResult result = shell("script -qec " + shellQuoted(command) + " /dev/null < /dev/null");
    // The terminal turns each newline into CR LF on output.
    std::erase(result.out, '\r');
    return result;
}

std::string shellQuoted(const std::string& text) {
    std::string out = "'";
    // Each quote closes the quoted text, adds an escaped quote and reopens: it's becomes
    // 'it'\''s'.
    for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

::testing::AssertionResult commandSucceeds(const std::string& command, std::string* output) {
    // The braces group the command, so errors from all of it join the output.
    const ShellResult r = shell("{ " + command + "; } 2>&1");
    if (output) *output = r.out;
    if (r.status != 0)
        return ::testing::AssertionFailure()
               << "`" << command << "` exited with " << r.status << ":\n"
               << r.out;
    return ::testing::AssertionSuccess();
}

// Each index must be below 16, as it picks the pixel's RGB triple from kEgaColours.
void writeEgaPpm(const fs::path& path, const Picture& picture) {
    const std::string head =
        "P6\n" + std::to_string(picture.width) + " " + std::to_string(picture.height) + "\n255\n";
    std::vector<uint8_t> bytes(head.begin(), head.end());
    for (uint8_t index : picture.pixels)
        bytes.insert(bytes.end(), kEgaColours[index].begin(), kEgaColours[index].end());
    writeFile(path, bytes);
}

namespace {

// It prints format, mode and size on one line, then the pixels as hex (converted to the mode given
// unless raw), then the first 48 palette bytes; "-" stands for nothing so that each line still
// gives one token.
constexpr char kPillowReader[] = R"(import sys
from PIL import Image
im = Image.open(sys.argv[1])
im.load()
pal = im.getpalette() or []
print(im.format, im.mode, im.size[0], im.size[1])
data = im.tobytes() if sys.argv[2] == 'raw' else im.convert(sys.argv[2]).tobytes()
print(data.hex() or '-')
print(bytes(pal[:48]).hex() or '-')
)";

// Hex digits ("-" for none) as bytes; false for an odd count.
bool fromHex(const std::string& digits, std::vector<uint8_t>& out) {
    out.clear();
    if (digits == "-") return true;
    if (digits.size() % 2 != 0) return false;
    for (std::size_t i = 0; i < digits.size(); i += 2)
        out.push_back(static_cast<uint8_t>(std::stoi(digits.substr(i, 2), nullptr, 16)));
    return true;
}

}  // namespace

::testing::AssertionResult pillowRead(const fs::path& picture, const std::string& as,
                                      PillowPicture& out) {
    const fs::path script = picture.parent_path() / "pillow_read.py";
    // The end minus one leaves out the literal's terminating null.
    writeFile(script, std::vector<uint8_t>(std::begin(kPillowReader), std::end(kPillowReader) - 1));
    std::string text;
    if (auto r = commandSucceeds(std::string(kPython) + " " + shellQuoted(script) + " " +
                                     shellQuoted(picture) + " " + shellQuoted(as),
                                 &text);
        !r)
        return r;
    std::istringstream in(text);
    std::string data, palette;
    // Six whitespace-separated tokens in order; anything else is reported with the whole output.
    if (!(in >> out.format >> out.mode >> out.width >> out.height >> data >> palette) ||
        !fromHex(data, out.data) || !fromHex(palette, out.palette))
        return ::testing::AssertionFailure() << "unexpected Pillow output:\n" << text;
    return ::testing::AssertionSuccess();
}

std::string rgbText(const Rgb& c) {
    char buf[16];
    // Upper-case #RRGGBB.
    std::snprintf(buf, sizeof buf, "#%02X%02X%02X", c[0], c[1], c[2]);
    return buf;
}

Rgb paletteEntry(const std::vector<uint8_t>& header, int index) {
    // Three bytes per entry from byte 16; indexes below 16 stay inside the header's 48 palette
    // bytes.
    return {header[16 + 3 * index], header[17 + 3 * index], header[18 + 3 * index]};
}

::testing::AssertionResult parsePpm(const std::vector<uint8_t>& bytes, RgbPicture& out) {
    std::size_t pos = 0;
    // It skips comments from # to the end of the line, and returns at the first whitespace after a
    // token, using up that one character, so after "255" pos sits on the first pixel byte.
    auto token = [&]() {
        std::string t;
        while (pos < bytes.size()) {
            const char c = static_cast<char>(bytes[pos]);
            if (c == '#') {
                while (pos < bytes.size() && bytes[pos] != '\n') ++pos;
            } else if (std::isspace(static_cast<unsigned char>(c))) {
                ++pos;
                if (!t.empty()) return t;
            } else {
                t += c;
                ++pos;
            }
        }
        return t;
    };
    if (token() != "P6") return ::testing::AssertionFailure() << "not a binary PPM";
    out.width = std::stoi(token());
    out.height = std::stoi(token());
    if (token() != "255") return ::testing::AssertionFailure() << "PPM maxval is not 255";
    const std::size_t need = static_cast<std::size_t>(out.width) * out.height * 3;
    // The pixel bytes must fill the rest exactly, neither short nor with extra bytes.
    if (bytes.size() - pos != need)
        return ::testing::AssertionFailure()
               << "PPM holds " << bytes.size() - pos << " pixel bytes, not " << need;
    out.rgb.assign(bytes.begin() + static_cast<std::ptrdiff_t>(pos), bytes.end());
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult pcxtoppm(const fs::path& pcx, RgbPicture& out) {
    const fs::path ppm = pcx.string() + ".ppm";
    // Standard error to the pipe, the picture to the file.
    const ShellResult r = shell("pcxtoppm " + shellQuoted(pcx) + " 2>&1 >" + shellQuoted(ppm));
    if (r.status != 0)
        return ::testing::AssertionFailure() << "pcxtoppm exited with " << r.status << ":\n"
                                             << r.out;
    return parsePpm(readFile(ppm), out);
}

::testing::AssertionResult makeNetpbmSource(const ScratchDir& dir, const Picture& colours,
                                            NetpbmSource& out) {
    const fs::path ppm = dir / "source.ppm";
    out.pcx = dir / "source.pcx";
    writeEgaPpm(ppm, colours);
    // ppmtopcx picks its own palette order, so the check below compares colours and not indexes.
    if (auto r =
            commandSucceeds("ppmtopcx -planes 4 " + shellQuoted(ppm) + " >" + shellQuoted(out.pcx));
        !r)
        return r;
    DecodedPcx decoded;
    if (!decodePcx(readFile(out.pcx), decoded))
        return ::testing::AssertionFailure() << "ppmtopcx wrote a file the decoder cannot read";
    const int bitsPerPixel = decoded.header[3];
    if (bitsPerPixel != 1 || decoded.planes != 4)
        return ::testing::AssertionFailure()
               << "ppmtopcx wrote " << bitsPerPixel << " bits per pixel in " << decoded.planes
               << " planes, not 1 in 4";
    if (decoded.width != colours.width || decoded.height != colours.height)
        return ::testing::AssertionFailure()
               << "ppmtopcx wrote " << decoded.width << "x" << decoded.height;
    for (int y = 0; y < colours.height; ++y)
        for (int x = 0; x < colours.width; ++x) {
            // The netpbm file's index looked up in its own header palette must give the EGA colour
            // of the source pixel.
            const Rgb got = paletteEntry(decoded.header, decoded.picture.at(x, y));
            const Rgb want = kEgaColours[colours.at(x, y)];
            if (got != want)
                return ::testing::AssertionFailure()
                       << "pixel (" << x << ", " << y << ") of the netpbm file is index "
                       << int(decoded.picture.at(x, y)) << ", palette " << rgbText(got) << ", not "
                       << rgbText(want);
        }
    // These are ppmtopcx's indexes, which can differ from the source's.
    out.indexes = decoded.picture;
    out.header = decoded.header;
    out.bytesPerLine = decoded.bytesPerLine;
    return ::testing::AssertionSuccess();
}

std::string kamPath() { return KAM_EXECUTABLE; }

namespace {

// Who the ordinary user is when the tests run as root.
struct Nobody {
    uid_t uid = 0;
    gid_t gid = 0;
};

Nobody nobody() {
    // Looked up once and kept; if the lookup throws, the next call tries again.
    static const Nobody who = [] {
        const passwd* pw = getpwnam("nobody");
        if (!pw) throw std::runtime_error("no user nobody");
        return Nobody{pw->pw_uid, pw->pw_gid};
    }();
    return who;
}

// In a child process: becomes the ordinary user. Only async-signal-safe
// calls, `who` looked up before the fork.
bool becomeOrdinaryUser(const Nobody& who) {
    // Nothing to change when not root. Groups first, then the group, then the user last, because
    // after setuid the process can no longer change its groups.
    if (geteuid() != 0) return true;
    return setgroups(0, nullptr) == 0 && setgid(who.gid) == 0 && setuid(who.uid) == 0;
}

}  // namespace

bool runningAsRoot() { return geteuid() == 0; }

void handToOrdinaryUser(const fs::path& path) {
    if (!runningAsRoot()) return;
    // lchown changes a link itself and not what it points to.
    if (lchown(path.c_str(), nobody().uid, nobody().gid) != 0)
        throw std::runtime_error("cannot give " + path.string() + " to nobody");
}

namespace {
constexpr fs::perms kReadableByAll = fs::perms::owner_read | fs::perms::owner_exec |
                                     fs::perms::group_read | fs::perms::group_exec |
                                     fs::perms::others_read | fs::perms::others_exec;
}  // namespace

void letOrdinaryUserIn(const fs::path& folder, const std::vector<fs::path>& usable) {
    // Writable only by its owner, so another user can read and enter it but not add or remove
    // entries; the listed paths go to nobody.
    fs::permissions(folder, kReadableByAll | fs::perms::owner_write);
    for (const fs::path& p : usable) handToOrdinaryUser(p);
}

void refuseNewFiles(const fs::path& folder) {
    handToOrdinaryUser(folder);
    // Owned by nobody but with no write bit, so nobody cannot add entries either.
    fs::permissions(folder, kReadableByAll);
}

::testing::AssertionResult asOrdinaryUser(const std::function<void()>& body) {
    // Looked up before the fork, as the child makes only async-signal-safe calls.
    const Nobody who = runningAsRoot() ? nobody() : Nobody{};
    // Flushed first, or the child would print the same buffered output again.
    std::fflush(stdout);
    const pid_t child = fork();
    if (child < 0) return ::testing::AssertionFailure() << "fork failed";
    if (child == 0) {
        // Exit status 2 tells the parent that the user could not be changed.
        if (!becomeOrdinaryUser(who)) _exit(2);
        // The child's own failures, told as the test's would be.
        ::testing::TestPartResultArray results;
        bool failed = false;
        {
            const ::testing::ScopedFakeTestPartResultReporter reporter(
                ::testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD,
                &results);
            body();
        }
        for (int i = 0; i < results.size(); ++i) {
            const ::testing::TestPartResult& r = results.GetTestPartResult(i);
            failed = failed || r.failed();
            std::printf("%s:%d: Failure (as an ordinary user)\n%s\n",
                        r.file_name() ? r.file_name() : "?", r.line_number(), r.message());
        }
        std::fflush(stdout);
        // _exit skips destructors and exit handlers the child shares with the parent process.
        _exit(failed ? 1 : 0);
    }
    int status = 0;
    if (waitpid(child, &status, 0) != child) return ::testing::AssertionFailure() << "lost child";
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return ::testing::AssertionSuccess();
    if (WIFEXITED(status) && WEXITSTATUS(status) == 2)
        return ::testing::AssertionFailure() << "cannot become the user nobody";
    if (WIFSIGNALED(status))
        return ::testing::AssertionFailure() << "ended by signal " << WTERMSIG(status) << " ("
                                             << strsignal(WTERMSIG(status))
                                             << ") as an ordinary user";
    return ::testing::AssertionFailure() << "failed as an ordinary user";
}

ProgramOutcome runProgram(const ProgramRun& run) {
    ProgramOutcome outcome;
    // Everything the child needs is made before the fork.
    std::vector<std::string> environment;
    // Inherited entries are kept unless run.environment names the same variable; the given entries
    // are then added, so they win.
    for (char** e = environ; *e; ++e) {
        const std::string entry = *e;
        const std::string name = entry.substr(0, entry.find('='));
        bool replaced = false;
        for (const std::string& given : run.environment)
            replaced = replaced || given.substr(0, given.find('=')) == name;
        if (!replaced) environment.push_back(entry);
    }
    environment.insert(environment.end(), run.environment.begin(), run.environment.end());
    std::vector<char*> envp;
    for (std::string& e : environment) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::vector<std::string> args = run.args;
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    const Nobody who = run.ordinaryUser && runningAsRoot() ? nobody() : Nobody{};
    std::FILE* err = std::tmpfile();
    // argv needs at least the program and its terminating null.
    if (!err || argv.size() < 2) return outcome;
    const std::string folder = run.folder.string();

    const pid_t child = fork();
    if (child == 0) {
        // Dispositions and the signal mask pass through exec, so the child resets them to default
        // and to none.
        for (int sig : {SIGINT, SIGTERM, SIGHUP}) signal(sig, SIG_DFL);
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        const int null = open("/dev/null", O_RDWR);
        // Status 126 means the child could not be set up, 127 that execve failed; execve takes a
        // path and does no PATH search.
        if (null < 0 || dup2(null, STDIN_FILENO) < 0 || dup2(null, STDOUT_FILENO) < 0 ||
            dup2(fileno(err), STDERR_FILENO) < 0)
            _exit(126);
        if ((!folder.empty() && ::chdir(folder.c_str()) != 0) ||
            (run.ordinaryUser && !becomeOrdinaryUser(who)))
            _exit(126);
        execve(argv[0], argv.data(), envp.data());
        _exit(127);
    }
    int status = 0;
    // If the fork failed, or the wait failed, the outcome keeps its defaults, apart from err,
    // which is read below either way.
    if (child > 0 && waitpid(child, &status, 0) == child) {
        if (WIFEXITED(status)) outcome.exitStatus = WEXITSTATUS(status);
        if (WIFSIGNALED(status)) outcome.signal = WTERMSIG(status);
    }
    // The child wrote through its own descriptor; the parent reads from the start.
    std::rewind(err);
    char buffer[4096];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, err)) > 0) outcome.err.append(buffer, n);
    std::fclose(err);
    return outcome;
}

std::vector<std::string> faultEnvironment(const std::string& faults) {
    // A sanitized program wants its runtime first; the injector goes
    // first on purpose.
    const char* asan = std::getenv("ASAN_OPTIONS");
    // Options already set are kept, and verify_asan_link_order=0 follows them after a colon.
    std::string asanOptions = asan && *asan ? std::string(asan) + ":" : std::string();
    asanOptions += "verify_asan_link_order=0";
    return {"LD_PRELOAD=" KAM_FAULTS_LIBRARY, "KAM_FAULTS=" + faults,
            "ASAN_OPTIONS=" + asanOptions};
}

}  // namespace kamtest
