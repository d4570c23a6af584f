#include "pcx/pcxreader.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <utility>

#include "platform/cpu.h"
#include "platform/files.h"

#if defined(KAM_WIDE_VECTORS)
#include <immintrin.h>
#endif

namespace kam {

PcxReader::~PcxReader() { close(); }

PcxReader::PcxReader(PcxReader&& other) noexcept { *this = std::move(other); }

PcxReader& PcxReader::operator=(PcxReader&& other) noexcept {
    if (this == &other) return *this;
    close();
    name_ = std::move(other.name_);
    file_ = std::exchange(other.file_, nullptr);
    bytes_ = std::exchange(other.bytes_, {});
    fileBuffer_ = std::move(other.fileBuffer_);
    stream_ = std::move(other.stream_);
    decoder_ = std::move(other.decoder_);
    header_ = other.header_;
    layout_ = other.layout_;
    line_ = std::move(other.line_);
    linesRead_ = std::exchange(other.linesRead_, 0);
    fill_ = other.fill_;
    return *this;
}

void PcxReader::close() {
    decoder_.reset();
    stream_.reset();
    bytes_ = {};
    if (file_) {
        std::fclose(file_);
        file_ = nullptr;
    }
}

int PcxReader::open(const std::string& name, Error* error) {
    clearError(error);
    close();
    name_ = name;
    linesRead_ = 0;
    errno = 0;
    file_ = std::fopen(name.c_str(), "rb");
    if (!file_) return fail(error, ErrorCode::cannotOpen, name, errno);
    // The stream takes 1024 bytes at a time; the file itself is read in
    // larger blocks, so that a large picture costs few system calls.
    if (!fileBuffer_) fileBuffer_ = std::make_unique<char[]>(kFileBufferSize);
    std::setvbuf(file_, fileBuffer_.get(), _IOFBF, kFileBufferSize);
    stream_ = std::make_unique<PcxStream>(file_);
    return readHeader(error);
}

int PcxReader::open(std::span<const uint8_t> bytes, const std::string& name, Error* error) {
    clearError(error);
    close();
    name_ = name;
    linesRead_ = 0;
    bytes_ = bytes;
    stream_ = std::make_unique<PcxStream>(bytes.data(), bytes.size());
    return readHeader(error);
}

int PcxReader::readHeader(Error* error) {
    readPcxHeader(*stream_, header_);
    if (stream_->readErrno())
        return fail(error, ErrorCode::readFailed, name_, stream_->readErrno());
    // Past the end the stream gives zeros: an empty file is not a PCX file
    // either, and a short one is a short PCX header only when what it holds
    // can be one.
    if (!couldBePcx(header_)) return fail(error, ErrorCode::notPcx, name_);
    return checkStream(error, ErrorCode::shortHeader);
}

int PcxReader::begin(Error* error) {
    clearError(error);
    if (!stream_) return fail(error, ErrorCode::notStarted, name_);
    if (!checkPcxLayout(header_, layout_, name_, error)) return 0;
    if (!isIndexedLayout(layout_.bitsPerPixel, layout_.planes) &&
        !isTrueColourLayout(layout_.bitsPerPixel, layout_.planes))
        return fail(error, ErrorCode::unsupportedLayout, name_, 0, layout_.bitsPerPixel,
                    layout_.planes);
    decoder_ = std::make_unique<LineDecoder>(*stream_, layout_);
    decoder_->setFill(fill_);
    if (!decoder_->makeLineBitmap(line_)) {
        decoder_.reset();
        return fail(error, ErrorCode::lineTooLong, name_, 0,
                    static_cast<long long>(layout_.planes) * layout_.bytesPerLine);
    }
    return 1;
}

int PcxReader::nextLine(Error* error) {
    clearError(error);
    if (!decoder_) return fail(error, ErrorCode::notStarted, name_);
    decoder_->nextLine(line_);
    if (!checkStream(error, ErrorCode::truncated, linesRead_, layout_.height)) return 0;
    ++linesRead_;
    return 1;
}

void PcxReader::setFillPastEnd(uint8_t fill) {
    fill_ = fill;
    if (decoder_) decoder_->setFill(fill);
}

namespace {

constexpr int kTrueColourChannels = 3;
constexpr int kMaxPlanes = 4;  // of the layouts whose pixels are colour indexes
constexpr int kIntensityPlane = 3;
constexpr int kIntensityScale = 256;

// Each bit of a byte as a byte of its own, the leftmost pixel (bit 7) first:
// eight pixels' 0-or-1 values in one 64-bit word, in memory order.
const std::array<uint64_t, 256> kSpreadBits = [] {
    std::array<uint64_t, 256> t{};
    for (int b = 0; b < 256; ++b) {
        uint8_t lanes[8];
        for (int k = 0; k < 8; ++k) lanes[k] = static_cast<uint8_t>((b >> (7 - k)) & 1);
        std::memcpy(&t[static_cast<std::size_t>(b)], lanes, sizeof lanes);
    }
    return t;
}();

// Eight pixels' indexes of 1-bit planes from the table, whole groups of
// eight stored as one word, from group `from` to `groups` - 1.
void spreadGroups(const uint8_t* const* plane, int planes, int from, int groups, uint8_t* out) {
    for (int b = from; b < groups; ++b) {
        uint64_t lanes = kSpreadBits[plane[0][b]];
        for (int k = 1; k < planes; ++k) lanes |= kSpreadBits[plane[k][b]] << k;
        std::memcpy(out + 8 * b, &lanes, sizeof lanes);
    }
}

#if defined(KAM_WIDE_VECTORS)
// The same 64 pixels at a time: eight bytes of a plane are a mask of 64
// bits that sets bit k of the bytes it selects, the byte of bit j being
// pixel 8 * (j / 8) + 7 - j % 8, which one shuffle puts in order. Returns
// the groups done.
[[gnu::target("avx512f,avx512bw")]] int spreadGroups64(const uint8_t* const* plane, int planes,
                                                       int groups, uint8_t* out) {
    // Within each group of eight bytes, byte 7 - i to place i.
    const __m512i reverse = _mm512_set4_epi32(0x08090A0B, 0x0C0D0E0F, 0x00010203, 0x04050607);
    int b = 0;
    for (; b + 8 <= groups; b += 8) {
        __m512i lanes = _mm512_setzero_si512();
        for (int k = 0; k < planes; ++k) {
            uint64_t selected;
            std::memcpy(&selected, plane[k] + b, sizeof selected);
            lanes = _mm512_mask_blend_epi8(
                selected, lanes, _mm512_or_si512(lanes, _mm512_set1_epi8(static_cast<char>(1 << k))));
        }
        _mm512_storeu_si512(out + 8 * b, _mm512_shuffle_epi8(lanes, reverse));
    }
    return b;
}

// 32 pixels at a time: each of four bytes of a plane spread over eight
// bytes, each of them kept where its own bit is set.
[[gnu::target("avx2")]] int spreadGroups32(const uint8_t* const* plane, int planes, int groups,
                                           uint8_t* out) {
    const __m256i spread = _mm256_setr_epi8(0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1, 2, 2, 2,
                                            2, 2, 2, 2, 2, 3, 3, 3, 3, 3, 3, 3, 3);
    // Bit 7 - i of a byte for its pixel i.
    const __m256i bits = _mm256_set1_epi64x(0x0102040810204080LL);
    int b = 0;
    for (; b + 4 <= groups; b += 4) {
        __m256i lanes = _mm256_setzero_si256();
        for (int k = 0; k < planes; ++k) {
            uint32_t four;
            std::memcpy(&four, plane[k] + b, sizeof four);
            __m256i set = _mm256_shuffle_epi8(_mm256_set1_epi32(static_cast<int>(four)), spread);
            set = _mm256_cmpeq_epi8(_mm256_and_si256(set, bits), bits);
            lanes = _mm256_or_si256(
                lanes, _mm256_and_si256(set, _mm256_set1_epi8(static_cast<char>(1 << k))));
        }
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 8 * b), lanes);
    }
    return b;
}
#endif

