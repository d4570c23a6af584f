// Files that are not PCX files at all, given to every program that reads
// PCX files: each says so in the same words, whatever the file's length,
// and keeps "shorter than a header" for a file that starts like a PCX file
// but ends inside its header. Files that are PCX files without the marker
// are read, and a header's words are told as the file holds them.
#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <string>
#include <vector>

#include "support/fixtures.h"

namespace {

using namespace kamtest;

struct Reader {
    std::string name;
    std::string command;  // FILE stands for the file's name
};

std::string replaced(std::string text, const std::string& what, const std::string& with) {
    for (std::size_t at = text.find(what); at != std::string::npos;
         at = text.find(what, at + with.size()))
        text.replace(at, what.size(), with);
    return text;
}

// Every program that reads PCX files, as run from the test's folder.
std::vector<Reader> everyReader() {
    const std::string q = "'";
    return {
        {"kam", q + KAM_EXECUTABLE + "' FILE out.pcx"},
        {"pcx2png", q + PCX2PNG_EXECUTABLE + "' FILE out.png"},
        {"pcxdecode", q + PCXDECODE_EXECUTABLE + "' FILE"},
        // pcxshow writes the screen it entered whatever happens.
        {"pcxshow", q + PCXSHOW_EXECUTABLE + "' FILE screen.png"},
        {"pcxcanvas", q + PCXCANVAS_EXECUTABLE + "' 100 100 --load 0,0,FILE"},
        {"kamview", q + KAMVIEW_EXECUTABLE + "' --headless script.txt --screens shots FILE"},
    };
}

struct ReaderRun {
    int status;
    std::string errors;
};

// Runs a reader on `file` in `dir`, with work files in dir/tmp.
ReaderRun run(const ScratchDir& dir, const Reader& reader, const std::string& file) {
    const ShellResult r =
        shell("cd '" + dir.path().string() + "' && TMPDIR='" + (dir / "tmp").string() + "' " +
              replaced(reader.command, "FILE", file) + " >/dev/null 2>errors.txt");
    const auto errors = readFile(dir / "errors.txt");
    return {r.status, std::string(errors.begin(), errors.end())};
}

// The start of a reader's error line about `file`.
std::string prefix(const Reader& reader, const std::string& file) {
    return reader.name + ": " + file + ": ";
}

TEST(NotPcx, EveryReaderSaysNotAPcxFile) {
    ScratchDir dir;
    fs::create_directory(dir / "tmp");
    // A PNG file named .pcx: read as a header it claims 71 bits per pixel in
    // 192 planes and a window of nonsense.
    const uint8_t signature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n',
                                 0,    0,   0,   13,  'I',  'H',  'D',  'R'};
    std::vector<uint8_t> png(400, 0xC0);
    std::copy(std::begin(signature), std::end(signature), png.begin());
    writeFile(dir / "png.pcx", png);
    writeFile(dir / "text.pcx", {'h', 'e', 'l', 'l', 'o', '\n'});
    std::vector<uint8_t> jpeg(700, 0x41);
    const uint8_t jfif[] = {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x10, 'J', 'F', 'I', 'F', 0};
    std::copy(std::begin(jfif), std::end(jfif), jpeg.begin());
    writeFile(dir / "jpeg.pcx", jpeg);
    writeFile(dir / "empty.pcx", {});
    // A text beginning with an empty line starts with the PCX marker; read
    // as a header it claims encoding 0x65 and 108 bits in 32 planes.
    const std::string letter =
        "\nHello,\n\nthis letter was named .pcx by mistake; it is no picture of any kind, "
        "whatever its first byte.\n";
    writeFile(dir / "letter.pcx", std::vector<uint8_t>(letter.begin(), letter.end()));
    // The marker, then bytes of no PCX encoding and no layout.
    std::vector<uint8_t> noise(200);
    for (std::size_t i = 0; i < noise.size(); ++i)
        noise[i] = static_cast<uint8_t>(0x9D + 37 * i);
    noise[0] = 0x0A;
    writeFile(dir / "noise.pcx", noise);
    // A PCX header cut short: the marker, version 5, coded, 16 colours.
    std::vector<uint8_t> cut = pcxFile(randomPicture(40, 12, 3));
    cut.resize(60);
    writeFile(dir / "cut.pcx", cut);
    writeFile(dir / "script.txt", {});

