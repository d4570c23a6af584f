// Loading PCX pictures into a virtual screen: the direct and converted
// paths, growing the screen, colours between depths, bad and short files.
#include <gtest/gtest.h>

#include <cstdlib>

#include "convert/halftone.h"
#include "screen_support.h"
#include "support/fixtures.h"
#include "vscreen/vscreen.h"

namespace kamtest {
namespace {

using kam::VirtualScreen;

const kam::Rect kFullScreen = screenRect(0, 0, 639, 479);

class LoadPcx : public ::testing::Test {
protected:
    void SetUp() override {
        kam::resetHalftoneTable();
        // Temporary files of the loads go here, where the test can see them.
        previousTmp_ = std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "";
        hadTmp_ = std::getenv("TMPDIR") != nullptr;
        fs::create_directory(dir_ / "tmp");
        setenv("TMPDIR", (dir_ / "tmp").c_str(), 1);
    }
    void TearDown() override {
        // Every load removes its temporary files.
        EXPECT_TRUE(fs::is_empty(dir_ / "tmp"));
        if (hadTmp_) {
            setenv("TMPDIR", previousTmp_.c_str(), 1);
        } else {
            unsetenv("TMPDIR");
        }
    }

    std::string file(const std::string& name, const std::vector<uint8_t>& bytes) {
        writeFile(dir_ / name, bytes);
        return (dir_ / name).string();
    }

    // A screen filled with colour 15, then a background picture.
    std::unique_ptr<VirtualScreen> screenWith(int w, int h, const Picture* background, int bits = 1,
                                              int planes = 4) {
        auto s = std::make_unique<VirtualScreen>(w, h, (dir_ / "work").string(), kFullScreen, bits,
                                                 planes);
        EXPECT_EQ(s->open(), 1);
        EXPECT_EQ(s->fill(), 1);
        if (background) {
            EXPECT_EQ(s->loadPcx(0, 0, file("bg.pcx", pcxFile(*background))), 1);
        }
        return s;
    }

