// Whole pictures in memory: decoding a file's bytes gives what the file
// reader gives, encoding gives a file every reader reads back to the same
// picture, and bad pictures are refused with a reason.
#include "pcx/image.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <random>
#include <string>
#include <vector>

#include "pcx/pcxreader.h"
#include "support/fixtures.h"
#include "support/realpictures.h"

namespace {

using namespace kamtest;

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

// Whatever palette encodePcx takes comes back from decodePcx as it was
// given, the entries it did not give black; the palettes every reader takes
// for other colours are refused: in the header's layouts, an all-black
// palette of 4 or more colours (read as the EGA or CGA colours) and two
// equal colours of a 2-colour picture (read as black and white).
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
            const bool mistaken = colours == 2 ? given[0] == given[1] : colours <= 16 && allBlack;
            SCOPED_TRACE(std::string(l.what) + ", palette " + std::to_string(n) + " of " +
                         std::to_string(length) + " entries");
            std::vector<uint8_t> file;
            kam::Error error;
            if (mistaken) {
                EXPECT_EQ(kam::encodePcx(image, file, &error), 0);
                EXPECT_EQ(error.code, kam::ErrorCode::badImage);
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

}  // namespace
