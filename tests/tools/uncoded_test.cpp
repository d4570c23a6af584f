// Uncoded pictures (encoding byte 0) end to end: every program that reads
// PCX files shows every pixel of the tiny hand-made pictures of every layout
// as it shows the same picture coded (pcx2png's PNG, kamview's screen,
// pcxdecode's checksum, pcxcanvas's loads at every depth, pcxshow's
// screen), and one that ends early gets what a coded one gets. kam converts
// them to the same result, which says it is run-length coded (encoding byte
// 1) whatever the source or the template held there. The uncoded pictures
// of the real-picture corpus show as netpbm shows the same lines coded.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "convert/halftone.h"
#include "pcx/image.h"
#include "pngout.h"
#include "support/fixtures.h"
#include "support/realpictures.h"
#include "support/tinypictures.h"

namespace {

using namespace kamtest;
using Bytes = std::vector<uint8_t>;

constexpr int kScreenW = 640;
constexpr int kScreenH = 480;

std::string fileName(const TinyPicture& p) {
    return p.layout + (p.coded ? "-coded" : "-uncoded") + ".pcx";
}

class Uncoded : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directory(dir_ / "tmp");
        writeFile(dir_ / "script.txt", {'s', 'h', 'o', 't', ' ', 'o', 'p', 'e', 'n', '\n'});
        pictures_ = tinyPictures();
        for (const TinyPicture& p : pictures_) writeFile(dir_ / fileName(p), p.file);
    }

    // Runs a command in the scratch folder: its standard output goes to
    // out_, its standard error to errors_.
    ShellResult run(const std::string& command) {
        const ShellResult r = runInFolder(dir_.path(), command, errors_);
        out_ = r.out;
        return r;
    }

    ScratchDir dir_;
    std::vector<TinyPicture> pictures_;
    std::string errors_;
    std::string out_;
};

std::string program(const char* path) { return shellQuoted(path); }

TEST_F(Uncoded, Pcx2pngShowsEveryPixel) {
    for (const TinyPicture& p : pictures_) {
        SCOPED_TRACE(p.name);
        const ShellResult r = run(program(PCX2PNG_EXECUTABLE) + " " + fileName(p) + " out.png");
        ASSERT_EQ(r.status, 0) << errors_;
        EXPECT_EQ(errors_, "");
        RgbPicture png;
        ASSERT_TRUE(pillowRgb(dir_ / "out.png", png));
        ASSERT_EQ(png.width, p.width);
        ASSERT_EQ(png.height, p.height);
        for (int y = 0; y < p.height; ++y)
            for (int x = 0; x < p.width; ++x)
                EXPECT_EQ(png.at(x, y), p.colourAt(x, y)) << x << "," << y;
    }
}

// The viewer opens the picture at 1:1 in the middle of its screen.
TEST_F(Uncoded, KamviewShowsEveryPixel) {
    for (const TinyPicture& p : pictures_) {
        SCOPED_TRACE(p.name);
        fs::remove_all(dir_ / "shots");
        const ShellResult r = run(program(KAMVIEW_EXECUTABLE) +
                                  " --headless script.txt --screens shots " + fileName(p));
        ASSERT_EQ(r.status, 0) << errors_;
        EXPECT_EQ(errors_, "");
        kamtools::IndexedImage shot;
        std::string why;
        ASSERT_TRUE(kamtools::readIndexedPng((dir_ / "shots" / "open.png").string(), shot, &why))
            << why;
        ASSERT_EQ(shot.width, kScreenW);
        ASSERT_EQ(shot.height, kScreenH);
        const int x0 = (kScreenW - p.width) / 2;
        const int y0 = (kScreenH - p.height) / 2;
        for (int y = 0; y < p.height; ++y)
            for (int x = 0; x < p.width; ++x) {
                const uint8_t index = shot.pixels[static_cast<std::size_t>(y0 + y) * kScreenW +
                                                  static_cast<std::size_t>(x0 + x)];
                const kam::PaletteEntry c = shot.palette.at(index);
                EXPECT_EQ((Rgb{c.r, c.g, c.b}), p.colourAt(x, y)) << x << "," << y;
            }
    }
}

