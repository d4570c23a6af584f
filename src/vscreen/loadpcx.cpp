// Loading a PCX picture into a virtual screen.
//
// Direct path: when the file has the screen's pixel format, no transparent
// colour is asked for and the picture starts on a byte boundary, the coded
// bytes are decoded straight into the screen's pages. Otherwise the file is
// decoded into a temporary screen of its own format and copied pixel by
// pixel, its colours adapted to the screen (reduced through the halftone
// patterns, or raised by a factor) and the transparent colour left out.
// Black-and-white files are expanded to the 16-colour layout first.
//
// Temporary files (the expanded picture, the temporary screen's work file)
// take unique names in the system's temporary directory and are removed
// when the load ends, whatever happens.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "convert/convert.h"
#include "convert/halftone.h"
#include "pcx/pcxheader.h"
#include "pcx/pcxstrm.h"
#include "pcx/rle.h"
#include "platform/files.h"
#include "platform/graphics.h"
#include "vscreen/vscreen.h"

namespace kam {

namespace {

constexpr int kMaxDimension = 32767;
constexpr int kMaxColourPlanes = 4;  // 1-bit files: at most 16 colours
constexpr int kMonoPlanes = 1;

// A file this load made for itself; removed when the load ends.
class TemporaryFile {
public:
    // Makes an empty file with a unique name in the system's temporary
    // directory. Returns 0 with the reason when it cannot.
    int make(const char* stem, Error* error) {
        name_ = makeTemporaryFile(stem, error);
        if (name_.empty()) return 0;
        guard_.guard(name_);
        return 1;
    }
    ~TemporaryFile() {
        if (!name_.empty()) unlink(name_.c_str());
    }
    const std::string& name() const { return name_; }

private:
    std::string name_;
    RemovedOnInterrupt guard_;
};

// The source file, closed whatever happens.
struct SourceFile {
    std::FILE* file = nullptr;
    std::unique_ptr<char[]> buffer;
    ~SourceFile() {
        if (file) std::fclose(file);
    }
};

// Opens a PCX file and reads its header record. Returns 0 with the reason.
int openSource(const std::string& name, SourceFile& source, PcxHeader& header, Error* error) {
    errno = 0;
    source.file = std::fopen(name.c_str(), "rb");
    if (!source.file) return fail(error, ErrorCode::cannotOpen, name, errno);
    source.buffer = std::make_unique<char[]>(kFileBufferSize);
    std::setvbuf(source.file, source.buffer.get(), _IOFBF, kFileBufferSize);
    errno = 0;
    header = PcxHeader{};
    const int whole = readHeaderRecord(source.file, header);
    if (std::ferror(source.file)) return fail(error, ErrorCode::readFailed, name, errno);
    // A file that does not start with the mark (an empty one too) is no PCX
    // file, whatever its length.
    if (header.manufacturer != kPcxManufacturer) return fail(error, ErrorCode::notPcx, name);
    if (!whole) return fail(error, ErrorCode::shortHeader, name);
    return 1;
}

// Bytes one plane line of the picture needs at its depth.
int neededLineBytes(int width, int bitsPerPixel) {
    return static_cast<int>((static_cast<long long>(width) * bitsPerPixel + 7) / 8);
}

// Checks the header before anything is sized from it: the geometry as the
// conversion checks it, a depth the screen can adapt, and plane lines long
// enough for the width at that depth.
int checkSource(const PcxHeader& header, const std::string& name, PcxLayout& layout, Error* error) {
    if (!checkPcxLayout(header, layout, name, error)) return 0;
    const int bits = layout.bitsPerPixel;
    const int planes = layout.planes;
    const bool known =
        (bits == 1 && planes <= kMaxColourPlanes) || ((bits == 2 || bits == 8) && planes == 1);
    if (!known) return fail(error, ErrorCode::unsupportedDepth, name, 0, bits, planes);
    const int needed = neededLineBytes(layout.width, bits);
    if (layout.bytesPerLine < needed)
        return fail(error, ErrorCode::badBytesPerLine, name, 0, layout.bytesPerLine, needed);
    return 1;
}

// Run-length decoding as the file format has it. Past the end of the file
// every byte reads as 0xFF, a count of 63 for the value 0xFF: a picture that
// ends early is completed with 0xFF bytes.
class RunDecoder {
public:
    explicit RunDecoder(PcxStream& stream) : stream_(stream) {}

