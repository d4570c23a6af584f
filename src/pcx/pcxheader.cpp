/*
 * Converts the 128-byte PCX header between its little-endian record and the PcxHeader fields,
 * checks a header's window and line size, and builds the header a written picture gets.
 * parsePcxHeader and serializePcxHeader mirror each other field by field over the same offsets,
 * and the other calls build on that. readHeaderRecord and HeaderTemplate::layOver serialize the
 * current header, overwrite a leading part of the bytes and parse them back, so bytes that a short
 * read or short template leaves untouched keep their old values. writePcxHeader lays an optional
 * template file from the working folder first, then overwrites the picture's own fields.
 */
#include "pcx/pcxheader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string_view>

#include "pcx/palette.h"
#include "pcx/pcxstrm.h"
#include "platform/graphics.h"

namespace kam {

namespace {

// Byte offsets of the header fields.
enum : std::size_t {
    kOffManufacturer = 0,
    kOffVersion = 1,
    kOffEncoding = 2,
    kOffBitsPerPixel = 3,
    kOffXMin = 4,
    kOffYMin = 6,
    kOffXMax = 8,
    kOffYMax = 10,
    kOffHRes = 12,
    kOffVRes = 14,
    kOffPalette = 16,
    kOffReserved = 64,
    kOffPlanes = 65,
    kOffBytesPerLine = 66,
    kOffPaletteInfo = 68,
    kOffFiller = 70,
};

// setPictureFields writes this into paletteInfo for every picture it fills.
constexpr int16_t kPaletteInfoColour = 1;

int16_t getWord(const PcxHeaderBytes& b, std::size_t off) {
    // Little-endian, then read as signed: bytes 0x00 0x80 give -32768, and 0xFF 0x7F give 32767.
    return static_cast<int16_t>(static_cast<uint16_t>(b[off] | (b[off + 1] << 8)));
}

void putWord(PcxHeaderBytes& b, std::size_t off, int16_t value) {
    // The signed value is stored as its 16-bit pattern, so -1 becomes 0xFF 0xFF, as getWord reads
    // it back.
    const auto u = static_cast<uint16_t>(value);
    b[off] = static_cast<uint8_t>(u & 0xFF);
    b[off + 1] = static_cast<uint8_t>(u >> 8);
}

// The same text but for the case of ASCII letters.
bool sameLetters(std::string_view a, std::string_view b) {
    const auto lower = [](char c) {
        // Only A to Z are folded, so names that differ in the case of any other character count as
        // different.
        return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    };
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                              [&](char x, char y) { return lower(x) == lower(y); });
}

}  // namespace

PcxHeader parsePcxHeader(const PcxHeaderBytes& b) {
    PcxHeader h;
    h.manufacturer = b[kOffManufacturer];
    h.version = b[kOffVersion];
    h.encoding = b[kOffEncoding];
    h.bitsPerPixel = b[kOffBitsPerPixel];
    h.xMin = getWord(b, kOffXMin);
    h.yMin = getWord(b, kOffYMin);
    h.xMax = getWord(b, kOffXMax);
    h.yMax = getWord(b, kOffYMax);
    h.hRes = getWord(b, kOffHRes);
    h.vRes = getWord(b, kOffVRes);
    std::copy_n(b.begin() + kOffPalette, kPcxPaletteSize, h.palette.begin());
    h.reserved = b[kOffReserved];
    h.planes = b[kOffPlanes];
    h.bytesPerLine = getWord(b, kOffBytesPerLine);
    h.paletteInfo = getWord(b, kOffPaletteInfo);
    std::copy_n(b.begin() + kOffFiller, kPcxFillerSize, h.filler.begin());
    return h;
}

PcxHeaderBytes serializePcxHeader(const PcxHeader& h) {
    PcxHeaderBytes b{};
    b[kOffManufacturer] = h.manufacturer;
    b[kOffVersion] = h.version;
    b[kOffEncoding] = h.encoding;
    b[kOffBitsPerPixel] = h.bitsPerPixel;
    putWord(b, kOffXMin, h.xMin);
    putWord(b, kOffYMin, h.yMin);
    putWord(b, kOffXMax, h.xMax);
    putWord(b, kOffYMax, h.yMax);
    putWord(b, kOffHRes, h.hRes);
    putWord(b, kOffVRes, h.vRes);
    std::copy(h.palette.begin(), h.palette.end(), b.begin() + kOffPalette);
    b[kOffReserved] = h.reserved;
    b[kOffPlanes] = h.planes;
    putWord(b, kOffBytesPerLine, h.bytesPerLine);
    putWord(b, kOffPaletteInfo, h.paletteInfo);
    std::copy(h.filler.begin(), h.filler.end(), b.begin() + kOffFiller);
    return b;
}

