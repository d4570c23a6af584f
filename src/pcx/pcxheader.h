// PCX header record and picture layout.
//
// A PCX file is a 128-byte header followed by its scan lines, run-length
// coded unless the encoding byte is 0.
// Header bytes (words are 16-bit little-endian, used as signed values):
//    0 manufacturer   1 version   2 encoding   3 bitsPerPixel
//    4 xMin   6 yMin   8 xMax   10 yMax   (inclusive picture window)
//   12 hRes  14 vRes  16 palette (16 x RGB, 48 bytes)  64 reserved
//   65 planes  66 bytesPerLine  68 paletteInfo  70 filler (58 bytes)
// Each scan line holds `planes` plane lines of `bytesPerLine` bytes, plane 0
// first; the leftmost pixel is bit 7. In the 16-colour layout (1 bit, 4
// planes) plane k holds bit k of the colour index; in the black-and-white
// layout (1 bit, 1 plane) a clear bit is black and a set bit white.
//
// Encoding byte 0: each plane line is its bytesPerLine bytes as they stand.
// Any other value (1 in the standard): the scan lines form one run-length
// coded stream, a byte 0xC0..0xFF a count (its low six bits, 0..63) for the
// byte after it, any other byte standing for itself; runs may cross
// plane-line and scan-line ends. Every file written here is run-length
// coded and says so (encoding byte 1), whatever a template or a source
// header held there.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <span>
#include <string>

#include "bitmap/geometry.h"
#include "error/error.h"
#include "platform/egacolours.h"

namespace kam {

class PcxStream;

inline constexpr int kPcxHeaderSize = 128;
inline constexpr int kPcxPaletteSize = 48;
inline constexpr int kPcxFillerSize = 58;
inline constexpr int kPcxMaxDimension = 32767;
inline constexpr char kHeaderTemplateName[] = "color.sys";
inline constexpr uint8_t kPcxManufacturer = 10;  // the first byte of every PCX file
inline constexpr uint8_t kPcxVersionWithPalette = 5;
inline constexpr uint8_t kPcxUncoded = 0;
inline constexpr uint8_t kPcxRunLengthCoded = 1;

// The 16 standard EGA colours (the screen's default colours) as the 48
// palette bytes of a PCX header: red, green, blue for each.
inline constexpr std::array<uint8_t, kPcxPaletteSize> kEgaPalette = [] {
    std::array<uint8_t, kPcxPaletteSize> bytes{};
    for (std::size_t i = 0; i < kEgaColours.size(); ++i) {
        bytes[3 * i] = kEgaColours[i].r;
        bytes[3 * i + 1] = kEgaColours[i].g;
        bytes[3 * i + 2] = kEgaColours[i].b;
    }
    return bytes;
}();

struct PcxHeader {
    uint8_t manufacturer = 0;
    uint8_t version = 0;
    uint8_t encoding = 0;
    uint8_t bitsPerPixel = 0;
    int16_t xMin = 0;
    int16_t yMin = 0;
    int16_t xMax = 0;
    int16_t yMax = 0;
    int16_t hRes = 0;
    int16_t vRes = 0;
    std::array<uint8_t, kPcxPaletteSize> palette{};
    uint8_t reserved = 0;
    uint8_t planes = 0;
    int16_t bytesPerLine = 0;
    int16_t paletteInfo = 0;
    std::array<uint8_t, kPcxFillerSize> filler{};
};

using PcxHeaderBytes = std::array<uint8_t, kPcxHeaderSize>;

// A new picture's header before its size is filled in: the PCX marker,
// version 5, run-length coded, the EGA colours; every other field 0.
PcxHeader plainPcxHeader();

PcxHeader parsePcxHeader(const PcxHeaderBytes& bytes);
PcxHeaderBytes serializePcxHeader(const PcxHeader& header);

// Whether a header read from a file can be a PCX picture's at all. The
// marker (byte 0) is not required: readers of the format never tested it.
// A PCX header's shape is an encoding of 0 or 1 and bits per pixel and
// planes that are a layout some reader here knows (1 bit in 1 to 4 planes,
// 2, 4 or 8 bits in 1 plane, 8 bits in 3 or 4). A header with neither of the
// two is no PCX file whatever its first byte (a text that begins with an
// empty line starts with the marker); one with only one of them is a PCX
// header when it has the marker. What is no PCX file: a PNG, a JPEG, a
// text, an empty file.
bool couldBePcx(const PcxHeader& header);

// Reads the first 128 bytes of the stream into `header`; returns 1. Fields
// are not checked here (see checkPcxLayout).
int readPcxHeader(PcxStream& stream, PcxHeader& header);

// Reads one record from the file's current position with a single read.
// Returns 1 when all 128 bytes were read; the bytes that were read replace
// the leading bytes of `header` either way.
int readHeaderRecord(std::FILE* file, PcxHeader& header);

// Reads the named template over `header`; returns 0, leaving `header`
// untouched, when it cannot be read (readHeaderTemplate). A file shorter
// than 128 bytes replaces only as many leading bytes as it holds (see
// HeaderTemplate).
int loadHeaderTemplate(const char* name, PcxHeader& header);

// The header template's name in the current directory as it is spelt
// there: "color.sys" when a regular file of that name exists (or a link to
// one), else the first name (in byte order) of such a file that is
// "color.sys" in other letter cases ("COLOR.SYS", as DOS folders hold it);
// empty when there is none. Anything else of those names (a folder, a
// pipe, a broken link) is passed over.
std::string findHeaderTemplate();

// The bytes of a header template ("color.sys") held in memory: at most 128,
// laid over a header record as far as they go, exactly as a template file of
// that length is read over it. Made empty-handed it holds 128 bytes of 0
// that a caller fills through begin() and end(); made from bytes it holds
// their first 128 (a longer template gives only those, as a file does).
class HeaderTemplate {
public:
    HeaderTemplate() = default;
    explicit HeaderTemplate(std::span<const uint8_t> bytes);

