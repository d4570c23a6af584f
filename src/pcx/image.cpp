#include "pcx/image.h"

#include <algorithm>

#include "pcx/palette.h"
#include "pcx/pcxheader.h"
#include "pcx/pcxreader.h"
#include "pcx/rle.h"

namespace kam {

namespace {

constexpr int kRgbChannels = 3;
constexpr int kRgbPlanes = 3;
constexpr char kMemoryName[] = "(memory)";
// Decoded bytes a short file may seem to promise before it is refused; the
// same allowance as the virtual screen's loader.
constexpr long long kDecodeAllowance = 1LL << 20;

// Appends one scan line's bytes as runs of 1 to 63, as the library's writers
// code them: a single byte below 0xC0 bare, every other run as a count and
// its value.
void codeLine(const uint8_t* bytes, std::size_t n, std::vector<uint8_t>& out) {
    for (std::size_t i = 0; i < n;) {
        std::size_t run = 1;
        while (i + run < n && run < kMaxRun && bytes[i + run] == bytes[i]) ++run;
        if (run > 1 || bytes[i] >= kRunFlag) out.push_back(static_cast<uint8_t>(kRunFlag + run));
        out.push_back(bytes[i]);
        i += run;
    }
}

}  // namespace

int decodePcx(std::span<const std::uint8_t> file, PcxImage& image, Error* error) {
    clearError(error);
    image = PcxImage{};
    PcxReader reader;
    if (!reader.open(file, kMemoryName, error) || !reader.begin(error)) return 0;
    const PcxLayout& layout = reader.layout();
    // A header that claims far more than the data can give is refused
    // before anything is sized from it.
    const long long data = std::max<long long>(0, static_cast<long long>(file.size()) - kPcxHeaderSize);
    const long long most = mostDecodedBytes(data, layout.runLengthCoded);
    const long long row = static_cast<long long>(layout.planes) * layout.bytesPerLine;
    if (static_cast<long long>(layout.height) * row > most + kDecodeAllowance)
        return fail(error, ErrorCode::truncated, kMemoryName, 0,
                    std::min<long long>(most / row, layout.height), layout.height);
    std::vector<Rgb> palette;
    if (!reader.readPalette(palette, error)) return 0;
    const bool trueColour = isTrueColourLayout(layout.bitsPerPixel, layout.planes);
    const int channels = trueColour ? kRgbChannels : 1;
    const std::size_t rowBytes = static_cast<std::size_t>(layout.width) * channels;
    std::vector<uint8_t> pixels;
    for (int y = 0; y < layout.height; ++y) {
        if (!reader.nextLine(error)) return 0;
        pixels.resize(pixels.size() + rowBytes);
        uint8_t* out = pixels.data() + pixels.size() - rowBytes;
        if (trueColour)
            reader.lineRgb(out);
        else
            reader.lineIndexes(out);
    }
    image.width = layout.width;
    image.height = layout.height;
    image.bitsPerPixel = layout.bitsPerPixel;
    image.planes = layout.planes;
    image.channels = channels;
    image.palette = std::move(palette);
    image.pixels = std::move(pixels);
    return 1;
}

int encodePcx(const PcxImage& image, std::vector<std::uint8_t>& file, Error* error) {
    clearError(error);
    const int bits = image.bitsPerPixel;
    const bool trueColour = image.channels == kRgbChannels && isTrueColourLayout(bits, image.planes);
    if (!trueColour && !(image.channels == 1 && isIndexedLayout(bits, image.planes)))
        return fail(error, ErrorCode::unsupportedLayout, kMemoryName, 0, bits, image.planes);
    if (image.width < 1 || image.height < 1 || image.width > kPcxMaxDimension ||
        image.height > kPcxMaxDimension)
        return fail(error, ErrorCode::badImage, kMemoryName);
    const std::size_t pixelCount = static_cast<std::size_t>(image.width) * image.height;
    if (image.pixels.size() != pixelCount * static_cast<std::size_t>(image.channels))
        return fail(error, ErrorCode::badImage, kMemoryName);
    const int colours = trueColour ? 0 : layoutColours(bits, image.planes);
    // A true-colour picture has no palette to write.
    if (trueColour && !image.palette.empty()) return fail(error, ErrorCode::badImage, kMemoryName);
    if (!trueColour) {
        if (static_cast<int>(image.palette.size()) > colours)
            return fail(error, ErrorCode::badImage, kMemoryName);
        if (std::any_of(image.pixels.begin(), image.pixels.end(),
                        [&](uint8_t v) { return v >= colours; }))
            return fail(error, ErrorCode::badImage, kMemoryName);
    }
    const int planes = trueColour ? kRgbPlanes : image.planes;
    const int lineBytes = (image.width * bits + 7) / 8;

    PcxHeader header = plainPcxHeader();
    header.bitsPerPixel = static_cast<uint8_t>(bits);
    header.planes = static_cast<uint8_t>(planes);
    header.xMax = static_cast<int16_t>(image.width - 1);
    header.yMax = static_cast<int16_t>(image.height - 1);
    header.bytesPerLine = static_cast<int16_t>(lineBytes);
    header.paletteInfo = 1;
    header.palette.fill(0);
    if (!trueColour && colours <= kPcxHeaderColours) {
        putHeaderColours(header, image.palette);
        // A palette that reads back as another (the standard colours a
        // reader takes an empty palette for, black and white for two equal
        // colours) cannot be told apart from it: refused.
        std::vector<Rgb> written = image.palette;
        written.resize(static_cast<std::size_t>(colours));
        if (headerPalette(header) != written) return fail(error, ErrorCode::badImage, kMemoryName);
    }
    const PcxHeaderBytes head = serializePcxHeader(header);
    file.assign(head.begin(), head.end());

    // One scan line at a time: its plane lines, plane 0 first.
    std::vector<uint8_t> line(static_cast<std::size_t>(lineBytes) * planes);
    for (int y = 0; y < image.height; ++y) {
        std::fill(line.begin(), line.end(), 0);
        const uint8_t* row = image.pixels.data() +
                             static_cast<std::size_t>(y) * image.width * image.channels;
        for (int x = 0; x < image.width; ++x) {
            if (trueColour) {
                for (int c = 0; c < kRgbChannels; ++c)
                    line[static_cast<std::size_t>(c) * lineBytes + x] = row[kRgbChannels * x + c];
                continue;
            }
            const uint8_t v = row[x];
            if (bits == 1) {
                for (int p = 0; p < planes; ++p)
                    if ((v >> p) & 1)
                        line[static_cast<std::size_t>(p) * lineBytes + x / 8] |=
                            static_cast<uint8_t>(0x80 >> (x % 8));
                continue;
            }
            const int perByte = 8 / bits;
            const int shift = 8 - bits * (x % perByte + 1);
            line[static_cast<std::size_t>(x / perByte)] |= static_cast<uint8_t>(v << shift);
        }
        codeLine(line.data(), line.size(), file);
    }
    if (!trueColour && colours > kPcxHeaderColours) {
        file.push_back(kPcxTrailingMarker);
        for (int i = 0; i < kPcxTrailingColours; ++i) {
            const Rgb c = static_cast<std::size_t>(i) < image.palette.size()
                              ? image.palette[static_cast<std::size_t>(i)]
                              : Rgb{};
            file.insert(file.end(), {c.r, c.g, c.b});
        }
    }
    return 1;
}

}  // namespace kam