    ScratchDir dir_;
    std::string previousTmp_;
    bool hadTmp_ = false;
};

TEST_F(LoadPcx, DirectPathPlacesThePictureAndKeepsPixelsPastItsRightEdge) {
    // Widths on and off a byte boundary; the screen holds another picture.
    for (int width : {96, 100, 101, 7}) {
        SCOPED_TRACE(width);
        const Picture background = randomPicture(320, 200, 1);
        auto screen = screenWith(640, 480, &background);
        const Picture picture = randomPicture(width, 50, 2);
        kam::Error error;
        ASSERT_EQ(
            screen->loadPcx(16, 8, file("p.pcx", pcxFile(picture)), kam::kNoKeyColour, &error), 1);
        EXPECT_EQ(error.code, kam::ErrorCode::none);
        EXPECT_EQ(screen->size(), kam::Point(640, 480));
        EXPECT_TRUE(screen->ready());
        const Picture got = screenPicture(*screen);
        for (int y = 0; y < 480; ++y)
            for (int x = 0; x < 640; ++x) {
                uint8_t want = (x < 320 && y < 200) ? background.at(x, y) : 15;
                if (x >= 16 && x < 16 + width && y >= 8 && y < 58) want = picture.at(x - 16, y - 8);
                ASSERT_EQ(got.at(x, y), want) << x << "," << y;
            }
    }
}

TEST_F(LoadPcx, DirectPathDecodesWideLinesOfEveryCoding) {
    // Lines long enough for the decoder's fast paths, runs of every length
    // (across plane and scan lines too), count pairs and empty runs; a width
    // off a byte boundary, at a column off the screen's first byte.
    const Picture picture = runsPicture(2501, 30, 21);
    for (Coding coding :
         {Coding::plain, Coding::crossing, Coding::countPairs, Coding::withZeroRuns}) {
        SCOPED_TRACE(static_cast<int>(coding));
        auto screen = screenWith(2600, 40, nullptr);
        PcxOptions options;
        options.coding = coding;
        ASSERT_EQ(screen->loadPcx(8, 3, file("p.pcx", pcxFile(picture, options))), 1);
        const Picture got = screenPicture(*screen);
        for (int y = 0; y < 40; ++y)
            for (int x = 0; x < 2600; ++x) {
                const bool inside = x >= 8 && x < 8 + picture.width && y >= 3 && y < 33;
                ASSERT_EQ(got.at(x, y), inside ? picture.at(x - 8, y - 3) : 15) << x << "," << y;
            }
    }
}

TEST_F(LoadPcx, PictureReachingTheLastColumnGrowsTheScreen) {
    auto screen = screenWith(640, 480, nullptr);
    const Picture picture = randomPicture(640, 480, 3);
    ASSERT_EQ(screen->loadPcx(0, 0, file("p.pcx", pcxFile(picture))), 1);
    EXPECT_EQ(screen->size(), kam::Point(641, 480));
    EXPECT_EQ(screen->pageRows(), 19);  // 6250 / 324
    EXPECT_EQ(screen->page()->maxX, 640);
    const Picture got = screenPicture(*screen);
    for (int y = 0; y < 480; ++y) {
        for (int x = 0; x < 640; ++x) ASSERT_EQ(got.at(x, y), picture.at(x, y));
        ASSERT_EQ(got.at(640, y), 15);
    }
}

TEST_F(LoadPcx, GrowingKeepsEveryPixelInPlaceAndNeverShrinks) {
    // Several pages high and wider than the screen, on a screen with a
    // picture already in it; the screen is taller than the new picture.
    const Picture background = randomPicture(200, 300, 4);
    auto screen = screenWith(201, 400, &background);
    const int rowsBefore = screen->pageRows();
    const Picture picture = randomPicture(300, 60, 5);
    ASSERT_EQ(screen->loadPcx(104, 20, file("p.pcx", pcxFile(picture))), 1);
    EXPECT_EQ(screen->size(), kam::Point(405, 400));
    EXPECT_EQ(screen->pageRows(), std::min(6250 / (4 * 51), 400));
    EXPECT_LE(screen->pageRows(), rowsBefore);
    const Picture got = screenPicture(*screen);
    for (int y = 0; y < 400; ++y)
        for (int x = 0; x < 405; ++x) {
            uint8_t want = (x < 200 && y < 300) ? background.at(x, y) : 15;
            if (x >= 104 && x < 404 && y >= 20 && y < 80) want = picture.at(x - 104, y - 20);
            ASSERT_EQ(got.at(x, y), want) << x << "," << y;
        }
    EXPECT_EQ(fs::file_size(dir_ / "work"), 400u * 4u * 51u);
}

TEST_F(LoadPcx, GrowingAScreenNeverFilledKeepsItsUnwrittenRowsAtColourZero) {
    // 100 wide: pages of 120 rows; the first load writes page 0 only.
    VirtualScreen screen(100, 400, (dir_ / "work").string(), kFullScreen, 1, 4);
    ASSERT_EQ(screen.open(), 1);
    const Picture a = randomPicture(50, 10, 18);
    const Picture b = randomPicture(20, 30, 19);
    ASSERT_EQ(screen.loadPcx(0, 0, file("a.pcx", pcxFile(a))), 1);
    ASSERT_EQ(screen.loadPcx(90, 0, file("b.pcx", pcxFile(b))), 1);
    ASSERT_EQ(screen.size(), kam::Point(111, 400));
    const Picture got = screenPicture(screen);
    for (int y = 0; y < 400; ++y)
        for (int x = 0; x < 111; ++x) {
            // The new columns take the fill colour; the old area that no
            // load wrote stays colour 0, in the rows the work file held and
            // in those it did not.
            uint8_t want = x < 100 ? 0 : 15;
            if (x < 50 && y < 10) want = a.at(x, y);
            if (x >= 90 && x < 110 && y < 30) want = b.at(x - 90, y);
            ASSERT_EQ(got.at(x, y), want) << x << "," << y;
        }
}

TEST_F(LoadPcx, PictureBelowTheScreenGrowsItDown) {
    auto screen = screenWith(64, 10, nullptr);
    const Picture picture = randomPicture(16, 40, 6);
    ASSERT_EQ(screen->loadPcx(8, 30, file("p.pcx", pcxFile(picture))), 1);
    EXPECT_EQ(screen->size(), kam::Point(64, 70));
    EXPECT_EQ(screen->pageRows(), 10);  // no more than the height before
    const Picture got = screenPicture(*screen);
    for (int y = 0; y < 70; ++y)
        for (int x = 0; x < 64; ++x) {
            const bool in = x >= 8 && x < 24 && y >= 30;
            ASSERT_EQ(got.at(x, y), in ? picture.at(x - 8, y - 30) : 15) << x << "," << y;
        }
}

TEST_F(LoadPcx, TransparentColourLeavesTheScreenPixels) {
    // On and off a byte boundary; widths with and without a partial byte.
    const Picture background = randomPicture(320, 200, 7);
    for (int at : {13, 16})
        for (int width : {101, 96})
            for (int key : {0, 15, 9}) {
                SCOPED_TRACE(std::to_string(at) + " " + std::to_string(width) + " " +
                             std::to_string(key));
                auto screen = screenWith(640, 480, &background);
                const Picture picture = randomPicture(width, 70, 8);
                ASSERT_EQ(screen->loadPcx(at, 5, file("p.pcx", pcxFile(picture)), key), 1);
                const Picture got = screenPicture(*screen);
                for (int y = 0; y < 200; ++y)
                    for (int x = 0; x < 320; ++x) {
                        uint8_t want = background.at(x, y);
                        if (x >= at && x < at + width && y >= 5 && y < 75 &&
                            picture.at(x - at, y - 5) != key)
                            want = picture.at(x - at, y - 5);
                        ASSERT_EQ(got.at(x, y), want) << x << "," << y;
                    }
            }
}

TEST_F(LoadPcx, PaddedPlaneLinesLandInPlaceOnBothPaths) {
    const Picture picture = randomPicture(100, 30, 9);
    PcxOptions padded;
    padded.bytesPerLine = 20;  // 13 needed
    padded.fillBits = 5;
    for (int key : {kam::kNoKeyColour, 3}) {
        auto screen = screenWith(200, 100, nullptr);
        ASSERT_EQ(screen->loadPcx(8, 4, file("p.pcx", pcxFile(picture, padded)), key), 1);
        const Picture got = screenPicture(*screen);
        for (int y = 0; y < 100; ++y)
            for (int x = 0; x < 200; ++x) {
                const bool in = x >= 8 && x < 108 && y >= 4 && y < 34;
                uint8_t want = 15;
                if (in && picture.at(x - 8, y - 4) != key) want = picture.at(x - 8, y - 4);
                ASSERT_EQ(got.at(x, y), want) << x << "," << y;
            }
    }
}

TEST_F(LoadPcx, BlackAndWhiteArrivesAsColoursZeroAndFifteen) {
    Picture mono = randomPicture(77, 45, 10);
    for (auto& p : mono.pixels) p &= 1;
    PcxOptions o;
    o.planes = 1;
    auto screen = screenWith(128, 64, nullptr);
    ASSERT_EQ(screen->loadPcx(0, 8, file("m.pcx", pcxFile(mono, o))), 1);
    const Picture got = screenPicture(*screen);
    for (int y = 0; y < 45; ++y)
        for (int x = 0; x < 77; ++x) ASSERT_EQ(got.at(x, y + 8), mono.at(x, y) ? 15 : 0);
    EXPECT_EQ(got.at(77, 8), 15);
    EXPECT_EQ(got.at(0, 7), 15);
}

// The expansion a black-and-white picture goes through is a work file of
// the load's own, with a plain header: no "color.sys", not even one whose
// first bytes make the files written under it unreadable, reaches it.
TEST_F(LoadPcx, BlackAndWhiteOverAnotherPictureKeepsItAroundOnBothPaths) {
    // On a byte boundary it goes straight into the planes; elsewhere, or
    // with a transparent colour, by way of its expansion. Either way the
    // pixels around it, and past its right edge, stay the background's.
    const Picture background = randomPicture(160, 60, 53);
    Picture mono = runsPicture(77, 40, 54);
    for (auto& p : mono.pixels) p &= 1;
    PcxOptions o;
    o.planes = 1;
    struct Case {
        int x;
        int width;
        int key;
    };
    for (const Case c : {Case{16, 77, kam::kNoKeyColour}, Case{16, 64, kam::kNoKeyColour},
                         Case{13, 77, kam::kNoKeyColour}, Case{16, 77, 0}}) {
        SCOPED_TRACE(testing::Message() << c.x << " " << c.width << " " << c.key);
        Picture cut = makePicture(c.width, 40);
        for (int y = 0; y < 40; ++y)
            for (int x = 0; x < c.width; ++x) cut.at(x, y) = mono.at(x, y);
        auto screen = screenWith(160, 60, &background);
        ASSERT_EQ(screen->loadPcx(c.x, 5, file("m.pcx", pcxFile(cut, o)), c.key), 1);
        const Picture got = screenPicture(*screen);
        for (int y = 0; y < 60; ++y)
            for (int x = 0; x < 160; ++x) {
                uint8_t want = background.at(x, y);
                const bool inside = x >= c.x && x < c.x + c.width && y >= 5 && y < 45;
                if (inside && !(c.key == 0 && cut.at(x - c.x, y - 5) == 0))
                    want = cut.at(x - c.x, y - 5) ? 15 : 0;
                ASSERT_EQ(got.at(x, y), want) << x << "," << y;
            }
    }
}

TEST_F(LoadPcx, BlackAndWhiteLoadsWhateverTheTemplate) {
    Picture mono = randomPicture(30, 9, 12);
    for (auto& p : mono.pixels) p &= 1;
    const std::string name = file("m.pcx", pcxFile(mono, {.planes = 1}));
    dir_.chdir();
    std::vector<uint8_t> unreadable(128, 0x37);
    unreadable[0] = 0x00;  // no marker, and encoding 0x37
    writeFile(dir_ / "color.sys", unreadable);
    auto screen = screenWith(64, 16, nullptr);
    kam::Error error;
    ASSERT_EQ(screen->loadPcx(8, 2, name, kam::kNoKeyColour, &error), 1) << kam::errorText(error);
    const Picture got = screenPicture(*screen);
    for (int y = 0; y < 9; ++y)
        for (int x = 0; x < 30; ++x) ASSERT_EQ(got.at(x + 8, y + 2), mono.at(x, y) ? 15 : 0);
}

TEST_F(LoadPcx, TwoBitColoursAreRaisedByFive) {
    Picture four = randomPicture(50, 20, 11);
    for (auto& p : four.pixels) p &= 3;
    auto screen = screenWith(64, 32, nullptr);
    ASSERT_EQ(screen->loadPcx(8, 2, file("c.pcx", pcxFileOneplane(four, 2))), 1);
    const Picture got = screenPicture(*screen);
    for (int y = 0; y < 20; ++y)
        for (int x = 0; x < 50; ++x) ASSERT_EQ(got.at(x + 8, y + 2), four.at(x, y) * 5);
}

TEST_F(LoadPcx, EightBitColoursAreDitheredToTheLevelOrTheNextUp) {
    // Each value fills one 8 x 8 cell of the pattern: 16 x 16 cells.
    Picture grey = makePicture(128, 128);
    for (int y = 0; y < 128; ++y)
        for (int x = 0; x < 128; ++x) grey.at(x, y) = static_cast<uint8_t>(y / 8 * 16 + x / 8);
    auto screen = screenWith(160, 140, nullptr);
    ASSERT_EQ(screen->loadPcx(16, 8, file("g.pcx", pcxFileOneplane(grey, 8, 130))), 1);
    const Picture got = screenPicture(*screen);
    std::vector<int> sum(256, 0);
    for (int y = 0; y < 128; ++y)
        for (int x = 0; x < 128; ++x) {
            const int X = x + 16, Y = y + 8, v = grey.at(x, y);
            const int level = v / 17;
            const int want = kam::halftoneBit(level, X, Y) ? level : std::min(level + 1, 15);
            ASSERT_EQ(got.at(X, Y), want) << x << "," << y;
            sum[v] += got.at(X, Y);
        }
    EXPECT_EQ(sum[255], 15 * 64);  // white stays white
    EXPECT_EQ(sum[0], 0);
    EXPECT_GT(sum[238], 14 * 64);  // bright stays bright
    for (int v = 1; v < 256; ++v) EXPECT_GE(sum[v], sum[v - 1]) << v;
}

TEST_F(LoadPcx, SixteenColoursToTwoKeepWhiteWhiteAndNeverDarkenBrighterColours) {
    Picture ramp = makePicture(16 * 8, 16);
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 128; ++x) ramp.at(x, y) = static_cast<uint8_t>(x / 8);
    auto screen = screenWith(200, 20, nullptr, 1, 1);
    ASSERT_EQ(screen->loadPcx(0, 0, file("r.pcx", pcxFile(ramp))), 1);
    const Picture got = screenPicture(*screen);
    std::vector<int> white(16, 0);
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 128; ++x) {
            const int c = x / 8;
            ASSERT_EQ(got.at(x, y), kam::halftoneBit(c, x, y) ? 0 : 1);
            white[c] += got.at(x, y);
        }
    EXPECT_EQ(white[0], 0);
    EXPECT_EQ(white[15], 128);
    for (int c = 1; c < 16; ++c) EXPECT_GE(white[c], white[c - 1]);
}

