// Regions of a virtual screen written as raw plane rows and as PCX files,
// and pages dithered to black and white.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <iterator>

#include "convert/halftone.h"
#include "platform/graphics.h"
#include "screen_support.h"
#include "support/fixtures.h"
#include "vscreen/vscreen.h"

namespace kamtest {
namespace {

using kam::VirtualScreen;

// Fixture: a 640 by 480 screen at 1 bit by 4 planes is filled white (15), then loaded with a
// random picture in two 320-column halves. After the loads the screen reports 641 columns, so
// column 640 stays white from the fill. planeRow models that column, and the pad bits up to column
// 647, as colour 15. A 641-pixel row takes 81 bytes a plane, 324 for four, so a page still holds
// 19 rows.
class Regions : public ::testing::Test {
protected:
    void SetUp() override {
        // The halftone table is reset so that halftoneBit in the checks and the screen's dithering
        // use the same patterns, whatever state the table was in.
        kam::resetHalftoneTable();
        dir_.chdir();  // no "color.sys" here
        picture_ = randomPicture(640, 480, 21);
        screen_ = std::make_unique<VirtualScreen>(640, 480, (dir_ / "work").string(),
                                                  screenRect(0, 0, 639, 479), 1, 4);
        ASSERT_EQ(screen_->open(), 1);
        ASSERT_EQ(screen_->fill(), 1);
        // 640 wide would reach the last column and grow the screen: two halves.
        Picture left = makePicture(320, 480), right = makePicture(320, 480);
        for (int y = 0; y < 480; ++y)
            for (int x = 0; x < 320; ++x) {
                left.at(x, y) = picture_.at(x, y);
                right.at(x, y) = picture_.at(x + 320, y);
            }
        writeFile(dir_ / "l.pcx", pcxFile(left));
        writeFile(dir_ / "r.pcx", pcxFile(right));
        ASSERT_EQ(screen_->loadPcx(0, 0, (dir_ / "l.pcx").string()), 1);
        // Key 16 matches none of the picture's values 0 to 15, so every pixel of the right half is
        // written.
        ASSERT_EQ(screen_->loadPcx(320, 0, (dir_ / "r.pcx").string(), 16), 1);
        ASSERT_EQ(screen_->size(), kam::Point(641, 480));
        ASSERT_EQ(screen_->pageRows(), 19);
    }

    // Plane row p of picture row y, as the screen stores it (81 bytes).
    std::vector<uint8_t> planeRow(int y, int p) {
        // 81 bytes cover 648 pixels. Plane p takes bit 3 - p of the colour, so plane 0 holds the
        // top bit: colour 5 (0101) sets its pixel in planes 1 and 3.
        std::vector<uint8_t> bytes(81, 0);
        for (int x = 0; x < 648; ++x) {
            const int c = x < 640 ? picture_.at(x, y) : 15;
            if ((c >> (3 - p)) & 1) bytes[x / 8] |= static_cast<uint8_t>(0x80 >> (x % 8));
        }
        return bytes;
    }

