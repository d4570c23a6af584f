#include "pngout.h"

#include <fcntl.h>
#include <png.h>
#include <sys/stat.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/files.h"
#include "streams.h"

namespace kamtools {

namespace {

constexpr int kRgbChannels = 3;

// libpng's bit depths for indexed pictures of up to 2, 4, 16 and 256
// colours.
int indexBitDepth(int colours) {
    if (colours <= 2) return 1;
    if (colours <= 4) return 2;
    if (colours <= 16) return 4;
    return 8;
}

// Eight one-bit pixels as PNG packs them at 2 or 4 bits: each pixel's bit
// in the lowest bit of its field, the leftmost pixel in the highest field.
template <int Bits>
std::array<uint32_t, 256> spreadTable() {
    std::array<uint32_t, 256> t{};
    constexpr int perByte = 8 / Bits;
    for (int v = 0; v < 256; ++v) {
        uint8_t bytes[4] = {};
        for (int j = 0; j < 8; ++j) {
            if (!((v >> (7 - j)) & 1)) continue;
            const int shift = 8 - Bits * (j % perByte + 1);
            bytes[j / perByte] = static_cast<uint8_t>(bytes[j / perByte] | (1 << shift));
        }
        std::memcpy(&t[static_cast<std::size_t>(v)], bytes, sizeof bytes);
    }
    return t;
}
const std::array<uint32_t, 256> kSpread2 = spreadTable<2>();
const std::array<uint32_t, 256> kSpread4 = spreadTable<4>();

}  // namespace

int PcxPngRows::open(const std::string& name, kam::Error* error) {
    using kam::ErrorCode;
    if (!reader_.open(name, error)) return 0;
    const kam::PcxHeader& header = reader_.header();
    const int bits = header.bitsPerPixel;
    const int planes = header.planes;
    trueColour_ = kam::isTrueColourLayout(bits, planes);
    if (!trueColour_ && !kam::isIndexedLayout(bits, planes))
        return kam::fail(error, ErrorCode::unsupportedLayout, name, 0, bits, planes);
    if (!reader_.begin(error)) return 0;
    if (!reader_.readPalette(palette_, error)) return 0;
    const kam::PcxLayout& layout = reader_.layout();
    bitDepth_ = trueColour_ ? 8 : indexBitDepth(static_cast<int>(palette_.size()));
    const long long channels = trueColour_ ? kRgbChannels : 1;
    rowBytes_ = static_cast<std::size_t>((layout.width * channels * bitDepth_ + 7) / 8);
    return 1;
}

int PcxPngRows::nextRow(uint8_t* out, kam::Error* error) {
    if (!reader_.nextLine(error)) return 0;
    const kam::PcxLayout& layout = reader_.layout();
    const int bits = layout.bitsPerPixel;
    const int planes = layout.planes;
    if (trueColour_) {
        // A fourth plane scales the colour as pcxtoppm reads it.
        reader_.lineRgbByIntensity(out);
        return 1;
    }
    if (planes == 1 && bits == bitDepth_) {
        // One plane already packed as PNG packs it.
        std::memcpy(out, reader_.planeLine(0), rowBytes_);
        return 1;
    }
    if (bits == 1 && (bitDepth_ == 2 || bitDepth_ == 4)) {
        // Bit planes into 2- or 4-bit fields, eight pixels at a time.
        const std::array<uint32_t, 256>& spread = bitDepth_ == 2 ? kSpread2 : kSpread4;
        // Eight pixels take as many bytes as a pixel takes bits.
        const auto eightPixels = static_cast<std::size_t>(bitDepth_);
        const int columns = layout.lineBytes;
        for (int b = 0; b < columns; ++b) {
            uint32_t word = 0;
            for (int k = 0; k < planes; ++k) word |= spread[reader_.planeLine(k)[b]] << k;
            uint8_t bytes[4];
            std::memcpy(bytes, &word, sizeof bytes);
            const std::size_t at = static_cast<std::size_t>(b) * eightPixels;
            std::memcpy(out + at, bytes, std::min(eightPixels, rowBytes_ - at));
        }
        return 1;
    }
    // Anything else one index a byte (8-bit output).
    reader_.lineIndexes(out);
    return 1;
}

void PcxPngRows::toRgb(const uint8_t* row, uint8_t* rgb) const {
    const int width = reader_.layout().width;
    if (trueColour_) {
        std::memcpy(rgb, row, static_cast<std::size_t>(width) * kRgbChannels);
        return;
    }
    const int perByte = 8 / bitDepth_;
    const int mask = (1 << bitDepth_) - 1;
    for (int x = 0; x < width; ++x, rgb += kRgbChannels) {
        const int shift = 8 - bitDepth_ * (x % perByte + 1);
        const std::size_t index = static_cast<std::size_t>((row[x / perByte] >> shift) & mask);
        const kam::Rgb c = index < palette_.size() ? palette_[index] : kam::Rgb{};
        rgb[0] = c.r;
        rgb[1] = c.g;
        rgb[2] = c.b;
    }
}

int readPcxRgb(const std::string& name, RgbImage& image, kam::Error* error) {
    PcxPngRows rows;
    image = RgbImage{};
    if (!rows.open(name, error)) return 0;
    image.width = rows.width();
    image.height = rows.height();
    // The picture grows a row at a time, after each row is decoded: memory
    // follows the data the file really holds, not the size its header
    // claims (a 128-byte file may claim 32767 x 32767 pixels).
    const std::size_t rgbRow = static_cast<std::size_t>(image.width) * kRgbChannels;
    std::vector<uint8_t> row(rows.rowBytes());
    for (int y = 0; y < image.height; ++y) {
        if (!rows.nextRow(row.data(), error)) {
            image.rgb = {};
            return 0;
        }
        image.rgb.resize(image.rgb.size() + rgbRow);
        rows.toRgb(row.data(), image.rgb.data() + image.rgb.size() - rgbRow);
    }
    return 1;
}

namespace {

// zlib settings for indexed pictures: zlib's own defaults (level 6, memory
// level 8), as netpbm's pnmtopng uses them, with no row filters (they help
// photographs, not palette indexes). Drawings and halftones repeat patterns
// that only a full search of the window finds: runs alone (Z_RLE at level
// 1) made PNGs 1.3 to 5 times pnmtopng's on them. On the 64-megapixel
// benchmark pictures this takes 1.3 s where runs took 0.4 s and pnmtopng 6.5
// s; memory level 9 would cost time and, there, 5 % of size.
constexpr int kIndexedCompressionLevel = 6;
constexpr int kIndexedStrategy = Z_DEFAULT_STRATEGY;
constexpr int kPngMemoryLevel = 8;
// Bytes of compressed data in each IDAT chunk: large chunks cost 12 bytes
// each less often (libpng's 8 KiB would add 24 KiB to a 16 MB picture).
// libpng would hold a whole chunk in a buffer of that size before writing
// it; it compresses into kPngPieceBytes instead, and IdatJoiner joins the
// pieces into chunks of kPngChunkBytes on their way out.
constexpr std::size_t kPngChunkBytes = 256 * 1024;
constexpr std::size_t kPngPieceBytes = 8 * 1024;

// The PNG chunk layout: a 4-byte big-endian length, a 4-byte type, the
// data, a CRC-32 of the type and the data; after an 8-byte signature.
constexpr std::size_t kPngSignatureBytes = 8;
constexpr std::size_t kChunkHeadBytes = 8;
constexpr std::size_t kChunkCrcBytes = 4;
constexpr uint8_t kIdatType[] = {'I', 'D', 'A', 'T'};

void putBigEndian32(uint8_t* out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out[i] = static_cast<uint8_t>(v >> (24 - 8 * i));
}

uint32_t bigEndian32(const uint8_t* in) {
    return uint32_t{in[0]} << 24 | uint32_t{in[1]} << 16 | uint32_t{in[2]} << 8 | in[3];
}

// Passes a PNG byte stream on to a file, but for its IDAT chunks: their
// data, in chunks as libpng writes them, goes on in chunks of
// kPngChunkBytes (the last one shorter), so that the file is byte for byte
// the one libpng writes with a compression buffer of that size. A chunk's
// length comes before its data: into a file that can seek, each chunk is
// started as a full one and the last one's length put right when it ends,
// so no chunk is held in memory; into a pipe the chunk being joined is
// held.
class IdatJoiner {
public:
    explicit IdatJoiner(std::FILE* file) : file_(file) {
        struct stat st {};
        const int fd = fileno(file);
        const int flags = fd >= 0 ? fcntl(fd, F_GETFL) : -1;
        // Appending writes at the end whatever the position: no going back.
        seekable_ = fd >= 0 && fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && flags >= 0 &&
                    !(flags & O_APPEND) && ftello(file) >= 0;
    }

