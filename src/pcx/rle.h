// Run-length coding of PCX scan lines.
//
// Writing: runs of 1 to 63 equal bytes. A single byte below 0xC0 is written
// bare; every other run as a count byte (0xC0 + length) and the value.
// Runs are cut at 63, at a change of value and at the end of the line; with
// several planes a run carries on from one plane line into the next.
//
// Reading: LineDecoder takes the coded stream apart into scan lines, placing
// the file's plane 0 in the line bitmap's last region and its last plane in
// region 0 (the bitmap's most significant plane first), as getPixel expects.
// Runs that cross plane-line or scan-line ends carry on into the next line.
// An uncoded picture (encoding byte 0) has its plane lines copied as they
// stand, in blocks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "bitmap/bitmap.h"
#include "pcx/pcxheader.h"

namespace kam {

class PcxStream;

inline constexpr uint8_t kRunFlag = 0xC0;  // both top bits set: a count byte
inline constexpr uint8_t kRunCountMask = 0x3F;
inline constexpr int kMaxRun = 63;
inline constexpr int kMaxPackedPlanes = 4;
// What the data reads as past the end of a file (the end-of-file value
// taken as a byte): a picture that ends early is completed with it.
inline constexpr uint8_t kPastEndByte = 0xFF;

// Worst case of encodeLine for `planes` plane lines of `lineBytes` bytes:
// every byte 0xC0 or above and none repeated.
inline std::size_t maxEncodedLine(int planes, int lineBytes) {
    return 2u * static_cast<std::size_t>(planes) * static_cast<std::size_t>(lineBytes);
}

// The most bytes `dataBytes` bytes of picture data can decode to: every two
// a run of 63 when coded, themselves when not. Readers refuse a header that
// claims far more before anything is sized from it.
inline long long mostDecodedBytes(long long dataBytes, bool runLengthCoded) {
    return runLengthCoded ? (dataBytes + 1) / 2 * kMaxRun : dataBytes;
}

// Codes the first `planes` regions of a one-row bitmap, region planes - 1
// first (the file's plane 0), into `out`; returns the bytes written. `out`
// holds at least maxEncodedLine bytes.
int encodeLine(const Bitmap& line, uint8_t* out, int planes);

// Writes one run of `count` (1 to 63) bytes of `value`; a count above 63
// is written as several runs and one below 1 writes nothing. Returns 1 when
// it was written, 0 when a write failed.
int writeRunPair(int count, uint8_t value, std::FILE* file);

// The fast path of a decoder between runs: decodes whole codes straight
// from the stream's buffer into dest, as many as fit in its n bytes, and
// returns the bytes delivered (the stream advanced past the codes taken).
// It stops before a run that would pass n, before a code the buffer does
// not hold whole, and at the end of the data, all left to the caller's
// code-at-a-time path; so it asks nothing of the file. May write up to 64
// bytes past the bytes delivered, but never past dest + n.
std::size_t decodeWholeCodes(PcxStream& stream, uint8_t* dest, std::size_t n);

class LineDecoder {
public:
    // `layout` has been checked by checkPcxLayout.
    LineDecoder(PcxStream& stream, const PcxLayout& layout);

    // Makes the one-row bitmap for the scan lines: `planes` regions of M
    // bytes, maxX = 8 * M - 1 at 1 bit per pixel (the last pixel M bytes
    // hold at 2, 4 or 8 bits). Returns false when a line does not fit a
    // bitmap; lines of 2, 4 and 8 bits in up to 4 planes may be larger than
    // a screen image.
    bool makeLineBitmap(Bitmap& line) const;

    // Decodes the next scan line into `line` (made by makeLineBitmap). Bytes
    // past M in each plane line of the file are read and dropped. Once the
    // stream has run out, the rest of the line is the fill byte (zeros
    // unless setFill says otherwise) and no more bytes are asked of it: the
    // work done is bounded by the data the file holds and the line's size,
    // not by what the header claims.
    void nextLine(Bitmap& line);

    // The byte that stands for data past the end of the stream, a run's
    // value included.
    void setFill(uint8_t fill) { fill_ = fill; }

private:
    // Delivers the next n decoded bytes to dest, or drops them when dest is
    // null.
    void decode(uint8_t* dest, std::size_t n);
    // The same for uncoded data: the file's next n bytes.
    void copy(uint8_t* dest, std::size_t n);

    PcxStream& stream_;
    PcxLayout layout_;
    int runLeft_ = 0;  // bytes of the current run not delivered yet
    uint8_t runValue_ = 0;
    uint8_t fill_ = 0;
};

}  // namespace kam