TEST_F(LoadPcx, SixteenColoursArriveAsTheirIndexesOnAnEightBitScreen) {
    const Picture picture = randomPicture(30, 12, 12);
    auto screen = screenWith(40, 20, nullptr, 8, 1);
    ASSERT_EQ(screen->loadPcx(3, 1, file("p.pcx", pcxFile(picture))), 1);
    const Picture got = screenPicture(*screen);
    for (int y = 0; y < 12; ++y)
        for (int x = 0; x < 30; ++x) ASSERT_EQ(got.at(x + 3, y + 1), picture.at(x, y));
    EXPECT_EQ(got.at(0, 0), 255);
}

TEST_F(LoadPcx, EightBitPictureOnAnEightBitScreenGoesDirect) {
    Picture grey = randomPicture(33, 10, 13);
    for (int i = 0; i < static_cast<int>(grey.pixels.size()); ++i)
        grey.pixels[i] = static_cast<uint8_t>(grey.pixels[i] * 16 + i % 16);
    auto screen = screenWith(64, 16, nullptr, 8, 1);
    ASSERT_EQ(screen->loadPcx(5, 2, file("g.pcx", pcxFileOneplane(grey, 8, 34))), 1);
    const Picture got = screenPicture(*screen);
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 64; ++x) {
            const bool in = x >= 5 && x < 38 && y >= 2 && y < 12;
            ASSERT_EQ(got.at(x, y), in ? grey.at(x - 5, y - 2) : 255) << x << "," << y;
        }
}

