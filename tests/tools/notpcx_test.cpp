// Files that are not PCX files at all, given to every program that reads
// PCX files: each says so in the same words, whatever the file's length,
// and keeps "shorter than a header" for a file that starts like a PCX file
// but ends inside its header.
#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <string>
#include <vector>

#include "support/fixtures.h"

namespace {

using namespace kamtest;

struct Reader {
    const char* name;
    std::string command;  // FILE stands for the file's name
    std::string prefix;   // the error line up to the reason
};

std::string replaced(std::string text, const std::string& what, const std::string& with) {
    for (std::size_t at = text.find(what); at != std::string::npos;
         at = text.find(what, at + with.size()))
        text.replace(at, what.size(), with);
    return text;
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
    writeFile(dir / "empty.pcx", {});
    writeFile(dir / "cut.pcx", std::vector<uint8_t>(60, 0x0A));
    writeFile(dir / "script.txt", {});

    const std::string q = "'";
    const Reader readers[] = {
        {"kam", q + KAM_EXECUTABLE + "' FILE out.pcx", "kam: FILE: "},
        {"pcx2png", q + PCX2PNG_EXECUTABLE + "' FILE out.png", "pcx2png: FILE: "},
        {"pcxdecode", q + PCXDECODE_EXECUTABLE + "' FILE", "pcxdecode: FILE: "},
        // pcxshow writes the screen it entered whatever happens.
        {"pcxshow", q + PCXSHOW_EXECUTABLE + "' FILE screen.png", "pcxshow: FILE: "},
        {"pcxcanvas", q + PCXCANVAS_EXECUTABLE + "' 100 100 --load 0,0,FILE", "pcxcanvas: FILE: "},
        {"kamview", q + KAMVIEW_EXECUTABLE + "' --headless script.txt --screens shots FILE",
         "kamview: FILE: "},
    };
    const std::pair<const char*, const char*> files[] = {
        {"png.pcx", "not a PCX file"},
        {"text.pcx", "not a PCX file"},
        {"empty.pcx", "not a PCX file"},
        {"cut.pcx", "not a PCX picture (shorter than a 128-byte header)"},
    };
    for (const Reader& reader : readers) {
        for (const auto& [file, reason] : files) {
            SCOPED_TRACE(std::string(reader.name) + " " + file);
            const ShellResult r =
                shell("cd '" + dir.path().string() + "' && TMPDIR='" + (dir / "tmp").string() +
                      "' " + replaced(reader.command, "FILE", file) + " >/dev/null 2>errors.txt");
            EXPECT_EQ(r.status, 1);
            const auto errors = readFile(dir / "errors.txt");
            EXPECT_EQ(std::string(errors.begin(), errors.end()),
                      replaced(reader.prefix, "FILE", file) + reason + "\n");
            EXPECT_TRUE(fs::is_empty(dir / "tmp"));
        }
    }
    EXPECT_FALSE(fs::exists(dir / "out.pcx"));
    EXPECT_FALSE(fs::exists(dir / "out.png"));
}

}  // namespace