bool couldBePcx(const PcxHeader& h) {
    // A header passes when both its encoding and its layout are known, or when one of them is
    // known and the manufacturer byte matches. Example: a known encoding with bitsPerPixel 16
    // passes only with the right manufacturer byte.
    const bool encoding = h.encoding == kPcxUncoded || h.encoding == kPcxRunLengthCoded;
    const bool layout =
        isIndexedLayout(h.bitsPerPixel, h.planes) || isTrueColourLayout(h.bitsPerPixel, h.planes);
    if (encoding && layout) return true;
    return (encoding || layout) && h.manufacturer == kPcxManufacturer;
}

int readPcxHeader(PcxStream& stream, PcxHeader& header) {
    PcxHeaderBytes bytes{};
    // The result is 1 whatever the stream gives; parsing starts from a zeroed record.
    stream.read(bytes.data(), kPcxHeaderSize);
    header = parsePcxHeader(bytes);
    return 1;
}

int readHeaderRecord(std::FILE* file, PcxHeader& header) {
    // Serialized first, so that a short read leaves the record's unread tail as the header already
    // had it. The header is updated even then, and 0 says the record was incomplete.
    PcxHeaderBytes bytes = serializePcxHeader(header);
    const std::size_t got = std::fread(bytes.data(), 1, kPcxHeaderSize, file);
    header = parsePcxHeader(bytes);
    return got == kPcxHeaderSize ? 1 : 0;
}