TEST_F(LoadPcx, ShortFileIsCompletedAndReported) {
    const Picture picture = randomPicture(64, 40, 14);
    auto bytes = pcxFile(picture);
    bytes.resize(128 + (bytes.size() - 128) / 2);
    auto screen = screenWith(128, 64, nullptr);
    const Picture before = randomPicture(128, 64, 15);
    ASSERT_EQ(screen->loadPcx(0, 0, file("bg.pcx", pcxFile(before))), 1);
    kam::Error error;
    ASSERT_EQ(screen->loadPcx(8, 8, file("short.pcx", bytes), kam::kNoKeyColour, &error), 1);
    EXPECT_EQ(error.code, kam::ErrorCode::truncated);
    EXPECT_LT(error.a, 40);
    EXPECT_EQ(error.b, 40);
    const Picture got = screenPicture(*screen);
    for (int x = 0; x < 64; ++x) {
        EXPECT_EQ(got.at(x + 8, 8), picture.at(x, 0));
        EXPECT_EQ(got.at(x + 8, 47), 15);  // the missing rows read as 0xFF
    }
    EXPECT_EQ(got.at(7, 47), before.at(7, 47));
    EXPECT_EQ(got.at(72, 47), before.at(72, 47));
}

// A file whose data could give no more than a small part of the picture
// it declares is refused before the screen grows; one that lost less is
// completed as before.
TEST_F(LoadPcx, FileFarTooShortForItsPictureIsRefusedBeforeTheScreenGrows) {
    PcxOptions options;
    auto bytes = headerBytes(12496, 32767, options);  // 200 MB of picture
    for (int i = 0; i < 36; ++i) bytes.insert(bytes.end(), {0xC1, 0x00});
    auto screen = screenWith(64, 16, nullptr);
    const long long before = screen->workFileSize();
    kam::Error error;
    EXPECT_EQ(screen->loadPcx(0, 0, file("huge.pcx", bytes), kam::kNoKeyColour, &error), 0);
    EXPECT_EQ(error.code, kam::ErrorCode::truncated);
    EXPECT_EQ(error.b, 32767);
    EXPECT_EQ(screen->size().x, 64);
    EXPECT_EQ(screen->size().y, 16);
    EXPECT_EQ(screen->workFileSize(), before);

    // 1 MiB of completion is still allowed: 2048 rows of 512 bytes from no data.
    auto tall = headerBytes(1024, 2048, options);
    auto big = screenWith(1040, 2100, nullptr);
    error = {};
    EXPECT_EQ(big->loadPcx(0, 0, file("tall.pcx", tall), kam::kNoKeyColour, &error), 1);
    EXPECT_EQ(error.code, kam::ErrorCode::truncated);
}

