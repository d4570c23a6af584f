// The header template "color.sys" across every program that writes PCX
// files: with one present, every file written carries the template's bytes
// 0, 1, 16 to 64 and 70 to 127 (as far as the template goes; the rest of
// the header is what it would have been without one, the encoding byte 1
// among it), whatever the picture's own palette; without one, a save carries the picture's colours. The data
// after the header are the same with a template as without. Every file
// written, with any template whose first bytes leave it a PCX header (a
// first byte other than 10 and a short template included), loads again in
// every program that reads PCX files.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "pcx/image.h"
#include "support/fixtures.h"

namespace {

using namespace kamtest;
using Bytes = std::vector<uint8_t>;

struct Template {
    std::string name;
    bool present = true;
    Bytes bytes;
};

Bytes pattern(std::size_t n, uint8_t first, unsigned step) {
    Bytes b(n);
    for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(first + step * i);
    return b;
}

std::vector<Template> templates() {
    std::vector<Template> t;
    t.push_back({"none", false, {}});
    t.push_back({"examples/color.sys", true,
                 readFile(fs::path(KAM_SOURCE_DIR) / "examples" / "color.sys")});
    Bytes zero = pattern(128, 0x31, 7);
    zero[0] = 0x00;  // no marker
    zero[1] = 5;
    zero[2] = 1;
    t.push_back({"first byte 0", true, zero});
    Bytes other = pattern(128, 0x90, 11);
    other[0] = 0xC5;  // no marker, an old version, "uncoded"
    other[1] = 2;
    other[2] = 0;
    t.push_back({"first byte 0xC5, version 2, encoding 0", true, other});
    t.push_back({"1 byte", true, {0x00}});
    t.push_back({"3 bytes", true, {0x0A, 0x03, 0x01}});
    Bytes forty = pattern(40, 0x0A, 13);
    forty[1] = 5;
    forty[2] = 1;
    t.push_back({"40 bytes", true, forty});
    Bytes longer = pattern(300, 0x0A, 3);
    longer[1] = 5;
    longer[2] = 1;
    t.push_back({"300 bytes", true, longer});
    return t;
}

// A program run that writes files; `files` are what it writes, `sixteen`
// whether they are 16-colour pictures (1 bit in 4 planes).
struct Writer {
    std::string name;
    std::string command;
    std::vector<std::string> files;
    bool sixteen;
    // Without a template the header's first `colours` entries are those of
    // the picture `palette` (0: not checked here).
    std::string palette;
    int colours;
};

class HeaderTemplate : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directory(dir_ / "tmp");
        // 16 colours with a palette of their own, and in the EGA colours.
        writeFile(dir_ / "own16.pcx", pcxFile(randomPicture(48, 20, 5), {.paletteSeed = 0x40}));
        fs::copy_file(dir_ / "own16.pcx", dir_ / "own16b.pcx");
        writeFile(dir_ / "ega16.pcx", pcxFile(randomPicture(40, 12, 6), {.egaPalette = true}));
        writeFile(dir_ / "own8.pcx", image(40, 10, 8, 1, 256));
        writeFile(dir_ / "two.pcx", image(33, 9, 2, 1, 4));
        writeFile(dir_ / "bw.pcx", image(41, 7, 1, 1, 2));
        writeFile(dir_ / "empty.txt", {});
    }

    // A picture of random colour indexes in a layout, with colours of its own.
    static Bytes image(int width, int height, int bits, int planes, int colours) {
        kam::PcxImage im;
        im.width = width;
        im.height = height;
        im.bitsPerPixel = bits;
        im.planes = planes;
        im.channels = 1;
        for (int i = 0; i < colours; ++i)
            im.palette.push_back({static_cast<uint8_t>(i * 37 + 5), static_cast<uint8_t>(200 - i),
                                  static_cast<uint8_t>(i * 11)});
        unsigned seed = 12345;
        for (int i = 0; i < width * height; ++i) {
            seed = seed * 1103515245u + 12345u;
            im.pixels.push_back(static_cast<uint8_t>((seed >> 16) % colours));
        }
        Bytes file;
        EXPECT_EQ(kam::encodePcx(im, file), 1);
        return file;
    }

    // Runs a command; what it says on standard error goes to `errors_`,
    // less kam's warning of a template without the PCX marker (true of
    // other programs, which the files written under it may not open).
    ShellResult run(const std::string& command) {
        const ShellResult r = runInFolder(dir_.path(), command, errors_);
        const std::string warning = "kam: color.sys: not a PCX header (first byte ";
        if (errors_.rfind(warning, 0) == 0) errors_.erase(0, errors_.find('\n') + 1);
        return r;
    }

    ScratchDir dir_;
    std::string errors_;
};

std::string program(const char* path) { return shellQuoted(path); }

const std::string kSave = "type s\n";
const std::string kBoth = "type b\n";

