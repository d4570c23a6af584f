#include "pcx/image.h"

#if __has_include(<sys/mman.h>) && __has_include(<unistd.h>)
#include <sys/mman.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cstdint>
#include <cstring>

#if !defined(__EMSCRIPTEN__)
#include <condition_variable>
#include <mutex>
#include <thread>
#define KAM_ROWS_STORED_ASIDE 1
#endif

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
// What a byte the file does not hold reads as in a completed picture, as
// the viewer completes it.
constexpr uint8_t kMissingByte = 0xFF;
// Pictures of this many bytes and more are worth large pages (of 2 MiB).
constexpr std::size_t kLargePageAdviceFrom = std::size_t{8} << 20;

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

// The first steps of decodePcx and readPcxInfo: the header read and checked
// and the palette read, into every field of `image` but its pixels. Sets
// `greys` when the grey ramp stands for a missing palette. With `toDecode`,
// a header that claims far more than `file` could hold (mostDecodedBytes)
// is refused before anything is sized from it.
int beginPicture(std::span<const std::uint8_t> file, PcxReader& reader, PcxImage& image,
                 const DecodeOptions& options, bool toDecode, bool& greys, Error* error) {
    image = PcxImage{};
    greys = false;
    if (!reader.open(file, kMemoryName, error) || !reader.begin(error)) return 0;
    const PcxLayout& layout = reader.layout();
    const long long data = std::max<long long>(0, static_cast<long long>(file.size()) - kPcxHeaderSize);
    const long long most = mostDecodedBytes(data, layout.runLengthCoded);
    const long long row = static_cast<long long>(layout.planes) * layout.bytesPerLine;
    if (toDecode && static_cast<long long>(layout.height) * row > most + kDecodeAllowance)
        return fail(error, ErrorCode::truncated, kMemoryName, 0,
                    std::min<long long>(most / row, layout.height), layout.height);
    Error paletteError;
    if (!reader.readPalette(image.palette, &paletteError)) {
        if (!options.greysWithoutPalette || paletteError.code != ErrorCode::noPalette) {
            if (error) *error = paletteError;
            return 0;
        }
        image.palette = greyPalette(kPcxTrailingColours);
        greys = true;
    }
    image.width = layout.width;
    image.height = layout.height;
    image.bitsPerPixel = layout.bitsPerPixel;
    image.planes = layout.planes;
    image.channels = isTrueColourLayout(layout.bitsPerPixel, layout.planes) ? kRgbChannels : 1;
    return 1;
}

// Reports what a picture made up for: the first in `error`, all in
// `warnings`. Returns 1.
int reportMadeUp(int wholeLines, int height, bool greys, Error* error,
                 std::vector<Error>* warnings) {
    std::vector<Error> madeUp;
    if (wholeLines >= 0) {
        madeUp.emplace_back();
        warn(&madeUp.back(), ErrorCode::truncated, kMemoryName, wholeLines, height);
    }
    if (greys) {
        madeUp.emplace_back();
        warn(&madeUp.back(), ErrorCode::noPalette, kMemoryName);
    }
    if (error && !madeUp.empty()) *error = madeUp.front();
    if (warnings) *warnings = std::move(madeUp);
    return 1;
}

// Asks the system to back a large buffer with large pages where it can:
// a 64-megapixel picture's room then takes 32 faults instead of 16384, each
// cleared at once (a few times faster to fill). Advice only: nothing changes
// where the system takes none.
void adviseLargePages(void* data, std::size_t bytes) {
#if defined(MADV_HUGEPAGE)
    static const auto page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
    if (bytes < kLargePageAdviceFrom || page == 0) return;
    const auto start = reinterpret_cast<std::uintptr_t>(data);
    const std::uintptr_t first = (start + page - 1) / page * page;
    const std::uintptr_t end = (start + bytes) / page * page;
    if (end > first) madvise(reinterpret_cast<void*>(first), end - first, MADV_HUGEPAGE);
#else
    (void)data;
    (void)bytes;
#endif
}

// How a decoded scan line becomes a row of pixels (pcx/pcxreader.h).
using LayOutRow = void (*)(const PcxLayout& layout, const uint8_t* line, uint8_t* row);