TEST_F(LoadPcx, BadFilesAreRefusedAndChangeNothing) {
    const Picture picture = randomPicture(40, 10, 16);
    auto good = pcxFile(picture);
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
        kam::ErrorCode code;
    };
    std::vector<Case> cases;
    cases.push_back({"short header", std::vector<uint8_t>(good.begin(), good.begin() + 100),
                     kam::ErrorCode::shortHeader});
    cases.push_back({"empty", {}, kam::ErrorCode::notPcx});
    cases.push_back({"short, not PCX", {'G', 'I', 'F', '8', '9', 'a'}, kam::ErrorCode::notPcx});
    auto otherMark = good;
    otherMark[0] = 0x89;  // PNG's first bytes: no marker, no PCX encoding
    otherMark[2] = 'N';
    cases.push_back({"not PCX", otherMark, kam::ErrorCode::notPcx});
    auto lowBpl = good;
    lowBpl[66] = 4;  // 5 needed
    cases.push_back({"bytes per line", lowBpl, kam::ErrorCode::badBytesPerLine});
    auto eightBitLow = pcxFileOneplane(makePicture(40, 10), 8);
    eightBitLow[66] = 10;  // an 8-bit line of 40 pixels needs 40
    cases.push_back({"8-bit bytes per line", eightBitLow, kam::ErrorCode::badBytesPerLine});
    auto fourBitsTwoPlanes = good;
    fourBitsTwoPlanes[3] = 4;
    fourBitsTwoPlanes[65] = 2;
    fourBitsTwoPlanes[66] = 20;  // a 40-pixel plane line of 4 bits
    cases.push_back({"4 bits in 2 planes", fourBitsTwoPlanes, kam::ErrorCode::unsupportedLayout});
    auto rgb = pcxFileOneplane(makePicture(40, 10), 8);
    rgb[65] = 3;
    cases.push_back({"24-bit on a 16-colour screen", rgb, kam::ErrorCode::trueColourNeedsEightBits});
    auto reversed = good;
    reversed[8] = 0;
    reversed[9] = 0;
    reversed[4] = 5;
    cases.push_back({"window", reversed, kam::ErrorCode::badWindow});
    cases.push_back({"too wide for a page", pcxFileOneplane(makePicture(6251, 1), 8),
                     kam::ErrorCode::rowTooLong});

    const Picture background = randomPicture(64, 20, 17);
    auto screen = screenWith(64, 20, &background);
    const auto before = readFile(dir_ / "work");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        kam::Error error;
        EXPECT_EQ(screen->loadPcx(0, 0, file("bad.pcx", c.bytes), 0, &error), 0);
        EXPECT_EQ(error.code, c.code);
        EXPECT_EQ(readFile(dir_ / "work"), before);
        EXPECT_EQ(screen->size(), kam::Point(65, 20));
    }
    kam::Error error;
    EXPECT_EQ(screen->loadPcx(0, 0, (dir_ / "none.pcx").string(), kam::kNoKeyColour, &error), 0);
    EXPECT_EQ(error.code, kam::ErrorCode::cannotOpen);
    EXPECT_EQ(screen->loadPcx(-8, 0, file("p.pcx", good), kam::kNoKeyColour, &error), 0);
    EXPECT_EQ(error.code, kam::ErrorCode::badPosition);
    EXPECT_EQ(screen->loadPcx(32760, 0, file("p.pcx", good), kam::kNoKeyColour, &error), 0);
    EXPECT_EQ(error.code, kam::ErrorCode::badPosition);
}

