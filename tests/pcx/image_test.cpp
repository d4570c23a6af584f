// Whole pictures in memory: decoding a file's bytes gives what the file
// reader gives, encoding gives a file every reader reads back to the same
// picture, and bad pictures are refused with a reason.
#include "pcx/image.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "pcx/palette.h"
#include "pcx/pcxreader.h"
#include "support/fixtures.h"
#include "support/realpictures.h"
#include "vscreen/vscreen.h"

namespace {

using namespace kamtest;

// Bytes around a caller's room that no decoding may touch.
constexpr uint8_t kGuard = 0xA5;
constexpr std::size_t kGuardBytes = 64;

struct Layout {
    const char* what;
    int bits;
    int planes;
    int channels;
};

class ImageRoundTrip : public ::testing::TestWithParam<Layout> {};

// A picture of odd size using every value of its layout.
kam::PcxImage sample(const Layout& l) {
    kam::PcxImage image;
    image.width = 37;
    image.height = 5;
    image.bitsPerPixel = l.bits;
    image.planes = l.planes;
    image.channels = l.channels;
    const int colours = l.channels == 3 ? 256 : 1 << (l.bits * l.planes);
    for (int i = 0; l.channels == 1 && i < colours; ++i)
        image.palette.push_back({static_cast<uint8_t>(i * 7), static_cast<uint8_t>(255 - i),
                                 static_cast<uint8_t>(i * 3 + 1)});
    for (int i = 0; i < image.width * image.height * l.channels; ++i)
        image.pixels.push_back(static_cast<uint8_t>((i * 13 + i / 37) % colours));
    return image;
}

TEST_P(ImageRoundTrip, EncodedPicturesDecodeToThemselvesAndNetpbmReadsThem) {
    const kam::PcxImage image = sample(GetParam());
    std::vector<uint8_t> file;
    kam::Error error;
    ASSERT_EQ(kam::encodePcx(image, file, &error), 1) << kam::errorText(error);
    kam::PcxImage back;
    ASSERT_EQ(kam::decodePcx(file, back, &error), 1) << kam::errorText(error);
    EXPECT_EQ(back.width, image.width);
    EXPECT_EQ(back.height, image.height);
    EXPECT_EQ(back.bitsPerPixel, image.bitsPerPixel);
    EXPECT_EQ(back.planes, image.planes);
    EXPECT_EQ(back.channels, image.channels);
    EXPECT_EQ(back.palette, image.palette);
    EXPECT_EQ(back.pixels, image.pixels);
    // netpbm sees the same colours.
    ScratchDir dir;
    writeFile(dir / "p.pcx", file);
    RgbPicture netpbm;
    ASSERT_TRUE(pcxtoppm(dir / "p.pcx", netpbm));
    for (int y = 0; y < image.height; ++y)
        for (int x = 0; x < image.width; ++x) {
            const std::size_t i = static_cast<std::size_t>(y) * image.width + x;
            const Rgb want = image.channels == 3
                                 ? Rgb{image.pixels[3 * i], image.pixels[3 * i + 1],
                                       image.pixels[3 * i + 2]}
                                 : Rgb{image.palette[image.pixels[i]].r,
                                       image.palette[image.pixels[i]].g,
                                       image.palette[image.pixels[i]].b};
            ASSERT_EQ(netpbm.at(x, y), want) << x << "," << y;
        }
}

INSTANTIATE_TEST_SUITE_P(Layouts, ImageRoundTrip,
                         ::testing::Values(Layout{"mono", 1, 1, 1}, Layout{"planes2", 1, 2, 1},
                                           Layout{"planes3", 1, 3, 1}, Layout{"planes4", 1, 4, 1},
                                           Layout{"packed2", 2, 1, 1}, Layout{"packed4", 4, 1, 1},
                                           Layout{"bits8", 8, 1, 1}, Layout{"rgb", 8, 3, 3}),
                         [](const auto& info) { return std::string(info.param.what); });

TEST(DecodePcx, GivesWhatTheFileReaderGivesForPicturesOfOtherPrograms) {
    ScratchDir dir;
    std::vector<RealPicture> pictures;
    ASSERT_TRUE(writeRealPictures(dir, pictures));
    for (const RealPicture& p : pictures) {
        SCOPED_TRACE(p.name);
        const std::vector<uint8_t> bytes = readFile(p.pcx);
        kam::PcxImage image;
        ASSERT_EQ(kam::decodePcx(bytes, image), 1);
        kam::PcxReader reader;
        ASSERT_EQ(reader.open(p.pcx.string(), nullptr), 1);
        ASSERT_EQ(reader.begin(nullptr), 1);
        std::vector<kam::Rgb> palette;
        ASSERT_EQ(reader.readPalette(palette, nullptr), 1);
        EXPECT_EQ(image.palette, palette);
        std::vector<uint8_t> row(static_cast<std::size_t>(image.width) * image.channels);
        for (int y = 0; y < image.height; ++y) {
            ASSERT_EQ(reader.nextLine(nullptr), 1);
            if (image.channels == 3)
                reader.lineRgb(row.data());
            else
                reader.lineIndexes(row.data());
            ASSERT_TRUE(std::equal(row.begin(), row.end(),
                                   image.pixels.begin() + static_cast<std::ptrdiff_t>(y * row.size())))
                << "row " << y;
        }
    }
}

TEST(DecodePcx, RefusesWhatIsNotAWholePicture) {
    PcxOptions o;
    const Picture picture = randomPicture(40, 30, 3);
    const std::vector<uint8_t> good = pcxFile(picture, o);
    std::vector<uint8_t> huge = headerBytes(32767, 32767, o);  // no data at all
    const std::vector<std::pair<std::vector<uint8_t>, kam::ErrorCode>> cases = {
        {{}, kam::ErrorCode::notPcx},
        {{'P', 'N', 'G'}, kam::ErrorCode::notPcx},
        {std::vector<uint8_t>(good.begin(), good.begin() + 60), kam::ErrorCode::shortHeader},
        {std::vector<uint8_t>(good.begin(), good.end() - 40), kam::ErrorCode::truncated},
        {huge, kam::ErrorCode::truncated},
    };
    for (const auto& [bytes, code] : cases) {
        kam::PcxImage image;
        kam::Error error;
        EXPECT_EQ(kam::decodePcx(bytes, image, &error), 0);
        EXPECT_EQ(error.code, code) << kam::errorText(error);
        EXPECT_TRUE(image.pixels.empty());
    }
}

TEST(EncodePcx, RefusesPicturesThatDoNotMatchTheirFields) {
    kam::PcxImage good = sample({"planes4", 1, 4, 1});
    std::vector<uint8_t> file;
    auto refused = [&](kam::PcxImage image, kam::ErrorCode code) {
        kam::Error error;
        EXPECT_EQ(kam::encodePcx(image, file, &error), 0);
        EXPECT_EQ(error.code, code);
    };
    kam::PcxImage odd = good;
    odd.planes = 5;
    refused(odd, kam::ErrorCode::unsupportedLayout);
    kam::PcxImage big = good;
    big.pixels[3] = 16;
    refused(big, kam::ErrorCode::badImage);
    kam::PcxImage shortPixels = good;
    shortPixels.pixels.pop_back();
    refused(shortPixels, kam::ErrorCode::badImage);
    kam::PcxImage manyColours = good;
    manyColours.palette.resize(17);
    refused(manyColours, kam::ErrorCode::badImage);
    kam::PcxImage empty = good;
    empty.width = 0;
    empty.pixels.clear();
    refused(empty, kam::ErrorCode::badImage);
    kam::PcxImage rgbWithPalette = sample({"rgb", 8, 3, 3});
    rgbWithPalette.palette = {{1, 2, 3}};
    refused(rgbWithPalette, kam::ErrorCode::badImage);
}

// The colours readers take an empty palette for: black and white, the CGA
// colours of a 2-bit picture, the EGA colours, 256 black entries.
std::vector<kam::Rgb> standardColours(const Layout& l) {
    const int colours = 1 << (l.bits * l.planes);
    if (colours == 2) return {kam::kEgaColours.front(), kam::kEgaColours.back()};
    if (l.bits == 2)
        return {kam::kEgaColours[0], kam::kEgaColours[2], kam::kEgaColours[4], kam::kEgaColours[6]};
    if (colours <= 16)
        return std::vector<kam::Rgb>(kam::kEgaColours.begin(), kam::kEgaColours.begin() + colours);
    return std::vector<kam::Rgb>(static_cast<std::size_t>(colours));
}

// Whatever palette encodePcx takes comes back from decodePcx as it was
// given, the entries it did not give black, and an empty one as the
// standard colours; the palettes every reader takes for other colours are
// refused: in the header's layouts, an all-black palette of 4 or more
// colours (read as the EGA or CGA colours) and two equal colours of a
// 2-colour picture (read as black and white).
TEST(EncodePcx, EveryPaletteItTakesComesBackAsItWasGiven) {
    const Layout layouts[] = {{"mono", 1, 1, 1},    {"planes2", 1, 2, 1}, {"planes3", 1, 3, 1},
                              {"planes4", 1, 4, 1}, {"packed2", 2, 1, 1}, {"packed4", 4, 1, 1},
                              {"bits8", 8, 1, 1}};
    std::mt19937 random(9);
    auto below = [&](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
    int refusedCount = 0;
    for (const Layout& l : layouts) {
        const int colours = 1 << (l.bits * l.planes);
        for (int n = 0; n < 400; ++n) {
            kam::PcxImage image = sample(l);
            // Palettes of every length, whose entries are often black or
            // repeated: all black, black and white, few levels, any.
            image.palette.clear();
            const int length = n < 8 ? colours - n % 2 : below(colours + 1);
            const int kind = n % 4;
            auto level = [&] {
                switch (kind) {
                    case 0:
                        return 0;
                    case 1:
                        return below(2) * 255;
                    case 2:
                        return below(3) ? 0 : below(256);
                    default:
                        return below(256);
                }
            };
            for (int i = 0; i < length; ++i)
                image.palette.push_back({static_cast<uint8_t>(level()),
                                         static_cast<uint8_t>(level()),
                                         static_cast<uint8_t>(level())});
            std::vector<kam::Rgb> given = image.palette;
            given.resize(static_cast<std::size_t>(colours));
            const bool allBlack = std::all_of(given.begin(), given.end(),
                                              [](const kam::Rgb& c) { return c == kam::Rgb{}; });
            const bool mistaken = !image.palette.empty() &&
                                  (colours == 2 ? given[0] == given[1] : colours <= 16 && allBlack);
            if (image.palette.empty()) given = standardColours(l);
            SCOPED_TRACE(std::string(l.what) + ", palette " + std::to_string(n) + " of " +
                         std::to_string(length) + " entries");
            std::vector<uint8_t> file;
            kam::Error error;
            if (mistaken) {
                EXPECT_EQ(kam::encodePcx(image, file, &error), 0);
                EXPECT_EQ(error.code, kam::ErrorCode::indistinctPalette);
                ++refusedCount;
                continue;
            }
            ASSERT_EQ(kam::encodePcx(image, file, &error), 1) << kam::errorText(error);
            kam::PcxImage back;
            ASSERT_EQ(kam::decodePcx(file, back, &error), 1) << kam::errorText(error);
            ASSERT_EQ(back.palette, given);
            ASSERT_EQ(back.pixels, image.pixels);
        }
    }
    EXPECT_GT(refusedCount, 100);
}

// No palette is the format's empty palette in every layout: every palette
// byte 0, as before palettes were checked, which readers (ours and netpbm)
// take for the layout's standard colours.
TEST(EncodePcx, AnEmptyPaletteIsWrittenAsTheStandardColoursInEveryLayout) {
    const Layout layouts[] = {{"mono", 1, 1, 1},    {"planes2", 1, 2, 1}, {"planes3", 1, 3, 1},
                              {"planes4", 1, 4, 1}, {"packed2", 2, 1, 1}, {"packed4", 4, 1, 1},
                              {"bits8", 8, 1, 1}};
    for (const Layout& l : layouts) {
        SCOPED_TRACE(l.what);
        kam::PcxImage image = sample(l);
        image.palette.clear();
        std::vector<uint8_t> file;
        kam::Error error;
        ASSERT_EQ(kam::encodePcx(image, file, &error), 1) << kam::errorText(error);
        EXPECT_EQ(error.code, kam::ErrorCode::none);
        // The header's 48 palette bytes, and an 8-bit picture's 768 after
        // its marker, are all 0.
        ASSERT_GE(file.size(), 128u);
        EXPECT_TRUE(std::all_of(file.begin() + 16, file.begin() + 64, [](uint8_t b) { return b == 0; }));
        if (l.bits == 8) {
            ASSERT_GE(file.size(), 128u + 769u);
            EXPECT_EQ(file[file.size() - 769], 0x0C);
            EXPECT_TRUE(std::all_of(file.end() - 768, file.end(), [](uint8_t b) { return b == 0; }));
        }
        kam::PcxImage back;
        ASSERT_EQ(kam::decodePcx(file, back, &error), 1) << kam::errorText(error);
        EXPECT_EQ(back.palette, standardColours(l));
        EXPECT_EQ(back.pixels, image.pixels);
        // netpbm shows the same colours for black and white and 8 bits
        // (for 4 to 16 colours it reads an empty palette as colours of its
        // own, neither the EGA nor the CGA colours).
        if (l.bits * l.planes != 1 && l.bits != 8) continue;
        ScratchDir dir;
        writeFile(dir / "p.pcx", file);
        RgbPicture netpbm;
        ASSERT_TRUE(pcxtoppm(dir / "p.pcx", netpbm));
        for (int x = 0; x < image.width; ++x) {
            const kam::Rgb want = back.palette[image.pixels[static_cast<std::size_t>(x)]];
            ASSERT_EQ(netpbm.at(x, 0), (Rgb{want.r, want.g, want.b})) << x;
        }
    }
}

// A palette a reader cannot tell from another is refused with a reason
// about the palette, not about the picture's size or layout.
TEST(EncodePcx, RefusesPalettesReadersTakeForOthersSayingWhy) {
    const kam::Rgb black{};
    const kam::Rgb grey{0x80, 0x80, 0x80};
    const char* equal =
        "palette of two equal colours: readers show them as black and white (an empty palette "
        "gives black and white)";
    const char* ega =
        "all-black palette: readers take it for the standard EGA colours (an empty palette gives "
        "them)";
    const char* cga =
        "all-black palette: readers take it for the CGA colours (an empty palette gives them)";
    struct Case {
        const char* what;
        Layout layout;
        std::vector<kam::Rgb> palette;
        const char* reason;
    };
    const Case cases[] = {
        {"two greys", {"mono", 1, 1, 1}, {grey, grey}, equal},
        {"two blacks", {"mono", 1, 1, 1}, {black, black}, equal},
        {"one black entry", {"mono", 1, 1, 1}, {black}, equal},
        {"16 black entries", {"planes4", 1, 4, 1}, std::vector<kam::Rgb>(16), ega},
        {"one black entry of 16", {"planes4", 1, 4, 1}, {black}, ega},
        {"4 black entries of 4 bits", {"packed4", 4, 1, 1}, std::vector<kam::Rgb>(4), ega},
        {"4 black entries in 2 planes", {"planes2", 1, 2, 1}, std::vector<kam::Rgb>(4), ega},
        {"4 black entries of 2 bits", {"packed2", 2, 1, 1}, std::vector<kam::Rgb>(4), cga},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        kam::PcxImage image = sample(c.layout);
        image.palette = c.palette;
        std::vector<uint8_t> file = {0xAB};
        kam::Error error;
        EXPECT_EQ(kam::encodePcx(image, file, &error), 0);
        EXPECT_EQ(error.code, kam::ErrorCode::indistinctPalette);
        EXPECT_EQ(kam::errorText(error), c.reason);
        EXPECT_EQ(file, std::vector<uint8_t>{0xAB});
    }
}

// A cut picture decoded as shown reads as the viewer shows it: the virtual
// screen that the viewer pages through, loaded at the picture's own depth,
// holds the same colour values, every byte the file lacks read as 0xFF; the
// warning says how far the data went (and, for an 8-bit picture whose
// palette went with its end, that it is shown in greys).
TEST(DecodePcx, CompletesACutPictureAsTheViewerShowsIt) {
    const Layout layouts[] = {{"mono", 1, 1, 1}, {"planes4", 1, 4, 1}, {"packed2", 2, 1, 1},
                              {"bits8", 8, 1, 1}};
    for (const Layout& l : layouts) {
        kam::PcxImage image = sample(l);
        std::vector<uint8_t> whole;
        ASSERT_EQ(kam::encodePcx(image, whole, nullptr), 1);
        // Cut inside the data (an 8-bit picture's palette follows it), and
        // cut just after a count byte whose value is gone.
        const std::size_t dataEnd = whole.size() - (l.bits == 8 ? kam::kPcxTrailingBytes : 0);
        const std::size_t middle = kam::kPcxHeaderSize + (dataEnd - kam::kPcxHeaderSize) / 2;
        std::size_t countAt = 0;
        for (std::size_t i = kam::kPcxHeaderSize; i < dataEnd && !countAt;) {
            const bool count = (whole[i] & kam::kRunFlag) == kam::kRunFlag;
            if (count && i >= middle / 2) countAt = i;
            i += count ? 2 : 1;
        }
        ASSERT_NE(countAt, 0u) << l.what;
        for (const std::size_t keep : {middle, countAt + 1}) {
            SCOPED_TRACE(std::string(l.what) + ", " + std::to_string(keep) + " bytes kept");
            const std::vector<uint8_t> cut(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(keep));
            kam::PcxImage refused;
            kam::Error error;
            EXPECT_EQ(kam::decodePcx(cut, refused, &error), 0);
            kam::PcxImage shown;
            std::vector<kam::Error> warnings;
            ASSERT_EQ(kam::decodePcx(cut, shown, kam::kDecodeAsShown, &error, &warnings), 1)
                << kam::errorText(error);
            ASSERT_TRUE(error.warning);
            EXPECT_EQ(error.code, kam::ErrorCode::truncated);
            ASSERT_FALSE(warnings.empty());
            EXPECT_EQ(warnings[0].code, kam::ErrorCode::truncated);
            EXPECT_EQ(warnings.size(), l.bits == 8 ? 2u : 1u);
            if (l.bits == 8) {
                EXPECT_EQ(warnings[1].code, kam::ErrorCode::noPalette);
                EXPECT_EQ(shown.palette, kam::greyPalette(256));
            } else {
                EXPECT_EQ(shown.palette, image.palette);
            }
            // The whole lines are the picture's.
            const long long wholeLines = warnings[0].a;
            EXPECT_EQ(warnings[0].b, image.height);
            EXPECT_LT(wholeLines, image.height);
            const auto wholeBytes = static_cast<std::ptrdiff_t>(wholeLines * image.width);
            EXPECT_TRUE(std::equal(image.pixels.begin(), image.pixels.begin() + wholeBytes,
                                   shown.pixels.begin()));

            ScratchDir dir;
            writeFile(dir / "cut.pcx", cut);
            kam::VirtualScreen screen(image.width + 1, image.height, (dir / "work").string(),
                                      kam::Rect(0, 0, 639, 479), l.bits, l.planes);
            kam::Error loadError;
            ASSERT_EQ(screen.open(&loadError), 1) << kam::errorText(loadError);
            ASSERT_EQ(screen.loadPcx(0, 0, (dir / "cut.pcx").string(), kam::kNoKeyColour,
                                     &loadError),
                      1)
                << kam::errorText(loadError);
            EXPECT_EQ(loadError.code, kam::ErrorCode::truncated);
            EXPECT_EQ(loadError.a, wholeLines);
            ASSERT_EQ(screen.savePcx(kam::Rect(0, 0, static_cast<int16_t>(image.width - 1),
                                               static_cast<int16_t>(image.height - 1)),
                                     (dir / "viewer.pcx").string(), &loadError),
                      1)
                << kam::errorText(loadError);
            kam::PcxImage viewer;
            ASSERT_EQ(kam::decodePcx(readFile(dir / "viewer.pcx"), viewer, &loadError), 1)
                << kam::errorText(loadError);
            EXPECT_EQ(viewer.pixels, shown.pixels);
        }
    }
}

TEST(DecodePcx, ShowsAnEightBitPictureWithoutItsPaletteInGreys) {
    kam::PcxImage image = sample({"bits8", 8, 1, 1});
    std::vector<uint8_t> file;
    ASSERT_EQ(kam::encodePcx(image, file, nullptr), 1);
    file.resize(file.size() - kam::kPcxTrailingBytes);
    kam::PcxImage decoded;
    kam::Error error;
    EXPECT_EQ(kam::decodePcx(file, decoded, &error), 0);
    EXPECT_EQ(error.code, kam::ErrorCode::noPalette);
    std::vector<kam::Error> warnings;
    ASSERT_EQ(kam::decodePcx(file, decoded, kam::kDecodeAsShown, &error, &warnings), 1);
    EXPECT_TRUE(error.warning);
    EXPECT_EQ(error.code, kam::ErrorCode::noPalette);
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(decoded.palette, kam::greyPalette(256));
    EXPECT_EQ(decoded.pixels, image.pixels);
    // A whole picture comes with no warning, and the list is emptied.
    std::vector<uint8_t> good;
    ASSERT_EQ(kam::encodePcx(image, good, nullptr), 1);
    ASSERT_EQ(kam::decodePcx(good, decoded, kam::kDecodeAsShown, &error, &warnings), 1);
    EXPECT_FALSE(error.warning);
    EXPECT_EQ(error.code, kam::ErrorCode::none);
    EXPECT_TRUE(warnings.empty());
}

// A 32-bit picture: its fourth plane left out by default, taken as an
// intensity as pcxtoppm reads it when asked.
TEST(DecodePcx, ReadsAFourthPlaneAsPcxtoppmDoesWhenAsked) {
    const int width = 19;
    const int height = 3;
    PcxOptions o;
    o.bitsPerPixel = 8;
    o.planes = 4;
    o.bytesPerLine = width;
    std::vector<uint8_t> raw;
    for (int y = 0; y < height; ++y)
        for (int plane = 0; plane < 4; ++plane)
            for (int x = 0; x < width; ++x)
                raw.push_back(static_cast<uint8_t>(plane == 3 ? 255 - 13 * x : 40 * plane + 11 * x + y));
    std::vector<uint8_t> file = headerBytes(width, height, o);
    file[1] = kam::kPcxVersionWithPalette;
    const std::vector<uint8_t> coded = codeRuns(raw, static_cast<std::size_t>(width), Coding::plain);
    file.insert(file.end(), coded.begin(), coded.end());

    kam::PcxImage plain;
    kam::PcxImage scaled;
    kam::DecodeOptions options;
    options.fourthPlaneAsIntensity = true;
    ASSERT_EQ(kam::decodePcx(file, plain), 1);
    ASSERT_EQ(kam::decodePcx(file, scaled, options), 1);
    ASSERT_EQ(scaled.channels, 3);
    ScratchDir dir;
    writeFile(dir / "rgba.pcx", file);
    RgbPicture netpbm;
    ASSERT_TRUE(pcxtoppm(dir / "rgba.pcx", netpbm));
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            for (int c = 0; c < 3; ++c) {
                const std::size_t i = (static_cast<std::size_t>(y) * width + x) * 3 + c;
                const uint8_t value = raw[static_cast<std::size_t>((y * 4 + c) * width + x)];
                EXPECT_EQ(plain.pixels[i], value);
                EXPECT_EQ(scaled.pixels[i], netpbm.rgb[i]) << x << "," << y;
            }
}

// Colour indexes of 1-bit planes are made with the widest registers there
// are: at every vector level, every plane count and every width's last
// group, they are the bits of the planes.
TEST(DecodePcx, IndexesOfBitPlanesAreTheSameAtEveryVectorLevel) {
    std::mt19937 random(7);
    for (const kam::VectorLevel level : vectorLevels()) {
        VectorLevelLimit limit(level);
        for (int planes = 1; planes <= 4; ++planes)
            for (const int width : {1, 7, 8, 9, 31, 32, 33, 63, 64, 65, 200, 513}) {
                SCOPED_TRACE(levelName(level) + ", " + std::to_string(planes) + " planes, width " +
                             std::to_string(width));
                kam::PcxImage image;
                image.width = width;
                image.height = 3;
                image.bitsPerPixel = 1;
                image.planes = planes;
                image.channels = 1;
                for (int i = 0; i < width * image.height; ++i)
                    image.pixels.push_back(static_cast<uint8_t>(random() % (1u << planes)));
                std::vector<uint8_t> file;
                kam::Error error;
                ASSERT_EQ(kam::encodePcx(image, file, &error), 1) << kam::errorText(error);
                kam::PcxImage back;
                ASSERT_EQ(kam::decodePcx(file, back), 1);
                EXPECT_EQ(back.pixels, image.pixels);
            }
    }
}

// A picture of many megabytes has its pixels stored by a second thread
// while the first decodes: they come in order, whole, also when the data
// ends early (completed or refused).
TEST(DecodePcx, LargePicturesComeWholeAndInOrder) {
    struct Case {
        const char* what;
        int bits;
        int planes;
        int channels;
        int width;
        int height;
    };
    const Case cases[] = {
        {"16 colours", 1, 4, 1, 4099, 4103},
        {"256 colours", 8, 1, 1, 4100, 4101},
        {"true colour", 8, 3, 3, 2600, 2300},
    };
    std::mt19937 random(11);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        kam::PcxImage image;
        image.width = c.width;
        image.height = c.height;
        image.bitsPerPixel = c.bits;
        image.planes = c.planes;
        image.channels = c.channels;
        const int values = c.channels == 3 ? 256 : 1 << (c.bits * c.planes);
        if (c.channels == 1) image.palette = kam::greyPalette(values);
        image.pixels.resize(static_cast<std::size_t>(c.width) * c.height * c.channels);
        // Rows that differ, in runs, so that any row out of place shows.
        for (std::size_t i = 0; i < image.pixels.size(); ++i)
            image.pixels[i] = static_cast<uint8_t>((i / 5 + random() % 2) % values);
        std::vector<uint8_t> file;
        ASSERT_EQ(kam::encodePcx(image, file, nullptr), 1);
        kam::PcxImage back;
        ASSERT_EQ(kam::decodePcx(file, back), 1);
        EXPECT_TRUE(back.pixels == image.pixels);
        // Into the caller's memory: the same pixels, no byte past them.
        const std::size_t size = image.pixels.size();
        std::vector<uint8_t> room(size + kGuardBytes, kGuard);
        kam::PcxImage fields;
        ASSERT_EQ(kam::decodePcxInto(file, fields, std::span(room).first(size), {}), 1);
        EXPECT_TRUE(std::equal(image.pixels.begin(), image.pixels.end(), room.begin()));
        EXPECT_TRUE(std::all_of(room.begin() + static_cast<std::ptrdiff_t>(size), room.end(),
                                [](uint8_t v) { return v == kGuard; }));
        EXPECT_TRUE(fields.pixels.empty());
        EXPECT_EQ(kam::pixelBytes(fields), size);

        // Cut two thirds into the data: refused, or completed as shown.
        const std::size_t dataEnd = file.size() - (c.bits == 8 && c.planes == 1 ? kam::kPcxTrailingBytes : 0);
        std::vector<uint8_t> cut(file.begin(),
                                 file.begin() + static_cast<std::ptrdiff_t>(
                                                    kam::kPcxHeaderSize + (dataEnd - kam::kPcxHeaderSize) * 2 / 3));
        kam::Error error;
        EXPECT_EQ(kam::decodePcx(cut, back, &error), 0);
        // An 8-bit picture's palette went with the end of its file.
        EXPECT_EQ(error.code, c.bits == 8 && c.planes == 1 ? kam::ErrorCode::noPalette
                                                           : kam::ErrorCode::truncated);
        std::vector<kam::Error> warnings;
        ASSERT_EQ(kam::decodePcx(cut, back, kam::kDecodeAsShown, &error, &warnings), 1);
        ASSERT_FALSE(warnings.empty());
        ASSERT_EQ(warnings[0].code, kam::ErrorCode::truncated);
        ASSERT_EQ(back.pixels.size(), image.pixels.size());
        const auto whole = static_cast<std::ptrdiff_t>(warnings[0].a * c.width * c.channels);
        EXPECT_GT(whole, 0);
        EXPECT_TRUE(std::equal(image.pixels.begin(), image.pixels.begin() + whole, back.pixels.begin()));
        ASSERT_EQ(kam::decodePcxInto(cut, fields, std::span(room).first(size), kam::kDecodeAsShown),
                  1);
        EXPECT_TRUE(std::equal(back.pixels.begin(), back.pixels.end(), room.begin()));
    }
}

// decodePcxInto writes what decodePcx gives into exactly the room the
// picture needs, and refuses other room before writing a byte.
TEST(DecodePcxInto, FillsTheCallersRoomOfExactlyThePicturesSize) {
    for (const Layout& l : {Layout{"mono", 1, 1, 1}, Layout{"planes4", 1, 4, 1},
                            Layout{"packed2", 2, 1, 1}, Layout{"bits8", 8, 1, 1},
                            Layout{"rgb", 8, 3, 3}}) {
        SCOPED_TRACE(l.what);
        const kam::PcxImage image = sample(l);
        std::vector<uint8_t> file;
        ASSERT_EQ(kam::encodePcx(image, file, nullptr), 1);
        kam::PcxImage info;
        ASSERT_EQ(kam::readPcxInfo(file, info, {}), 1);
        const std::size_t size = kam::pixelBytes(info);
        ASSERT_EQ(size, image.pixels.size());
        for (const std::size_t given : {std::size_t{0}, size - 1, size + 1}) {
            std::vector<uint8_t> room(size + 1, kGuard);
            kam::PcxImage fields;
            kam::Error error;
            EXPECT_EQ(kam::decodePcxInto(file, fields, std::span(room).first(given), {}, &error), 0)
                << given;
            EXPECT_EQ(error.code, kam::ErrorCode::badImage);
            EXPECT_EQ(room, std::vector<uint8_t>(size + 1, kGuard));
        }
        std::vector<uint8_t> room(size, kGuard);
        kam::PcxImage fields;
        ASSERT_EQ(kam::decodePcxInto(file, fields, room, {}), 1);
        EXPECT_EQ(room, image.pixels);
        EXPECT_EQ(fields.palette, image.palette);
        EXPECT_EQ(fields.channels, image.channels);
        EXPECT_TRUE(fields.pixels.empty());
        // What is not a picture is refused as decodePcx refuses it.
        kam::Error error;
        EXPECT_EQ(kam::decodePcxInto(std::span(file).first(100), fields, room, {}, &error), 0);
        EXPECT_EQ(error.code, kam::ErrorCode::shortHeader);
    }
}

}  // namespace
