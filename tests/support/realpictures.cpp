/*
 * Builds PCX test pictures by running outside programs. It first writes small PPM source pictures
 * and a Python writer script into a scratch directory. It then runs each listed command there,
 * sends its standard output to a .pcx file, and checks the header's bits-per-pixel and plane bytes
 * against the values the case lists. pillowRgb works separately: it runs a second Python script on
 * one picture and parses the printed width, height and hex RGB bytes into an RgbPicture. Both
 * report failures through gtest AssertionResults.
 */
#include "support/realpictures.h"

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace kamtest {

namespace {

using ::testing::AssertionFailure;
using ::testing::AssertionResult;
using ::testing::AssertionSuccess;

// Dusky colours of a night scene: none of them an EGA colour.
constexpr std::array<Rgb, 16> kDusk = {{
    {0x1B, 0x1D, 0x2E}, {0x2C, 0x30, 0x4F}, {0x3E, 0x3A, 0x66}, {0x55, 0x4A, 0x78},
    {0x6B, 0x5B, 0x84}, {0x86, 0x6B, 0x8B}, {0x9C, 0x7A, 0x8F}, {0xB2, 0x8D, 0x93},
    {0x3A, 0x52, 0x6B}, {0x4F, 0x6D, 0x80}, {0x1F, 0x3B, 0x4D}, {0xC7, 0xA2, 0x98},
    {0xD9, 0xB8, 0x9E}, {0x8A, 0x4F, 0x5D}, {0x5E, 0x2F, 0x45}, {0xE8, 0xD0, 0xB0},
}};

// The 16 colours in the order Windows numbers them (red before blue).
constexpr std::array<Rgb, 16> kWindowsOrder = {{
    {0x00, 0x00, 0x00}, {0x80, 0x00, 0x00}, {0x00, 0x80, 0x00}, {0x80, 0x80, 0x00},
    {0x00, 0x00, 0x80}, {0x80, 0x00, 0x80}, {0x00, 0x80, 0x80}, {0xC0, 0xC0, 0xC0},
    {0x80, 0x80, 0x80}, {0xFF, 0x00, 0x00}, {0x00, 0xFF, 0x00}, {0xFF, 0xFF, 0x00},
    {0x00, 0x00, 0xFF}, {0xFF, 0x00, 0xFF}, {0x00, 0xFF, 0xFF}, {0xFF, 0xFF, 0xFF},
}};

// Writes a binary PPM (P6): an ASCII header with width, height and maxval 255, then each Rgb's
// bytes in row order. pixels is expected to hold width × height entries, though nothing checks it.
void writePpm(const fs::path& path, int width, int height, const std::vector<Rgb>& pixels) {
    const std::string head =
        "P6\n" + std::to_string(width) + " " + std::to_string(height) + "\n255\n";
    // The byte buffer starts as the header's characters, and the pixel bytes are appended after
    // them.
    std::vector<uint8_t> bytes(head.begin(), head.end());
    for (const Rgb& c : pixels) bytes.insert(bytes.end(), c.begin(), c.end());
    writeFile(path, bytes);
}

// A drawn picture in `colours` (runs of one colour, every colour used).
void writeColoursPpm(const fs::path& path, const std::vector<Rgb>& colours, unsigned seed) {
    // Below row 0, the index mixes the runs picture's value with x/5. For example, value 2 at x=12
    // in a 4-colour list gives (2*7 + 2) % 4 = 0.
    const Picture runs = runsPicture(kRealWidth, kRealHeight, seed);
    std::vector<Rgb> pixels;
    for (int y = 0; y < kRealHeight; ++y)
        for (int x = 0; x < kRealWidth; ++x) {
            // The first row shows every colour once, so the writers keep all.
            const std::size_t i = y == 0 ? static_cast<std::size_t>(x) % colours.size()
                                         : (runs.at(x, y) * 7u + static_cast<unsigned>(x / 5)) %
                                               colours.size();
            // colours must not be empty, since every index is taken modulo its size.
            pixels.push_back(colours[i]);
        }
    writePpm(path, kRealWidth, kRealHeight, pixels);
}

// A smooth picture of many colours.
void writeGradientPpm(const fs::path& path) {
    // Red climbs from 0 at x=0 to 255 at the last column, and green does the same down the rows.
    // For example, x=21 gives 21*255/42 = 127.
    std::vector<Rgb> pixels;
    for (int y = 0; y < kRealHeight; ++y)
        for (int x = 0; x < kRealWidth; ++x)
            pixels.push_back({static_cast<uint8_t>(x * 255 / (kRealWidth - 1)),
                              static_cast<uint8_t>(y * 255 / (kRealHeight - 1)),
                              static_cast<uint8_t>((x * 7 + y * 13) % 256)});
    writePpm(path, kRealWidth, kRealHeight, pixels);
}

// Red is i itself, so for n up to 256 every colour differs. For example, i=10 gives (10, 110,
// 220).
std::vector<Rgb> manyColours(int n) {
    std::vector<Rgb> colours;
    for (int i = 0; i < n; ++i)
        colours.push_back({static_cast<uint8_t>(i), static_cast<uint8_t>((i * 7 + 40) % 256),
                           static_cast<uint8_t>((i * 13 + 90) % 256)});
    return colours;
}

// n must lie in 0..16, because it takes the first n entries of the 16-entry table.
std::vector<Rgb> firstOf(const std::array<Rgb, 16>& colours, int n) {
    return {colours.begin(), colours.begin() + n};
}

// Takes source, mode and destination. Mode 'P' is quantized from RGB to 200 colours, any other
// mode is converted only when it differs, and the result is saved as PCX.
constexpr char kPillowWriter[] =
    "import sys\n"
    "from PIL import Image\n"
    "src, mode, dst = sys.argv[1:4]\n"
    "im = Image.open(src)\n"
    "if mode == 'P':\n"
    "    im = im.convert('RGB').quantize(colors=200)\n"
    "elif im.mode != mode:\n"
    "    im = im.convert(mode)\n"
    "im.save(dst, 'PCX')\n";

// Prints "width height " and then the RGB bytes as hex digits, which is the form pillowRgb parses.
constexpr char kPillowRgbReader[] =
    "import sys\n"
    "from PIL import Image\n"
    "im = Image.open(sys.argv[1]).convert('RGB')\n"
    "sys.stdout.write('%d %d ' % im.size)\n"
    "sys.stdout.write(im.tobytes().hex())\n";

}  // namespace

// Clears out and writes the sources and the script into dir. It then stops at the first case whose
// command fails, writes under 128 bytes, or gives other header values, so out holds only the cases
// before that one.
AssertionResult writeRealPictures(const ScratchDir& dir, std::vector<RealPicture>& out) {
    out.clear();
    const fs::path d = dir.path();
    writeColoursPpm(d / "dusk2.ppm", firstOf(kDusk, 2), 1);
    writeColoursPpm(d / "dusk4.ppm", firstOf(kDusk, 4), 2);
    writeColoursPpm(d / "dusk8.ppm", firstOf(kDusk, 8), 3);
    writeColoursPpm(d / "dusk16.ppm", firstOf(kDusk, 16), 4);
    writeColoursPpm(d / "many200.ppm", manyColours(200), 5);
    writeColoursPpm(d / "windows16.ppm", firstOf(kWindowsOrder, 16), 6);
    // A 16×1 row of the 16 colours, used as the palette file for the windows-order case.
    writePpm(d / "windows-palette.ppm", 16, 1, firstOf(kWindowsOrder, 16));
    writeGradientPpm(d / "gradient.ppm");
    // std::end - 1 drops the literal's terminating null, so the script file holds only the text.
    writeFile(d / "pillow_write.py",
              std::vector<uint8_t>(std::begin(kPillowWriter), std::end(kPillowWriter) - 1));

    struct Case {
        const char* name;
        std::string command;  // writes $OUT
        int bits;
        int planes;
        bool pillowReads;
    };
    // Pillow commands pass source, mode and /dev/stdout to the script, so the same redirect
    // captures their output as for the other writers.
    const std::string py = std::string(kPython) + " pillow_write.py ";
    // "PCX:-" makes ImageMagick write PCX to standard output.
    const std::string im = "/usr/bin/convert ";
    const std::vector<Case> cases = {
        {"netpbm-2-colours", "ppmtopcx dusk2.ppm", 1, 1, true},
        {"netpbm-black-and-white", "pbmmake -g 43 19 | ppmtopcx", 1, 1, true},
        {"netpbm-4-colours-2-planes", "ppmtopcx dusk4.ppm", 1, 2, true},
        {"netpbm-4-colours-packed", "ppmtopcx -packed dusk4.ppm", 2, 1, false},
        {"netpbm-8-colours-3-planes", "ppmtopcx dusk8.ppm", 1, 3, false},
        {"netpbm-16-colours-4-planes", "ppmtopcx dusk16.ppm", 1, 4, true},
        {"netpbm-16-colours-packed", "ppmtopcx -packed dusk16.ppm", 4, 1, false},
        {"netpbm-windows-order", "ppmtopcx -palette=windows-palette.ppm windows16.ppm", 1, 4, true},
        {"netpbm-256-colours", "ppmtopcx -8bit many200.ppm", 8, 1, true},
        {"netpbm-16-colours-8-bit", "ppmtopcx -8bit dusk16.ppm", 8, 1, true},
        {"netpbm-24-bit", "ppmtopcx -24bit gradient.ppm", 8, 3, true},
        {"imagemagick-16-colours", im + "dusk16.ppm -type Palette PCX:-", 8, 1, true},
        {"imagemagick-256-colours", im + "many200.ppm -type Palette PCX:-", 8, 1, true},
        {"imagemagick-24-bit", im + "gradient.ppm -type TrueColor PCX:-", 8, 3, true},
        {"imagemagick-32-bit",
         im + "gradient.ppm -alpha set -channel A -fx '0.4+0.6*i/w' +channel PCX:-", 8, 4, false},
        {"pillow-black-and-white", py + "dusk2.ppm 1 /dev/stdout", 1, 1, true},
        {"pillow-grey", py + "gradient.ppm L /dev/stdout", 8, 1, true},
        {"pillow-palette", py + "many200.ppm P /dev/stdout", 8, 1, true},
        {"pillow-rgb", py + "gradient.ppm RGB /dev/stdout", 8, 3, true},
    };
    for (const Case& c : cases) {
        RealPicture p;
        p.name = c.name;
        p.pcx = d / (p.name + ".pcx");
        // The command runs from d so relative names resolve there, and standard error is
        // discarded. On failure the case name is appended to the returned result.
        if (auto r = commandSucceeds("cd " + shellQuoted(d) + " && " + c.command + " 2>/dev/null >" +
                                     shellQuoted(p.pcx));
            !r)
            return r << " (" << c.name << ")";
        const std::vector<uint8_t> file = readFile(p.pcx);
        // 128 bytes is the PCX header size; anything shorter holds no header fields.
        if (file.size() < 128) return AssertionFailure() << c.name << ": no PCX file written";
        // In the PCX header, byte 3 holds bits per pixel and byte 65 the plane count.
        p.bitsPerPixel = file[3];
        p.planes = file[65];
        if (p.bitsPerPixel != c.bits || p.planes != c.planes)
            return AssertionFailure() << c.name << ": written as " << p.bitsPerPixel << " bits x "
                                      << p.planes << " planes, not " << c.bits << " x "
                                      << c.planes;
        // pillowReads is copied from the case as listed; nothing here checks it.
        p.pillowReads = c.pillowReads;
        out.push_back(p);
    }
    return AssertionSuccess();
}

AssertionResult pillowRgb(const fs::path& picture, RgbPicture& out) {
    // The reader script goes beside the picture, overwriting any earlier copy, and its output is
    // captured in the picture's path plus ".pillow".
    const fs::path script = picture.parent_path() / "pillow_rgb.py";
    writeFile(script,
              std::vector<uint8_t>(std::begin(kPillowRgbReader), std::end(kPillowRgbReader) - 1));
    const fs::path text = picture.string() + ".pillow";
    if (auto r = commandSucceeds(std::string(kPython) + " " + shellQuoted(script) + " " +
                                 shellQuoted(picture) + " >" + shellQuoted(text));
        !r)
        return r;
    const std::vector<uint8_t> bytes = readFile(text);
    const std::string s(bytes.begin(), bytes.end());
    std::size_t pos = 0;
    // stoi skips leading spaces and reports how many characters it used. For "43 19 ab…", pos is 2
    // and more is 3 (for " 19"), so pos becomes 6 at the first hex digit.
    out.width = std::stoi(s, &pos);
    std::size_t more = 0;
    out.height = std::stoi(s.substr(pos), &more);
    pos += more + 1;
    out.rgb.clear();
    // Each two hex digits make one byte; a trailing odd digit is ignored.
    for (; pos + 1 < s.size(); pos += 2)
        out.rgb.push_back(static_cast<uint8_t>(std::stoi(s.substr(pos, 2), nullptr, 16)));
    // A picture with width × height pixels must yield three bytes per pixel.
    if (out.rgb.size() != static_cast<std::size_t>(out.width) * out.height * 3)
        return AssertionFailure() << "Pillow gave " << out.rgb.size() << " bytes";
    return AssertionSuccess();
}

}  // namespace kamtest
