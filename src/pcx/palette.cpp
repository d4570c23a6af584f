/*
 * Works out a PCX picture's colours from its header and, for the 256-colour layout, from the block
 * at the end of the file, along with small colour helpers used around them. The layout tests
 * decide which source applies. headerPalette chooses among the header's own entries, black and
 * white, the CGA rules and the EGA colours. The two readTrailingPalette forms read the 769-byte
 * block from an open file or from bytes in memory. readPcxPalette joins these through one
 * template, so both kinds of input choose the same way and differ only in how the trailing block
 * is reached.
 */
#include "pcx/palette.h"

#include <sys/types.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>

namespace kam {

namespace {

// Files older than this version keep no palette for a 2-bit picture, so the CGA rules apply to
// them whatever their palette bytes hold.
constexpr uint8_t kVersionWithPalette = 5;

// CGA rules: byte 16's high nibble is the background, byte 19 the choice of
// foreground colours.
constexpr std::size_t kCgaBackgroundByte = 0;
// These offsets index header.palette, which starts at file byte 16: index 0 is byte 16 and index 3
// is byte 19.
constexpr std::size_t kCgaFlagsByte = 3;
constexpr int kCgaBackgroundShift = 4;
// cgaPalette tests this bit before kCgaSecondPalette, so a flags byte with both set (0xC0) takes
// cyan, red and grey.
constexpr uint8_t kCgaBurstOff = 0x80;
constexpr uint8_t kCgaSecondPalette = 0x40;
constexpr uint8_t kCgaBright = 0x20;
// Foreground colours 1 to 3 as EGA colour indexes, dim forms; the bright
// forms are 8 higher.
constexpr std::array<int, 3> kCgaGreenRedBrown = {2, 4, 6};
constexpr std::array<int, 3> kCgaCyanMagentaGrey = {3, 5, 7};
constexpr std::array<int, 3> kCgaCyanRedGrey = {3, 4, 7};
constexpr int kEgaBrightStep = 8;

// The weights are thousandths and add to 1000, so white's luma is 255000.
constexpr int kLumaRed = 299;
constexpr int kLumaGreen = 587;
constexpr int kLumaBlue = 114;

// The 256 entries of a trailing block whose marker was found.
void parseTrailingBlock(const uint8_t* block, std::vector<Rgb>& palette) {
    // block[0] is the marker, so entry i is bytes 1+3i to 3+3i, and entry 255 ends on byte 768,
    // the block's last. Entries are appended, so callers clear the palette first.
    for (int i = 0; i < kPcxTrailingColours; ++i)
        palette.push_back({block[1 + 3 * i], block[2 + 3 * i], block[3 + 3 * i]});
}

// True when all 48 palette bytes are zero, the format's empty palette.
bool emptyPalette(const PcxHeader& header) {
    return std::all_of(header.palette.begin(), header.palette.end(),
                       [](uint8_t b) { return b == 0; });
}

std::vector<Rgb> cgaPalette(const PcxHeader& header) {
    const uint8_t flags = header.palette[kCgaFlagsByte];
    // Example: flags 0x60 (second palette, bright) gives cyan, magenta and grey at EGA indexes
    // 3+8, 5+8 and 7+8, that is 11, 13 and 15.
    const std::array<int, 3>& foreground = (flags & kCgaBurstOff)        ? kCgaCyanRedGrey
                                           : (flags & kCgaSecondPalette) ? kCgaCyanMagentaGrey
                                                                         : kCgaGreenRedBrown;
    const int bright = (flags & kCgaBright) ? kEgaBrightStep : 0;
    std::vector<Rgb> palette;
    // The high nibble gives 0 to 15, and the foreground indexes reach at most 7 + 8 = 15.
    palette.push_back(kEgaColours[header.palette[kCgaBackgroundByte] >> kCgaBackgroundShift]);
    for (int c : foreground) palette.push_back(kEgaColours[c + bright]);
    return palette;
}

}  // namespace

// i must be 0 to 15, since the header's 48 palette bytes hold 16 entries.
Rgb entryAt(const PcxHeader& header, int i) {
    return {header.palette[3 * i], header.palette[3 * i + 1], header.palette[3 * i + 2]};
}

std::size_t nearestEntry(std::span<const Rgb> palette, const Rgb& want) {
    std::size_t best = 0;
    long bestDistance = LONG_MAX;
    for (std::size_t i = 0; i < palette.size(); ++i) {
        const long dr = palette[i].r - want.r;
        const long dg = palette[i].g - want.g;
        const long db = palette[i].b - want.b;
        const long distance = dr * dr + dg * dg + db * db;
        // Strict less-than keeps the first of equal distances. Example: for black and white with
        // want (100,100,100), black is 30000 away and white 3 x 155² = 72075, so 0. The largest
        // distance, 3 x 255² = 195075, fits in long.
        if (distance < bestDistance) {
            best = i;
            bestDistance = distance;
        }
    }
    return best;
}

bool isIndexedLayout(int bitsPerPixel, int planes) {
    if (bitsPerPixel == 1) return planes >= 1 && planes <= 4;
    return (bitsPerPixel == 2 || bitsPerPixel == 4 || bitsPerPixel == 8) && planes == 1;
}

bool isTrueColourLayout(int bitsPerPixel, int planes) {
    return bitsPerPixel == 8 && (planes == 3 || planes == 4);
}

int layoutColours(int bitsPerPixel, int planes) {
    if (!isIndexedLayout(bitsPerPixel, planes)) return 0;
    // Example: 1 bit x 4 planes gives 1 << 4 = 16, and 8 bits x 1 plane gives 256.
    return 1 << (bitsPerPixel * planes);
}

std::vector<Rgb> headerPalette(const PcxHeader& header, PaletteOrigin* origin) {
    const int colours = layoutColours(header.bitsPerPixel, header.planes);
    PaletteOrigin from = PaletteOrigin::header;
    std::vector<Rgb> palette;
    // Layouts with no colours or more than 16 get an empty palette. pcxColours turns that into
    // unsupportedLayout, having already sent 8-bit pictures to the trailing block.
    if (colours == 0 || colours > kPcxHeaderColours) {
        // Nothing in the header speaks for these layouts.
    } else if (colours == 2) {
        const Rgb first = entryAt(header, 0);
        const Rgb second = entryAt(header, 1);
        // Equal entries, an all-zero palette among them, could not tell the two indexes apart, so
        // the first and last EGA colours are used.
        if (first == second) {
            from = PaletteOrigin::blackAndWhite;
            palette = {kEgaColours.front(), kEgaColours.back()};
        } else {
            palette = {first, second};
        }
    } else if (header.bitsPerPixel == 2 &&
               (header.version < kVersionWithPalette || emptyPalette(header))) {
        from = PaletteOrigin::cga;
        palette = cgaPalette(header);
    } else if (emptyPalette(header)) {
        from = PaletteOrigin::standard;
        // Example: 1 bit x 2 planes with an empty palette takes the first 4 EGA colours.
        palette.assign(kEgaColours.begin(), kEgaColours.begin() + colours);
    } else {
        for (int i = 0; i < colours; ++i) palette.push_back(entryAt(header, i));
    }
    if (origin) *origin = from;
    return palette;
}

int readTrailingPalette(std::FILE* file, std::vector<Rgb>& palette, const std::string& name,
                        Error* error) {
    clearError(error);
    palette.clear();
    // Zeroed so that the errno passed to fail comes from the calls below.
    errno = 0;
    const off_t back = ftello(file);
    if (back < 0 || fseeko(file, 0, SEEK_END) != 0)
        return fail(error, ErrorCode::noPalette, name, errno);
    const off_t size = ftello(file);
    std::array<uint8_t, kPcxTrailingBytes> block{};
    bool found = false;
    // A file shorter than a 128-byte header plus the 769-byte block cannot hold both, so found
    // stays false and noPalette follows.
    if (size >= kPcxHeaderSize + kPcxTrailingBytes &&
        fseeko(file, size - kPcxTrailingBytes, SEEK_SET) == 0 &&
        std::fread(block.data(), 1, block.size(), file) == block.size())
        found = block[0] == kPcxTrailingMarker;
    // The read error's errno is kept before clearerr resets the stream's flags, so the caller can
    // go on using the file.
    const int readErrno = std::ferror(file) ? errno : 0;
    std::clearerr(file);
    // A failed restore is reported first, since the caller's position is then lost; a read error
    // comes next, and a missing marker last.
    if (fseeko(file, back, SEEK_SET) != 0) return fail(error, ErrorCode::readFailed, name, errno);
    if (readErrno) return fail(error, ErrorCode::readFailed, name, readErrno);
    if (!found) return fail(error, ErrorCode::noPalette, name);
    parseTrailingBlock(block.data(), palette);
    return 1;
}

namespace {

// The colours of the layouts that keep them in the header, or none for
// true colour; false for the 256-colour layout, whose colours come from
// the end of the file.
template <typename Trailing>
int pcxColours(const PcxHeader& header, std::vector<Rgb>& palette, const std::string& name,
               Error* error, PaletteOrigin* origin, Trailing trailing) {
    clearError(error);
    palette.clear();
    // True colour succeeds with an empty palette.
    if (isTrueColourLayout(header.bitsPerPixel, header.planes)) {
        if (origin) *origin = PaletteOrigin::trueColour;
        return 1;
    }
    if (header.bitsPerPixel == 8 && header.planes == 1) {
        if (origin) *origin = PaletteOrigin::trailing;
        // The lambda fills this same palette vector, so the caller gets the trailing entries.
        return trailing();
    }
    palette = headerPalette(header, origin);
    if (palette.empty())
        return fail(error, ErrorCode::unsupportedLayout, name, 0, header.bitsPerPixel,
                    header.planes);
    return 1;
}

}  // namespace

int readTrailingPalette(std::span<const uint8_t> file, std::vector<Rgb>& palette,
                        const std::string& name, Error* error) {
    clearError(error);
    palette.clear();
    const std::size_t size = file.size();
    // The same test as the FILE form, without seeking: the marker must begin the last 769 bytes,
    // and the file must also have room for a 128-byte header.
    if (size < static_cast<std::size_t>(kPcxHeaderSize + kPcxTrailingBytes) ||
        file[size - kPcxTrailingBytes] != kPcxTrailingMarker)
        return fail(error, ErrorCode::noPalette, name);
    parseTrailingBlock(file.data() + size - kPcxTrailingBytes, palette);
    return 1;
}

int readPcxPalette(std::FILE* file, const PcxHeader& header, std::vector<Rgb>& palette,
                   const std::string& name, Error* error, PaletteOrigin* origin) {
    return pcxColours(header, palette, name, error, origin,
                      [&] { return readTrailingPalette(file, palette, name, error); });
}

int readPcxPalette(std::span<const uint8_t> file, const PcxHeader& header,
                   std::vector<Rgb>& palette, const std::string& name, Error* error,
                   PaletteOrigin* origin) {
    return pcxColours(header, palette, name, error, origin,
                      [&] { return readTrailingPalette(file, palette, name, error); });
}

void putHeaderColours(PcxHeader& header, const std::vector<Rgb>& colours, std::size_t first) {
    // Entries past the 16th are dropped, so a first of 16 or more writes nothing.
    for (std::size_t i = 0; i < colours.size() && first + i < kPcxHeaderColours; ++i) {
        header.palette[3 * (first + i)] = colours[i].r;
        header.palette[3 * (first + i) + 1] = colours[i].g;
        header.palette[3 * (first + i) + 2] = colours[i].b;
    }
}

std::vector<Rgb> greyPalette(int count) {
    std::vector<Rgb> palette;
    for (int i = 0; i < count; ++i) {
        // Example: count 4 gives 0, 85, 170 and 255, and count 256 gives level i. Count 1 gives
        // one black entry, with no division by zero.
        const auto level = static_cast<uint8_t>(count > 1 ? i * 255 / (count - 1) : 0);
        palette.push_back({level, level, level});
    }
    return palette;
}

bool isStandardPalette(const std::vector<Rgb>& palette) {
    // Two entries must be exactly the first and last EGA colours, as headerPalette's black and
    // white are.
    if (palette.size() == 2) return palette[0] == kEgaColours.front() && palette[1] == kEgaColours.back();
    // Only the first 16 entries are compared, so a 256-entry palette that begins with the EGA
    // colours counts as standard, and so does an empty one.
    const std::size_t n = std::min<std::size_t>(palette.size(), kEgaColours.size());
    return std::equal(palette.begin(), palette.begin() + static_cast<std::ptrdiff_t>(n),
                      kEgaColours.begin());
}

int luma(const Rgb& c) { return kLumaRed * c.r + kLumaGreen * c.g + kLumaBlue * c.b; }

}  // namespace kam