    std::size_t size() const { return size_; }
    uint8_t* data() { return bytes_.data(); }
    const uint8_t* data() const { return bytes_.data(); }
    uint8_t* begin() { return bytes_.data(); }
    uint8_t* end() { return bytes_.data() + size_; }
    const uint8_t* begin() const { return bytes_.data(); }
    const uint8_t* end() const { return bytes_.data() + size_; }

    // Replaces the record's first size() bytes with the template's.
    void layOver(PcxHeader& header) const;

private:
    std::array<uint8_t, kPcxHeaderSize> bytes_{};
    std::size_t size_ = kPcxHeaderSize;
};

// Reads the named template file into `bytes`: its first 128 bytes, or all
// of a shorter one, as HeaderTemplate holds them. Returns 0, `bytes`
// untouched, with cannotOpen when it cannot be opened or is not a regular
// file (a folder: EISDIR), readFailed when reading fails.
int readHeaderTemplate(const std::string& name, HeaderTemplate& bytes, Error* error = nullptr);

// Fills `header` for a new 1-bit picture of `size` (width, height) pixels in
// `planes` planes: the "color.sys" template (findHeaderTemplate) over the
// record when `useTemplate` is set and the file exists, then the fields of
// setPictureFields with the resolution of the graphics screen. Appends the
// 128 bytes to `file` when one is given. Returns 1 when the record was
// written (or no file was given), 0 when the write failed.
int writePcxHeader(std::FILE* file, PcxHeader& header, Point size, bool useTemplate, int planes);

// writePcxHeader's fields without the template and the graphics screen:
// encoding 1 (every writer here codes its lines, so no template or source
// header may say otherwise), 1 bit per pixel in `planes` planes, the window
// from (0, 0), the given resolution, bytesPerLine and paletteInfo 1.
void setPictureFields(PcxHeader& header, Point size, int planes, int hRes, int vRes);

// Bytes one plane line of `width` one-bit pixels needs.
inline int monoLineBytes(int width) { return (width + 7) / 8; }

// The picture geometry a header describes, checked so that nothing is sized
// from an unchecked field.
struct PcxLayout {
    int width = 0;   // xMax - xMin + 1
    int height = 0;  // yMax - yMin + 1
    int bitsPerPixel = 0;
    int planes = 0;
    int bytesPerLine = 0;  // B, bytes of each plane line in the file
    int lineBytes = 0;     // M, bytes one plane line needs: (width * bitsPerPixel + 7) / 8
    // The lines are run-length coded (encoding byte other than 0); else each
    // plane line is its bytesPerLine bytes as they stand.
    bool runLengthCoded = true;
};

// Refuses headers that cannot describe a picture: 0 planes, an empty or
// reversed window, a width or height above 32767, bytesPerLine not positive
// or below M, the bytes a plane line of that width needs at the file's
// depth.
// A larger bytesPerLine is accepted (plane lines are often padded to an even
// count); the extra bytes of each plane line are ignored by the readers.
// Whether the lines are coded comes from the encoding byte, which is not
// refused: 0 is uncoded, every other value coded.
int checkPcxLayout(const PcxHeader& header, PcxLayout& layout, const std::string& file,
                   Error* error);

}  // namespace kam
