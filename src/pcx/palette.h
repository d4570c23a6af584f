// A PCX picture's colours, as the file means them.
//
// Where a picture keeps its colours depends on its layout:
//   1 bit x 1 plane (black and white): header palette entries 0 and 1
//       (bytes 16-21); where they are not two distinct colours (an empty
//       palette, say), black and white.
//   2 bits x 1 plane: version 5 files with a palette hold four RGB entries
//       in the header; older files, and files with an empty palette, follow
//       the CGA rules: the high nibble of byte 16 is the background (an EGA
//       colour), byte 19 chooses the foreground colours (bit 7 set: colour
//       burst off, cyan/red/grey; else bit 6 clear: green/red/brown, set:
//       cyan/magenta/grey; bit 5 the bright forms).
//   1 bit x 2 to 4 planes, 4 bits x 1 plane: the 16 RGB entries of the
//       header (bytes 16-63); an empty palette (all 48 bytes zero) means the
//       standard EGA colours.
//   8 bits x 1 plane: 256 RGB entries after the picture data, at the end of
//       the file: the byte 0x0C, then 768 bytes. A file without them has no
//       palette; that is reported, never guessed.
//   8 bits x 3 or 4 planes: true colour, no palette (planes red, green, blue
//       and, with 4, a fourth plane that is not colour).
// Every entry byte is taken as it stands (0 to 255 for each of red, green
// and blue).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <span>
#include <string>
#include <vector>

#include "error/error.h"
#include "pcx/pcxheader.h"
#include "platform/egacolours.h"

namespace kam {

inline constexpr int kPcxHeaderColours = 16;
inline constexpr int kPcxTrailingColours = 256;
inline constexpr uint8_t kPcxTrailingMarker = 0x0C;
// The marker and 256 RGB entries.
inline constexpr int kPcxTrailingBytes = 1 + 3 * kPcxTrailingColours;

// Where a picture's colours came from.
enum class PaletteOrigin {
    header,         // the header's RGB entries
    trailing,       // the 256 entries at the end of the file
    cga,            // the CGA rules of a 2-bit picture
    blackAndWhite,  // a 1-bit picture whose header gives no two colours
    standard,       // an empty palette: the standard EGA colours
    trueColour,     // no palette: the pixels are RGB
};

// The layouts whose pixels are colour indexes: 1 bit in 1 to 4 planes, and
// 2, 4 or 8 bits in 1 plane.
bool isIndexedLayout(int bitsPerPixel, int planes);
// 8 bits in 3 (red, green, blue) or 4 planes.
bool isTrueColourLayout(int bitsPerPixel, int planes);
// Colours an indexed layout can address: 2 to the power bits x planes.
int layoutColours(int bitsPerPixel, int planes);

// The colours a 1- to 4-bit picture's header gives (see the top of this
// file): layoutColours entries. Empty for any other layout.
std::vector<Rgb> headerPalette(const PcxHeader& header, PaletteOrigin* origin = nullptr);

// Entry `i` of the header's palette (bytes 16 + 3i to 18 + 3i), as it
// stands.
Rgb entryAt(const PcxHeader& header, int i);

// The index of the entry nearest `want`: the least sum of the squared
// differences of red, green and blue, the first of equals; 0 when the
// palette is empty.
std::size_t nearestEntry(std::span<const Rgb> palette, const Rgb& want);

// Reads the 256 entries at the end of an open, seekable file (the file's
// position is put back). Returns 0 with ErrorCode::noPalette when the file
// does not end with the marker and 768 bytes.
int readTrailingPalette(std::FILE* file, std::vector<Rgb>& palette, const std::string& name,
                        Error* error);

// The same from a whole file's bytes in memory.
int readTrailingPalette(std::span<const uint8_t> file, std::vector<Rgb>& palette,
                        const std::string& name, Error* error);

// The picture's colours for any layout: the header's, the trailing ones, or
// none for true colour. Returns 0 with the reason when an 8-bit picture has
// no trailing palette, or the layout has no colours at all.
int readPcxPalette(std::FILE* file, const PcxHeader& header, std::vector<Rgb>& palette,
                   const std::string& name, Error* error, PaletteOrigin* origin = nullptr);
int readPcxPalette(std::span<const uint8_t> file, const PcxHeader& header,
                   std::vector<Rgb>& palette, const std::string& name, Error* error,
                   PaletteOrigin* origin = nullptr);

// Puts `colours` into the header's palette from entry `first` on (at most
// up to its 16 entries).
void putHeaderColours(PcxHeader& header, const std::vector<Rgb>& colours, std::size_t first = 0);

// A grey ramp of `count` entries from black to white: the colours shown for
// an 8-bit picture without a palette, once that has been said.
std::vector<Rgb> greyPalette(int count);

// True when the first entries of `palette` are the standard EGA colours (as
// many as it has, up to 16): a picture whose colours follow the index ramp.
bool isStandardPalette(const std::vector<Rgb>& palette);

// Brightness of a colour as a person sees it (Rec. 601 luma), 0 to 255000:
// 299 R + 587 G + 114 B.
int luma(const Rgb& colour);

}  // namespace kam