TEST_F(LoadPcx, PicturesUpToTheWidthLimitOfTheirDepthLoad) {
    // An 8-bit picture as wide as an 8-bit page holds goes through a
    // temporary screen of its own depth; one pixel more is too wide, and the
    // reason names the limit at the picture's depth.
    auto screen = screenWith(64, 4, nullptr);
    Picture widest = makePicture(6250, 2);
    for (int x = 0; x < 6250; ++x) widest.at(x, 1) = 255;
    kam::Error error;
    ASSERT_EQ(
        screen->loadPcx(0, 0, file("w.pcx", pcxFileOneplane(widest, 8)), kam::kNoKeyColour, &error),
        1)
        << kam::errorText(error);
    EXPECT_EQ(screen->size(), kam::Point(6251, 4));
    EXPECT_EQ(pixelAt(*screen, 6249, 0), 0);
    EXPECT_EQ(pixelAt(*screen, 6249, 1), 15);

    EXPECT_EQ(screen->loadPcx(0, 0, file("w1.pcx", pcxFileOneplane(makePicture(6251, 1), 8)),
                              kam::kNoKeyColour, &error),
              0);
    EXPECT_EQ(error.code, kam::ErrorCode::rowTooLong);
    EXPECT_EQ(kam::errorText(error),
              "picture of 6251 pixels across is too wide: at most 6250 pixels across at 8 bits x "
              "1 plane");
    // The screen grows one column past a picture; at 1 bit x 4 planes it
    // cannot pass 12496, so 95 pixels fit from x = 12400. The reason gives
    // the picture's own width and what fits where it was placed.
    EXPECT_EQ(screen->loadPcx(12400, 0, file("p.pcx", pcxFile(makePicture(96, 1))),
                              kam::kNoKeyColour, &error),
              0);
    EXPECT_EQ(kam::errorText(error),
              "picture of 96 pixels across is too wide: at most 95 pixels across from x = 12400 "
              "at 1 bit x 4 planes");
    EXPECT_EQ(error.file, (dir_ / "p.pcx").string());
    EXPECT_EQ(screen->size(), kam::Point(6251, 4));
}