// Turns decodePcx's scan lines into the picture's pixels: at once, or, for
// a large picture where threads serve, on another thread that takes the
// decoded lines in batches and lays out their pixels. Filling fresh memory
// costs the system about as much as decoding the data does (each page is
// cleared when first touched), so a large picture is decoded on one core
// while its pixels are made and stored on the other.
//
// The pixels go into a vector, which grows a row at a time, or into memory
// the caller gave (room for every row), written once.
class RowStore {
public:
    RowStore(std::vector<uint8_t>* pixels, uint8_t* into, const PcxLayout& layout,
             std::size_t rowBytes, std::size_t lineBytes, LayOutRow layOut)
        : pixels_(pixels), into_(into), layout_(layout), rowBytes_(rowBytes), layOut_(layOut) {
        const auto rows = static_cast<std::size_t>(layout.height);
        const std::size_t total = rowBytes * rows;
        if (pixels_) {
            pixels_->reserve(total);
            into_ = pixels_->data();
        }
        adviseLargePages(into_, total);
#if defined(KAM_ROWS_STORED_ASIDE)
        const std::size_t batchLines = std::max<std::size_t>(1, kBatchBytes / lineBytes);
        if (total >= kAsideFrom && batchLines < rows) {
            try {
                for (Batch& b : batches_)
                    b.lines.assign(batchLines, std::vector<uint8_t>(lineBytes));
                storer_ = std::thread([this, lineBytes] { storeBatches(lineBytes); });
            } catch (...) {
                // No thread (or no memory for the batches): the rows go
                // straight into the pixels.
                for (Batch& b : batches_) b.lines = {};
            }
        }
#endif
    }
    RowStore(const RowStore&) = delete;
    RowStore& operator=(const RowStore&) = delete;
    ~RowStore() { finish(); }

    // Takes the next scan line's decoded bytes (lineBytes of them), giving
    // back room of the same size for the line after it: handed to the other
    // thread, a line is swapped for an emptied one rather than copied.
    void add(std::vector<uint8_t>& line) {
#if defined(KAM_ROWS_STORED_ASIDE)
        if (storer_.joinable()) {
            Batch* b = filling_;
            if (!b || b->count == b->lines.size()) b = takeEmptyBatch();
            line.swap(b->lines[b->count++]);
            return;
        }
#endif
        store(line.data());
    }

    // Every row given is in the pixels once this returns.
    void finish() {
#if defined(KAM_ROWS_STORED_ASIDE)
        if (!storer_.joinable()) return;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (filling_ && filling_->count > 0) filling_->full = true;
            filling_ = nullptr;
            done_ = true;
        }
        changed_.notify_all();
        storer_.join();
#endif
    }

private:
    // One row laid out after the last (room reserved at the start).
    void store(const uint8_t* line) {
        if (pixels_) pixels_->resize(pixels_->size() + rowBytes_);
        layOut_(layout_, line, into_ + stored_ * rowBytes_);
        ++stored_;
    }

#if defined(KAM_ROWS_STORED_ASIDE)
    static constexpr std::size_t kBatchBytes = std::size_t{256} << 10;
    static constexpr std::size_t kAsideFrom = std::size_t{16} << 20;
    static constexpr int kBatches = 4;

    struct Batch {
        std::vector<std::vector<uint8_t>> lines;
        std::size_t count = 0;
        bool full = false;  // handed to the storing thread
    };

    // Hands the batch being filled over and waits until the next one in
    // turn has been emptied by the storing thread. Both threads go round
    // the batches in the same order, so the rows keep theirs.
    Batch* takeEmptyBatch() {
        std::unique_lock<std::mutex> lock(mutex_);
        if (filling_) {
            filling_->full = true;
            fillNext_ = (fillNext_ + 1) % kBatches;
        }
        changed_.notify_all();
        Batch& next = batches_[fillNext_];
        changed_.wait(lock, [&] { return !next.full; });
        next.count = 0;
        filling_ = &next;
        return filling_;
    }

    // The storing thread: lays out the rows of full batches in turn, until
    // the rows are done. Each line is first copied into room of its own:
    // read where the other core has just written it, it would come a line
    // of cache at a time from there, and laying out the row takes twice as
    // long.
    void storeBatches(std::size_t lineBytes) {
        std::vector<uint8_t> local(lineBytes);
        for (int next = 0;; next = (next + 1) % kBatches) {
            Batch& b = batches_[next];
            {
                std::unique_lock<std::mutex> lock(mutex_);
                changed_.wait(lock, [&] { return b.full || done_; });
                // The last rows were handed over before done_ was set, in
                // turn: a batch not full now is past them.
                if (!b.full) return;
            }
            for (std::size_t i = 0; i < b.count; ++i) {
                std::memcpy(local.data(), b.lines[i].data(), local.size());
                store(local.data());
            }
            {
                std::lock_guard<std::mutex> lock(mutex_);
                b.full = false;
            }
            changed_.notify_all();
        }
    }
#endif

    std::vector<uint8_t>* const pixels_;  // null: the rows go to the caller's memory
    uint8_t* into_;                       // where row 0 goes
    std::size_t stored_ = 0;              // rows laid out
    const PcxLayout& layout_;
    const std::size_t rowBytes_;
    const LayOutRow layOut_;