    ScratchDir dir_;
    Picture picture_;
    std::unique_ptr<VirtualScreen> screen_;
};

// writeRegionRaw writes each row from top to bottom as its four plane rows in order, each cut to
// whole bytes: l = ceil(width / 8) bytes starting at byte left / 8. Pixels 8 to 100 (93 wide) give
// 12 bytes from byte 1, covering pixels 8 to 103, so bits past the region's right edge come along.
// The cases cross the page ends at rows 19 and 38, and the last one spans rows 18 and 19 over all
// 641 columns.
TEST_F(Regions, RawRegionTakesWholeBytesOfEveryPlaneRowAcrossPages) {
    struct Case {
        kam::Rect r;
    } cases[] = {
        {screenRect(16, 10, 47, 12)}, {screenRect(8, 10, 100, 45)}, {screenRect(0, 18, 640, 19)}};
    for (const auto& c : cases) {
        const std::string name = (dir_ / "raw").string();
        ASSERT_EQ(screen_->writeRegionRaw(c.r, name), 1);
        const int l = (c.r.width() + 7) / 8;
        std::vector<uint8_t> want;
        for (int y = c.r.top(); y <= c.r.bottom(); ++y)
            for (int p = 0; p < 4; ++p) {
                const auto row = planeRow(y, p);
                want.insert(want.end(), row.begin() + c.r.left() / 8,
                            row.begin() + c.r.left() / 8 + l);
            }
        EXPECT_EQ(readFile(name), want);
    }
    // The file is replaced on each call, so its final size is the last case's: 2 rows of 4 planes
    // of 81 bytes.
    EXPECT_EQ(fs::file_size(dir_ / "raw"), 2u * 4u * 81u);
    // The page buffer is whole again for page operations.
    EXPECT_EQ(pixelAt(*screen_, 5, 30), picture_.at(5, 30));
}

// savePcx writes the region as a 4-plane PCX whose lines are ceil(width / 8) bytes, and decoding
// it gives the picture's pixels from the region's offset. codedBytes equal to the file size less
// the 128-byte header means the decoder used every byte after the header.
TEST_F(Regions, SavedPcxHoldsTheRegionRowByRow) {
    for (const auto& r :
         {screenRect(0, 0, 639, 479), screenRect(0, 0, 99, 9), screenRect(64, 15, 163, 40)}) {
        const std::string name = (dir_ / "out.pcx").string();
        ASSERT_EQ(screen_->savePcx(r, name), 1);
        DecodedPcx decoded;
        ASSERT_TRUE(decodePcx(readFile(name), decoded));
        EXPECT_EQ(decoded.width, r.width());
        EXPECT_EQ(decoded.height, r.height());
        EXPECT_EQ(decoded.planes, 4);
        EXPECT_EQ(decoded.bytesPerLine, (r.width() + 7) / 8);
        for (int y = 0; y < r.height(); ++y)
            for (int x = 0; x < r.width(); ++x)
                ASSERT_EQ(decoded.picture.at(x, y), picture_.at(x + r.left(), y + r.top()));
        // Runs end at every row: the coded rows decode without spilling over.
        EXPECT_EQ(decoded.codedBytes, readFile(name).size() - 128);
    }
}

TEST_F(Regions, SavedPictureLoadsBackIntoAnotherScreen) {
    // The library's own writer: the whole screen, several pages high and
    // wider than the graphics screen, loaded at an offset elsewhere.
    const std::string name = (dir_ / "all.pcx").string();
    // The whole 641 by 480 screen is saved, then loaded at (24, 7) on a 100 by 100 screen that
    // grows to hold it. The new height is 7 + 480 = 487. The new width, as with the fixture's load
    // at 320, is one past the loaded right edge: 24 + 641 = 665, reported as 666.
    ASSERT_EQ(screen_->savePcx(screenRect(0, 0, 640, 479), name), 1);
    VirtualScreen other(100, 100, (dir_ / "other").string(), screenRect(0, 0, 639, 479), 1, 4);
    ASSERT_EQ(other.open(), 1);
    ASSERT_EQ(other.fill(), 1);
    ASSERT_EQ(other.loadPcx(24, 7, name), 1);
    EXPECT_EQ(other.size(), kam::Point(666, 487));
    const Picture got = screenPicture(other);
    for (int y = 0; y < 480; ++y)
        for (int x = 0; x < 641; ++x)
            ASSERT_EQ(got.at(x + 24, y + 7), x < 640 ? picture_.at(x, y) : 15) << x << "," << y;
}

// Each row of a white 640-pixel screen is 4 planes of 80 bytes of 0xFF, 320 bytes in all. The
// coder writes it as five runs of 63 (count byte 0xFF, that is 0xC0 | 63) and one run of 5 (0xC5):
// 5 * 63 + 5 = 320. The runs cross from one plane into the next but stop at the row's end, which
// gives 12 bytes a row after the 128-byte header.
TEST_F(Regions, RowsOfOneColourAreRunsThroughThePlanesEndingAtTheRowEnd) {
    VirtualScreen white(640, 40, (dir_ / "w").string(), screenRect(0, 0, 639, 479), 1, 4);
    ASSERT_EQ(white.open(), 1);
    ASSERT_EQ(white.fill(), 1);
    ASSERT_EQ(white.savePcx(screenRect(0, 0, 639, 39), (dir_ / "w.pcx").string()), 1);
    const auto bytes = readFile(dir_ / "w.pcx");
    const std::vector<uint8_t> row = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                      0xFF, 0xFF, 0xFF, 0xFF, 0xC5, 0xFF};
    ASSERT_EQ(bytes.size(), 128u + 40u * row.size());
    for (int y = 0; y < 40; ++y)
        EXPECT_TRUE(std::equal(row.begin(), row.end(), bytes.begin() + 128 + y * 12)) << y;
}

// Each rectangle breaks one bound: a right edge of 641 past the last column 640, a bottom of 480
// past the last row 479, a negative left, and a right edge left of the left. Both writers reject
// them with badRegion before creating any file, so the folder holds only the fixture's files.
TEST_F(Regions, RegionsOutsideThePictureAreRefusedAndLeaveNoFile) {
    for (const auto& r : {screenRect(0, 0, 641, 479), screenRect(0, 0, 10, 480),
                          screenRect(-8, 0, 10, 10), screenRect(10, 0, 9, 10)}) {
        kam::Error error;
        EXPECT_EQ(screen_->savePcx(r, (dir_ / "out.pcx").string(), &error), 0);
        EXPECT_EQ(error.code, kam::ErrorCode::badRegion);
        EXPECT_EQ(screen_->writeRegionRaw(r, (dir_ / "raw").string(), &error), 0);
        EXPECT_EQ(error.code, kam::ErrorCode::badRegion);
    }
    EXPECT_EQ(dir_.list(), (std::vector<std::string>{"l.pcx", "r.pcx", "work"}));
}

TEST_F(Regions, FailedWritesAreReportedAndLeaveNothingBehind) {
    kam::Error error;
    // /dev/full can be opened but takes no bytes, so both writers report writeFailed. A missing
    // folder gives cannotWriteIn, with that folder's path in error.directory.
    EXPECT_EQ(screen_->savePcx(screenRect(0, 0, 639, 479), "/dev/full", &error), 0);
    EXPECT_EQ(error.code, kam::ErrorCode::writeFailed);
    EXPECT_EQ(screen_->writeRegionRaw(screenRect(0, 0, 639, 479), "/dev/full", &error), 0);
    EXPECT_EQ(error.code, kam::ErrorCode::writeFailed);
    EXPECT_EQ(screen_->savePcx(screenRect(0, 0, 9, 9), (dir_ / "no" / "x.pcx").string(), &error),
              0);
    EXPECT_EQ(error.code, kam::ErrorCode::cannotWriteIn);
    EXPECT_EQ(error.directory, (dir_ / "no").string());
    EXPECT_EQ(dir_.list(), (std::vector<std::string>{"l.pcx", "r.pcx", "work"}));
}

// An existing file stays as it was when its replacement cannot be made or
// written, with failures that hold for root too.
TEST_F(Regions, ExistingFileStaysAsItWasWhenItsReplacementFails) {
    // The old 3-byte file must come through every failed replacement byte for byte.
    const std::vector<uint8_t> old = {1, 2, 3};
    const kam::Rect all = screenRect(0, 0, 639, 479);
    kam::Error error;

    // A folder whose path leaves no room for the temporary file's name:
    // no file can be made there, and an existing one stays as it was (only
    // a folder that refuses new files has it replaced through the
    // temporary folder, see OutputFile).
    const fs::path deep = dir_.folderOfLength(4085);
    writeFile(deep / "keep.pcx", old);
    // Whether the target exists or not, both writers fail with cannotWriteIn, and savePcx also
    // reports ENAMETOOLONG. The deep folder still holds only keep.pcx afterwards.
    for (const char* name : {"new.pcx", "keep.pcx"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(screen_->savePcx(all, (deep / name).string(), &error), 0);
        EXPECT_EQ(error.code, kam::ErrorCode::cannotWriteIn);
        EXPECT_EQ(error.sysErrno, ENAMETOOLONG);
        EXPECT_EQ(screen_->writeRegionRaw(all, (deep / name).string(), &error), 0);
        EXPECT_EQ(error.code, kam::ErrorCode::cannotWriteIn);
    }
    EXPECT_EQ(readFile(deep / "keep.pcx"), old);
    EXPECT_EQ(std::distance(fs::directory_iterator(deep), fs::directory_iterator()), 1);

    // Writes that stop at a file size limit, part way through the result.
    writeFile(dir_ / "keep.pcx", old);
    struct rlimit before {};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &before), 0);
    struct rlimit small = before;
    // 4096 bytes is far below the whole picture (a raw region of it alone is 480 * 4 * 81 = 155520
    // bytes), so each write stops part way. SIGXFSZ is ignored so that going past the limit makes
    // the write fail with EFBIG rather than end the process.
    small.rlim_cur = 4096;
    const auto previousSignal = std::signal(SIGXFSZ, SIG_IGN);
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    const int saved = screen_->savePcx(all, (dir_ / "keep.pcx").string(), &error);
    // The error is copied because the next call reuses the same one.
    const kam::Error savedError = error;
    const int written = screen_->writeRegionRaw(all, (dir_ / "keep.pcx").string(), &error);
    // The limit and the signal are restored before any check, so the checks and the rest of the
    // test write without the limit.
    setrlimit(RLIMIT_FSIZE, &before);
    std::signal(SIGXFSZ, previousSignal);
    EXPECT_EQ(saved, 0);
    EXPECT_EQ(savedError.code, kam::ErrorCode::writeFailed);
    EXPECT_EQ(savedError.sysErrno, EFBIG);
    EXPECT_EQ(written, 0);
    EXPECT_EQ(error.code, kam::ErrorCode::writeFailed);
    EXPECT_EQ(readFile(dir_ / "keep.pcx"), old);