    // Delivers the next n decoded bytes to dest, or drops them when dest is
    // null.
    void take(uint8_t* dest, std::size_t n) {
        while (n > 0) {
            if (runLeft_ == 0 && stream_.ranOut()) {
                // Nothing but 0xFF follows: all at once, not a run at a time.
                if (dest) std::memset(dest, kFillByte, n);
                return;
            }
            if (runLeft_ == 0) {
                const uint8_t b = nextByte();
                if ((b & kRunFlag) == kRunFlag) {
                    runLeft_ = b & kRunCountMask;
                    runValue_ = nextByte();
                    continue;
                }
                runLeft_ = 1;
                runValue_ = b;
            }
            const std::size_t k = std::min<std::size_t>(n, static_cast<std::size_t>(runLeft_));
            if (dest) {
                std::memset(dest, runValue_, k);
                dest += k;
            }
            n -= k;
            runLeft_ -= static_cast<int>(k);
        }
    }

private:
    uint8_t nextByte() {
        const uint8_t b = stream_.getByte();
        return stream_.ranOut() ? kFillByte : b;
    }

    PcxStream& stream_;
    int runLeft_ = 0;
    uint8_t runValue_ = 0;
};

// The width rounded up to whole bytes of `bitsPerPixel` (1, 2 or 8): a
// temporary screen of it takes rows of exactly the bytes the picture's
// rows need, so it holds every picture a page can.
int roundUpToByte(int width, int bitsPerPixel) {
    const int perByte = 8 / bitsPerPixel;
    return (width + perByte - 1) / perByte * perByte;
}

// Decoded bytes a short file may be completed with (see checkHeldData).
constexpr long long kCompletionAllowance = 1LL << 20;

// A file that ends early is completed with 0xFF bytes, but only so far: one
// whose data, run-coded to the utmost (63 bytes for every two), could give
// no more than a small part of the picture its header declares is refused
// before the screen grows. Otherwise a file of a few bytes could grow the
// screen and the work files by hundreds of megabytes and keep the load busy
// for minutes. Files whose size is unknown (not regular files) are let
// through.
int checkHeldData(std::FILE* file, const PcxLayout& layout, const std::string& name,
                  Error* error) {
    struct stat st{};
    if (fstat(fileno(file), &st) != 0 || !S_ISREG(st.st_mode)) return 1;
    const long long data = std::max<long long>(0, static_cast<long long>(st.st_size) - kPcxHeaderSize);
    const long long most = (data + 1) / 2 * kMaxRun;
    const long long row = static_cast<long long>(layout.planes) * layout.bytesPerLine;
    if (static_cast<long long>(layout.height) * row <= most + kCompletionAllowance) return 1;
    return fail(error, ErrorCode::truncated, name, 0, std::min<long long>(most / row, layout.height),
                layout.height);
}

}  // namespace

// The steps of one load, with the screen's private state at hand.
class PcxLoader {
public:
    PcxLoader(VirtualScreen& screen, Error* error) : screen_(screen), error_(error) {}

    int load(int x, int y, const std::string& name, int keyColour);

private:
    // Decodes the picture's rows into `target` from picture row `top`, each
    // plane line starting at byte `byteOffset` of its plane row.
    int decodeInto(VirtualScreen& target, int byteOffset, int top);
    // Copies the decoded picture from the temporary screen into the screen
    // at (x, y) pixel by pixel.
    int convertInto(VirtualScreen& temporary, int x, int y, int keyColour);
    int grow(int x, int y);