    // False, with errno, when a write failed.
    bool put(const uint8_t* data, std::size_t n) {
        while (n > 0) {
            std::size_t take = 0;
            switch (part_) {
                case Part::signature:
                case Part::passed:
                    take = std::min(n, left_);
                    if (!write(data, take)) return false;
                    left_ -= take;
                    if (left_ == 0) startHead();
                    break;
                case Part::head:
                    take = std::min(n, kChunkHeadBytes - headBytes_);
                    std::memcpy(head_ + headBytes_, data, take);
                    headBytes_ += take;
                    if (headBytes_ == kChunkHeadBytes && !takeHead()) return false;
                    break;
                case Part::idatData:
                    take = std::min(n, left_);
                    if (!join(data, take)) return false;
                    left_ -= take;
                    if (left_ == 0) {
                        part_ = Part::idatCrc;
                        left_ = kChunkCrcBytes;
                    }
                    break;
                case Part::idatCrc:
                    // Each joined chunk has a CRC of its own.
                    take = std::min(n, left_);
                    left_ -= take;
                    if (left_ == 0) startHead();
                    break;
            }
            data += take;
            n -= take;
        }
        return true;
    }

private:
    enum class Part { signature, head, passed, idatData, idatCrc };

    void startHead() {
        part_ = Part::head;
        headBytes_ = 0;
    }