TEST_F(HeaderTemplate, EveryWriterTakesItAndEveryReaderReadsWhatWasWritten) {
    writeFile(dir_ / "s.txt", Bytes(kSave.begin(), kSave.end()));
    writeFile(dir_ / "b.txt", Bytes(kBoth.begin(), kBoth.end()));
    const std::string kamview = program(KAMVIEW_EXECUTABLE) + " --headless ";
    const std::string canvas = program(PCXCANVAS_EXECUTABLE);
    const std::vector<Writer> writers = {
        {"kam",
         program(KAM_EXECUTABLE) + " own16.pcx kam.pcx",
         {"kam.pcx"},
         false,
         "own16.pcx",
         16},
        {"pcxshow --save",
         program(PCXSHOW_EXECUTABLE) + " --save 0,0,47,19,show.pcx own16.pcx s.png",
         {"show.pcx"},
         true,
         "own16.pcx",
         16},
        {"pcxcanvas 1x4",
         canvas + " 48 20 --load 0,0,own16.pcx --save-pcx 0,0,47,19,c16.pcx",
         {"c16.pcx"},
         true,
         "own16.pcx",
         16},
        {"pcxcanvas 8x1",
         canvas + " 40 10 --depth 8x1 --load 0,0,own8.pcx --save-pcx 0,0,39,9,c8.pcx",
         {"c8.pcx"},
         false,
         "",
         0},
        {"pcxcanvas 2x1",
         canvas + " 33 9 --depth 2x1 --load 0,0,two.pcx --save-pcx 0,0,32,8,c2.pcx",
         {"c2.pcx"},
         false,
         "two.pcx",
         4},
        {"pcxcanvas 1x1",
         canvas + " 41 7 --depth 1x1 --load 0,0,bw.pcx --save-pcx 0,0,40,6,c1.pcx",
         {"c1.pcx"},
         false,
         "bw.pcx",
         2},
        {"kamview s, own colours",
         kamview + "s.txt --screens shots own16.pcx",
         {"own16-view.pcx"},
         true,
         "own16.pcx",
         16},
        {"kamview b, own colours",
         kamview + "b.txt --screens shots own16b.pcx",
         {"own16b-view.pcx", "own16b-view-bw.pcx"},
         false,
         "",
         0},
        {"kamview b, EGA colours",
         kamview + "b.txt --screens shots ega16.pcx",
         {"ega16-view.pcx", "ega16-view-bw.pcx"},
         false,
         "",
         0},
        {"kamview s, 256 colours",
         kamview + "s.txt --screens shots own8.pcx",
         {"own8-view.pcx"},
         false,
         "",
         0},
        {"kamview s, black and white",
         kamview + "s.txt --screens shots bw.pcx",
         {"bw-view.pcx"},
         true,
         "",
         0},
    };
    // What each file is without a template: its header and its data.
    std::map<std::string, Bytes> plain;
    for (const Template& t : templates()) {
        SCOPED_TRACE("template " + t.name);
        fs::remove(dir_ / "color.sys");
        if (t.present) writeFile(dir_ / "color.sys", t.bytes);
        // Saves never replace one another: none of the last round's is left.
        for (const Writer& w : writers)
            for (const std::string& f : w.files) fs::remove(dir_ / f);
        for (const Writer& w : writers) {
            SCOPED_TRACE(w.name);
            const ShellResult r = run(w.command);
            ASSERT_EQ(r.status, 0) << errors_;
            EXPECT_EQ(errors_, "");
            for (const std::string& f : w.files) {
                SCOPED_TRACE(f);
                const Bytes file = readFile(dir_ / f);
                ASSERT_GT(file.size(), 128u);
                if (!t.present) {
                    plain[f] = file;
                    EXPECT_EQ(file[2], 1) << "run-length coded, and says so";
                    // A save carries the picture's colours.
                    const Bytes from = w.colours ? readFile(dir_ / w.palette) : Bytes{};
                    for (int i = 16; i < 16 + 3 * w.colours; ++i)
                        EXPECT_EQ(file[i], from[i]) << "palette byte " << i;
                    continue;
                }
                const Bytes& before = plain.at(f);
                EXPECT_EQ(file[2], 1) << "run-length coded, and says so";
                const std::size_t laid = std::min<std::size_t>(t.bytes.size(), 128);
                for (std::size_t i = 0; i < 128; ++i) {
                    if (!templateByte(i)) {
                        EXPECT_EQ(file[i], before[i]) << "picture field byte " << i;
                    } else if (i < laid) {
                        EXPECT_EQ(file[i], t.bytes[i]) << "template byte " << i;
                    } else {
                        EXPECT_EQ(file[i], before[i]) << "byte " << i << " past the template";
                    }
                }
                // The data (and a 256-colour palette behind it) as without.
                EXPECT_TRUE(
                    std::equal(file.begin() + 128, file.end(), before.begin() + 128, before.end()));
            }
        }
        // Every file written loads again in every reader.
        for (const Writer& w : writers) {
            for (const std::string& f : w.files) {
                SCOPED_TRACE("reading " + f + " from " + w.name);
                std::vector<std::string> readers = {
                    program(PCX2PNG_EXECUTABLE) + " " + f + " r.png",
                    program(PCXDECODE_EXECUTABLE) + " " + f,
                    canvas + " 10 10 --load 0,0," + f,
                    canvas + " 10 10 --depth 8x1 --load 0,0," + f,
                    kamview + "empty.txt --screens shots " + f,
                };
                if (w.sixteen) {
                    readers.push_back(program(KAM_EXECUTABLE) + " " + f + " k.pcx");
                    readers.push_back(program(PCXSHOW_EXECUTABLE) + " " + f + " s.png");
                }
                for (const std::string& reader : readers) {
                    const ShellResult r = run(reader);
                    EXPECT_EQ(r.status, 0) << reader << ": " << errors_;
                    EXPECT_EQ(errors_, "") << reader;
                }
            }
        }
    }
}

}  // namespace
