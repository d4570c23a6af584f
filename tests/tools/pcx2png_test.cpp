// pcx2png's reader against hostile headers: memory follows the data a file
// holds, not the size its header claims; and its PNGs as libpng writes
// them, wherever they go.
#include <gtest/gtest.h>
#include <png.h>
#include <zlib.h>

#include <cstring>
#include <string>

#include "pngout.h"
#include "support/fixtures.h"

namespace {

using namespace kamtest;

// AddressSanitizer reserves terabytes of address space, so a limit on it
// applies only to plain builds.
#if defined(__SANITIZE_ADDRESS__)
constexpr const char* kMemoryLimit = "";
#else
constexpr const char* kMemoryLimit = "ulimit -v 65536 2>/dev/null; ";
#endif

TEST(Pcx2png, HugeDeclaredPictureIsRefusedBeforeItsMemoryIsTaken) {
    ScratchDir dir;
    PcxOptions options;
    options.planes = 1;
    // 32767 x 32767 pixels (3 GiB of RGB) in a 128-byte file with no data.
    writeFile(dir / "huge.pcx", headerBytes(32767, 32767, options));
    kamtools::RgbImage image;
    kam::Error error;
    EXPECT_EQ(kamtools::readPcxRgb((dir / "huge.pcx").string(), image, &error), 0);
    EXPECT_EQ(error.code, kam::ErrorCode::truncated);
    EXPECT_EQ(image.rgb.capacity(), 0u);

    // The tool reports the short file (and, under a memory limit of 64 MiB,
    // gets there).
    const ShellResult run = shell(std::string(kMemoryLimit) + "'" PCX2PNG_EXECUTABLE "' '" +
                                  (dir / "huge.pcx").string() + "' '" +
                                  (dir / "huge.png").string() + "' 2>&1");
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.out.find("picture data ends early (0 of 32767 scan lines complete)"),
              std::string::npos)
        << run.out;
}

TEST(Pcx2png, PicturesGrowAsTheirLinesAreRead) {
    ScratchDir dir;
    const Picture picture = randomPicture(21, 7, 3);
    std::vector<uint8_t> file = pcxFile(picture);
    writeFile(dir / "whole.pcx", file);
    kamtools::RgbImage image;
    ASSERT_EQ(kamtools::readPcxRgb((dir / "whole.pcx").string(), image, nullptr), 1);
    EXPECT_EQ(image.width, 21);
    EXPECT_EQ(image.height, 7);
    EXPECT_EQ(image.rgb.size(), 21u * 7u * 3u);
    // The fixture's header palette holds byte i at entry byte i.
    for (int y = 0; y < 7; ++y)
        for (int x = 0; x < 21; ++x)
            for (int c = 0; c < 3; ++c)
                ASSERT_EQ(image.rgb[(static_cast<std::size_t>(y) * 21 + x) * 3 + c],
                          picture.at(x, y) * 3 + c);
}

TEST(Pcx2png, DrawingsAreNoLargerThanPnmtopngMakesThem) {
    // A test card and kam's halftones of it: patterns a search of zlib's
    // window finds, which runs alone miss.
    ScratchDir dir;
    const std::string card = (dir / "card.pcx").string();
    const std::string bw = (dir / "bw.pcx").string();
    ASSERT_TRUE(commandSucceeds(shellQuoted(TESTCARD_EXECUTABLE) + " " + shellQuoted(card) +
                                " 640 480"));
    ASSERT_TRUE(commandSucceeds("cd " + shellQuoted(dir.path().string()) + " && " +
                                shellQuoted(kamPath()) + " card.pcx bw.pcx > /dev/null"));
    for (const std::string& picture : {card, bw}) {
        SCOPED_TRACE(picture);
        ASSERT_TRUE(commandSucceeds(shellQuoted(PCX2PNG_EXECUTABLE) + " " + shellQuoted(picture) +
                                    " " + shellQuoted(picture + ".png")));
        ASSERT_TRUE(commandSucceeds("pcxtoppm " + shellQuoted(picture) + " | pnmtopng > " +
                                    shellQuoted(picture + ".netpbm.png")));
        const auto ours = fs::file_size(picture + ".png");
        const auto theirs = fs::file_size(picture + ".netpbm.png");
        EXPECT_LE(ours, theirs);
    }
}