    bool takeHead() {
        const std::size_t length = bigEndian32(head_);
        if (std::memcmp(head_ + 4, kIdatType, sizeof kIdatType) == 0) {
            part_ = Part::idatData;
            left_ = length;
            if (left_ == 0) {
                part_ = Part::idatCrc;
                left_ = kChunkCrcBytes;
            }
            return true;
        }
        // Another chunk (IEND): the image data has ended.
        if (joined_ && !endJoined()) return false;
        part_ = Part::passed;
        left_ = length + kChunkCrcBytes;
        return write(head_, kChunkHeadBytes);
    }

    bool join(const uint8_t* data, std::size_t n) {
        while (n > 0) {
            if (!joined_ && !startJoined()) return false;
            const std::size_t take = std::min(n, kPngChunkBytes - joinedBytes_);
            crc_ = crc32(crc_, data, static_cast<uInt>(take));
            if (seekable_) {
                if (!write(data, take)) return false;
            } else {
                held_.insert(held_.end(), data, data + take);
            }
            joinedBytes_ += take;
            data += take;
            n -= take;
            if (joinedBytes_ == kPngChunkBytes && !endJoined()) return false;
        }
        return true;
    }

    bool startJoined() {
        joined_ = true;
        joinedBytes_ = 0;
        crc_ = crc32(crc32(0, nullptr, 0), kIdatType, sizeof kIdatType);
        if (!seekable_) {
            held_.reserve(kPngChunkBytes);
            return true;
        }
        lengthAt_ = ftello(file_);
        return lengthAt_ >= 0 && writeHead(kPngChunkBytes);
    }