TEST_F(LoadPcx, GrowingKeepsPixelsAtOtherDepths) {
    // 2 and 8 bits a pixel, and one bit in one plane: old rows re-laid for
    // the new width, the bits past the old right edge and new area filled.
    struct Case {
        int bits, planes, fillValue;
    } cases[] = {{2, 1, 3}, {8, 1, 255}, {1, 1, 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bits * 10 + c.planes);
        auto screen = screenWith(21, 13, nullptr, c.bits, c.planes);
        Picture before = randomPicture(21, 13, 50);
        for (auto& v : before.pixels) v = static_cast<uint8_t>(v % (c.fillValue + 1));
        // Straight into the pages, then a picture that makes the screen grow.
        for (int y = 0; y < 13; ++y) {
            kam::Bitmap* page = screen->readPage(y / screen->pageRows());
            for (int x = 0; x < 21; ++x)
                kam::putPixel(*page,
                              kam::Point(static_cast<int16_t>(x),
                                         static_cast<int16_t>(y % screen->pageRows())),
                              before.at(x, y), c.bits, c.planes);
            ASSERT_EQ(screen->writePage(y / screen->pageRows()), 1);
        }
        Picture two = makePicture(16, 4, 1);
        ASSERT_EQ(screen->loadPcx(24, 12, file("t.pcx", pcxFileOneplane(two, 2))), 1);
        EXPECT_EQ(screen->size(), kam::Point(41, 16));
        const Picture got = screenPicture(*screen);
        for (int y = 0; y < 16; ++y)
            for (int x = 0; x < 41; ++x) {
                int want = c.fillValue;
                if (x < 21 && y < 13) want = before.at(x, y);
                // Colour 1 of 4: itself at 2 and 8 bits, and at one bit 0 or
                // 1 by the pattern of colour 5.
                if (x >= 24 && x < 40 && y >= 12)
                    want = c.bits == 1 ? (kam::halftoneBit(5, x, y) ? 0 : 1) : 1;
                ASSERT_EQ(got.at(x, y), want) << x << "," << y;
            }
    }
}

TEST_F(LoadPcx, RunsPastThePicturesLastRowAreCutOff) {
    const Picture picture = randomPicture(16, 3, 51);
    auto bytes = pcxFile(picture);
    // Another 63 bytes of 0 and some bare bytes after the last row.
    bytes.insert(bytes.end(), {0xFF, 0x00, 0x00, 0x00, 0x00});
    auto screen = screenWith(64, 64, nullptr);
    ASSERT_EQ(screen->loadPcx(0, 8, file("p.pcx", bytes)), 1);
    const Picture got = screenPicture(*screen);
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 64; ++x) {
            const bool in = x < 16 && y >= 8 && y < 11;
            ASSERT_EQ(got.at(x, y), in ? picture.at(x, y - 8) : 15) << x << "," << y;
        }
}

TEST_F(LoadPcx, ShortBlackAndWhitePictureIsCompletedAlsoWhereItIsExpanded) {
    Picture mono = randomPicture(40, 20, 52);
    for (auto& p : mono.pixels) p &= 1;
    PcxOptions o;
    o.planes = 1;
    auto bytes = pcxFile(mono, o);
    bytes.resize(bytes.size() - 20);
    // On a 16-colour screen by way of its expansion: the missing rows
    // colour 15, a warning.
    auto screen = screenWith(64, 32, nullptr);
    kam::Error error;
    ASSERT_EQ(screen->loadPcx(0, 0, file("m.pcx", bytes), kam::kNoKeyColour, &error), 1);
    EXPECT_EQ(error.code, kam::ErrorCode::truncated);
    EXPECT_TRUE(error.warning);
    const Picture expanded = screenPicture(*screen);
    EXPECT_EQ(expanded.at(0, 0), mono.at(0, 0) * 15);
    EXPECT_EQ(expanded.at(39, 19), 15);
    // A screen of other colours takes it unexpanded, completed as any
    // picture is: the missing rows white, a warning.
    auto other = screenWith(64, 32, nullptr, 1, 1);
    ASSERT_EQ(other->loadPcx(0, 0, file("m.pcx", bytes), kam::kNoKeyColour, &error), 1);
    EXPECT_EQ(error.code, kam::ErrorCode::truncated);
    EXPECT_TRUE(error.warning);
    const Picture got = screenPicture(*other);
    EXPECT_EQ(got.at(0, 0), mono.at(0, 0));
    EXPECT_EQ(got.at(39, 19), 1);
}

