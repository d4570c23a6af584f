#include "convert/convert.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <vector>

#include "bitmap/bitmap.h"
#include "pcx/palette.h"
#include "pcx/pcxheader.h"
#include "pcx/pcxreader.h"
#include "pcx/rle.h"
#include "platform/files.h"

namespace kam {

namespace {

constexpr int kColourPlanes = 4;
constexpr int kMonoPlanes = 1;
constexpr char kMemoryName[] = "(memory)";
// The resolution fields of a converted picture when no graphics mode is
// set, as the command writes them.
constexpr int kNoModeResolution = 1;

// What differs between the two conversions.
struct LineConversion {
    int outputPlanes;
    // Refuses a source layout (returns 0 with the reason).
    std::function<int(const PcxHeader&, Error*)> acceptSource;
    // Turns the reader's current line into the coded output line; returns
    // its length.
    std::function<int(PcxReader& reader, int y, uint8_t* coded)> codeLine;
    // How many times each coded line is written.
    int copiesPerLine;
    // A source whose data ends early is completed (every missing line
    // kPastEndByte bytes, as the virtual screen's loads complete it) and
    // reported as a warning, instead of refused.
    bool completesShortData = false;
};

// The pictures kam converts: 16 colours as colour indexes, in 4 planes (the
// layout it was made for), 4 bits packed in one plane, or 1 bit in 2 or 3
// planes.
bool sixteenColourIndexes(const PcxHeader& h) {
    return (h.bitsPerPixel == 1 && h.planes >= 2 && h.planes <= kColourPlanes) ||
           (h.bitsPerPixel == 4 && h.planes == 1);
}

// Turns one reader into the output: the header `header` (already the
// result's), then every line coded. `completeLines` becomes the lines the
// data held when a conversion that completes short data had to (else -1).
int convertLines(PcxReader& reader, const LineConversion& conversion, const PcxHeader& header,
                 const ByteSink& sink, Error* error, int* completeLines = nullptr) {
    const PcxLayout& layout = reader.layout();
    std::vector<uint8_t> coded(maxEncodedLine(kColourPlanes, monoLineBytes(layout.width)));
    const PcxHeaderBytes bytes = serializePcxHeader(header);
    if (!sink(bytes.data(), bytes.size(), error)) return 0;
    int complete = -1;
    // One pass, one line at a time: decode, turn into the output line, code
    // and write.
    for (int y = 0; y < layout.height; ++y) {
        if (complete < 0 && !reader.nextLine(error)) {
            if (!conversion.completesShortData || !error || error->code != ErrorCode::truncated)
                return 0;
            clearError(error);
            complete = y;
            std::fill(reader.line().data.begin(), reader.line().data.end(), kPastEndByte);
        }
        const int n = conversion.codeLine(reader, y, coded.data());
        for (int c = 0; c < conversion.copiesPerLine; ++c)
            if (!sink(coded.data(), static_cast<std::size_t>(n), error)) return 0;
    }
    if (completeLines) *completeLines = complete;
    return 1;
}

// Where a result's header starts: the source's record with "color.sys"
// over it (a result for the user), or a plain header (a work file the
// library reads back itself, which no template may make unreadable).
enum class HeaderStart { sourceAndTemplate, plain };

// Writes the result of a reader that has begun, `header` (already the
// result's) and then every line, through an OutputFile: it appears at
// `destination` only when complete. A conversion that completes short data
// succeeds with the truncated warning.
int writeResult(PcxReader& reader, const LineConversion& conversion, const PcxHeader& header,
                const std::string& source, const std::string& destination, Error* error) {
    OutputFile output;
    if (!output.open(destination, error, source)) return 0;
    const ByteSink sink = [&](const uint8_t* bytes, std::size_t n, Error* e) {
        errno = 0;
        if (std::fwrite(bytes, 1, n, output.file()) != n)
            return fail(e, ErrorCode::writeFailed, destination, errno);
        return 1;
    };
    // The reason a line cannot be read decides whether it is completed, so
    // the lines are read with an Error of their own when the caller gave
    // none.
    Error own;
    Error* lineError = error ? error : &own;
    int complete = -1;
    if (!convertLines(reader, conversion, header, sink, lineError, &complete)) return 0;
    const int height = reader.layout().height;
    reader.close();
    if (!output.commit(error)) return 0;
    if (complete >= 0) return warn(error, ErrorCode::truncated, source, complete, height);
    return 1;
}

// The file form: the header through writePcxHeader (the template and the
// graphics screen's resolution), the result through an OutputFile.
int convertFile(const std::string& source, const std::string& destination,
                const LineConversion& conversion, Error* error,
                HeaderStart start = HeaderStart::sourceAndTemplate) {
    PcxReader reader;
    if (!reader.open(source, error)) return 0;
    if (!conversion.acceptSource(reader.header(), error)) return 0;
    if (!reader.begin(error)) return 0;
    const PcxLayout& layout = reader.layout();
    const bool plain = start == HeaderStart::plain;
    PcxHeader header = plain ? plainPcxHeader() : reader.header();
    writePcxHeader(nullptr, header,
                   Point(static_cast<int16_t>(layout.width), static_cast<int16_t>(layout.height)),
                   !plain, conversion.outputPlanes);
    return writeResult(reader, conversion, header, source, destination, error);
}

// A line of 16 colour indexes as the 4-plane line the dither takes (region
// 0 holding bit 3), in `planar`, made once for the picture's width.
void planarLine(const PcxReader& reader, std::vector<uint8_t>& indexes, Bitmap& planar) {
    const int width = reader.layout().width;
    const std::size_t m = static_cast<std::size_t>(monoLineBytes(width));
    reader.lineIndexes(indexes.data());
    std::fill(planar.data.begin(), planar.data.end(), 0);
    for (int x = 0; x < width; ++x) {
        const uint8_t v = indexes[static_cast<std::size_t>(x)];
        const auto bit = static_cast<uint8_t>(0x80 >> (x % 8));
        for (int q = 0; q < kColourPlanes; ++q)
            if ((v >> (kColourPlanes - 1 - q)) & 1) planar.data[q * m + static_cast<std::size_t>(x / 8)] |= bit;
    }
}

// The black-and-white conversion through `table`.
LineConversion monoConversion(const std::string& source, const HalftoneTable& table) {
    // Other 16-colour layouts are turned into the 4-plane line first.
    auto indexes = std::make_shared<std::vector<uint8_t>>();
    auto planar = std::make_shared<Bitmap>();
    return LineConversion{
        kMonoPlanes,
        [source](const PcxHeader& h, Error* e) {
            if (!sixteenColourIndexes(h))
                return fail(e, ErrorCode::notSixteenColour, source, 0, h.bitsPerPixel, h.planes);
            return 1;
        },
        [&table, indexes, planar](PcxReader& reader, int y, uint8_t* coded) {
            const PcxLayout& layout = reader.layout();
            if (layout.bitsPerPixel == 1 && layout.planes == kColourPlanes) {
                ditherLine(reader.line(), y, table);
                return encodeLine(reader.line(), coded, kMonoPlanes);
            }
            if (planar->data.empty()) {
                makeBitmap(*planar, 8 * monoLineBytes(layout.width) - 1, 0, 1, kColourPlanes);
                indexes->resize(static_cast<std::size_t>(layout.width));
            }
            planarLine(reader, *indexes, *planar);
            ditherLine(*planar, y, table);
            return encodeLine(*planar, coded, kMonoPlanes);
        },
        1,
    };
}

// Begins the conversion with options of an opened reader: the source
// accepted, and the result's header as the file conversion makes it (the
// source's record, the template over it, the picture's fields, the
// resolution of no graphics mode).
int beginWithOptions(PcxReader& reader, const LineConversion& conversion,
                     const ConvertOptions& options, PcxHeader& header, Error* error) {
    if (!conversion.acceptSource(reader.header(), error)) return 0;
    if (!reader.begin(error)) return 0;
    header = reader.header();
    if (options.headerTemplate) options.headerTemplate->layOver(header);
    const PcxLayout& layout = reader.layout();
    setPictureFields(header,
                     Point(static_cast<int16_t>(layout.width), static_cast<int16_t>(layout.height)),
                     conversion.outputPlanes, kNoModeResolution, kNoModeResolution);
    return 1;
}

// The conversion with options from an opened reader, to `sink`.
int convertWithOptions(PcxReader& reader, const std::string& name, const ConvertOptions& options,
                       const ByteSink& sink, Error* error) {
    const LineConversion conversion = monoConversion(name, options.table);
    PcxHeader header;
    if (!beginWithOptions(reader, conversion, options, header, error)) return 0;
    return convertLines(reader, conversion, header, sink, error);
}

}  // namespace

int convertToMono(const std::string& source, const std::string& destination, Error* error) {
    clearError(error);
    if (source == destination) return fail(error, ErrorCode::sameName, destination);
    return convertFile(source, destination, monoConversion(source, halftoneTable()), error);
}

int convertToMonoInPlace(const std::string& source, const std::string& destination, Error* error) {
    clearError(error);
    return convertFile(source, destination, monoConversion(source, halftoneTable()), error);
}

int convertToMono(const std::string& source, const std::string& destination,
                  const ConvertOptions& options, Error* error) {
    clearError(error);
    PcxReader reader;
    if (!reader.open(source, error)) return 0;
    const LineConversion conversion = monoConversion(source, options.table);
    PcxHeader header;
    if (!beginWithOptions(reader, conversion, options, header, error)) return 0;
    return writeResult(reader, conversion, header, source, destination, error);
}

int convertToMono(std::span<const std::uint8_t> source, std::vector<std::uint8_t>& destination,
                  const ConvertOptions& options, Error* error) {
    clearError(error);
    std::vector<uint8_t> result;
    PcxReader reader;
    if (!reader.open(source, kMemoryName, error)) return 0;
    const ByteSink sink = [&](const uint8_t* bytes, std::size_t n, Error*) {
        result.insert(result.end(), bytes, bytes + n);
        return 1;
    };
    if (!convertWithOptions(reader, kMemoryName, options, sink, error)) return 0;
    destination = std::move(result);
    return 1;
}

int convertToMono(const std::string& source, const ByteSink& sink, const ConvertOptions& options,
                  Error* error) {
    clearError(error);
    PcxReader reader;
    if (!reader.open(source, error)) return 0;
    return convertWithOptions(reader, source, options, sink, error);
}

namespace {

// The expansion; a work file's (`start` plain) completes a source whose
// data ends early.
int expand(const std::string& source, const std::string& destination, Error* error,
           HeaderStart start) {
    clearError(error);
    if (source == destination) return fail(error, ErrorCode::sameName, destination);
    LineConversion conversion{
        kColourPlanes,
        [&source](const PcxHeader& h, Error* e) {
            if (h.bitsPerPixel == 1 && h.planes == kColourPlanes)
                return fail(e, ErrorCode::alreadySixteenColour, source);
            // Only 1-bit planes are black and white bits.
            if (h.bitsPerPixel != 1)
                return fail(e, ErrorCode::unsupportedLayout, source, 0, h.bitsPerPixel, h.planes);
            return 1;
        },
        // Region 0 holds the source's last plane; each output plane line is
        // coded by itself, so no run crosses into the next plane.
        [](PcxReader& reader, int, uint8_t* coded) {
            return encodeLine(reader.line(), coded, kMonoPlanes);
        },
        kColourPlanes,
        start == HeaderStart::plain,
    };
    return convertFile(source, destination, conversion, error, start);
}

}  // namespace

int expandToColour(const std::string& source, const std::string& destination, Error* error) {
    return expand(source, destination, error, HeaderStart::sourceAndTemplate);
}

int expandToWorkFile(const std::string& source, const std::string& destination, Error* error) {
    return expand(source, destination, error, HeaderStart::plain);
}

}  // namespace kam