    VirtualScreen& screen_;
    Error* error_;
    std::string sourceName_;
    PcxLayout layout_;
    std::unique_ptr<PcxStream> stream_;
    int completeRows_ = -1;  // rows decoded before the data ran out; -1: none ran out
};

int PcxLoader::grow(int x, int y) {
    VirtualScreen& s = screen_;
    const int width = s.size_.x;
    const int height = s.size_.y;
    // A picture reaching the last column or row counts as not fitting.
    if (width > x + layout_.width && height > y + layout_.height) return 1;
    const int newWidth = std::max(width, x + layout_.width + 1);
    const int newHeight = std::max(height, y + layout_.height);
    if (newWidth > kMaxDimension || newHeight > kMaxDimension)
        return fail(error_, ErrorCode::badPosition, sourceName_, 0, x, y);
    const int fits = pageRowsFor(newWidth, s.bitsPerPixel_, s.planes_);
    if (fits <= 0) return failRowTooLong(error_, sourceName_, newWidth, s.bitsPerPixel_, s.planes_);
    // No more rows to a page than the screen had before it grew.
    const int newPageRows = std::max(1, std::min(fits, height));
    if (newWidth == width && newHeight == height) {
        s.pageSize_.y = static_cast<int16_t>(newPageRows);
        s.resetHead();
        return 1;
    }
    return s.relayout(newWidth, newHeight, newPageRows, error_);
}

int PcxLoader::decodeInto(VirtualScreen& target, int byteOffset, int top) {
    const int bits = target.bitsPerPixel_;
    const int planes = target.planes_;
    const int pageRows = target.pageSize_.y;
    const long long planeRow = rowBytes(target.size_.x, 1, bits, 1);
    const long long rowStride = planeRow * planes;
    // Every store stays inside the plane row, whatever the file declares.
    const long long keep =
        std::min<long long>(neededLineBytes(layout_.width, bits), planeRow - byteOffset);
    const std::size_t drop = static_cast<std::size_t>(layout_.bytesPerLine - keep);
    // The last byte of a plane line keeps the screen's pixels past the
    // picture's right edge.
    const int usedBits = static_cast<int>((static_cast<long long>(layout_.width) * bits) % 8);
    const uint8_t fileMask = usedBits ? static_cast<uint8_t>(0xFF << (8 - usedBits)) : 0xFF;

    RunDecoder decoder(*stream_);
    int pageNo = top / pageRows;
    int rowInPage = top - pageNo * pageRows;
    Bitmap* page = target.readPage(pageNo, error_);
    if (!page) return 0;
    for (int i = 0; i < layout_.height; ++i) {
        for (int k = 0; k < planes; ++k) {
            // File plane k holds bit k; the bitmap's region 0 the top bit.
            const int q = planes - 1 - k;
            uint8_t* dest = page->data.data() + rowInPage * rowStride + q * planeRow + byteOffset;
            const uint8_t before = dest[keep - 1];
            decoder.take(dest, static_cast<std::size_t>(keep));
            dest[keep - 1] =
                static_cast<uint8_t>((dest[keep - 1] & fileMask) | (before & ~fileMask));
            decoder.take(nullptr, drop);
        }
        if (stream_->readErrno())
            return fail(error_, ErrorCode::readFailed, sourceName_, stream_->readErrno());
        if (completeRows_ < 0 && stream_->ranOut()) completeRows_ = i;
        if (i + 1 == layout_.height) break;
        if (++rowInPage == pageRows) {
            if (!target.writePage(pageNo, error_)) return 0;
            if (!(page = target.readPage(++pageNo, error_))) return 0;
            rowInPage = 0;
        }
    }
    return target.writePage(pageNo, error_);
}

int PcxLoader::convertInto(VirtualScreen& temporary, int x, int y, int keyColour) {
    VirtualScreen& s = screen_;
    const int sourceBits = temporary.bitsPerPixel_;
    const int sourcePlanes = temporary.planes_;
    const int sourceMax = maxColour(sourceBits, sourcePlanes);
    const int ownMax = maxColour(s.bitsPerPixel_, s.planes_);
    // The colours of the graphics mode the picture is meant for, but never
    // more than the screen's pixels hold; the screen's own without a mode.
    const int modeMax = getmaxcolor();
    const int screenMax = modeMax > 0 ? std::min(modeMax, ownMax) : ownMax;
    const int r = depthRatio(sourceMax, screenMax);
    // "No key" must not match a colour an 8-bit screen can hold.
    const int key = keyColour == kNoKeyColour ? -1 : keyColour;
    const int r15 = depthRatio(sourceMax, 15);

    // Per source value: the pattern to ask and the two results. Where the
    // pattern bit is set the value falls to its level, where it is clear it
    // rises to the next one, so brighter sources never come out darker.
    std::array<int, 256> patternOf{};
    std::array<uint8_t, 256> whenSet{};
    std::array<uint8_t, 256> whenClear{};
    const bool reducing = screenMax < sourceMax;
    for (int v = 0; v <= sourceMax; ++v) {
        if (reducing) {
            patternOf[v] = std::min(15, sourceMax <= 15 ? v * r15 : v / r15);
            whenSet[v] = static_cast<uint8_t>(v / r);
            whenClear[v] = static_cast<uint8_t>(std::min(v / r + 1, screenMax));
        } else {
            const int to = screenMax > sourceMax ? v * r : v;
            whenSet[v] = whenClear[v] = static_cast<uint8_t>(std::min(to, screenMax));
        }
    }

    const int sourceRows = temporary.pageSize_.y;
    const int screenRows = s.pageSize_.y;
    int sourcePageNo = 0;
    int sourceRow = 0;
    int screenPageNo = y / screenRows;
    int screenRow = y - screenPageNo * screenRows;
    Bitmap* source = temporary.readPage(0, error_);
    if (!source) return 0;
    Bitmap* target = s.readPage(screenPageNo, error_);
    if (!target) return 0;
    // Colours that stay as they are, in the same one-bit layout, from a byte
    // boundary on: eight pixels at a time, the transparent ones masked out.
    const bool bytewise = !reducing && screenMax == sourceMax && sourceBits == 1 &&
                          s.bitsPerPixel_ == 1 && sourcePlanes == s.planes_ && x % 8 == 0;
    const long long sourcePlaneRow = rowBytes(temporary.size_.x, 1, sourceBits, 1);
    const long long screenPlaneRow = rowBytes(s.size_.x, 1, s.bitsPerPixel_, 1);
    const int lineBytes = (layout_.width + 7) / 8;
    const int tailBits = layout_.width % 8;
    for (int i = 0; i < layout_.height; ++i) {
        const int Y = y + i;
        if (bytewise) {
            const uint8_t* from = source->data.data() + sourceRow * sourcePlanes * sourcePlaneRow;
            uint8_t* to = target->data.data() + screenRow * sourcePlanes * screenPlaneRow + x / 8;
            for (int b = 0; b < lineBytes; ++b) {
                uint8_t write = (b + 1 == lineBytes && tailBits)
                                    ? static_cast<uint8_t>(0xFF << (8 - tailBits))
                                    : 0xFF;
                if (key >= 0 && key <= sourceMax) {
                    uint8_t isKey = 0xFF;
                    for (int p = 0; p < sourcePlanes; ++p) {
                        const uint8_t keyBits = ((key >> (sourcePlanes - 1 - p)) & 1) ? 0xFF : 0;
                        isKey =
                            static_cast<uint8_t>(isKey & ~(from[p * sourcePlaneRow + b] ^ keyBits));
                    }
                    write = static_cast<uint8_t>(write & ~isKey);
                }
                for (int p = 0; p < sourcePlanes; ++p) {
                    uint8_t& d = to[p * screenPlaneRow + b];
                    d = static_cast<uint8_t>((d & ~write) | (from[p * sourcePlaneRow + b] & write));
                }
            }
        }
        for (int u = 0; !bytewise && u < layout_.width; ++u) {
            const int X = x + u;
            const uint8_t v =
                getPixel(*source, Point(static_cast<int16_t>(u), static_cast<int16_t>(sourceRow)),
                         sourceBits, sourcePlanes);
            const uint8_t to =
                (!reducing || halftoneBit(patternOf[v], X, Y)) ? whenSet[v] : whenClear[v];
            if (to == key) continue;
            putPixel(*target, Point(static_cast<int16_t>(X), static_cast<int16_t>(screenRow)), to,
                     s.bitsPerPixel_, s.planes_);
        }
        if (i + 1 == layout_.height) break;
        if (++sourceRow == sourceRows) {
            if (!(source = temporary.readPage(++sourcePageNo, error_))) return 0;
            sourceRow = 0;
        }
        if (++screenRow == screenRows) {
            if (!s.writePage(screenPageNo, error_)) return 0;
            if (!(target = s.readPage(++screenPageNo, error_))) return 0;
            screenRow = 0;
        }
    }
    return s.writePage(screenPageNo, error_);
}

int PcxLoader::load(int x, int y, const std::string& name, int keyColour) {
    VirtualScreen& s = screen_;
    if (!s.requireOpen(error_)) return 0;
    if (keyColour < 0 || keyColour > 255) keyColour = kNoKeyColour;
    sourceName_ = name;

    SourceFile source;
    PcxHeader header;
    if (!openSource(name, source, header, error_)) return 0;
    if (!checkSource(header, name, layout_, error_)) return 0;
    if (!checkHeldData(source.file, layout_, name, error_)) return 0;

    TemporaryFile expanded;
    if (layout_.bitsPerPixel == 1 && layout_.planes == kMonoPlanes) {
        // Black and white: expanded into the 16-colour layout first.
        std::fclose(source.file);
        source.file = nullptr;
        if (!expanded.make("kam-expanded", error_)) return 0;
        if (!expandToColour(name, expanded.name(), error_)) return 0;
        if (!openSource(expanded.name(), source, header, error_)) return 0;
        if (!checkSource(header, expanded.name(), layout_, error_)) return 0;
        // Reasons from here on name the user's file, not the expansion.
        sourceName_ = name;
    }

    if (x < 0 || y < 0) return fail(error_, ErrorCode::badPosition, name, 0, x, y);
    const int fileBits = layout_.bitsPerPixel;
    const int filePlanes = layout_.planes;
    const bool direct = fileBits == s.bitsPerPixel_ && filePlanes == s.planes_ &&
                        keyColour == kNoKeyColour &&
                        (static_cast<long long>(x) * fileBits) % 8 == 0;
    const int temporaryWidth = roundUpToByte(layout_.width, fileBits);
    if (!direct && pageRowsFor(temporaryWidth, fileBits, filePlanes) <= 0)
        return failRowTooLong(error_, name, layout_.width, fileBits, filePlanes);

    if (!grow(x, y)) return 0;
    stream_ = std::make_unique<PcxStream>(source.file);
    s.ready_ = true;

    if (direct) {
        const int byteOffset = static_cast<int>(static_cast<long long>(x) * fileBits / 8);
        if (!decodeInto(s, byteOffset, y)) return 0;
    } else {
        TemporaryFile work;
        if (!work.make("kam-work", error_)) return 0;
        VirtualScreen temporary(temporaryWidth, layout_.height, work.name(), Rect(0, 0, 10, 20),
                                fileBits, filePlanes);
        if (!temporary.open(error_) || !temporary.fill(error_)) return 0;
        if (!decodeInto(temporary, 0, 0)) return 0;
        if (!convertInto(temporary, x, y, keyColour)) return 0;
    }
    if (completeRows_ >= 0)
        fail(error_, ErrorCode::truncated, name, 0, completeRows_, layout_.height);
    return 1;
}

int VirtualScreen::loadPcx(int x, int y, const std::string& name, int keyColour, Error* error) {
    if (error) *error = Error{};
    PcxLoader loader(*this, error);
    return loader.load(x, y, name, keyColour);
}

}  // namespace kam