// pcxdecode's checksum: per scan line the decoded line's byte y mod its
// length, the line holding the file's last plane first.
TEST_F(Uncoded, PcxdecodeGivesTheChecksumOfTheLines) {
    for (const TinyPicture& p : pictures_) {
        SCOPED_TRACE(p.name);
        const int m = (p.width * p.bitsPerPixel + 7) / 8;
        const int lineLength = m * p.planes;
        uint32_t sum = 0;
        for (int y = 0; y < p.height; ++y) {
            const int i = y % lineLength;
            const int plane = p.planes - 1 - i / m;
            const std::size_t at =
                (static_cast<std::size_t>(y) * static_cast<std::size_t>(p.planes) +
                 static_cast<std::size_t>(plane)) *
                    static_cast<std::size_t>(p.bytesPerLine) +
                static_cast<std::size_t>(i % m);
            sum = sum * 31u + p.lines[at];
        }
        char text[16];
        std::snprintf(text, sizeof text, "%08x\n", sum);
        const ShellResult r = run(program(PCXDECODE_EXECUTABLE) + " " + fileName(p));
        ASSERT_EQ(r.status, 0) << errors_;
        EXPECT_EQ(out_, text);
    }
}

// Loaded into a canvas of every depth, each picture gives the canvas what
// the same picture coded gives it; where the depth holds the picture's
// colours, the saved region shows every pixel in its colour.
TEST_F(Uncoded, PcxcanvasLoadsEveryPixelAtEveryDepth) {
    struct Depth {
        const char* name;
        int colours;
    };
    const Depth depths[] = {{"1x4", 16}, {"1x1", 2}, {"2x1", 4}, {"8x1", 256}};
    for (const Depth& d : depths) {
        for (std::size_t i = 0; i + 1 < pictures_.size(); i += 2) {
            const TinyPicture& uncoded = pictures_[i];
            const TinyPicture& coded = pictures_[i + 1];
            ASSERT_EQ(uncoded.layout, coded.layout);
            if (uncoded.layout == "8x3" && std::string(d.name) != "8x1") continue;
            SCOPED_TRACE(uncoded.layout + " on " + d.name);
            std::vector<Bytes> saved;
            for (const TinyPicture* p : {&uncoded, &coded}) {
                const ShellResult r =
                    run(program(PCXCANVAS_EXECUTABLE) + " 32 8 --depth " + d.name + " --load 0,0," +
                        fileName(*p) + " --save-pcx 0,0," + std::to_string(p->width - 1) + "," +
                        std::to_string(p->height - 1) + ",saved.pcx");
                ASSERT_EQ(r.status, 0) << errors_;
                EXPECT_EQ(errors_, "");
                saved.push_back(readFile(dir_ / "saved.pcx"));
            }
            EXPECT_EQ(saved[0], saved[1]);
            const int colours =
                uncoded.palette.empty() ? 256 : static_cast<int>(uncoded.palette.size());
            if (colours > d.colours) continue;
            kam::PcxImage image;
            kam::Error error;
            ASSERT_EQ(kam::decodePcx(saved[0], image, &error), 1) << kam::errorText(error);
            for (int y = 0; y < uncoded.height; ++y)
                for (int x = 0; x < uncoded.width; ++x) {
                    const kam::Rgb c =
                        image.palette.at(image.pixels[static_cast<std::size_t>(y) *
                                                          static_cast<std::size_t>(image.width) +
                                                      static_cast<std::size_t>(x)]);
                    EXPECT_EQ((Rgb{c.r, c.g, c.b}), uncoded.colourAt(x, y)) << x << "," << y;
                }
        }
    }
}

// The screen transfer draws the 16-colour picture at the screen's top left.
TEST_F(Uncoded, PcxshowDrawsEveryPixel) {
    for (const TinyPicture& p : pictures_) {
        if (p.layout != "1x4") continue;
        SCOPED_TRACE(p.name);
        const ShellResult r = run(program(PCXSHOW_EXECUTABLE) + " " + fileName(p) + " screen.png");
        ASSERT_EQ(r.status, 0) << errors_;
        EXPECT_EQ(errors_, "");
        kamtools::IndexedImage screen;
        std::string why;
        ASSERT_TRUE(kamtools::readIndexedPng((dir_ / "screen.png").string(), screen, &why)) << why;
        for (int y = 0; y < p.height; ++y)
            for (int x = 0; x < p.width; ++x)
                EXPECT_EQ(screen.pixels[static_cast<std::size_t>(y) *
                                            static_cast<std::size_t>(screen.width) +
                                        static_cast<std::size_t>(x)],
                          p.values[static_cast<std::size_t>(y) * static_cast<std::size_t>(p.width) +
                                   static_cast<std::size_t>(x)])
                    << x << "," << y;
    }
}