    // A folder that cannot be written: root may write anyway.
    if (geteuid() != 0) {
        // With read and search only, files in the folder can be read but no new one can be
        // created. Permissions go back to owner_all before the checks, so the folder can still be
        // removed.
        fs::permissions(dir_.path(), fs::perms::owner_read | fs::perms::owner_exec);
        EXPECT_EQ(screen_->savePcx(all, (dir_ / "new.pcx").string(), &error), 0);
        fs::permissions(dir_.path(), fs::perms::owner_all);
        EXPECT_EQ(error.code, kam::ErrorCode::cannotWriteIn);
        EXPECT_EQ(error.sysErrno, EACCES);
        EXPECT_EQ(readFile(dir_ / "keep.pcx"), old);
    }
    // Besides the fixture's files and keep.pcx, only the deep folder's top entry remains. No
    // temporary or partial file from the failed writes is left.
    EXPECT_EQ(dir_.list(), (std::vector<std::string>{"d" + std::string(199, 'd'), "keep.pcx",
                                                     "l.pcx", "r.pcx", "work"}));
}

// A 16-pixel row at 1 bit by 4 planes uses two bytes a plane, eight in all. All planes zero is
// colour 0 and gives a full byte of dots; all 0xFF is colour 15 and gives none.
TEST(DitherByte, SolidColoursGiveFullAndEmptyBytes) {
    kam::resetHalftoneTable();
    kam::Bitmap row;
    row.maxX = 15;
    row.data.assign(8, 0x00);
    kam::DitherScratch scratch{};
    EXPECT_EQ(kam::ditherByte(scratch, row, 1, 3), 0xFF);
    row.data.assign(8, 0xFF);
    EXPECT_EQ(kam::ditherByte(scratch, row, 0, 3), 0x00);
    // Colour 7 on row 0: pattern 0x99, pixels 0, 3, 4 and 7 of the cell set.
    row.data = {0x00, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    // Plane 0's two bytes are zero and planes 1 to 3 are 0xFF, so every pixel is 0111.
    EXPECT_EQ(kam::ditherByte(scratch, row, 0, 0), 0x99);
}

// pagesToMono(n) dithers pages n to n + 3 into the page buffer as one bitmap of 76 rows (maxY 75)
// and 641 columns (maxX 640), at 81 bytes a row. Each bit is halftoneBit of the colour at the
// pixel's place in the whole picture, so patterns run on across page joins. Column 640 and the pad
// bits up to 647 dither as colour 15. Rows from 480 on are 0, so for n = 24 only rows 456 to 479
// have dots.
TEST_F(Regions, FourPagesDitherIntoOneBitmapWithoutASeam) {
    for (int n : {0, 1, 24}) {
        SCOPED_TRACE(n);
        ASSERT_EQ(screen_->pagesToMono(n), 1);
        kam::Bitmap* mono = screen_->page();
        EXPECT_EQ(mono->maxX, 640);
        EXPECT_EQ(mono->maxY, 75);
        for (int t = 0; t < 76; ++t) {
            const int y = n * 19 + t;
            for (int x = 0; x < 648; ++x) {
                int want = 0;
                if (y < 480) want = kam::halftoneBit(x < 640 ? picture_.at(x, y) : 15, x, y);
                const int got = (mono->data[t * 81 + x / 8] >> (7 - x % 8)) & 1;
                ASSERT_EQ(got, want) << x << "," << t;
            }
        }
    }
    // Page operations work on whole pages again afterwards.
    kam::Bitmap* page = screen_->readPage(2);
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(page->maxY, 18);
    EXPECT_EQ(pixelAt(*screen_, 7, 40), picture_.at(7, 40));
}

// Screens of 1, 2 and 8 bits in one plane get p * 17 through putPixel, and the check compares it
// masked to the depth's bits. The region (8, 2)-(90, 25) is 83 by 24 pixels. So the header's bits
// (byte 3), planes (byte 65) and bytes per line (byte 66) must be the depth, 1, and 11, 21 or 83.
TEST(SavePcx, OtherLayoutsAreWrittenAsThemselves) {
    ScratchDir dir;
    dir.chdir();
    for (int bits : {1, 2, 8}) {
        SCOPED_TRACE(bits);
        VirtualScreen screen(100, 30, (dir / "w").string(), screenRect(0, 0, 99, 29), bits, 1);
        ASSERT_EQ(screen.open(), 1);
        ASSERT_EQ(screen.fill(), 1);
        Picture p = randomPicture(100, 30, 53);
        for (int y = 0; y < 30; ++y) {
            kam::Bitmap* page = screen.readPage(y / screen.pageRows());
            for (int x = 0; x < 100; ++x)
                kam::putPixel(*page,
                              kam::Point(static_cast<int16_t>(x),
                                         static_cast<int16_t>(y % screen.pageRows())),
                              static_cast<uint8_t>(p.at(x, y) * 17), bits, 1);
            ASSERT_EQ(screen.writePage(y / screen.pageRows()), 1);
        }
        ASSERT_EQ(screen.savePcx(screenRect(8, 2, 90, 25), (dir / "o.pcx").string()), 1);
        // Read back through the library's own loader on a screen of that layout.
        VirtualScreen back(100, 30, (dir / "b").string(), screenRect(0, 0, 99, 29), bits, 1);
        ASSERT_EQ(back.open(), 1);
        ASSERT_EQ(back.fill(), 1);
        ASSERT_EQ(back.loadPcx(0, 0, (dir / "o.pcx").string()), 1);
        const auto file = readFile(dir / "o.pcx");
        EXPECT_EQ(file[3], bits);
        EXPECT_EQ(file[65], 1);
        EXPECT_EQ(file[66], (83 * bits + 7) / 8);
        // An 8-bit file ends with a 769-byte palette block: the 0x0C marker and 768 colour bytes,
        // the last of them 255.
        if (bits == 8) {
            ASSERT_GT(file.size(), 769u);
            EXPECT_EQ(file[file.size() - 769], 0x0C);
            EXPECT_EQ(file[file.size() - 1], 255);
        }
        const int mask = (1 << bits) - 1;
        for (int y = 0; y < 24; ++y)
            for (int x = 0; x < 83; ++x)
                ASSERT_EQ(pixelAt(back, x, y), (p.at(x + 8, y + 2) * 17) & mask) << x << "," << y;
    }
}

// Run-length decoding of a PCX file's data, `count` bytes after the header.
std::vector<uint8_t> decodedData(const std::vector<uint8_t>& file, std::size_t count) {
    // A byte with both top bits set starts a run: its low six bits count copies of the next byte,
    // so 0xC5 0xFF gives five 0xFF. Decoding stops once count bytes are out, so a palette after
    // the image data is not read. A run byte that is the file's last byte is kept as a literal.
    std::vector<uint8_t> raw;
    for (std::size_t pos = 128; pos < file.size() && raw.size() < count;) {
        const uint8_t b = file[pos++];
        if ((b & 0xC0) == 0xC0 && pos < file.size())
            raw.insert(raw.end(), b & 0x3F, file[pos++]);
        else
            raw.push_back(b);
    }
    return raw;
}

struct Depth {
    int bits, planes;
};

// Plane line `plane` of picture row y from pixel `left` on, `bytes` bytes:
// the pixels' bits packed from the top bit, 0 past the picture's width
// (which ends on a byte boundary).
std::vector<uint8_t> expectedLine(const Picture& p, Depth d, int y, int plane, int left,
                                  int bytes) {
    // The loop stops at bytes * 8 bits or at the picture's right edge, leaving zeros after it. At
    // 2 bits, pixel i = 1 shifts by 8 - 2 - 2 = 4, into bits 5 and 4 of byte 0; an 8-bit pixel
    // fills its own byte with shift 0.
    std::vector<uint8_t> line(static_cast<std::size_t>(bytes), 0);
    for (int i = 0; i * d.bits < bytes * 8; ++i) {
        const int x = left + i;
        if (x >= p.width) break;
        // One-bit planes: plane 0 holds the top bit of the colour.
        const int value = d.bits == 1 ? (p.at(x, y) >> (d.planes - 1 - plane)) & 1 : p.at(x, y);
        const int shift = 8 - d.bits - (i * d.bits) % 8;
        line[static_cast<std::size_t>(i * d.bits / 8)] |= static_cast<uint8_t>(value << shift);
    }
    return line;
}

class RegionEdges : public ::testing::TestWithParam<Depth> {};

// A 200 by 300 picture of values 0 to maxColour is written page by page. Then each left edge and
// width is saved both as a raw region and as a PCX. Odd left edges start off a byte boundary, so
// each line must begin with the region's first pixel in its top bits, not with the whole byte that
// holds it.
TEST_P(RegionEdges, RawAndPcxRegionsStartAtTheirFirstPixelOnAnyLeftEdge) {
    const Depth d = GetParam();
    ScratchDir dir;
    dir.chdir();
    // 200 pixels: every plane row ends on a byte boundary at every depth.
    // 300 rows: more than a page at every depth.
    const int width = 200;
    const int height = 300;
    VirtualScreen screen(width, height, (dir / "w").string(), screenRect(0, 0, 199, 199), d.bits,
                         d.planes);
    ASSERT_EQ(screen.open(), 1);
    ASSERT_EQ(screen.fill(), 1);
    const int maxValue = kam::maxColour(d.bits, d.planes);
    Picture p = randomPicture(width, height, 57);
    for (auto& v : p.pixels) v = static_cast<uint8_t>((v * 37 + 11) % (maxValue + 1));
    const int rows = screen.pageRows();
    for (int n = 0; n * rows < height; ++n) {
        kam::Bitmap* page = screen.readPage(n);
        ASSERT_NE(page, nullptr);
        for (int j = 0; j < rows && n * rows + j < height; ++j)
            for (int x = 0; x < width; ++x)
                kam::putPixel(*page, kam::Point(static_cast<int16_t>(x), static_cast<int16_t>(j)),
                              p.at(x, n * rows + j), d.bits, d.planes);
        ASSERT_EQ(screen.writePage(n), 1);
    }
    for (int left : {0, 1, 3, 4, 5, 7, 8, 13, 197, 199}) {
        for (int w : {1, 3, 7, 8, 9, 30}) {
            if (left + w > width) continue;
            SCOPED_TRACE(::testing::Message() << "left " << left << " width " << w);
            // Across a page end at every depth.
            const kam::Rect r = screenRect(left, rows - 2, left + w - 1, rows + 1);
            // Bytes per line round the region's bits up: 7 pixels at 2 bits are 14 bits, which is
            // 2 bytes.
            const int bytes = (w * d.bits + 7) / 8;
            std::vector<uint8_t> raw, pcx;
            for (int y = r.top(); y <= r.bottom(); ++y) {
                for (int q = 0; q < d.planes; ++q) {
                    const auto line = expectedLine(p, d, y, q, left, bytes);
                    raw.insert(raw.end(), line.begin(), line.end());
                }
                // The file's plane 0 is the colour's lowest bit, the page's last plane.
                for (int k = 0; k < d.planes; ++k) {
                    const auto line = expectedLine(p, d, y, d.planes - 1 - k, left, bytes);
                    pcx.insert(pcx.end(), line.begin(), line.end());
                }
            }
            ASSERT_EQ(screen.writeRegionRaw(r, (dir / "u.raw").string()), 1);
            EXPECT_EQ(readFile(dir / "u.raw"), raw);
            ASSERT_EQ(screen.savePcx(r, (dir / "u.pcx").string()), 1);
            const auto file = readFile(dir / "u.pcx");
            // Bytes per line is the little-endian word at header bytes 66 and 67.
            EXPECT_EQ(file[66] | file[67] << 8, bytes);  // bytes per line
            // Only the image data is compared, decoded up to the expected length.
            EXPECT_EQ(decodedData(file, pcx.size()), pcx);
        }
    }
}

// Each instance is named after its depth as bits x planes, for example 1x4.
INSTANTIATE_TEST_SUITE_P(Depths, RegionEdges,
                         ::testing::Values(Depth{1, 4}, Depth{1, 1}, Depth{2, 1}, Depth{8, 1}),
                         [](const auto& info) {
                             return std::to_string(info.param.bits) + "x" +
                                    std::to_string(info.param.planes);
                         });

// A canvas that was never filled: what no load wrote is colour 0 in the
// pages, in regions, in black-and-white pages and on the screen, never the
// bytes of another page.
TEST(UnwrittenArea, ReadsAsColourZeroEverywhere) {
    kam::resetHalftoneTable();
    ScratchDir dir;
    dir.chdir();
    // A 700 by 500 screen is opened but never filled, then gets a 200 by 150 picture at the
    // origin, which leaves its size unchanged. A row is 88 bytes a plane (700 / 8 rounded up), 352
    // for four, so a page holds 17 rows. colourAt is the picture inside its area and colour 0
    // everywhere else.
    VirtualScreen screen(700, 500, (dir / "work").string(), screenRect(0, 0, 639, 479), 1, 4);
    ASSERT_EQ(screen.open(), 1);
    const Picture pic = randomPicture(200, 150, 61);
    writeFile(dir / "pic.pcx", pcxFile(pic));
    ASSERT_EQ(screen.loadPcx(0, 0, (dir / "pic.pcx").string()), 1);
    ASSERT_EQ(screen.size(), kam::Point(700, 500));
    ASSERT_EQ(screen.pageRows(), 17);
    auto colourAt = [&](int x, int y) { return x < 200 && y < 150 ? pic.at(x, y) : 0; };

    const Picture got = screenPicture(screen);
    for (int y = 0; y < 500; ++y)
        for (int x = 0; x < 700; ++x) ASSERT_EQ(got.at(x, y), colourAt(x, y)) << x << "," << y;

    ASSERT_EQ(screen.writeRegionRaw(screenRect(0, 150, 699, 499), (dir / "u.raw").string()), 1);
    const auto raw = readFile(dir / "u.raw");
    // Rows 150 to 499 are 350 rows of 4 planes of 88 bytes, all below the picture, so every byte
    // is zero.
    EXPECT_EQ(raw.size(), 350u * 4u * 88u);
    EXPECT_TRUE(std::all_of(raw.begin(), raw.end(), [](uint8_t b) { return b == 0; }));
    ASSERT_EQ(screen.savePcx(screenRect(5, 140, 600, 480), (dir / "u.pcx").string()), 1);
    DecodedPcx saved;
    ASSERT_TRUE(decodePcx(readFile(dir / "u.pcx"), saved));
    for (int y = 0; y < saved.height; ++y)
        for (int x = 0; x < saved.width; ++x)
            ASSERT_EQ(saved.picture.at(x, y), colourAt(x + 5, y + 140)) << x << "," << y;

    // Pages 8 to 11 (rows 136 to 203) and 28 to 31 (rows 476 to 543, the
    // rows from 500 on below the picture: no dots).
    for (int n : {8, 28}) {
        SCOPED_TRACE(n);
        // Four 17-row pages give 68 rows. Colour 0 inside the picture dithers to dots, a full byte
        // as the DitherByte test shows, while rows from 500 on get none.
        ASSERT_EQ(screen.pagesToMono(n), 1);
        const kam::Bitmap* mono = screen.page();
        for (int t = 0; t < 68; ++t) {
            const int y = n * 17 + t;
            for (int x = 0; x < 700; ++x) {
                const int want = y < 500 ? kam::halftoneBit(colourAt(x, y), x, y) : 0;
                ASSERT_EQ((mono->data[t * 88 + x / 8] >> (7 - x % 8)) & 1, want) << x << "," << y;
            }
        }
    }

    // The screen is closed and reopened, so it is drawn from the work file. The graphics screen is
    // cleared to 9 first, so a pixel drawAll left alone would show 9 rather than 0.
    screen.close();
    ASSERT_EQ(screen.open(), 1);
    kam::initgraph(kam::GraphicsMode::vga640x480);
    kam::clearScreen(9);
    screen.drawAll(kam::Point(1, 1), kam::Point(1, 1));
    for (int y = 0; y < 479; ++y)
        for (int x = 0; x < 640; ++x)
            ASSERT_EQ(kam::screenPixels()[y * 640 + x], colourAt(x, y)) << x << "," << y;
    kam::closegraph();
}

// pagesToMono dithers only 16-colour screens; an 8-bit screen is refused with notSixteenColour.
TEST(PagesToMono, RefusesScreensOtherThanSixteenColours) {
    ScratchDir dir;
    VirtualScreen screen(64, 20, (dir / "w").string(), screenRect(0, 0, 63, 19), 8, 1);
    ASSERT_EQ(screen.open(), 1);
    kam::Error error;
    EXPECT_EQ(screen.pagesToMono(0, &error), 0);
    EXPECT_EQ(error.code, kam::ErrorCode::notSixteenColour);
}

}  // namespace
}  // namespace kamtest
