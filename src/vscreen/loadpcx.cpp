// Loading a PCX picture into a virtual screen.
//
// Direct path: when the file has the screen's pixel format, no transparent
// colour is asked for and the picture starts on a byte boundary, the coded
// bytes are decoded straight into the screen's pages. Otherwise the file is
// decoded into a temporary screen of its own format and copied pixel by
// pixel, its colours adapted to the screen and the transparent colour left
// out. Both paths give the same pixels: a picture whose format holds no
// more colours than the screen's arrives as its colour values (on a
// 16-colour screen, as the design has it, black and white as 0 and 15 by
// way of its expansion to the 16-colour layout, and 2-bit colours raised by
// five); one of more colours is reduced through the halftone patterns to
// the screen's colours, or to the graphics mode's when a mode of fewer is in
// force (mappingFor). 16-colour files packed 4 bits a pixel are unpacked
// into the 16-colour layout.
//
// True-colour files (24- and 32-bit; a fourth plane is left out) go to an
// 8-bit screen only, in two passes over the file: the first chooses 256
// colours for the picture (or takes the screen's palette when it has one),
// the second maps every pixel to them (quantise.h). A picture of at most
// 256 colours keeps them exactly, whatever the graphics mode.
//
// A screen without a palette of its own takes the first picture's: its
// colours, placed at the values the picture's colours arrived as. A
// picture whose colours were reduced through the halftone patterns brings
// none.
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
#include "pcx/palette.h"
#include "pcx/pcxheader.h"
#include "pcx/pcxreader.h"
#include "pcx/pcxstrm.h"
#include "pcx/rle.h"
#include "platform/files.h"
#include "platform/graphics.h"
#include "vscreen/quantise.h"
#include "vscreen/vscreen.h"

namespace kam {

namespace {

constexpr int kMaxDimension = 32767;
constexpr int kMaxColourPlanes = 4;  // 1-bit files: at most 16 colours
constexpr int kColourValues = 16;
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
    // A file whose header is plainly something else (an empty one too) is
    // no PCX file, whatever its length; the marker alone decides nothing.
    if (!couldBePcx(header)) return fail(error, ErrorCode::notPcx, name);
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
    const bool known = (bits == 1 && planes <= kMaxColourPlanes) ||
                       ((bits == 2 || bits == 4 || bits == 8) && planes == 1) ||
                       isTrueColourLayout(bits, planes);
    if (!known) return fail(error, ErrorCode::unsupportedLayout, name, 0, bits, planes);
    const int needed = neededLineBytes(layout.width, bits);
    if (layout.bytesPerLine < needed)
        return fail(error, ErrorCode::badBytesPerLine, name, 0, layout.bytesPerLine, needed);
    return 1;
}

// Colours a pixel format holds: 2 for one bit in one plane, 4, 8 and 16 for
// one bit in 2, 3 and 4 planes (16 for more, as maxColour has it), 4 for 2
// bits, 256 for 8 bits.
int formatColours(int bitsPerPixel, int planes) {
    if (bitsPerPixel == 1) return 1 << std::min(planes, kMaxColourPlanes);
    return maxColour(bitsPerPixel, planes) + 1;
}

// How the values of a picture's format become a screen's: each source value
// v becomes whenSet[v] where the halftone pattern patternOf[v] has its bit
// set at the pixel's place, whenClear[v] where it is clear.
struct ValueMapping {
    bool reducing = false;  // the pattern decides; otherwise whenSet = whenClear
    bool identity = true;   // every value stays as it is
    std::array<int, 256> patternOf{};
    std::array<uint8_t, 256> whenSet{};
    std::array<uint8_t, 256> whenClear{};
};

// A picture whose format holds no more colours than the screen's arrives as
// its colour values; on a 16-colour screen the 4 colours of a 2-bit picture
// are spread over the screen's as 0, 5, 10 and 15 (black and white arrives
// as 0 and 15 by its expansion). A picture of more colours is reduced to the
// screen's, or to the graphics mode's when a mode of fewer is in force,
// through the halftone patterns: where the pattern bit is set a value falls
// to its level, where it is clear it rises to the next one, so brighter
// sources never come out darker.
ValueMapping mappingFor(int sourceBits, int sourcePlanes, int screenBits, int screenPlanes) {
    ValueMapping m;
    const int sourceMax = formatColours(sourceBits, sourcePlanes) - 1;
    const int screenColours = formatColours(screenBits, screenPlanes);
    if (sourceMax < screenColours) {
        const int factor = screenColours == kColourValues
                               ? depthRatio(maxColour(sourceBits, sourcePlanes), kColourValues - 1)
                               : 1;
        m.identity = factor == 1;
        for (int v = 0; v <= sourceMax; ++v)
            m.whenSet[v] = m.whenClear[v] = static_cast<uint8_t>(v * factor);
        return m;
    }
    const int modeColours = getmaxcolor() + 1;
    const int screenMax =
        (modeColours > 1 ? std::min(modeColours, screenColours) : screenColours) - 1;
    const int r = depthRatio(sourceMax, screenMax);
    const int r15 = depthRatio(sourceMax, kColourValues - 1);
    m.reducing = true;
    m.identity = false;
    for (int v = 0; v <= sourceMax; ++v) {
        m.patternOf[v] = std::min(kColourValues - 1, sourceMax < kColourValues ? v * r15 : v / r15);
        m.whenSet[v] = static_cast<uint8_t>(v / r);
        m.whenClear[v] = static_cast<uint8_t>(std::min(v / r + 1, screenMax));
    }
    return m;
}

// Run-length decoding as the file format has it, or the bytes as they stand
// for an uncoded picture. Past the end of the file every byte reads as 0xFF
// (when coded, a count of 63 for the value 0xFF): a picture that ends early
// is completed with 0xFF bytes.
class RunDecoder {
public:
    RunDecoder(PcxStream& stream, bool runLengthCoded)
        : stream_(stream), runLengthCoded_(runLengthCoded) {}