    bool endJoined() {
        joined_ = false;
        if (!seekable_) {
            const bool written = writeHead(joinedBytes_) && write(held_.data(), held_.size());
            held_.clear();
            if (!written) return false;
        } else if (joinedBytes_ != kPngChunkBytes) {
            // The last chunk is shorter than it was started as.
            const off_t end = ftello(file_);
            uint8_t length[4];
            putBigEndian32(length, static_cast<uint32_t>(joinedBytes_));
            if (end < 0 || fseeko(file_, lengthAt_, SEEK_SET) != 0 || !write(length, 4) ||
                fseeko(file_, end, SEEK_SET) != 0)
                return false;
        }
        uint8_t crc[kChunkCrcBytes];
        putBigEndian32(crc, static_cast<uint32_t>(crc_));
        return write(crc, kChunkCrcBytes);
    }

    bool writeHead(std::size_t length) {
        uint8_t head[kChunkHeadBytes];
        putBigEndian32(head, static_cast<uint32_t>(length));
        std::memcpy(head + 4, kIdatType, sizeof kIdatType);
        return write(head, kChunkHeadBytes);
    }

    bool write(const uint8_t* data, std::size_t n) {
        return n == 0 || std::fwrite(data, 1, n, file_) == n;
    }

    std::FILE* file_;
    bool seekable_ = false;
    Part part_ = Part::signature;
    std::size_t left_ = kPngSignatureBytes;  // bytes of the part still to come
    uint8_t head_[kChunkHeadBytes] = {};
    std::size_t headBytes_ = 0;
    bool joined_ = false;  // a joined IDAT chunk is open
    std::size_t joinedBytes_ = 0;
    uLong crc_ = 0;
    off_t lengthAt_ = 0;
    std::vector<uint8_t> held_;  // the open chunk's data, where the file cannot seek
};

// Where libpng's bytes and complaints go: the bytes to `file` (through
// `joiner`, when there is one); the errno of a write that failed, or
// libpng's own message, kept for the one line a tool prints (libpng itself
// prints nothing).
struct PngSink {
    std::FILE* file = nullptr;
    IdatJoiner* joiner = nullptr;
    int writeErrno = 0;
    std::string message;
};

void onPngError(png_structp png, png_const_charp message) {
    auto* sink = static_cast<PngSink*>(png_get_error_ptr(png));
    if (sink->message.empty()) sink->message = message;
    png_longjmp(png, 1);
}

void onPngWarning(png_structp, png_const_charp) {}

void onPngWrite(png_structp png, png_bytep data, png_size_t n) {
    auto* sink = static_cast<PngSink*>(png_get_io_ptr(png));
    errno = 0;
    const bool written =
        sink->joiner ? sink->joiner->put(data, n) : std::fwrite(data, 1, n, sink->file) == n;
    if (!written) {
        sink->writeErrno = errno ? errno : EIO;
        png_error(png, "write failed");
    }
}

void onPngFlush(png_structp png) {
    auto* sink = static_cast<PngSink*>(png_get_io_ptr(png));
    errno = 0;
    if (std::fflush(sink->file) != 0) {
        sink->writeErrno = errno ? errno : EIO;
        png_error(png, "write failed");
    }
}

png_structp newPngWriter(PngSink& sink) {
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &sink, onPngError, onPngWarning);
    if (png) png_set_write_fn(png, &sink, onPngWrite, onPngFlush);
    return png;
}

// Why a write through `sink` failed.
std::string failedWrite(const PngSink& sink) {
    if (sink.writeErrno) return std::strerror(sink.writeErrno);
    return "PNG encoding failed" + (sink.message.empty() ? "" : " (" + sink.message + ")");
}

// A PNG written row by row into an OutputPicture; libpng's errors come back
// here through its jump buffer, so every libpng call of a write happens
// within writePngRows.
struct PngFormat {
    int width = 0;
    int height = 0;
    int bitDepth = 8;
    bool rgb = false;
    std::vector<kam::Rgb> palette;
};

// Calls row(y, buffer) for each row; row returns false to stop (its reason
// is the caller's to keep). Returns false with `why` set when writing failed
// or a row stopped. `name` "-" is standard output.
template <typename RowFn>
bool writePngRows(const std::string& name, const PngFormat& format, std::size_t rowBytes,
                  RowFn row, std::string& why) {
    OutputPicture output;
    kam::Error error;
    if (!output.open(name, &error)) {
        why = kam::errorText(error);
        return false;
    }
    std::vector<png_color> colours;
    for (const kam::Rgb& c : format.palette) colours.push_back({c.r, c.g, c.b});
    std::vector<uint8_t> buffer(rowBytes);
    PngSink sink;
    sink.file = output.file();
    IdatJoiner joiner(sink.file);
    sink.joiner = &joiner;
    png_structp png = newPngWriter(sink);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (!png || !info) {
        png_destroy_write_struct(&png, &info);
        why = "not enough memory";
        return false;
    }
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        why = failedWrite(sink);
        return false;
    }
    png_set_compression_buffer_size(png, kPngPieceBytes);
    if (!format.rgb) {
        png_set_compression_level(png, kIndexedCompressionLevel);
        png_set_compression_strategy(png, kIndexedStrategy);
        png_set_compression_mem_level(png, kPngMemoryLevel);
        png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_NONE);
    }
    png_set_IHDR(png, info, static_cast<png_uint_32>(format.width),
                 static_cast<png_uint_32>(format.height), format.bitDepth,
                 format.rgb ? PNG_COLOR_TYPE_RGB : PNG_COLOR_TYPE_PALETTE, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    if (!format.rgb) png_set_PLTE(png, info, colours.data(), static_cast<int>(colours.size()));
    png_write_info(png, info);
    for (int y = 0; y < format.height; ++y) {
        if (!row(y, buffer.data())) {
            png_destroy_write_struct(&png, &info);
            why.clear();
            return false;
        }
        png_write_row(png, buffer.data());
    }
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    if (!output.commit(&error)) {
        why = kam::errorText(error);
        return false;
    }
    return true;
}

}  // namespace