#if defined(KAM_ROWS_STORED_ASIDE)
    Batch batches_[kBatches];
    Batch* filling_ = nullptr;  // the batch this thread fills, batches_[fillNext_]
    int fillNext_ = 0;
    bool done_ = false;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::thread storer_;
#endif
};

// decodePcx and decodePcxInto: the picture's fields into `image` and its
// pixels into `pixels` (grown), or into `into` (which holds `intoBytes`).
int decodeWhole(std::span<const std::uint8_t> file, PcxImage& image,
                std::vector<std::uint8_t>* pixels, std::uint8_t* into, std::size_t intoBytes,
                const DecodeOptions& options, Error* error, std::vector<Error>* warnings) {
    clearError(error);
    if (warnings) warnings->clear();
    PcxReader reader;
    PcxImage picture;
    bool greys = false;
    image = PcxImage{};
    if (!beginPicture(file, reader, picture, options, true, greys, error)) return 0;
    const PcxLayout& layout = reader.layout();
    const std::size_t rowBytes = static_cast<std::size_t>(layout.width) * picture.channels;
    if (!pixels && (!into || intoBytes != rowBytes * static_cast<std::size_t>(layout.height)))
        return fail(error, ErrorCode::badImage, kMemoryName);
    if (options.completeShortData) reader.setFillPastEnd(kMissingByte);
    const bool trueColour = picture.channels == kRgbChannels;
    // The header's size is within what the data could hold (checked above):
    // the pixels get their room at once.
    const LayOutRow layOut = !trueColour                       ? lineIndexes
                             : options.fourthPlaneAsIntensity ? lineRgbByIntensity
                                                              : lineRgb;
    Bitmap& line = reader.line();
    RowStore rows(pixels, into, layout, rowBytes, line.data.size(), layOut);
    int wholeLines = -1;  // scan lines decoded before the data ran out; -1: it did not
    for (int y = 0; y < layout.height; ++y) {
        Error lineError;
        if (!reader.nextLine(&lineError)) {
            if (!options.completeShortData || lineError.code != ErrorCode::truncated) {
                if (error) *error = lineError;
                return 0;
            }
            if (wholeLines < 0) wholeLines = y;
        }
        rows.add(line.data);
    }
    rows.finish();
    image = std::move(picture);
    return reportMadeUp(wholeLines, layout.height, greys, error, warnings);
}

}  // namespace

int decodePcx(std::span<const std::uint8_t> file, PcxImage& image, Error* error) {
    return decodePcx(file, image, DecodeOptions{}, error);
}

int decodePcx(std::span<const std::uint8_t> file, PcxImage& image, const DecodeOptions& options,
              Error* error, std::vector<Error>* warnings) {
    std::vector<std::uint8_t> pixels;
    if (!decodeWhole(file, image, &pixels, nullptr, 0, options, error, warnings)) return 0;
    image.pixels = std::move(pixels);
    return 1;
}

int decodePcxInto(std::span<const std::uint8_t> file, PcxImage& image,
                  std::span<std::uint8_t> pixels, const DecodeOptions& options, Error* error,
                  std::vector<Error>* warnings) {
    return decodeWhole(file, image, nullptr, pixels.data(), pixels.size(), options, error,
                       warnings);
}

std::size_t pixelBytes(const PcxImage& image) {
    if (image.width <= 0 || image.height <= 0 || image.channels <= 0) return 0;
    return static_cast<std::size_t>(image.width) * static_cast<std::size_t>(image.height) *
           static_cast<std::size_t>(image.channels);
}

int readPcxInfo(std::span<const std::uint8_t> file, PcxImage& image, const DecodeOptions& options,
                Error* error, std::vector<Error>* warnings) {
    clearError(error);
    if (warnings) warnings->clear();
    PcxReader reader;
    bool greys = false;
    if (!beginPicture(file, reader, image, options, false, greys, error)) {
        image = PcxImage{};
        return 0;
    }
    return reportMadeUp(-1, image.height, greys, error, warnings);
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
    if (!trueColour && colours <= kPcxHeaderColours && !image.palette.empty()) {
        putHeaderColours(header, image.palette);
        // A palette that reads back as another (the standard colours a
        // reader takes an all-black palette for, black and white for two
        // equal colours) cannot be told apart from it: refused. No palette
        // at all is written as the empty one, whose standard colours are
        // what it means.
        std::vector<Rgb> written = image.palette;
        written.resize(static_cast<std::size_t>(colours));
        if (headerPalette(header) != written)
            return fail(error, ErrorCode::indistinctPalette, kMemoryName, 0, colours, bits);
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