// Whole groups of eight pixels of 1-bit planes, with the widest registers
// there are.
void spreadAllGroups(const uint8_t* const* plane, int planes, int groups, uint8_t* out) {
    int done = 0;
#if defined(KAM_WIDE_VECTORS)
    if (vectorLevel() >= VectorLevel::avx512)
        done = spreadGroups64(plane, planes, groups, out);
    else if (vectorLevel() >= VectorLevel::avx2)
        done = spreadGroups32(plane, planes, groups, out);
#endif
    spreadGroups(plane, planes, done, groups, out);
}

}  // namespace

namespace {

// Where plane line `plane` of a decoded scan line starts: the bitmap holds
// them last plane first.
const uint8_t* planeOf(const PcxLayout& layout, const uint8_t* line, int plane) {
    const auto m = static_cast<std::size_t>(layout.lineBytes);
    return line + static_cast<std::size_t>(layout.planes - 1 - plane) * m;
}

}  // namespace

const uint8_t* PcxReader::planeLine(int plane) const {
    return planeOf(layout_, line_.data.data(), plane);
}

void lineIndexes(const PcxLayout& layout, const uint8_t* line, uint8_t* out) {
    const int bits = layout.bitsPerPixel;
    const int planes = layout.planes;
    if (!isIndexedLayout(bits, planes)) return;
    const int width = layout.width;
    if (bits == 8) {
        std::memcpy(out, planeOf(layout, line, 0), static_cast<std::size_t>(width));
        return;
    }
    if (bits == 1) {
        // Eight pixels at a time: plane k gives bit k of each index. Whole
        // groups of eight are stored as one word, the last one byte by byte.
        const uint8_t* plane[kMaxPlanes] = {};
        for (int k = 0; k < planes; ++k) plane[k] = planeOf(layout, line, k);
        const int whole = width / 8;
        spreadAllGroups(plane, planes, whole, out);
        if (const int rest = width - 8 * whole) {
            uint8_t eight[8];
            const uint8_t* last[kMaxPlanes] = {};
            for (int k = 0; k < planes; ++k) last[k] = plane[k] + whole;
            spreadGroups(last, planes, 0, 1, eight);
            std::memcpy(out + 8 * whole, eight, static_cast<std::size_t>(rest));
        }
        return;
    }
    // 2 or 4 bits packed in one plane, the leftmost pixel in the high bits.
    const uint8_t* in = planeOf(layout, line, 0);
    const int perByte = 8 / bits;
    const int mask = (1 << bits) - 1;
    for (int x = 0; x < width; ++x) {
        const int shift = 8 - bits * (x % perByte + 1);
        out[x] = static_cast<uint8_t>((in[x / perByte] >> shift) & mask);
    }
}