// kam converts the uncoded 16-colour picture to the result of the coded
// one, and every result says it is run-length coded: also from a source
// whose encoding byte is another value (read coded) and under a template
// whose encoding byte is 0.
TEST_F(Uncoded, KamConvertsThemAndItsResultSaysItIsCoded) {
    const TinyPicture* uncoded = nullptr;
    const TinyPicture* coded = nullptr;
    for (const TinyPicture& p : pictures_)
        if (p.layout == "1x4") (p.coded ? coded : uncoded) = &p;
    ASSERT_TRUE(uncoded && coded);
    Bytes otherEncoding = coded->file;
    otherEncoding[2] = 0x37;
    writeFile(dir_ / "encoding-0x37.pcx", otherEncoding);
    Bytes templ = readFile(fs::path(KAM_SOURCE_DIR) / "examples" / "color.sys");
    ASSERT_EQ(templ.size(), 128u);
    templ[2] = 0;

    // The expected pixels: the picture's colour indexes through the patterns.
    Picture colour = makePicture(uncoded->width, uncoded->height);
    colour.pixels = uncoded->values;
    const Picture white = expectedMono(colour, kam::kDefaultHalftoneTable);
    for (const bool withTemplate : {false, true}) {
        SCOPED_TRACE(withTemplate ? "template with encoding byte 0" : "no template");
        fs::remove(dir_ / "color.sys");
        if (withTemplate) writeFile(dir_ / "color.sys", templ);
        std::vector<Bytes> results;
        for (const std::string& source :
             {fileName(*uncoded), fileName(*coded), std::string("encoding-0x37.pcx")}) {
            SCOPED_TRACE(source);
            const ShellResult r = run(program(KAM_EXECUTABLE) + " " + source + " bw.pcx");
            ASSERT_EQ(r.status, 0) << errors_;
            EXPECT_EQ(errors_, "");
            results.push_back(readFile(dir_ / "bw.pcx"));
            ASSERT_GT(results.back().size(), 128u);
            EXPECT_EQ(results.back()[2], 1);
            for (std::size_t i = 0; withTemplate && i < 128; ++i) {
                if (templateByte(i)) {
                    EXPECT_EQ(results.back()[i], templ[i]) << "byte " << i;
                }
            }
            DecodedPcx d;
            ASSERT_TRUE(decodePcx(results.back(), d));
            EXPECT_EQ(d.picture.pixels, white.pixels);
        }
        EXPECT_EQ(results[0], results[1]);
        EXPECT_EQ(results[0], results[2]);
    }
    fs::remove(dir_ / "color.sys");
}

// Cut in the middle of a scan line, an uncoded picture gets from every
// program what the same picture coded and cut there gets: the same status,
// the same words, the same count of complete lines.
TEST_F(Uncoded, APictureThatEndsEarlyGetsWhatACodedOneGets) {
    struct Reader {
        std::string name;
        std::string command;
        bool sixteenOnly;
    };
    const std::vector<Reader> readers = {
        {"pcx2png", program(PCX2PNG_EXECUTABLE) + " cut.pcx out.png", false},
        {"pcxdecode", program(PCXDECODE_EXECUTABLE) + " cut.pcx", false},
        {"pcxcanvas", program(PCXCANVAS_EXECUTABLE) + " 32 8 --load 0,0,cut.pcx --info", false},
        {"pcxcanvas 8x1",
         program(PCXCANVAS_EXECUTABLE) + " 32 8 --depth 8x1 --load 0,0,cut.pcx --info", false},
        {"kamview", program(KAMVIEW_EXECUTABLE) + " --headless script.txt --screens shots cut.pcx",
         false},
        {"kam", program(KAM_EXECUTABLE) + " cut.pcx bw.pcx", true},
        {"pcxshow", program(PCXSHOW_EXECUTABLE) + " cut.pcx screen.png", true},
    };
    for (std::size_t i = 0; i + 1 < pictures_.size(); i += 2) {
        const TinyPicture& uncoded = pictures_[i];
        const TinyPicture& coded = pictures_[i + 1];
        for (const Reader& reader : readers) {
            if (reader.sixteenOnly && uncoded.layout != "1x4") continue;
            SCOPED_TRACE(uncoded.layout + " in " + reader.name);
            std::vector<std::pair<int, std::string>> outcomes;
            for (const TinyPicture* p : {&uncoded, &coded}) {
                writeFile(dir_ / "cut.pcx", p->cut(2));
                fs::remove_all(dir_ / "shots");
                const ShellResult r = run(reader.command);
                outcomes.push_back({r.status, errors_});
            }
            EXPECT_EQ(outcomes[0], outcomes[1]);
            EXPECT_NE(outcomes[0].second, "");
            if (uncoded.layout != "8x1" && reader.name == "pcxdecode") {
                EXPECT_EQ(outcomes[0].second, "pcxdecode: cut.pcx: picture data ends early (2 of " +
                                                  std::to_string(uncoded.height) +
                                                  " scan lines complete)\n");
            }
        }
    }
}