int readHeaderTemplate(const std::string& name, HeaderTemplate& bytes, Error* error) {
    clearError(error);
    // Opened without waiting, so that a pipe of that name cannot hold the
    // caller up: only a regular file is read.
    errno = 0;
    // O_CLOEXEC keeps the descriptor from passing to programs the process starts.
    const int fd = open(name.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return fail(error, ErrorCode::cannotOpen, name, errno);
    struct stat st{};
    errno = 0;
    const bool known = fstat(fd, &st) == 0;
    if (!known || !S_ISREG(st.st_mode)) {
        // A directory reports EISDIR, any other file that is not regular reports EINVAL, and a
        // failed fstat reports its own errno.
        const int err = !known ? errno : S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
        close(fd);
        return fail(error, ErrorCode::cannotOpen, name, err);
    }
    // One record read, as far as the file goes.
    PcxHeaderBytes record{};
    std::size_t got = 0;
    // read may return fewer bytes than asked, so the loop goes on until the record is full, the
    // file ends or an error occurs; an interrupted read is retried.
    while (got < record.size()) {
        const ssize_t n = read(fd, record.data() + got, record.size() - got);
        if (n == 0) break;
        if (n < 0) {
            if (errno == EINTR) continue;
            const int err = errno;
            close(fd);
            return fail(error, ErrorCode::readFailed, name, err);
        }
        got += static_cast<std::size_t>(n);
    }
    close(fd);
    // A file shorter than the record gives a template of only the bytes it had; an empty file
    // gives one of size 0, which changes nothing when laid.
    bytes = HeaderTemplate(std::span<const uint8_t>(record.data(), got));
    return 1;
}

int loadHeaderTemplate(const char* name, PcxHeader& header) {
    HeaderTemplate bytes;
    // readHeaderTemplate gets no Error here, so a failure's reason is dropped and only 0 is
    // returned.
    if (!readHeaderTemplate(name, bytes)) return 0;
    // Laid over the header as far as it goes: the same laying as a template
    // held in memory.
    bytes.layOver(header);
    return 1;
}

HeaderTemplate::HeaderTemplate(std::span<const uint8_t> bytes)
    : size_(std::min<std::size_t>(bytes.size(), kPcxHeaderSize)) {
    std::copy_n(bytes.begin(), size_, bytes_.begin());
}

void HeaderTemplate::layOver(PcxHeader& header) const {
    PcxHeaderBytes record = serializePcxHeader(header);
    // Example: a 4-byte template sets only manufacturer, version, encoding and bitsPerPixel, and
    // every later field keeps the header's value.
    std::copy_n(bytes_.begin(), size_, record.begin());
    header = parsePcxHeader(record);
}

std::string findHeaderTemplate() {
    namespace fs = std::filesystem;
    std::error_code ec;
    // Only a regular file (or a link to one) is a template: a folder of
    // that name, say, is passed over as if there were none.
    if (fs::is_regular_file(kHeaderTemplateName, ec)) return kHeaderTemplateName;
    std::string found;
    // Any directory error ends the search with what was found so far. The smallest matching name,
    // compared byte by byte, wins, so the choice does not depend on the listing order.
    for (fs::directory_iterator it(".", ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        std::error_code typeError;
        // A name whose type cannot be read is not taken.
        if (sameLetters(name, kHeaderTemplateName) && (found.empty() || name < found) &&
            it->is_regular_file(typeError))
            found = name;
    }
    return found;
}

PcxHeader plainPcxHeader() {
    PcxHeader header;
    header.manufacturer = kPcxManufacturer;
    // Every other field keeps PcxHeader's defaults.
    header.version = kPcxVersionWithPalette;
    header.encoding = kPcxRunLengthCoded;
    header.palette = kEgaPalette;
    return header;
}

void setPictureFields(PcxHeader& header, Point size, int planes, int hRes, int vRes) {
    header.encoding = kPcxRunLengthCoded;
    header.bitsPerPixel = 1;
    header.planes = static_cast<uint8_t>(planes);
    header.xMin = 0;
    header.yMin = 0;
    // The window runs from 0 to size-1, so checkPcxLayout reads the width back as size.x: 640
    // gives xMax 639.
    header.xMax = static_cast<int16_t>(size.x - 1);
    header.yMax = static_cast<int16_t>(size.y - 1);
    header.hRes = static_cast<int16_t>(hRes);
    header.vRes = static_cast<int16_t>(vRes);
    header.bytesPerLine = static_cast<int16_t>(monoLineBytes(size.x));
    header.paletteInfo = kPaletteInfoColour;
}

int writePcxHeader(std::FILE* file, PcxHeader& header, Point size, bool useTemplate, int planes) {
    if (useTemplate) {
        const std::string name = findHeaderTemplate();
        if (!name.empty()) loadHeaderTemplate(name.c_str(), header);
    }
    // Applied after the template, so the template only supplies the fields this does not set:
    // manufacturer, version, palette, reserved and filler.
    setPictureFields(header, size, planes, getmaxx() + 1, getmaxy() + 1);
    // With no file the header is only filled in, and the call returns 1.
    if (!file) return 1;
    const PcxHeaderBytes bytes = serializePcxHeader(header);
    return std::fwrite(bytes.data(), kPcxHeaderSize, 1, file) == 1 ? 1 : 0;
}

int checkPcxLayout(const PcxHeader& h, PcxLayout& layout, const std::string& file, Error* error) {
    clearError(error);
    // Example: xMin 0 and xMax 639 give 640. An xMax below xMin gives 0 or less, which is refused
    // as badWindow.
    const long long width = static_cast<long long>(h.xMax) - h.xMin + 1;
    const long long height = static_cast<long long>(h.yMax) - h.yMin + 1;
    // planes is tested first, so a header with planes 0 and a bad window reports badPlanes.
    if (h.planes == 0) return fail(error, ErrorCode::badPlanes, file);
    if (width <= 0 || height <= 0) return fail(error, ErrorCode::badWindow, file);
    if (width > kPcxMaxDimension || height > kPcxMaxDimension)
        return fail(error, ErrorCode::tooLarge, file, 0, width, height);
    // Bytes a plane line needs at the file's depth (a depth of 0 counts as
    // 1, so that no line is thought to need nothing).
    const long long bits = std::max<int>(h.bitsPerPixel, 1);
    // Example: width 640 at 1 bit needs (640 + 7) / 8 = 80 bytes, width 641 needs 81, and width
    // 640 at 8 bits needs 640.
    const long long needed = (width * bits + 7) / 8;
    const int lineBytes = static_cast<int>(std::min<long long>(needed, INT32_MAX));
    // Words count as signed, as everywhere; the message shows the word as
    // the file holds it.
    if (h.bytesPerLine < lineBytes)
        return fail(error, ErrorCode::badBytesPerLine, file, 0,
                    static_cast<uint16_t>(h.bytesPerLine), lineBytes);
    layout.width = static_cast<int>(width);
    layout.height = static_cast<int>(height);
    layout.bitsPerPixel = h.bitsPerPixel;
    layout.planes = h.planes;
    // lineBytes is the part of a plane line that holds pixels; bytesPerLine is what the file
    // stores for each plane line, and may be larger.
    layout.bytesPerLine = h.bytesPerLine;
    layout.lineBytes = lineBytes;
    // Any encoding other than uncoded counts as run-length coded.
    layout.runLengthCoded = h.encoding != kPcxUncoded;
    return 1;
}

}  // namespace kam