bool writePng(const std::string& name, const RgbImage& image, std::string& why) {
    PngFormat format;
    format.width = image.width;
    format.height = image.height;
    format.rgb = true;
    const std::size_t rowBytes = static_cast<std::size_t>(image.width) * kRgbChannels;
    return writePngRows(
        name, format, rowBytes,
        [&](int y, uint8_t* out) {
            std::memcpy(out, image.rgb.data() + static_cast<std::size_t>(y) * rowBytes, rowBytes);
            return true;
        },
        why);
}

int pcxToPng(const std::string& pcx, const std::string& png, kam::Error* error, std::string& why) {
    PcxPngRows rows;
    if (!rows.open(pcx, error)) return 0;
    PngFormat format;
    format.width = rows.width();
    format.height = rows.height();
    format.bitDepth = rows.bitDepth();
    format.rgb = rows.trueColour();
    format.palette = rows.palette();
    bool pcxFailed = false;
    const bool written = writePngRows(
        png, format, rows.rowBytes(),
        [&](int, uint8_t* out) {
            pcxFailed = !rows.nextRow(out, error);
            return !pcxFailed;
        },
        why);
    if (pcxFailed) return 0;
    if (!written) return kam::fail(error, kam::ErrorCode::writeFailed, png);
    return 1;
}

namespace {

void setWhy(std::string* why, const std::string& text) {
    if (why) *why = text;
}

// Closes the file it holds when it goes out of scope.
struct InputFile {
    std::FILE* file = nullptr;
    ~InputFile() {
        if (file) std::fclose(file);
    }
};

}  // namespace

int useScreenColours(const std::vector<kam::Rgb>& colours) {
    const std::size_t modeColours = static_cast<std::size_t>(kam::getmaxcolor()) + 1;
    if (modeColours == 2 && colours.size() != 2) return 1;
    const std::size_t n = std::min(colours.size(), modeColours);
    kam::setPalette(std::vector<kam::Rgb>(colours.begin(), colours.begin() + static_cast<std::ptrdiff_t>(n)));
    return 1;
}