// The corpus's uncoded pictures, as netpbm shows them: pcxtoppm reads no
// uncoded picture, so it is given the same lines coded (by the tests' own
// coder), the rest of the file as it stands.
TEST_F(Uncoded, RealUncodedPicturesShowAsNetpbmShowsTheirLinesCoded) {
    const fs::path corpus = fs::path(KAM_SOURCE_DIR) / ".." / "shared" / "pcx-corpus";
    ASSERT_TRUE(fs::is_directory(corpus))
        << "the real-picture corpus is missing: " << corpus.string();
    int found = 0;
    for (const auto& entry : fs::directory_iterator(corpus)) {
        if (entry.path().extension() != ".pcx") continue;
        const Bytes file = readFile(entry.path());
        if (file.size() < 128 || file[2] != 0) continue;
        ++found;
        const std::string name = entry.path().filename().string();
        SCOPED_TRACE(name);
        const int width = (file[8] | file[9] << 8) - (file[4] | file[5] << 8) + 1;
        const int height = (file[10] | file[11] << 8) - (file[6] | file[7] << 8) + 1;
        const std::size_t bytesPerLine = static_cast<std::size_t>(file[66] | file[67] << 8);
        const std::size_t data = bytesPerLine * file[65] * static_cast<std::size_t>(height);
        ASSERT_LE(128 + data, file.size());
        Bytes recoded(file.begin(), file.begin() + 128);
        recoded[2] = 1;
        const Bytes lines = codeRuns(
            Bytes(file.begin() + 128, file.begin() + static_cast<std::ptrdiff_t>(128 + data)),
            bytesPerLine, Coding::plain);
        recoded.insert(recoded.end(), lines.begin(), lines.end());
        recoded.insert(recoded.end(), file.begin() + static_cast<std::ptrdiff_t>(128 + data),
                       file.end());
        writeFile(dir_ / "recoded.pcx", recoded);
        fs::copy_file(entry.path(), dir_ / "real.pcx", fs::copy_options::overwrite_existing);
        RgbPicture netpbm;
        ASSERT_TRUE(pcxtoppm(dir_ / "recoded.pcx", netpbm));
        ASSERT_EQ(netpbm.width, width);
        ASSERT_EQ(netpbm.height, height);

        const ShellResult r = run(program(PCX2PNG_EXECUTABLE) + " real.pcx real.png");
        ASSERT_EQ(r.status, 0) << errors_;
        RgbPicture png;
        ASSERT_TRUE(pillowRgb(dir_ / "real.png", png));
        EXPECT_EQ(png.rgb, netpbm.rgb);

        kam::PcxImage image;
        kam::Error error;
        ASSERT_EQ(kam::decodePcx(file, image, &error), 1) << kam::errorText(error);
        RgbPicture decoded{image.width, image.height, {}};
        for (std::size_t i = 0;
             i < static_cast<std::size_t>(width) * static_cast<std::size_t>(height); ++i) {
            if (image.channels == 3) {
                decoded.rgb.insert(decoded.rgb.end(),
                                   image.pixels.begin() + static_cast<std::ptrdiff_t>(3 * i),
                                   image.pixels.begin() + static_cast<std::ptrdiff_t>(3 * i + 3));
                continue;
            }
            const kam::Rgb c = image.palette.at(image.pixels[i]);
            decoded.rgb.insert(decoded.rgb.end(), {c.r, c.g, c.b});
        }
        EXPECT_EQ(decoded.rgb, netpbm.rgb);
    }
    // commons 1-bit, 8-bit and 24-bit pictures.
    EXPECT_GE(found, 2);
}

}  // namespace
