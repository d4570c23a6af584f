// Whole PCX pictures in memory: a file's bytes decoded into colour indexes
// (or RGB) and a palette, and a picture encoded back into a file's bytes.
//
// PcxImage: rows top to bottom, no padding; `channels` 1 holds one colour
// index a pixel (the layouts of 1 bit in 1 to 4 planes and 2, 4 or 8 bits in
// 1 plane: bitsPerPixel and planes say which; palette holds the colours, as
// pcx/palette.h reads them), 3 holds red, green and blue (24-bit pictures,
// and 32-bit ones whose fourth plane is left out; bitsPerPixel 8, planes 3
// or 4, no palette).
//
// The calls touch no state but their arguments: any number of threads may
// use them at once.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "error/error.h"
#include "platform/egacolours.h"

namespace kam {

struct PcxImage {
    int width = 0;
    int height = 0;
    int bitsPerPixel = 0;
    int planes = 0;
    int channels = 0;
    std::vector<Rgb> palette;
    std::vector<std::uint8_t> pixels;
};

// Decodes a whole PCX file held in memory. Returns 1, or 0 with the reason
// (the file's header checked as every reader checks it; a file whose data
// ends early, or an 8-bit picture without its palette, is refused). Memory
// follows the data the file holds, never what its header claims alone: a
// header that claims far more than the data could hold (63 bytes for every
// two, and 1 MiB; for an uncoded picture, the bytes it holds) is refused
// before the pixels are given room. A picture of 16 MiB of pixels or more is
// decoded on the calling thread while a second one, started and ended
// within the call, stores its pixels (where the build has threads).
int decodePcx(std::span<const std::uint8_t> file, PcxImage& image, Error* error = nullptr);

// What decodePcx makes of a picture that is not whole, and of a 32-bit
// picture's fourth plane. By default it refuses what is missing and leaves
// the fourth plane out.
struct DecodeOptions {
    // Data that ends early: every byte the file does not hold reads as 0xFF
    // (every bit of a colour index set; white in true colour), as the viewer
    // shows such a picture, and the warning `truncated` says how many scan
    // lines were whole. A file that could not hold a fair part of what its
    // header declares is still refused, as the viewer refuses it.
    bool completeShortData = false;
    // An 8-bit picture without its palette takes the grey ramp
    // (greyPalette), as the viewer shows it, with the warning `noPalette`.
    bool greysWithoutPalette = false;
    // A 32-bit picture's fourth plane scales its colour, as netpbm's
    // pcxtoppm and pcx2png show it (PcxReader::lineRgbByIntensity).
    bool fourthPlaneAsIntensity = false;
};

// A picture as the tools show it to a person: short data completed, an
// 8-bit picture without its palette in greys, a fourth plane as intensity.
inline constexpr DecodeOptions kDecodeAsShown{true, true, true};

// decodePcx with options. What it made up for is a warning: it returns 1
// with `error->warning` set (the data that ended early first, else the
// missing palette), and every warning, in that order, goes to `warnings`
// when one is given (cleared first).
int decodePcx(std::span<const std::uint8_t> file, PcxImage& image, const DecodeOptions& options,
              Error* error = nullptr, std::vector<Error>* warnings = nullptr);

// decodePcx into memory the caller owns (another library's array, say),
// written once, with no room of its own: `pixels` must hold exactly the
// picture's pixelBytes, as readPcxInfo tells them, else badImage before
// anything is written. `image` gets every field but its pixels (left
// empty). On a failure `pixels` may hold the rows decoded so far.
int decodePcxInto(std::span<const std::uint8_t> file, PcxImage& image,
                  std::span<std::uint8_t> pixels, const DecodeOptions& options,
                  Error* error = nullptr, std::vector<Error>* warnings = nullptr);

// The bytes of a picture's pixels: width x height x channels (0 for an
// image without a size).
std::size_t pixelBytes(const PcxImage& image);

// What decodePcx would say of a picture without decoding it: every field of
// `image` but its pixels (left empty), from the header and, for an 8-bit
// picture, the palette at the end of `file`. So `file` may be the first 128
// bytes of a file followed by its last 769 (the trailing palette). The
// options' greys and their warning apply; data is not looked at, so a cut
// picture gives no warning here.
int readPcxInfo(std::span<const std::uint8_t> file, PcxImage& image, const DecodeOptions& options,
                Error* error = nullptr, std::vector<Error>* warnings = nullptr);

// Encodes `image` as a PCX file in the layout its fields call for: version
// 5, run-length coded, the palette in the header (up to 16 colours) or
// after the data (256), plane lines of exactly the bytes the width needs.
// A 32-bit picture (planes 4, channels 3) is written as 24-bit; palette
// entries the image does not give are written black.
//
// An empty palette is written as the empty palette of the format (every
// byte 0), which readers take for the standard colours: black and white
// for 2 colours, the CGA colours for a 2-bit picture, the EGA colours for
// 4 to 16, and 256 black entries for an 8-bit picture; decodePcx gives
// those back. Any other palette comes back from decodePcx as it was given,
// the entries it did not give black. So the palettes that every reader
// takes for another are refused (indistinctPalette): where the header holds
// the colours (up to 16), an all-black palette of 4 or more colours (read
// as the standard EGA colours, or a 2-bit picture's as the CGA colours),
// and two equal colours of a 2-colour picture (read as black and white).
//
// Returns 0 with ErrorCode::unsupportedLayout for a layout PCX has not,
// badImage for an image whose pixels do not match its fields (a size
// outside 1 to 32767, pixels not width x height x channels, a value above
// the layout's colours, more palette entries than the layout has colours,
// any palette for a true-colour picture), indistinctPalette for a palette
// above.
int encodePcx(const PcxImage& image, std::vector<std::uint8_t>& file, Error* error = nullptr);

}  // namespace kam