void lineRgb(const PcxLayout& layout, const uint8_t* line, uint8_t* out) {
    if (!isTrueColourLayout(layout.bitsPerPixel, layout.planes)) return;
    const uint8_t* red = planeOf(layout, line, 0);
    const uint8_t* green = planeOf(layout, line, 1);
    const uint8_t* blue = planeOf(layout, line, 2);
    for (int x = 0; x < layout.width; ++x, out += kTrueColourChannels) {
        out[0] = red[x];
        out[1] = green[x];
        out[2] = blue[x];
    }
}

void lineRgbByIntensity(const PcxLayout& layout, const uint8_t* line, uint8_t* out) {
    lineRgb(layout, line, out);
    if (!isTrueColourLayout(layout.bitsPerPixel, layout.planes) || layout.planes <= kIntensityPlane)
        return;
    const uint8_t* scale = planeOf(layout, line, kIntensityPlane);
    for (int x = 0; x < layout.width; ++x, out += kTrueColourChannels)
        for (int c = 0; c < kTrueColourChannels; ++c)
            out[c] = static_cast<uint8_t>(out[c] * scale[x] / kIntensityScale);
}

void PcxReader::lineIndexes(uint8_t* out) const {
    if (!line_.data.empty()) kam::lineIndexes(layout_, line_.data.data(), out);
}

void PcxReader::lineRgb(uint8_t* out) const {
    if (!line_.data.empty()) kam::lineRgb(layout_, line_.data.data(), out);
}

void PcxReader::lineRgbByIntensity(uint8_t* out) const {
    if (!line_.data.empty()) kam::lineRgbByIntensity(layout_, line_.data.data(), out);
}

int PcxReader::readPalette(std::vector<Rgb>& palette, Error* error, PaletteOrigin* origin) {
    clearError(error);
    if (file_) return readPcxPalette(file_, header_, palette, name_, error, origin);
    if (stream_) return readPcxPalette(bytes_, header_, palette, name_, error, origin);
    return fail(error, ErrorCode::notStarted, name_);
}

int PcxReader::checkStream(Error* error, ErrorCode ranOutCode, long long a, long long b) const {
    if (stream_->readErrno())
        return fail(error, ErrorCode::readFailed, name_, stream_->readErrno());
    if (stream_->ranOut()) return fail(error, ranOutCode, name_, 0, a, b);
    return 1;
}

}  // namespace kam