int useScreenColoursOf(const std::string& pcx, kam::Error* error) {
    kam::PcxReader reader;
    std::vector<kam::Rgb> colours;
    if (!reader.open(pcx, error) || !reader.readPalette(colours, error)) return 0;
    if (colours.empty())
        return kam::fail(error, kam::ErrorCode::unsupportedLayout, pcx, 0,
                         reader.header().bitsPerPixel, reader.header().planes);
    return useScreenColours(colours);
}

bool writeScreenPng(const std::string& name, std::string* why) {
    const int width = kam::screenWidth();
    const int height = kam::screenHeight();
    const uint8_t* pixels = kam::screenPixels();
    const std::vector<kam::PaletteEntry> palette = kam::screenPalette();
    if (!pixels || width <= 0 || height <= 0 || palette.empty()) {
        setWhy(why, "no graphics mode is set");
        return false;
    }
    std::vector<png_color> colours;
    for (const kam::PaletteEntry& entry : palette) colours.push_back({entry.r, entry.g, entry.b});

    kam::OutputFile output;
    kam::Error error;
    if (!output.open(name, &error)) {
        setWhy(why, kam::errorText(error));
        return false;
    }
    PngSink sink;
    sink.file = output.file();
    png_structp png = newPngWriter(sink);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (!png || !info) {
        png_destroy_write_struct(&png, &info);
        setWhy(why, "not enough memory");
        return false;
    }
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        setWhy(why, failedWrite(sink));
        return false;
    }
    png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 8,
                 PNG_COLOR_TYPE_PALETTE, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_set_PLTE(png, info, colours.data(), static_cast<int>(colours.size()));
    png_write_info(png, info);
    for (int y = 0; y < height; ++y)
        png_write_row(png, pixels + static_cast<std::size_t>(y) * static_cast<std::size_t>(width));
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    if (!output.commit(&error)) {
        setWhy(why, kam::errorText(error));
        return false;
    }
    return true;
}

bool readIndexedPng(const std::string& name, IndexedImage& image, std::string* why) {
    image = IndexedImage{};
    InputFile input;
    input.file = std::fopen(name.c_str(), "rb");
    if (!input.file) {
        setWhy(why, "cannot open " + name);
        return false;
    }
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (!png || !info) {
        png_destroy_read_struct(&png, &info, nullptr);
        setWhy(why, "not enough memory");
        return false;
    }
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        image = IndexedImage{};
        setWhy(why, "not a readable PNG file");
        return false;
    }
    png_init_io(png, input.file);
    png_read_info(png, info);
    const png_uint_32 width = png_get_image_width(png, info);
    const png_uint_32 height = png_get_image_height(png, info);
    png_colorp colours = nullptr;
    int count = 0;
    if (png_get_color_type(png, info) != PNG_COLOR_TYPE_PALETTE ||
        png_get_PLTE(png, info, &colours, &count) == 0 ||
        png_get_interlace_type(png, info) != PNG_INTERLACE_NONE) {
        png_destroy_read_struct(&png, &info, nullptr);
        setWhy(why, "not a plain indexed-colour PNG");
        return false;
    }
    constexpr unsigned long long kMaxPixels = 1ULL << 26;
    if (static_cast<unsigned long long>(width) * height > kMaxPixels) {
        png_destroy_read_struct(&png, &info, nullptr);
        setWhy(why, "picture too large");
        return false;
    }
    png_set_packing(png);  // one byte a pixel whatever the bit depth
    png_read_update_info(png, info);
    image.width = static_cast<int>(width);
    image.height = static_cast<int>(height);
    image.pixels.assign(static_cast<std::size_t>(width) * height, 0);
    for (int i = 0; i < count; ++i)
        image.palette.push_back({colours[i].red, colours[i].green, colours[i].blue});
    for (png_uint_32 y = 0; y < height; ++y)
        png_read_row(png, image.pixels.data() + static_cast<std::size_t>(y) * width, nullptr);
    png_read_end(png, nullptr);
    png_destroy_read_struct(&png, &info, nullptr);
    return true;
}

}  // namespace kamtools
