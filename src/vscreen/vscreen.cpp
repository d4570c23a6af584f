/*
 * Keeps a planar picture in a work file and moves it through one page buffer. Free helpers work
 * out the bytes per row, how many whole rows fit in the 6250-byte page, and the width limits that
 * error messages report. The constructor only records the geometry and creates the work file.
 * open() checks the size and depth, allocates the buffer and reopens the file for update; readPage
 * and writePage then move page n to and from byte n * pageBytes, and fill() paints the whole file
 * with the fill byte. relayout() rewrites every row into a replacement file for a new size and
 * reopens the work file by name. The moves and the destructor delete the work file only when the
 * constructor found it to be a regular file.
 */
#include "vscreen/vscreen.h"

#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <utility>

#include "platform/files.h"
#include "platform/graphics.h"

namespace kam {

namespace {

// Largest int16_t value: widths, heights and plane counts are clamped to it before being narrowed
// to 16 bits.
constexpr int kMaxDimension = 32767;
// fill() writes the fill byte in blocks of this size instead of one byte at a time.
constexpr std::size_t kFillChunk = 4096;

}  // namespace

long long rowBytes(long long width, long long rows, int bitsPerPixel, int planes) {
    if (width <= 0 || rows <= 0 || bitsPerPixel <= 0 || planes <= 0) return 0;
    // Example: width 641, 1 bit, 4 planes, 1 row gives (641 + 7) / 8 = 81 bytes per plane row,
    // times 4 planes = 324 bytes. The long long operands keep a whole work file of up to 32767 x
    // 6250 bytes from overflowing.
    return (width * bitsPerPixel + 7) / 8 * planes * rows;
}

int pageRowsFor(int width, int bitsPerPixel, int planes) {
    const long long row = rowBytes(width, 1, bitsPerPixel, planes);
    if (row <= 0) return 0;
    // Example: 640 pixels at 1 bit x 4 planes is 320 bytes a row, so 6250 / 320 = 19 rows. A row
    // longer than 6250 bytes gives 0, which open() rejects.
    return static_cast<int>(kPageCapacity / row);
}

long long pageWidthLimit(int bitsPerPixel, int planes) {
    if (bitsPerPixel <= 0 || planes <= 0) return 0;
    // Dividing by planes first gives whole bytes per plane. Example: 1 bit x 4 planes is 6250 / 4
    // = 1562 bytes, times 8 = 12496 pixels.
    return kPageCapacity / planes * 8LL / bitsPerPixel;
}

int failRowTooLong(Error* error, const std::string& file, long long width, int bitsPerPixel,
                   int planes) {
    fail(error, ErrorCode::rowTooLong, file, 0, width, depthCode(bitsPerPixel, planes));
    // Field c carries the page's width limit for the message.
    if (error) error->c = pageWidthLimit(bitsPerPixel, planes);
    return 0;
}

long long loadWidthLimit(int bitsPerPixel, int planes, int x) {
    const long long widest =
        std::min<long long>(pageWidthLimit(bitsPerPixel, planes), kMaxDimension);
    // Example: 1 bit x 4 planes at x = 0 gives min(12496, 32767) - 1 - 0 = 12495. A negative x
    // counts as 0, and the result never drops below 0.
    return std::max(0LL, widest - 1 - std::max(x, 0));
}

int failPictureTooWide(Error* error, const std::string& file, long long width, int bitsPerPixel,
                       int planes, int x) {
    fail(error, ErrorCode::rowTooLong, file, 0, width, depthCode(bitsPerPixel, planes));
    if (error) {
        error->c = loadWidthLimit(bitsPerPixel, planes, x);
        error->d = x;
    }
    return 0;
}

int16_t maxColour(int bitsPerPixel, int planes) {
    switch (bitsPerPixel) {
        case 1:
            // Any plane count other than 1, including 2 or 3, is treated as 16 colours.
            return planes == 1 ? 1 : 15;
        case 2:
            return 3;
        case 8:
            return 255;
        default:
            return 0;
    }
}

std::vector<Rgb> defaultScreenPalette(int bitsPerPixel, int planes) {
    // The choice goes through maxColour, so 1 bit with 2 or 3 planes also gets the 16-colour
    // palette.
    switch (maxColour(bitsPerPixel, planes)) {
        case 1:
            return defaultPalette(GraphicsMode::herc720x348);
        case 3:
            return {kEgaColours.begin(), kEgaColours.begin() + 4};
        case 15:
            return defaultPalette(GraphicsMode::vga640x480);
        case 255:
            return defaultPalette(GraphicsMode::vga640x480x256);
        default:
            return {};
    }
}

void VirtualScreen::setPalette(const std::vector<Rgb>& palette) {
    palette_ = defaultScreenPalette(bitsPerPixel_, planes_);
    // Only as many entries as the default holds are copied. For an unsupported depth the default
    // is empty, so nothing is copied, yet the palette still counts as the screen's own.
    std::copy_n(palette.begin(), std::min(palette.size(), palette_.size()), palette_.begin());
    ownPalette_ = true;
}

int16_t depthRatio(int a, int b) {
    if (a <= 0 || b <= 0) return 1;
    // Integer division: (8, 2) gives 4, but (3, 2) gives 1.
    return static_cast<int16_t>(std::max(a, b) / std::min(a, b));
}

VirtualScreen::VirtualScreen(int width, int height, const std::string& workFileName, Rect viewport,
                             int bitsPerPixel, int planes)
    : size_(static_cast<int16_t>(std::clamp(width, 0, kMaxDimension)),
            static_cast<int16_t>(std::clamp(height, 0, kMaxDimension))),
      workFileName_(workFileName),
      planes_(static_cast<int16_t>(std::clamp(planes, 0, kMaxDimension))),
      bitsPerPixel_(static_cast<int16_t>(std::clamp(bitsPerPixel, 0, kMaxDimension))) {
    // A size outside 1..32767 is kept as 0, which open() refuses.
    if (width != size_.x) size_.x = 0;
    if (height != size_.y) size_.y = 0;
    // A width rejected above is 0 here, so the page gets 0 rows as well.
    pageSize_ = Point(size_.x, static_cast<int16_t>(pageRowsFor(size_.x, bitsPerPixel_, planes_)));
    // "w+b" creates or truncates the file and then closes it again. If it fails, createdWorkFile_
    // stays false and open() later reports cannotOpen.
    if (std::FILE* f = std::fopen(workFileName_.c_str(), "w+b")) {
        // Only a regular file is the screen's to delete; a name such as
        // /dev/null is used but never removed.
        struct stat st {};
        createdWorkFile_ = fstat(fileno(f), &st) == 0 && S_ISREG(st.st_mode);
        std::fclose(f);
    }
    palette_ = defaultScreenPalette(bitsPerPixel_, planes_);
    viewport_ = viewport;
    // The view is inclusive: a viewport 640 wide gives columns 0 to 639.
    view_ = Rect(0, 0, static_cast<int16_t>(viewport.width() - 1),
                 static_cast<int16_t>(viewport.height() - 1));
}

// The assignment starts from the members' defaults (no stream, createdWorkFile_ false), so it
// closes and deletes nothing of its own.
VirtualScreen::VirtualScreen(VirtualScreen&& other) noexcept { *this = std::move(other); }

VirtualScreen& VirtualScreen::operator=(VirtualScreen&& other) noexcept {
    if (this == &other) return *this;
    // The target's own stream and file are released before it takes over other's.
    close();
    if (createdWorkFile_) unlink(workFileName_.c_str());
    // The exchanges leave other closed and unable to delete the file, whose name it no longer
    // holds.
    ready_ = std::exchange(other.ready_, false);
    size_ = other.size_;
    pageSize_ = other.pageSize_;
    viewport_ = other.viewport_;
    view_ = other.view_;
    workFile_ = std::exchange(other.workFile_, nullptr);
    workFileName_ = std::move(other.workFileName_);
    page_ = std::move(other.page_);
    planes_ = other.planes_;
    bitsPerPixel_ = other.bitsPerPixel_;
    createdWorkFile_ = std::exchange(other.createdWorkFile_, false);
    palette_ = std::move(other.palette_);
    ownPalette_ = std::exchange(other.ownPalette_, false);
    return *this;
}

VirtualScreen::~VirtualScreen() {
    close();
    if (createdWorkFile_) unlink(workFileName_.c_str());
}

int VirtualScreen::open(Error* error) {
    clearError(error);
    // Opening twice keeps the existing buffer and stream.
    if (isOpen()) return 1;
    if (size_.x <= 0 || size_.y <= 0) return fail(error, ErrorCode::badWindow, workFileName_);
    // Accepts 2 and 8 bits only with one plane, and 1 bit with any positive plane count.
    if (maxColour(bitsPerPixel_, planes_) == 0 || planes_ <= 0 ||
        (bitsPerPixel_ != 1 && planes_ != 1))
        return fail(error, ErrorCode::unsupportedDepth, workFileName_, 0, bitsPerPixel_, planes_);
    if (pageSize_.y <= 0)
        return failRowTooLong(error, workFileName_, size_.x, bitsPerPixel_, planes_);
    // The buffer is always the full page capacity, even when pageBytes is smaller.
    page_.data.assign(kPageCapacity, 0);
    return openWorkFile(error);
}

void VirtualScreen::close() {
    if (workFile_) {
        std::fclose(workFile_);
        workFile_ = nullptr;
    }
    page_ = Bitmap{};
}

void VirtualScreen::resetHead() {
    // Inclusive bounds, so the bitmap covers the page's whole width and all of its rows.
    page_.maxX = static_cast<int16_t>(pageSize_.x - 1);
    page_.maxY = static_cast<int16_t>(pageSize_.y - 1);
}

int VirtualScreen::openWorkFile(Error* error) {
    errno = 0;
    workFile_ = std::fopen(workFileName_.c_str(), "r+b");
    if (!workFile_) {
        // errno is saved before releasing the buffer, which could change it.
        const int err = errno;
        page_ = Bitmap{};
        return fail(error, ErrorCode::cannotOpen, workFileName_, err);
    }
    resetHead();
    return 1;
}

int VirtualScreen::requireOpen(Error* error) const {
    if (!isOpen()) return fail(error, ErrorCode::screenNotOpen, workFileName_);
    return 1;
}

long long VirtualScreen::workFileSize() const {
    return rowBytes(size_.x, size_.y, bitsPerPixel_, planes_);
}

long long VirtualScreen::pageBytes() const {
    return rowBytes(pageSize_.x, pageSize_.y, bitsPerPixel_, planes_);
}

// Example: 480 rows at 19 rows a page gives 25, so page 25 holds rows 475 to 479 and is partly
// empty.
int VirtualScreen::lastPage() const { return pageSize_.y > 0 ? size_.y / pageSize_.y : 0; }

int VirtualScreen::seekTo(long long offset, Error* error) {
    errno = 0;
    if (fseeko(workFile_, static_cast<off_t>(offset), SEEK_SET) != 0)
        return fail(error, ErrorCode::readFailed, workFileName_, errno);
    return 1;
}

int VirtualScreen::fill(Error* error) {
    clearError(error);
    if (!requireOpen(error)) return 0;
    if (!seekTo(0, error)) return 0;
    // Built once, on the first call.
    static const std::array<uint8_t, kFillChunk> kFill = [] {
        std::array<uint8_t, kFillChunk> a{};
        a.fill(kFillByte);
        return a;
    }();
    errno = 0;
    // Example: 153600 bytes are written as 37 blocks of 4096 and one of 2048.
    for (long long left = workFileSize(); left > 0;) {
        const std::size_t n = static_cast<std::size_t>(std::min<long long>(left, kFillChunk));
        if (std::fwrite(kFill.data(), 1, n, workFile_) != n)
            return fail(error, ErrorCode::writeFailed, workFileName_, errno);
        left -= static_cast<long long>(n);
    }
    if (std::fflush(workFile_) != 0)
        return fail(error, ErrorCode::writeFailed, workFileName_, errno);
    ready_ = true;
    return 1;
}

Bitmap* VirtualScreen::readPage(int n, Error* error) {
    clearError(error);
    if (!requireOpen(error)) return nullptr;
    if (n < 0) {
        fail(error, ErrorCode::badRegion, workFileName_, 0, size_.x, size_.y);
        return nullptr;
    }
    resetHead();
    const long long bytes = pageBytes();
    // n is widened by the long long page size before multiplying.
    if (!seekTo(n * bytes, error)) return nullptr;
    errno = 0;
    const std::size_t got =
        std::fread(page_.data.data(), 1, static_cast<std::size_t>(bytes), workFile_);
    if (std::ferror(workFile_)) {
        const int err = errno;
        std::clearerr(workFile_);
        fail(error, ErrorCode::readFailed, workFileName_, err);
        return nullptr;
    }
    std::clearerr(workFile_);  // an end of file is not an error here
    // What the work file does not hold was never written: colour 0, never
    // the bytes of the page read before.
    std::memset(page_.data.data() + got, 0, static_cast<std::size_t>(bytes) - got);
    return &page_;
}

int VirtualScreen::writePage(int n, Error* error) {
    clearError(error);
    if (!requireOpen(error)) return 0;
    if (n < 0) return fail(error, ErrorCode::badRegion, workFileName_, 0, size_.x, size_.y);
    const long long bytes = pageBytes();
    if (!seekTo(n * bytes, error)) return 0;
    errno = 0;
    const std::size_t wrote =
        std::fwrite(page_.data.data(), static_cast<std::size_t>(bytes), 1, workFile_);
    if (wrote != 1 || std::fflush(workFile_) != 0) {
        const int err = errno;
        std::clearerr(workFile_);
        return fail(error, ErrorCode::writeFailed, workFileName_, err);
    }
    resetHead();
    return 1;
}

int VirtualScreen::relayout(int newWidth, int newHeight, int newPageRows, Error* error) {
    const int oldWidth = size_.x;
    const int oldHeight = size_.y;
    // Bytes in one plane's part of a row; the whole row is this times planes.
    const long long oldPlaneRow = rowBytes(oldWidth, 1, bitsPerPixel_, 1);
    const long long newPlaneRow = rowBytes(newWidth, 1, bitsPerPixel_, 1);
    const long long oldRow = oldPlaneRow * planes_;
    const long long newRow = newPlaneRow * planes_;
    if (newRow > kPageCapacity)
        return failRowTooLong(error, workFileName_, newWidth, bitsPerPixel_, planes_);

    OutputFile out;
    if (!out.open(workFileName_, error)) return 0;
    if (!seekTo(0, error)) return 0;
    // Bits used in the old plane row's last byte. Example: width 641 at 1 bit gives 1, so the mask
    // 0xFF >> 1 = 0x7F gives the seven unused bits the fill byte's value before the new columns
    // begin.
    const int usedBits = static_cast<int>((static_cast<long long>(oldWidth) * bitsPerPixel_) % 8);
    uint8_t* row = page_.data.data();
    // Old rows are read in sequence from offset 0, matching the rows written to the new file.
    for (int y = 0; y < newHeight; ++y) {
        std::size_t got = 0;
        if (y < oldHeight) {
            errno = 0;
            got = std::fread(row, 1, static_cast<std::size_t>(oldRow), workFile_);
            if (std::ferror(workFile_)) {
                const int err = errno;
                std::clearerr(workFile_);
                return fail(error, ErrorCode::readFailed, workFileName_, err);
            }
            // Rows the work file never held were never written: colour 0,
            // as readPage gives them.
            std::memset(row + got, 0, static_cast<std::size_t>(oldRow) - got);
            // Each plane row moves out to its new place, the last plane
            // first, so that no plane row is overwritten before it moved.
            for (int p = planes_ - 1; p >= 0; --p) {
                // Example: old 80, new 81 bytes, 4 planes: plane 3 moves from 240 to 243, plane 2
                // from 160 to 162, and so on down to plane 0.
                uint8_t* to = row + p * newPlaneRow;
                std::memmove(to, row + p * oldPlaneRow, static_cast<std::size_t>(oldPlaneRow));
                if (usedBits != 0) to[oldPlaneRow - 1] |= static_cast<uint8_t>(0xFF >> usedBits);
                std::memset(to + oldPlaneRow, kFillByte,
                            static_cast<std::size_t>(newPlaneRow - oldPlaneRow));
            }
        } else {
            // Rows below the old height are entirely new area.
            std::memset(row, kFillByte, static_cast<std::size_t>(newRow));
        }
        errno = 0;
        if (std::fwrite(row, static_cast<std::size_t>(newRow), 1, out.file()) != 1)
            return fail(error, ErrorCode::writeFailed, workFileName_, errno);
    }
    // Reading the old rows may have hit the end of the file; that flag is cleared before the
    // stream is closed.
    std::clearerr(workFile_);
    // If commit fails, the old work file stays open and the screen keeps its old size.
    if (!out.commit(error)) return 0;

    // The old file is gone from its name; the stream still holds it open.
    std::fclose(workFile_);
    workFile_ = nullptr;
    // The new sizes are narrowed to int16_t without a further check.
    size_ = Point(static_cast<int16_t>(newWidth), static_cast<int16_t>(newHeight));
    pageSize_ = Point(static_cast<int16_t>(newWidth), static_cast<int16_t>(newPageRows));
    // The name now refers to the new file; if reopening fails, the screen is left closed.
    return openWorkFile(error);
}

}  // namespace kam