// Every layout the screen loads, cut halfway through its data, loads on
// every screen depth with the warning, and its complete rows come out as
// the whole picture's do there.
TEST_F(LoadPcx, PicturesCutHalfwayLoadWithTheWarningOnEveryDepth) {
    struct Layout {
        const char* what;
        int bits;
        int planes;
    };
    const Layout layouts[] = {{"black and white", 1, 1}, {"1 bit x 2", 1, 2}, {"1 bit x 3", 1, 3},
                              {"16 colours", 1, 4},      {"2 bits", 2, 1},    {"4 bits", 4, 1},
                              {"8 bits", 8, 1}};
    const Layout depths[] = {{"1x1", 1, 1}, {"2x1", 2, 1}, {"1x4", 1, 4}, {"8x1", 8, 1}};
    constexpr int kWidth = 40;
    constexpr int kHeight = 20;
    for (const Layout& l : layouts) {
        Picture picture = randomPicture(kWidth, kHeight, 60 + l.bits * 4 + l.planes);
        for (auto& p : picture.pixels)
            p = static_cast<uint8_t>(p * 37 % (1 << (l.bits * l.planes)));
        std::vector<uint8_t> whole;
        if (l.bits == 1) {
            PcxOptions o;
            o.planes = l.planes;
            whole = pcxFile(picture, o);
        } else {
            whole = pcxFileOneplane(picture, l.bits);
        }
        std::vector<uint8_t> cut = whole;
        cut.resize(128 + (whole.size() - 128) / 2);
        for (const Layout& d : depths) {
            SCOPED_TRACE(std::string(l.what) + " on a " + d.what + " screen");
            kam::resetHalftoneTable();
            auto full = screenWith(64, 32, nullptr, d.bits, d.planes);
            kam::Error error;
            ASSERT_EQ(full->loadPcx(8, 4, file("whole.pcx", whole), kam::kNoKeyColour, &error), 1)
                << kam::errorText(error);
            const Picture want = screenPicture(*full);
            full.reset();
            auto screen = screenWith(64, 32, nullptr, d.bits, d.planes);
            ASSERT_EQ(screen->loadPcx(8, 4, file("cut.pcx", cut), kam::kNoKeyColour, &error), 1)
                << kam::errorText(error);
            EXPECT_EQ(error.code, kam::ErrorCode::truncated);
            EXPECT_TRUE(error.warning);
            EXPECT_EQ(error.b, kHeight);
            EXPECT_GE(error.a, kHeight / 3);
            EXPECT_LT(error.a, kHeight);
            const Picture got = screenPicture(*screen);
            for (int y = 4; y < 4 + error.a; ++y)
                for (int x = 0; x < 64; ++x)
                    ASSERT_EQ(got.at(x, y), want.at(x, y)) << x << "," << y;
        }
    }
}

TEST_F(LoadPcx, ClosedScreenIsRefused) {
    VirtualScreen screen(64, 20, (dir_ / "work").string(), kFullScreen, 1, 4);
    kam::Error error;
    EXPECT_EQ(screen.loadPcx(0, 0, file("p.pcx", pcxFile(randomPicture(8, 8, 1))), 16, &error), 0);
    EXPECT_EQ(error.code, kam::ErrorCode::screenNotOpen);
}

TEST_F(LoadPcx, NetpbmPictureSeveralPagesHighAndWiderThanTheScreen) {
    // 16 colours as netpbm writes them; the file's indexes are compared
    // through an independent decoder.
    const std::string pcx = (dir_ / "n.pcx").string();
    writeFile(dir_ / "p.ppm", ppmOf(randomPicture(700, 300, 18)));
    const auto made =
        shell("ppmtopcx -planes 4 " + (dir_ / "p.ppm").string() + " > " + pcx + " 2>/dev/null");
    if (made.status != 0) GTEST_SKIP() << "netpbm not available";
    DecodedPcx decoded;
    ASSERT_TRUE(decodePcx(readFile(pcx), decoded));
    ASSERT_EQ(decoded.width, 700);
    auto screen = screenWith(640, 200, nullptr);
    ASSERT_EQ(screen->loadPcx(24, 16, pcx), 1);
    EXPECT_EQ(screen->size(), kam::Point(725, 316));
    const Picture got = screenPicture(*screen);
    for (int y = 0; y < 300; ++y)
        for (int x = 0; x < 700; ++x) ASSERT_EQ(got.at(x + 24, y + 16), decoded.picture.at(x, y));
}

}  // namespace
}  // namespace kamtest