    const std::pair<const char*, const char*> files[] = {
        {"png.pcx", "not a PCX file"},
        {"text.pcx", "not a PCX file"},
        {"jpeg.pcx", "not a PCX file"},
        {"empty.pcx", "not a PCX file"},
        {"letter.pcx", "not a PCX file"},
        {"noise.pcx", "not a PCX file"},
        {"cut.pcx", "not a PCX picture (shorter than a 128-byte header)"},
    };
    for (const Reader& reader : everyReader()) {
        for (const auto& [file, reason] : files) {
            SCOPED_TRACE(reader.name + " " + file);
            const ReaderRun r = run(dir, reader, file);
            EXPECT_EQ(r.status, 1);
            EXPECT_EQ(r.errors, prefix(reader, file) + reason + "\n");
            EXPECT_TRUE(fs::is_empty(dir / "tmp"));
        }
    }
    EXPECT_FALSE(fs::exists(dir / "out.pcx"));
    EXPECT_FALSE(fs::exists(dir / "out.png"));
}

// The marker is not tested: a picture whose first byte is not 10 but whose
// header is a PCX header is read by every program, black-and-white ones
// (which the loads expand first) included.
TEST(NotPcx, APictureWithAnotherFirstByteIsReadByEveryReader) {
    ScratchDir dir;
    fs::create_directory(dir / "tmp");
    writeFile(dir / "script.txt", {});
    const Picture colour = randomPicture(40, 12, 3);
    Picture mono = randomPicture(40, 12, 4);
    for (uint8_t& v : mono.pixels) v &= 1;
    struct File {
        std::string name;
        bool sixteen;  // 16 colours (kam and pcxshow take those only)
    };
    std::vector<File> files;
    for (const uint8_t first : {0x00, 0x0B, 0x89, 0xFF}) {
        std::vector<uint8_t> c = pcxFile(colour);
        c[0] = first;
        std::vector<uint8_t> m = pcxFile(mono, {.planes = 1});
        m[0] = first;
        const std::string tag = std::to_string(first);
        writeFile(dir / ("colour" + tag + ".pcx"), c);
        writeFile(dir / ("mono" + tag + ".pcx"), m);
        files.push_back({"colour" + tag + ".pcx", true});
        files.push_back({"mono" + tag + ".pcx", false});
    }
    std::vector<Reader> readers = everyReader();
    readers.push_back({"pcxcanvas 8 bits", std::string("'") + PCXCANVAS_EXECUTABLE +
                                               "' 100 100 --depth 8x1 --load 8,0,FILE"});
    for (const Reader& reader : readers) {
        for (const File& file : files) {
            if (!file.sixteen && (reader.name == "kam" || reader.name == "pcxshow")) continue;
            SCOPED_TRACE(reader.name + " " + file.name);
            const ReaderRun r = run(dir, reader, file.name);
            EXPECT_EQ(r.status, 0) << r.errors;
            EXPECT_TRUE(r.errors.empty());
            EXPECT_TRUE(fs::is_empty(dir / "tmp"));
        }
    }
}

// A header word above 32767 (negative to the format's signed words) is
// told as the file holds it, by every program.
TEST(NotPcx, EveryReaderTellsAHeaderWordAsTheFileHoldsIt) {
    ScratchDir dir;
    fs::create_directory(dir / "tmp");
    writeFile(dir / "script.txt", {});
    std::vector<uint8_t> file = pcxFile(randomPicture(40, 12, 3));
    file[66] = 51071 & 0xFF;  // bytes per line
    file[67] = 51071 >> 8;
    writeFile(dir / "big.pcx", file);
    for (const Reader& reader : everyReader()) {
        SCOPED_TRACE(reader.name);
        const ReaderRun r = run(dir, reader, "big.pcx");
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.errors, prefix(reader, "big.pcx") +
                                "bad PCX header (51071 bytes per line; at most 32767)\n");
    }
}

}  // namespace