    // Delivers the next n decoded bytes to dest, or drops them when dest is
    // null.
    void take(uint8_t* dest, std::size_t n) {
        if (!runLengthCoded_) {
            const std::size_t got = stream_.ranOut() ? 0 : stream_.readUpTo(dest, n);
            if (dest && got < n) std::memset(dest + got, kFillByte, n - got);
            return;
        }
        while (n > 0) {
            if (runLeft_ == 0 && stream_.ranOut()) {
                // Nothing but 0xFF follows: all at once, not a run at a time.
                if (dest) std::memset(dest, kFillByte, n);
                return;
            }
            if (runLeft_ == 0 && dest) {
                // Whole codes from the stream's buffer, many at a time.
                const std::size_t done = decodeWholeCodes(stream_, dest, n);
                dest += done;
                n -= done;
                if (done > 0) continue;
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
    bool runLengthCoded_;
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
// whose data, run-coded to the utmost (63 bytes for every two) or uncoded,
// could give no more than a small part of the picture its header declares
// is refused before the screen grows. Otherwise a file of a few bytes could
// grow the screen and the work files by hundreds of megabytes and keep the
// load busy for minutes. Files whose size is unknown (not regular files)
// are let through.
int checkHeldData(std::FILE* file, const PcxLayout& layout, const std::string& name,
                  Error* error) {
    struct stat st{};
    if (fstat(fileno(file), &st) != 0 || !S_ISREG(st.st_mode)) return 1;
    const long long data = std::max<long long>(0, static_cast<long long>(st.st_size) - kPcxHeaderSize);
    const long long most = mostDecodedBytes(data, layout.runLengthCoded);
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
    // Steps through the picture's rows in the temporary screen and the
    // screen's rows from y together, a page of each at a time, calling
    // row(i, source page, its row, screen page, its row) for each; writes
    // the screen's pages back. 0 when a page cannot be read or written.
    template <typename Row>
    int eachRow(VirtualScreen& temporary, int y, Row&& row);
    // Unpacks a picture of 4 bits a pixel into a 16-colour temporary screen.
    int unpackInto(VirtualScreen& temporary);
    // Places a black-and-white picture at (x, y) of a 16-colour screen, x on
    // a byte boundary, as colours 0 and 15; one whose data ends early is
    // completed as the expansion completes it.
    int placeMono(std::FILE* file, int x, int y);
    // Reduces a true-colour picture to the screen's 256 colours and places
    // it at (x, y).
    int placeTrueColour(int x, int y, int keyColour);
    int grow(int x, int y);
    // Gives a screen without colours of its own the picture's: file value v
    // arrived as screen value screenValueOf_[v].
    void takePalette();
    // Reports what the load leaves to say (a short file, a missing
    // palette) and returns 1.
    int finish(bool noPalette);

    VirtualScreen& screen_;
    Error* error_;
    std::string sourceName_;
    PcxLayout layout_;
    std::unique_ptr<PcxStream> stream_;
    int completeRows_ = -1;  // rows decoded before the data ran out; -1: none ran out
    std::vector<Rgb> filePalette_;  // the picture's colours, as its file means them
    // Per picture value (as it stood in the file), the screen value it
    // became; empty when no palette follows from the load (colours reduced
    // through the halftone patterns).
    std::vector<int> screenValueOf_;
    // Per value of the temporary screen, the screen value it became; empty
    // when reduced.
    std::vector<int> convertedValueOf_;
};

void PcxLoader::takePalette() {
    VirtualScreen& s = screen_;
    if (s.ownPalette_ || screenValueOf_.empty() || filePalette_.empty()) return;
    std::vector<Rgb> palette = defaultScreenPalette(s.bitsPerPixel_, s.planes_);
    for (std::size_t v = 0; v < screenValueOf_.size() && v < filePalette_.size(); ++v) {
        const auto to = static_cast<std::size_t>(screenValueOf_[v]);
        if (to < palette.size()) palette[to] = filePalette_[v];
    }
    s.setPalette(palette);
}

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
    if (fits <= 0)
        return failPictureTooWide(error_, sourceName_, layout_.width, s.bitsPerPixel_, s.planes_,
                                  x);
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

    RunDecoder decoder(*stream_, layout_.runLengthCoded);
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

template <typename Row>
int PcxLoader::eachRow(VirtualScreen& temporary, int y, Row&& row) {
    VirtualScreen& s = screen_;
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
    for (int i = 0; i < layout_.height; ++i) {
        row(i, source, sourceRow, target, screenRow);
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

int PcxLoader::convertInto(VirtualScreen& temporary, int x, int y, int keyColour) {
    VirtualScreen& s = screen_;
    const int sourceBits = temporary.bitsPerPixel_;
    const int sourcePlanes = temporary.planes_;
    // "No key" must not match a colour an 8-bit screen can hold.
    const int key = keyColour == kNoKeyColour ? -1 : keyColour;
    const ValueMapping mapping = mappingFor(sourceBits, sourcePlanes, s.bitsPerPixel_, s.planes_);
    const int sourceMax = formatColours(sourceBits, sourcePlanes) - 1;
    const bool reducing = mapping.reducing;
    convertedValueOf_.clear();
    if (!reducing)
        convertedValueOf_.assign(mapping.whenSet.begin(), mapping.whenSet.begin() + sourceMax + 1);

    // Colours that stay as they are, in the same one-bit layout, from a byte
    // boundary on: eight pixels at a time, the transparent ones masked out.
    const bool bytewise = mapping.identity && sourceBits == 1 && s.bitsPerPixel_ == 1 &&
                          sourcePlanes == s.planes_ && x % 8 == 0;
    const long long sourcePlaneRow = rowBytes(temporary.size_.x, 1, sourceBits, 1);
    const long long screenPlaneRow = rowBytes(s.size_.x, 1, s.bitsPerPixel_, 1);
    const int lineBytes = (layout_.width + 7) / 8;
    const int tailBits = layout_.width % 8;
    return eachRow(temporary, y, [&](int i, Bitmap* source, int sourceRow, Bitmap* target,
                                     int screenRow) {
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
            const uint8_t to = (!reducing || halftoneBit(mapping.patternOf[v], X, Y))
                                   ? mapping.whenSet[v]
                                   : mapping.whenClear[v];
            if (to == key) continue;
            putPixel(*target, Point(static_cast<int16_t>(X), static_cast<int16_t>(screenRow)), to,
                     s.bitsPerPixel_, s.planes_);
        }
    });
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
    const bool trueColour = isTrueColourLayout(layout_.bitsPerPixel, layout_.planes);
    if (trueColour && (s.bitsPerPixel_ != 8 || s.planes_ != 1))
        return fail(error_, ErrorCode::trueColourNeedsEightBits, name);

    // The picture's colours. An 8-bit picture without its palette is shown
    // in greys, and says so.
    bool noPalette = false;
    Error paletteError;
    if (!readPcxPalette(source.file, header, filePalette_, name, &paletteError)) {
        if (paletteError.code != ErrorCode::noPalette) {
            if (error_) *error_ = paletteError;
            return 0;
        }
        filePalette_ = greyPalette(kPcxTrailingColours);
        noPalette = true;
    }
    // The value each of the file's values stands as before it reaches the
    // screen: black and white is expanded to 0 and 15.
    std::vector<int> staged(std::max<std::size_t>(filePalette_.size(), 1));
    for (std::size_t v = 0; v < staged.size(); ++v) staged[v] = static_cast<int>(v);

    if (x < 0 || y < 0) return fail(error_, ErrorCode::badPosition, name, 0, x, y);
    // Black and white goes to a 16-colour screen as colours 0 and 15, by way
    // of its expansion; any other screen takes its two colours as they are.
    const bool expandMono = layout_.bitsPerPixel == 1 && layout_.planes == kMonoPlanes &&
                            formatColours(s.bitsPerPixel_, s.planes_) == kColourValues;
    TemporaryFile expanded;
    if (trueColour) {
        if (!grow(x, y)) return 0;
        s.ready_ = true;
        std::fclose(source.file);
        source.file = nullptr;
        if (!placeTrueColour(x, y, keyColour)) return 0;
        return finish(noPalette);
    }
    if (expandMono && keyColour == kNoKeyColour && x % 8 == 0) {
        // Black and white straight into the four planes.
        if (!placeMono(source.file, x, y)) return 0;
        screenValueOf_ = {0, kColourValues - 1};
        takePalette();
        return finish(noPalette);
    }
    if (expandMono) {
        // Black and white elsewhere: expanded into the 16-colour layout
        // first, then placed as any 16-colour picture.
        std::fclose(source.file);
        source.file = nullptr;
        if (!expanded.make("kam-expanded", error_)) return 0;
        // A picture that ends early is completed by the expansion, which
        // says how far its data went.
        Error expansion;
        if (!expandToWorkFile(name, expanded.name(), &expansion)) {
            if (error_) *error_ = expansion;
            return 0;
        }
        if (expansion.code == ErrorCode::truncated) completeRows_ = static_cast<int>(expansion.a);
        if (!openSource(expanded.name(), source, header, error_)) return 0;
        if (!checkSource(header, name, layout_, error_)) return 0;
        staged = {0, kColourValues - 1};
    }
    // Pixels packed 4 bits a pixel are unpacked into the 16-colour layout.
    const bool packed = layout_.bitsPerPixel == 4;
    const int fileBits = packed ? 1 : layout_.bitsPerPixel;
    const int filePlanes = packed ? kMaxColourPlanes : layout_.planes;
    const bool direct = !packed && fileBits == s.bitsPerPixel_ && filePlanes == s.planes_ &&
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
        screenValueOf_ = staged;
    } else {
        TemporaryFile work;
        if (!work.make("kam-work", error_)) return 0;
        VirtualScreen temporary(temporaryWidth, layout_.height, work.name(), Rect(0, 0, 10, 20),
                                fileBits, filePlanes);
        if (!temporary.open(error_) || !temporary.fill(error_)) return 0;
        if (!(packed ? unpackInto(temporary) : decodeInto(temporary, 0, 0))) return 0;
        if (!convertInto(temporary, x, y, keyColour)) return 0;
        screenValueOf_.clear();
        if (!convertedValueOf_.empty())
            for (int v : staged)
                screenValueOf_.push_back(
                    v < static_cast<int>(convertedValueOf_.size()) ? convertedValueOf_[static_cast<std::size_t>(v)] : 0);
    }
    takePalette();
    return finish(noPalette);
}

int PcxLoader::finish(bool noPalette) {
    if (completeRows_ >= 0)
        return warn(error_, ErrorCode::truncated, sourceName_, completeRows_, layout_.height);
    if (noPalette) return warn(error_, ErrorCode::noPalette, sourceName_);
    return 1;
}

int PcxLoader::unpackInto(VirtualScreen& temporary) {
    PcxReader reader;
    if (!reader.open(sourceName_, error_) || !reader.begin(error_)) return 0;
    const int width = layout_.width;
    const long long planeRow = rowBytes(temporary.size_.x, 1, 1, 1);
    const int pageRows = temporary.pageSize_.y;
    std::vector<uint8_t> indexes(static_cast<std::size_t>(width));
    int pageNo = 0;
    int rowInPage = 0;
    Bitmap* page = temporary.readPage(0, error_);
    if (!page) return 0;
    for (int i = 0; i < layout_.height; ++i) {
        Error lineError;
        if (completeRows_ < 0 && !reader.nextLine(&lineError)) {
            if (lineError.code != ErrorCode::truncated) {
                if (error_) *error_ = lineError;
                return 0;
            }
            completeRows_ = i;
        }
        if (completeRows_ >= 0) {
            // What the data does not hold reads as 0xFF bytes: colour 15.
            std::fill(indexes.begin(), indexes.end(), kColourValues - 1);
        } else {
            reader.lineIndexes(indexes.data());
        }
        uint8_t* row = page->data.data() + rowInPage * kMaxColourPlanes * planeRow;
        std::memset(row, 0, static_cast<std::size_t>(kMaxColourPlanes * planeRow));
        for (int u = 0; u < width; ++u)
            for (int q = 0; q < kMaxColourPlanes; ++q)
                if ((indexes[static_cast<std::size_t>(u)] >> (kMaxColourPlanes - 1 - q)) & 1)
                    row[q * planeRow + u / 8] |= static_cast<uint8_t>(0x80 >> (u % 8));
        if (i + 1 == layout_.height) break;
        if (++rowInPage == pageRows) {
            if (!temporary.writePage(pageNo, error_)) return 0;
            if (!(page = temporary.readPage(++pageNo, error_))) return 0;
            rowInPage = 0;
        }
    }
    return temporary.writePage(pageNo, error_);
}

int PcxLoader::placeMono(std::FILE* file, int x, int y) {
    VirtualScreen& s = screen_;
    // Decoded once, into a black-and-white screen of the picture's size.
    TemporaryFile work;
    if (!work.make("kam-work", error_)) return 0;
    VirtualScreen temporary(roundUpToByte(layout_.width, 1), layout_.height, work.name(),
                            Rect(0, 0, 10, 20), 1, kMonoPlanes);
    if (!temporary.open(error_) || !temporary.fill(error_)) return 0;
    stream_ = std::make_unique<PcxStream>(file);
    // Data that ends early reads as 0xFF bytes, colour 15, as the expansion
    // completes it; finish() tells how far it went.
    if (!decodeInto(temporary, 0, 0)) return 0;
    if (!grow(x, y)) return 0;
    s.ready_ = true;
    // Colour 0 clears every plane's bit, colour 15 sets it: each row goes
    // into every plane as it is. The last byte keeps the screen's pixels
    // past the picture's right edge.
    const long long fromRow = rowBytes(temporary.size_.x, 1, 1, 1);
    const long long planeRow = rowBytes(s.size_.x, 1, 1, 1);
    const int byteOffset = x / 8;
    const auto keep = static_cast<std::size_t>(
        std::min<long long>(neededLineBytes(layout_.width, 1), planeRow - byteOffset));
    const int usedBits = layout_.width % 8;
    const uint8_t fileMask = usedBits ? static_cast<uint8_t>(0xFF << (8 - usedBits)) : 0xFF;
    return eachRow(temporary, y, [&](int, Bitmap* source, int sourceRow, Bitmap* target,
                                     int screenRow) {
        const uint8_t* from = source->data.data() + sourceRow * fromRow;
        for (int q = 0; q < s.planes_; ++q) {
            uint8_t* to = target->data.data() + (screenRow * s.planes_ + q) * planeRow + byteOffset;
            const uint8_t before = to[keep - 1];
            std::memcpy(to, from, keep);
            to[keep - 1] = static_cast<uint8_t>((to[keep - 1] & fileMask) | (before & ~fileMask));
        }
    });
}

int PcxLoader::placeTrueColour(int x, int y, int keyColour) {
    VirtualScreen& s = screen_;
    const int width = layout_.width;
    // What the data does not hold reads as 0xFF bytes: white.
    const std::vector<uint8_t> white(static_cast<std::size_t>(width), kFillByte);
    // The red, green and blue planes of the current row.
    RgbRow rgb;
    // Reads row i (from 0) of `reader`; rows past the data are white. 0 for
    // a failure other than the data ending early.
    int ranOut = -1;
    auto row = [&](PcxReader& reader, int i) -> int {
        if (ranOut < 0 || i < ranOut) {
            Error lineError;
            if (reader.nextLine(&lineError)) {
                rgb = {reader.planeLine(0), reader.planeLine(1), reader.planeLine(2)};
                return 1;
            }
            if (lineError.code != ErrorCode::truncated) {
                if (error_) *error_ = lineError;
                return 0;
            }
            ranOut = i;
        }
        rgb = {white.data(), white.data(), white.data()};
        return 1;
    };

    std::vector<Rgb> palette = s.palette_;
    bool everyColour = false;  // the palette holds every colour of the picture
    if (!s.ownPalette_) {
        PcxReader reader;
        if (!reader.open(sourceName_, error_) || !reader.begin(error_)) return 0;
        ColourCounter counter;
        for (int i = 0; i < layout_.height; ++i) {
            if (!row(reader, i)) return 0;
            counter.addRow(rgb, width);
        }
        palette = counter.choosePalette();
        everyColour = counter.fits();
    }
    ColourMapper mapper(palette, width, !everyColour);
    PcxReader reader;
    if (!reader.open(sourceName_, error_) || !reader.begin(error_)) return 0;
    std::vector<uint8_t> indexes(static_cast<std::size_t>(width));
    // "No key" must not match an entry: every index of 0 to 255 is a colour.
    const int key = keyColour == kNoKeyColour ? -1 : keyColour;
    const long long planeRow = rowBytes(s.size_.x, 1, s.bitsPerPixel_, 1);
    const int pageRows = s.pageSize_.y;
    int pageNo = y / pageRows;
    int rowInPage = y - pageNo * pageRows;
    Bitmap* page = s.readPage(pageNo, error_);
    if (!page) return 0;
    for (int i = 0; i < layout_.height; ++i) {
        if (!row(reader, i)) return 0;
        mapper.mapRow(rgb, indexes.data());
        uint8_t* dest = page->data.data() + rowInPage * planeRow + x;
        if (key < 0) {
            std::memcpy(dest, indexes.data(), indexes.size());
        } else {
            for (int u = 0; u < width; ++u)
                if (indexes[static_cast<std::size_t>(u)] != key)
                    dest[u] = indexes[static_cast<std::size_t>(u)];
        }
        if (i + 1 == layout_.height) break;
        if (++rowInPage == pageRows) {
            if (!s.writePage(pageNo, error_)) return 0;
            if (!(page = s.readPage(++pageNo, error_))) return 0;
            rowInPage = 0;
        }
    }
    if (!s.writePage(pageNo, error_)) return 0;
    if (ranOut >= 0) completeRows_ = ranOut;
    if (!s.ownPalette_) s.setPalette(palette);
    return 1;
}

int VirtualScreen::loadPcx(int x, int y, const std::string& name, int keyColour, Error* error) {
    clearError(error);
    PcxLoader loader(*this, error);
    const int loaded = loader.load(x, y, name, keyColour);
    // Whatever the load reports concerns the picture the caller named, also
    // when it happened in a work file: their names mean nothing to a user.
    if (error && error->code != ErrorCode::none) error->file = name;
    return loaded;
}

}  // namespace kam