// The PNG libpng writes of the picture with pcx2png's settings, its
// image data compressed through one buffer of `chunkBytes`: IDAT chunks of
// that size, the last one shorter.
std::vector<uint8_t> libpngWrites(const std::string& pcx, std::size_t chunkBytes) {
    kamtools::PcxPngRows rows;
    if (!rows.open(pcx, nullptr)) return {};
    std::vector<uint8_t> out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return {};
    }
    png_set_write_fn(
        png, &out,
        [](png_structp p, png_bytep data, png_size_t n) {
            auto* bytes = static_cast<std::vector<uint8_t>*>(png_get_io_ptr(p));
            bytes->insert(bytes->end(), data, data + n);
        },
        [](png_structp) {});
    png_set_compression_buffer_size(png, chunkBytes);
    if (!rows.trueColour()) {
        png_set_compression_level(png, 6);
        png_set_compression_strategy(png, Z_DEFAULT_STRATEGY);
        png_set_compression_mem_level(png, 8);
        png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_NONE);
    }
    png_set_IHDR(png, info, static_cast<png_uint_32>(rows.width()),
                 static_cast<png_uint_32>(rows.height()), rows.bitDepth(),
                 rows.trueColour() ? PNG_COLOR_TYPE_RGB : PNG_COLOR_TYPE_PALETTE,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    std::vector<png_color> colours;
    for (const kam::Rgb& c : rows.palette()) colours.push_back({c.r, c.g, c.b});
    if (!rows.trueColour()) png_set_PLTE(png, info, colours.data(), static_cast<int>(colours.size()));
    png_write_info(png, info);
    std::vector<uint8_t> row(rows.rowBytes());
    for (int y = 0; y < rows.height(); ++y) {
        if (!rows.nextRow(row.data(), nullptr)) png_error(png, "short picture");
        png_write_row(png, row.data());
    }
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return out;
}

// The lengths of a PNG's IDAT chunks.
std::vector<uint32_t> idatLengths(const std::vector<uint8_t>& png) {
    std::vector<uint32_t> lengths;
    for (std::size_t at = 8; at + 8 <= png.size();) {
        const uint32_t length = uint32_t{png[at]} << 24 | uint32_t{png[at + 1]} << 16 |
                                uint32_t{png[at + 2]} << 8 | png[at + 3];
        if (std::memcmp(&png[at + 4], "IDAT", 4) == 0) lengths.push_back(length);
        at += 12 + std::size_t{length};
    }
    return lengths;
}

// The image data goes out in IDAT chunks of 256 KiB, byte for byte as
// libpng writes them from one buffer of that size, though pcx2png never
// holds a chunk where its output can seek: into a file, to standard output
// as a file (also one opened to append, or already written to), and as a
// pipe.
TEST(Pcx2png, ImageDataGoesOutInChunksOf256KiBAsLibpngWritesThem) {
    ScratchDir dir;
    struct Case {
        std::string name;
        std::vector<uint8_t> file;
        std::size_t chunks;  // at least
    };
    PcxOptions trueColour;
    trueColour.bitsPerPixel = 8;
    trueColour.planes = 3;
    const Case cases[] = {
        // Short runs in 16 colours, 2400 x 1000 pixels: two whole chunks
        // and a short one.
        {"runs.pcx", pcxFile(randomPicture(2400, 1000, 41)), 3},
        // True colour, and a picture whose one chunk is short.
        {"rgb.pcx", pcxFile(randomPicture(400, 300, 42), trueColour), 1},
        {"small.pcx", pcxFile(randomPicture(64, 48, 43)), 1},
    };
    const std::string tool = shellQuoted(PCX2PNG_EXECUTABLE);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string pcx = (dir / c.name).string();
        writeFile(pcx, c.file);
        const std::vector<uint8_t> want = libpngWrites(pcx, 256 * 1024);
        const std::vector<uint32_t> lengths = idatLengths(want);
        ASSERT_GE(lengths.size(), c.chunks);
        for (std::size_t i = 0; i + 1 < lengths.size(); ++i) EXPECT_EQ(lengths[i], 256u * 1024u);

        const std::string png = shellQuoted((dir / "out.png").string());
        const std::string p = shellQuoted(pcx);
        writeFile(dir / "out.png", std::vector<uint8_t>{'x', 'y', 'z'});
        const std::pair<std::string, std::string> runs[] = {
            {"a file", tool + " " + p + " " + png},
            {"standard output to a file", tool + " " + p + " - > " + png},
            {"standard output through a pipe", tool + " " + p + " - | cat > " + png},
            {"standard output appending", "rm -f " + png + "; " + tool + " " + p + " - >> " + png},
        };
        for (const auto& [what, command] : runs) {
            SCOPED_TRACE(what);
            ASSERT_TRUE(commandSucceeds(command));
            EXPECT_TRUE(readFile(dir / "out.png") == want);
        }
        // Written after three bytes of its own: the chunk's length goes in
        // at its place.
        ASSERT_TRUE(commandSucceeds("{ printf abc; " + tool + " " + p + " -; } > " + png));
        std::vector<uint8_t> after = readFile(dir / "out.png");
        ASSERT_GE(after.size(), 3u);
        EXPECT_TRUE(std::vector<uint8_t>(after.begin() + 3, after.end()) == want);
    }
}

}  // namespace
