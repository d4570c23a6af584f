// pcx2png's reader against hostile headers: memory follows the data a file
// holds, not the size its header claims.
#include <gtest/gtest.h>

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

}  // namespace
