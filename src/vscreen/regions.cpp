// Getting picture data out of a virtual screen a page at a time: regions as
// bare plane rows or as PCX pictures, and four pages dithered into one
// black-and-white bitmap.
//
// Regions are inclusive rectangles inside the picture. Each plane line of a
// region starts at the region's first pixel, also when its left edge is off
// a byte boundary (the bits are shifted into place); the last byte carries
// on with the pixels right of the region, 0 past the picture's plane row.
// Files appear only when complete.
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "convert/halftone.h"
#include "pcx/palette.h"
#include "pcx/pcxheader.h"
#include "pcx/rle.h"
#include "platform/files.h"
#include "vscreen/vscreen.h"

namespace kam {

namespace {

constexpr int kColourPlanes = 4;

bool insidePicture(const Rect& r, Point size) {
    return 0 <= r.left() && r.left() <= r.right() && r.right() < size.x && 0 <= r.top() &&
           r.top() <= r.bottom() && r.bottom() < size.y;
}

// Where a region's rows lie in the pages: each plane row is `planeRow`
// bytes; the region's `lineBytes` bytes begin at bit `shift` (0 to 7, from
// the top) of byte `first`.
struct RegionBytes {
    long long planeRow = 0;
    long long first = 0;
    int shift = 0;
    long long lineBytes = 0;
};

RegionBytes regionBytes(const Rect& r, int width, int bitsPerPixel) {
    RegionBytes b;
    const long long firstBit = static_cast<long long>(r.left()) * bitsPerPixel;
    b.planeRow = rowBytes(width, 1, bitsPerPixel, 1);
    b.first = firstBit / 8;
    b.shift = static_cast<int>(firstBit % 8);
    b.lineBytes = std::min(rowBytes(r.width(), 1, bitsPerPixel, 1), b.planeRow - b.first);
    return b;
}

// Copies the region's part of one plane row (starting at `planeRow`) to
// `out`, lineBytes bytes from the region's first pixel on.
void copyRegionLine(const uint8_t* planeRow, const RegionBytes& b, uint8_t* out) {
    const uint8_t* from = planeRow + b.first;
    const auto n = static_cast<std::size_t>(b.lineBytes);
    if (b.shift == 0) {
        std::memcpy(out, from, n);
        return;
    }
    // Bits from beyond the plane row's last byte read as 0.
    const auto held = static_cast<std::size_t>(b.planeRow - b.first);
    for (std::size_t i = 0; i < n; ++i) {
        const unsigned high = i < held ? from[i] : 0;
        const unsigned low = i + 1 < held ? from[i + 1] : 0;
        out[i] = static_cast<uint8_t>((high << b.shift) | (low >> (8 - b.shift)));
    }
}

// Calls `row(line)` for each row of the region from the top, page by page;
// `line` is the start of the picture row, plane p at line + p * planeRow.
// Stops with 0 when a page cannot be read or `row` returns 0.
template <typename RowFn>
int eachRegionRow(VirtualScreen& screen, const Rect& r, const RegionBytes& b, Error* error,
                  RowFn row) {
    const int rows = screen.pageRows();
    const int planes = screen.planes();
    for (int k = r.top() / rows; k <= r.bottom() / rows; ++k) {
        const Bitmap* page = screen.readPage(k, error);
        if (!page) return 0;
        const int from = std::max(r.top() - k * rows, 0);
        const int to = std::min(r.bottom() - k * rows, rows - 1);
        for (int j = from; j <= to; ++j)
            if (!row(page->data.data() + j * planes * b.planeRow)) return 0;
    }
    return 1;
}

// Prepares the result file and writes its header. 0 with the reason.
int openWithHeader(OutputFile& out, const PcxHeader& header, const std::string& name,
                   Error* error) {
    if (!out.open(name, error)) return 0;
    const PcxHeaderBytes headerBytes = serializePcxHeader(header);
    errno = 0;
    if (std::fwrite(headerBytes.data(), headerBytes.size(), 1, out.file()) != 1)
        return fail(error, ErrorCode::writeFailed, name, errno);
    return 1;
}

}  // namespace

uint8_t ditherByte(DitherScratch& scratch, const Bitmap& row, int byteIndex, int y) {
    const std::size_t s = static_cast<std::size_t>((row.maxX + 8) / 8);
    scratch.fill(0);
    for (int i = 0; i < kColourPlanes; ++i) {
        const std::size_t at = static_cast<std::size_t>(byteIndex) + i * s;
        const uint8_t byte = at < row.data.size() ? row.data[at] : 0;
        for (int k = 0; k < 8; ++k)
            scratch[k] |= static_cast<uint8_t>(((byte >> (7 - k)) & 1) << (3 - i));
    }
    uint8_t result = 0;
    for (int k = 0; k < 8; ++k) {
        scratch[k] = static_cast<uint8_t>(halftoneBit(scratch[k], 8 * byteIndex + k, y));
        result = static_cast<uint8_t>(result | (scratch[k] << (7 - k)));
    }
    return result;
}

int VirtualScreen::writeRegionRaw(Rect r, const std::string& name, Error* error) {
    clearError(error);
    if (!requireOpen(error)) return 0;
    if (!insidePicture(r, size_))
        return fail(error, ErrorCode::badRegion, name, 0, size_.x, size_.y);
    const RegionBytes b = regionBytes(r, size_.x, bitsPerPixel_);

    OutputFile out;
    if (!out.open(name, error)) return 0;
    std::vector<uint8_t> line(static_cast<std::size_t>(b.lineBytes) * planes_);
    const int rowsDone = eachRegionRow(*this, r, b, error, [&](const uint8_t* row) {
        for (int p = 0; p < planes_; ++p)
            copyRegionLine(row + p * b.planeRow, b, line.data() + p * b.lineBytes);
        errno = 0;
        if (std::fwrite(line.data(), line.size(), 1, out.file()) != 1)
            return fail(error, ErrorCode::writeFailed, name, errno);
        return 1;
    });
    return rowsDone && out.commit(error);
}

int VirtualScreen::savePcx(Rect r, const std::string& name, Error* error) {
    clearError(error);
    if (!requireOpen(error)) return 0;
    if (!insidePicture(r, size_))
        return fail(error, ErrorCode::badRegion, name, 0, size_.x, size_.y);
    const RegionBytes b = regionBytes(r, size_.x, bitsPerPixel_);
    const int lineBytes = static_cast<int>(b.lineBytes);

    // The header record starts as a plain PCX header with the usual 16
    // colours. A screen with colours of its own saves them, so that the
    // region shows elsewhere as it shows here: up to 16 in the header, 256
    // behind the data. "color.sys", where present, is laid over the record
    // after that: a template decides the header of every file written.
    PcxHeader header = plainPcxHeader();
    if (ownPalette_ && palette_.size() <= kPcxHeaderColours) putHeaderColours(header, palette_);
    writePcxHeader(nullptr, header, Point(r.width(), r.height()), true, planes_);
    header.bitsPerPixel = static_cast<uint8_t>(bitsPerPixel_);
    header.bytesPerLine = static_cast<int16_t>(lineBytes);

    OutputFile out;
    if (!openWithHeader(out, header, name, error)) return 0;

    // One row of the region at a time, its plane lines in the bitmap's region
    // order: the coder takes the last region first, the file's plane 0.
    Bitmap line;
    line.maxX = static_cast<int16_t>(8 * lineBytes - 1);
    line.data.resize(static_cast<std::size_t>(lineBytes) * planes_);
    std::vector<uint8_t> coded(maxEncodedLine(planes_, lineBytes));
    const int rowsDone = eachRegionRow(*this, r, b, error, [&](const uint8_t* row) {
        for (int p = 0; p < planes_; ++p)
            copyRegionLine(row + p * b.planeRow, b,
                           line.data.data() + static_cast<std::size_t>(p) * lineBytes);
        const int n = encodeLine(line, coded.data(), planes_);
        errno = 0;
        if (std::fwrite(coded.data(), static_cast<std::size_t>(n), 1, out.file()) != 1)
            return fail(error, ErrorCode::writeFailed, name, errno);
        return 1;
    });
    if (!rowsDone) return 0;
    if (bitsPerPixel_ == 8) {
        // 256-colour pictures carry their palette behind the data: the
        // screen's own, or without one a grey ramp, so that each value shows
        // as its own level.
        std::vector<uint8_t> block(kPcxTrailingBytes);
        block[0] = kPcxTrailingMarker;
        for (int i = 0; i < kPcxTrailingColours; ++i) {
            const std::size_t at = static_cast<std::size_t>(1 + 3 * i);
            if (ownPalette_ && static_cast<std::size_t>(i) < palette_.size()) {
                block[at] = palette_[static_cast<std::size_t>(i)].r;
                block[at + 1] = palette_[static_cast<std::size_t>(i)].g;
                block[at + 2] = palette_[static_cast<std::size_t>(i)].b;
            } else {
                std::fill_n(block.begin() + static_cast<std::ptrdiff_t>(at), 3,
                            static_cast<uint8_t>(i));
            }
        }
        errno = 0;
        if (std::fwrite(block.data(), block.size(), 1, out.file()) != 1)
            return fail(error, ErrorCode::writeFailed, name, errno);
    }
    return out.commit(error);
}

int VirtualScreen::saveMonoPcx(Rect r, const std::string& name, const ValuePatterns& patterns,
                               Error* error) {
    clearError(error);
    if (!requireOpen(error)) return 0;
    if (!insidePicture(r, size_))
        return fail(error, ErrorCode::badRegion, name, 0, size_.x, size_.y);
    const int width = r.width();
    const int lineBytes = monoLineBytes(width);
    // Clear bits black, set bits white, unless "color.sys" says otherwise.
    PcxHeader header = plainPcxHeader();
    putHeaderColours(header, {kEgaColours.front(), kEgaColours.back()});
    writePcxHeader(nullptr, header, Point(r.width(), r.height()), true, 1);

    OutputFile out;
    if (!openWithHeader(out, header, name, error)) return 0;
    Bitmap line;
    line.maxX = static_cast<int16_t>(8 * lineBytes - 1);
    line.data.assign(static_cast<std::size_t>(lineBytes), 0);
    std::vector<uint8_t> coded(maxEncodedLine(1, lineBytes));
    const int rows = pageRows();
    for (int k = r.top() / rows; k <= r.bottom() / rows; ++k) {
        const Bitmap* page = readPage(k, error);
        if (!page) return 0;
        const int from = std::max(r.top() - k * rows, 0);
        const int to = std::min(r.bottom() - k * rows, rows - 1);
        for (int j = from; j <= to; ++j) {
            const int y = k * rows + j - r.top();
            std::fill(line.data.begin(), line.data.end(), 0);
            for (int u = 0; u < width; ++u) {
                const uint8_t v = getPixel(*page, Point(static_cast<int16_t>(r.left() + u),
                                                        static_cast<int16_t>(j)),
                                           bitsPerPixel_, planes_);
                const uint8_t row = patterns[v][static_cast<std::size_t>(y % kCellSize)];
                if (!((row >> (u % kCellSize)) & 1))
                    line.data[static_cast<std::size_t>(u / 8)] |= static_cast<uint8_t>(0x80 >> (u % 8));
            }
            const int n = encodeLine(line, coded.data(), 1);
            errno = 0;
            if (std::fwrite(coded.data(), static_cast<std::size_t>(n), 1, out.file()) != 1)
                return fail(error, ErrorCode::writeFailed, name, errno);
        }
    }
    return out.commit(error);
}

int VirtualScreen::pagesToMono(int n, Error* error) {
    clearError(error);
    if (!requireOpen(error)) return 0;
    if (bitsPerPixel_ != 1 || planes_ != kColourPlanes)
        return fail(error, ErrorCode::notSixteenColour, workFileName_, 0, bitsPerPixel_, planes_);
    if (n < 0) return fail(error, ErrorCode::badRegion, workFileName_, 0, size_.x, size_.y);
    const int p = (pageSize_.x + 7) / 8;
    const int rows = pageSize_.y;
    const long long m = static_cast<long long>(rows) * p;

    Bitmap row;
    row.maxX = static_cast<int16_t>(pageSize_.x - 1);
    row.maxY = 0;
    row.data.assign(static_cast<std::size_t>(kColourPlanes) * p, kFillByte);
    if (!seekTo(n * pageBytes(), error)) return 0;
    DitherScratch scratch{};
    for (int q = 0; q < 4; ++q) {
        for (int t = 0; t < rows; ++t) {
            const long long y = static_cast<long long>(n + q) * rows + t;
            uint8_t* out = page_.data.data() + q * m + static_cast<long long>(t) * p;
            if (y >= size_.y) {
                // Below the picture: no dots.
                std::memset(out, 0, static_cast<std::size_t>(p));
                continue;
            }
            errno = 0;
            const std::size_t got = std::fread(row.data.data(), 1, row.data.size(), workFile_);
            if (std::ferror(workFile_)) {
                const int err = errno;
                std::clearerr(workFile_);
                return fail(error, ErrorCode::readFailed, workFileName_, err);
            }
            // Rows the work file does not hold yet were never written:
            // colour 0, as readPage gives them.
            std::memset(row.data.data() + got, 0, row.data.size() - got);
            for (int b = 0; b < p; ++b) out[b] = ditherByte(scratch, row, b, static_cast<int>(y));
        }
    }
    std::clearerr(workFile_);
    page_.maxX = static_cast<int16_t>(pageSize_.x - 1);
    page_.maxY = static_cast<int16_t>(4 * rows - 1);
    return 1;
}

}  // namespace kam
