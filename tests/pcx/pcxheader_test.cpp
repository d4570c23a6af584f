// PCX header record: byte layout, reading, the "color.sys" template, writing
// a header for a new picture and the layout check.
#include "pcx/pcxheader.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <utility>
#include <numeric>
#include <vector>

#include "pcx/pcxstrm.h"
#include "support/fixtures.h"

namespace kam {
namespace {

using Bytes = std::vector<uint8_t>;

// Byte ranges the writer keeps from the template or the caller's record:
// manufacturer and version; palette and reserved byte; filler. The
// encoding byte is not kept: every file written is run-length coded and
// says so.
struct ByteRange {
    // Offsets into the 128-byte header record.
    std::size_t first;
    std::size_t last;  // inclusive
};
// The gaps between these ranges, bytes 2..15 and 65..69, are the fields that expectWrittenFields
// checks. {16, 64} covers the 48 palette bytes at 16..63 plus the reserved byte 64. {70, 127}
// covers the 58 filler bytes.
constexpr ByteRange kKeptRanges[] = {{0, 1}, {16, 64}, {70, 127}};

// Reads a little-endian 16-bit word, low byte first, and narrows it to int16_t, so 0xFF,0xFF reads
// as -1. For example, bytes 0x13,0x00 at offset 8 give 19. The caller must keep offset+1 inside
// the vector.
int16_t wordAt(const Bytes& bytes, std::size_t offset) {
    return static_cast<int16_t>(bytes[offset] | (bytes[offset + 1] << 8));
}

// Copies only the first kPcxHeaderSize bytes, so the vector must hold at least that many; any
// longer tail is dropped.
PcxHeaderBytes toArray(const Bytes& bytes) {
    PcxHeaderBytes out{};
    std::copy_n(bytes.begin(), kPcxHeaderSize, out.begin());
    return out;
}

Bytes toBytes(const PcxHeaderBytes& bytes) { return Bytes(bytes.begin(), bytes.end()); }

// 128 bytes that all differ from their neighbours.
Bytes distinctBytes(uint8_t start) {
    // The uint8_t values wrap modulo 256, so distinctBytes(0xC0) runs 0xC0..0xFF and then
    // 0x00..0x3F. With only 128 bytes no value repeats, so a byte copied from the wrong offset of
    // the same array never matches.
    Bytes bytes(kPcxHeaderSize);
    std::iota(bytes.begin(), bytes.end(), start);
    return bytes;
}

// The header of a 16-colour source picture built by the fixtures.
PcxHeader sourceHeader(int width, int height, int xMin = 0, int yMin = 0) {
    // Each call parses a fresh fixture header, so a test may change the returned record freely.
    kamtest::PcxOptions options;
    options.xMin = xMin;
    options.yMin = yMin;
    options.paletteSeed = 0x30;
    return parsePcxHeader(toArray(kamtest::headerBytes(width, height, options)));
}

void expectKeptBytes(const Bytes& written, const Bytes& from) {
    // The ranges are inclusive, hence the <=. The loop compares 2 + 49 + 58 = 109 bytes.
    for (const auto& range : kKeptRanges)
        for (std::size_t i = range.first; i <= range.last; ++i)
            EXPECT_EQ(written[i], from[i]) << "byte " << i;
}

// The fields the writer sets, read straight from the written bytes.
void expectWrittenFields(const Bytes& written, int width, int height, int planes) {
    // The encoding byte must be 1 whatever the source or template held, since every written file
    // is coded.
    EXPECT_EQ(written[2], 1) << "encoding";
    EXPECT_EQ(written[3], 1) << "bitsPerPixel";
    EXPECT_EQ(wordAt(written, 4), 0) << "xMin";
    EXPECT_EQ(wordAt(written, 6), 0) << "yMin";
    // The window is moved to the origin, so xMax is width-1: a 10-wide picture gives 9.
    EXPECT_EQ(wordAt(written, 8), width - 1) << "xMax";
    EXPECT_EQ(wordAt(written, 10), height - 1) << "yMax";
    EXPECT_EQ(wordAt(written, 12), 1) << "hRes";
    EXPECT_EQ(wordAt(written, 14), 1) << "vRes";
    EXPECT_EQ(written[65], planes) << "planes";
    // Bytes per line are the width in whole bytes, rounded up: width 10 gives (10+7)/8 = 2, and
    // width 100 gives 13.
    EXPECT_EQ(wordAt(written, 66), (width + 7) / 8) << "bytesPerLine";
    EXPECT_EQ(wordAt(written, 68), 1) << "paletteInfo";
}

TEST(PcxHeader, ParsesEveryFieldLittleEndian) {
    // Byte i holds 0x10+i, so each parsed value shows which offsets it came from. For example,
    // xMin from bytes 4 and 5 (0x14, 0x15) reads as 0x1514.
    const Bytes bytes = distinctBytes(0x10);
    const PcxHeader h = parsePcxHeader(toArray(bytes));
    EXPECT_EQ(h.manufacturer, 0x10);
    EXPECT_EQ(h.version, 0x11);
    EXPECT_EQ(h.encoding, 0x12);
    EXPECT_EQ(h.bitsPerPixel, 0x13);
    EXPECT_EQ(h.xMin, 0x1514);
    EXPECT_EQ(h.yMin, 0x1716);
    EXPECT_EQ(h.xMax, 0x1918);
    EXPECT_EQ(h.yMax, 0x1B1A);
    EXPECT_EQ(h.hRes, 0x1D1C);
    EXPECT_EQ(h.vRes, 0x1F1E);
    // The palette spans bytes 16..63, so its first and last entries are 0x20 and 0x4F. The filler
    // spans 70..127, giving 0x56..0x8F.
    EXPECT_EQ(h.palette[0], 0x20);
    EXPECT_EQ(h.palette[47], 0x4F);
    EXPECT_EQ(h.reserved, 0x50);
    EXPECT_EQ(h.planes, 0x51);
    EXPECT_EQ(h.bytesPerLine, 0x5352);
    EXPECT_EQ(h.paletteInfo, 0x5554);
    EXPECT_EQ(h.filler[0], 0x56);
    EXPECT_EQ(h.filler[57], 0x8F);
    // Serializing the parsed record must give back the same 128 bytes.
    EXPECT_EQ(toBytes(serializePcxHeader(h)), bytes);
}

// Words are two's complement: 0xFFFF is -1, 0x8000 the least int16_t and 0x7FFF the greatest. All
// other bytes stay zero, and the round trip must restore the high bits.
TEST(PcxHeader, WordsAreSigned) {
    Bytes bytes(kPcxHeaderSize, 0);
    bytes[4] = 0xFF;  // xMin = -1
    bytes[5] = 0xFF;
    bytes[8] = 0x00;  // xMax = -32768
    bytes[9] = 0x80;
    bytes[66] = 0xFF;  // bytesPerLine = 32767
    bytes[67] = 0x7F;
    const PcxHeader h = parsePcxHeader(toArray(bytes));
    EXPECT_EQ(h.xMin, -1);
    EXPECT_EQ(h.xMax, INT16_MIN);
    EXPECT_EQ(h.bytesPerLine, INT16_MAX);
    EXPECT_EQ(toBytes(serializePcxHeader(h)), bytes);
}

TEST(PcxHeader, SerializesFieldsToTheirOffsets) {
    PcxHeader h;
    h.manufacturer = 10;
    h.version = 5;
    h.encoding = 1;
    h.bitsPerPixel = 1;
    h.xMin = -2;
    h.yMin = 3;
    h.xMax = 0x1234;
    h.yMax = 479;
    h.hRes = 640;
    h.vRes = -480;
    h.palette.fill(0x77);
    h.reserved = 0x99;
    h.planes = 4;
    h.bytesPerLine = 80;
    h.paletteInfo = 2;
    h.filler.fill(0xAB);
    const Bytes b = toBytes(serializePcxHeader(h));
    ASSERT_EQ(b.size(), 128u);
    // Words land low byte first: -2 becomes FE FF, 0x1234 becomes 34 12, 479 is DF 01 and 640 is
    // 80 02. -480 is 65536-480 = 0xFE20, written 20 FE.
    EXPECT_EQ(Bytes(b.begin(), b.begin() + 16),
              (Bytes{10, 5, 1, 1, 0xFE, 0xFF, 3, 0, 0x34, 0x12, 0xDF, 0x01, 0x80, 0x02, 0x20,
                     0xFE}));
    EXPECT_EQ(Bytes(b.begin() + 16, b.begin() + 64), Bytes(48, 0x77));
    // Bytes 64..69 are reserved, planes, then bytesPerLine 80 and paletteInfo 2 as little-endian
    // words.
    EXPECT_EQ(Bytes(b.begin() + 64, b.begin() + 70), (Bytes{0x99, 4, 80, 0, 2, 0}));
    EXPECT_EQ(Bytes(b.begin() + 70, b.end()), Bytes(58, 0xAB));
}

TEST(PcxHeader, ReadTakesTheFirst128BytesOfTheStream) {
    // Two bytes after the header show whether the header read stops at byte 128.
    Bytes file = distinctBytes(0);
    file.push_back(0xC5);
    file.push_back(0x07);
    std::FILE* f = std::tmpfile();
    ASSERT_NE(f, nullptr);
    std::fwrite(file.data(), 1, file.size(), f);
    // fwrite leaves the position at the end; rewinding lets the stream start at byte 0.
    std::rewind(f);
    {
        // The stream is ended in its own scope before fclose closes the FILE it reads from.
        PcxStream stream(f);
        PcxHeader h;
        EXPECT_EQ(readPcxHeader(stream, h), 1);
        EXPECT_EQ(toBytes(serializePcxHeader(h)), Bytes(file.begin(), file.begin() + 128));
        // The next byte is the first one past the header, so readPcxHeader consumed exactly 128
        // bytes.
        EXPECT_EQ(stream.getByte(), 0xC5);
        EXPECT_FALSE(stream.ranOut());
    }
    std::fclose(f);
}

TEST(PcxHeader, ReadOfAShortFileStillSucceeds) {
    // Five bytes only: manufacturer, version, encoding, bits and the low byte of xMin.
    const Bytes file = {10, 5, 1, 1, 0x20};
    std::FILE* f = std::tmpfile();
    ASSERT_NE(f, nullptr);
    std::fwrite(file.data(), 1, file.size(), f);
    std::rewind(f);
    {
        PcxStream stream(f);
        PcxHeader h;
        // A short file still counts as read. The missing 123 bytes come back as zeros from the
        // stream, which then reports ranOut.
        EXPECT_EQ(readPcxHeader(stream, h), 1);
        Bytes expected(kPcxHeaderSize, 0);
        std::copy(file.begin(), file.end(), expected.begin());
        EXPECT_EQ(toBytes(serializePcxHeader(h)), expected);
        EXPECT_TRUE(stream.ranOut());
    }
    std::fclose(f);
}

TEST(PcxHeader, ReadHeaderRecordReportsAShortRecord) {
    kamtest::ScratchDir dir;
    const Bytes whole = distinctBytes(0x40);
    kamtest::writeFile(dir / "whole", whole);
    kamtest::writeFile(dir / "short", Bytes(whole.begin(), whole.begin() + 50));

    // Byte i of before is 0xC0+i and byte i of whole is 0x40+i, so the two differ by 0x80 at every
    // offset. Each record byte therefore shows which source it came from.
    const Bytes before = distinctBytes(0xC0);
    PcxHeader h = parsePcxHeader(toArray(before));
    std::FILE* f = std::fopen((dir / "short").c_str(), "rb");
    ASSERT_NE(f, nullptr);
    // The 50-byte file makes readHeaderRecord return 0. Its 50 bytes have still replaced the start
    // of the record, while bytes 50..127 keep their old values.
    EXPECT_EQ(readHeaderRecord(f, h), 0);
    std::fclose(f);
    Bytes expected = before;
    std::copy_n(whole.begin(), 50, expected.begin());
    EXPECT_EQ(toBytes(serializePcxHeader(h)), expected);

    f = std::fopen((dir / "whole").c_str(), "rb");
    ASSERT_NE(f, nullptr);
    // Reading the full 128-byte file returns 1 and replaces the whole record.
    EXPECT_EQ(readHeaderRecord(f, h), 1);
    std::fclose(f);
    EXPECT_EQ(toBytes(serializePcxHeader(h)), whole);
}

TEST(PcxHeader, MissingTemplateLeavesTheRecordAlone) {
    kamtest::ScratchDir dir;
    const Bytes before = distinctBytes(3);
    PcxHeader h = parsePcxHeader(toArray(before));
    // The scratch directory is empty, so no template exists. Loading returns 0 and must leave
    // every byte unchanged.
    EXPECT_EQ(loadHeaderTemplate((dir / "color.sys").c_str(), h), 0);
    EXPECT_EQ(toBytes(serializePcxHeader(h)), before);
}

TEST(PcxHeader, WriteWithoutTemplateFileKeepsTheSourceBytes) {
    kamtest::ScratchDir dir;
    // Working in the empty scratch directory means no color.sys is there to be found.
    dir.chdir();
    // A 10 by 7 picture whose window starts at (10, 4), so xMax is 19 before writing and must come
    // out as 9.
    PcxHeader h = sourceHeader(10, 7, 10, 4);
    const Bytes source = toBytes(serializePcxHeader(h));
    ASSERT_EQ(wordAt(source, 8), 19);

    std::FILE* out = std::fopen("out.pcx", "wb");
    ASSERT_NE(out, nullptr);
    // After the record come the picture size, whether to look for a template, and the plane count.
    // A return of 1 means the header was written.
    EXPECT_EQ(writePcxHeader(out, h, Point(10, 7), true, 1), 1);
    ASSERT_EQ(std::fclose(out), 0);

    const Bytes written = kamtest::readFile("out.pcx");
    ASSERT_EQ(written.size(), 128u);
    expectKeptBytes(written, source);
    expectWrittenFields(written, 10, 7, 1);
    // (10+7)/8 = 2 bytes per line.
    EXPECT_EQ(wordAt(written, 66), 2);
    // The caller's record is the one that was written.
    EXPECT_EQ(toBytes(serializePcxHeader(h)), written);
}

TEST(PcxHeader, WriteWithTemplateFileTakesItsBytes) {
    kamtest::ScratchDir dir;
    dir.chdir();
    const Bytes templ = distinctBytes(0x80);
    // The kept bytes must now come from this template rather than from the source header.
    kamtest::writeFile("color.sys", templ);
    PcxHeader h = sourceHeader(100, 30);

    std::FILE* out = std::fopen("out.pcx", "wb");
    ASSERT_NE(out, nullptr);
    // A 100-wide picture in four planes: bytesPerLine is (100+7)/8 = 13.
    EXPECT_EQ(writePcxHeader(out, h, Point(100, 30), true, 4), 1);
    ASSERT_EQ(std::fclose(out), 0);

    const Bytes written = kamtest::readFile("out.pcx");
    ASSERT_EQ(written.size(), 128u);
    expectKeptBytes(written, templ);
    expectWrittenFields(written, 100, 30, 4);
    EXPECT_EQ(wordAt(written, 66), 13);
}

TEST(PcxHeader, TemplateIsFoundInAnyLetterCaseWhenNoLowerCaseOneExists) {
    // Each case builds a fresh directory, and findHeaderTemplate must return found.
    struct Case {
        const char* name;
        std::vector<std::string> files;    // each holds a template of its own
        std::vector<std::string> folders;  // not templates, whatever their names
        std::string found;                 // empty: no template
        // Symbolic links (name, target) and named pipes, made after the
        // files and folders.
        std::vector<std::pair<std::string, std::string>> links{};
        std::vector<std::string> pipes{};
        std::string foundBytesOf{};  // the file whose bytes are found, when not `found`
    };
    // The cases fix the choice. An exact lower-case color.sys wins. Otherwise the first case-blind
    // match in byte order wins, so COLOR.SYS ('O' is 0x4F) beats Color.Sys ('o' is 0x6F). Folders,
    // broken links, links to folders and pipes are passed over. A link to a regular file counts,
    // and its target's bytes are read.
    const Case cases[] = {
        {"lower case", {"color.sys"}, {}, "color.sys"},
        {"upper case, as DOS keeps it", {"COLOR.SYS"}, {}, "COLOR.SYS"},
        {"mixed case", {"Color.Sys"}, {}, "Color.Sys"},
        {"lower case first", {"COLOR.SYS", "color.sys", "Color.sys"}, {}, "color.sys"},
        {"the first in byte order", {"Color.Sys", "COLOR.SYS"}, {}, "COLOR.SYS"},
        {"other names", {"colour.sys", "COLOR.SYS.bak", "xcolor.sys"}, {}, ""},
        {"a folder is no template", {}, {"COLOR.SYS"}, ""},
        {"a folder color.sys hides no COLOR.SYS", {"COLOR.SYS"}, {"color.sys"}, "COLOR.SYS"},
        {"a folder color.sys alone", {}, {"color.sys"}, ""},
        {"a link to a template", {"bw.sys"}, {}, "color.sys", {{"color.sys", "bw.sys"}}, {},
         "bw.sys"},
        {"a link to a folder", {"COLOR.SYS"}, {"somewhere"}, "COLOR.SYS",
         {{"color.sys", "somewhere"}}},
        {"a broken link", {"COLOR.SYS"}, {}, "COLOR.SYS", {{"color.sys", "missing.sys"}}},
        {"a pipe", {"COLOR.SYS"}, {}, "COLOR.SYS", {}, {"color.sys"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        kamtest::ScratchDir dir;
        dir.chdir();
        // File i holds distinctBytes(0x40 + 16*i), so each file has its own content and the kept
        // bytes show which one was read.
        for (std::size_t i = 0; i < c.files.size(); ++i)
            kamtest::writeFile(c.files[i], distinctBytes(static_cast<uint8_t>(0x40 + 16 * i)));
        for (const std::string& folder : c.folders) std::filesystem::create_directory(folder);
        for (const auto& [name, target] : c.links) std::filesystem::create_symlink(target, name);
        // A failed mkfifo ends the whole test rather than only this case.
        for (const std::string& pipe : c.pipes) ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
        EXPECT_EQ(findHeaderTemplate(), c.found);

        PcxHeader h = sourceHeader(16, 2);
        Bytes expected = toBytes(serializePcxHeader(h));
        // In the link case the link name is found, but the bytes are those of its target, bw.sys.
        const std::string bytesOf = c.foundBytesOf.empty() ? c.found : c.foundBytesOf;
        for (std::size_t i = 0; i < c.files.size(); ++i)
            if (c.files[i] == bytesOf) expected = distinctBytes(static_cast<uint8_t>(0x40 + 16 * i));
        // A null file makes writePcxHeader fill the record only, so the kept bytes show which
        // template, if any, was applied.
        EXPECT_EQ(writePcxHeader(nullptr, h, Point(16, 2), true, 1), 1);
        expectKeptBytes(toBytes(serializePcxHeader(h)), expected);
    }
}

// The template is read as a file holds it, any length up to 128 bytes;
// whatever is not a regular file is refused at once (a pipe never holds
// the reader up), the header left alone.
TEST(PcxHeader, TemplatesAreReadFromRegularFilesAlone) {
    kamtest::ScratchDir dir;
    dir.chdir();
    // whole holds 0x21+i. The long file adds three 0x55 bytes past byte 128 that must not be read.
    const Bytes whole = distinctBytes(0x21);
    Bytes longer = whole;
    longer.resize(whole.size() + 3, 0x55);
    kamtest::writeFile("long.sys", longer);
    kamtest::writeFile("short.sys", Bytes(whole.begin(), whole.begin() + 40));
    kamtest::writeFile("empty.sys", Bytes{});
    std::filesystem::create_directory("folder.sys");
    ASSERT_EQ(mkfifo("pipe.sys", 0600), 0);
    // The link is link.sys, pointing at short.sys.
    std::filesystem::create_symlink("short.sys", "link.sys");
    struct Case {
        const char* name;
        std::size_t size;  // bytes read; 0 with `code` when refused
        kam::ErrorCode code;
        int sysErrno;
    };
    const Case cases[] = {
        {"long.sys", 128, kam::ErrorCode::none, 0},
        {"short.sys", 40, kam::ErrorCode::none, 0},
        {"empty.sys", 0, kam::ErrorCode::none, 0},
        {"link.sys", 40, kam::ErrorCode::none, 0},
        {"folder.sys", 0, kam::ErrorCode::cannotOpen, EISDIR},
        {"pipe.sys", 0, kam::ErrorCode::cannotOpen, EINVAL},
        {"missing.sys", 0, kam::ErrorCode::cannotOpen, ENOENT},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Seven 0xEE bytes placed beforehand show whether a refused read touches the output at
        // all.
        kam::HeaderTemplate bytes(std::vector<uint8_t>(7, 0xEE));
        kam::Error error;
        // On success the result is 1 and bytes holds what was read, at most 128. On refusal the
        // result is 0 and error carries the code and errno.
        const int read = readHeaderTemplate(c.name, bytes, &error);
        EXPECT_EQ(error.code, c.code);
        EXPECT_EQ(error.sysErrno, c.sysErrno);
        // A refused template must also leave a header unchanged when applied through
        // loadHeaderTemplate.
        if (c.code != kam::ErrorCode::none) {
            EXPECT_EQ(read, 0);
            EXPECT_EQ(bytes.size(), 7u);  // untouched
            PcxHeader h = sourceHeader(16, 2);
            const Bytes before = toBytes(serializePcxHeader(h));
            EXPECT_EQ(loadHeaderTemplate(c.name, h), 0);
            EXPECT_EQ(toBytes(serializePcxHeader(h)), before);
            continue;
        }
        EXPECT_EQ(read, 1);
        ASSERT_EQ(bytes.size(), c.size);
        // Every successful read is a prefix of whole: 128 bytes of the long file, 40 of the short
        // file or its link, and none of the empty file.
        EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), whole.begin()));
    }
}

TEST(PcxHeader, ShortTemplateReplacesOnlyItsLeadingBytes) {
    kamtest::ScratchDir dir;
    dir.chdir();
    // Bytes 0 and 1 are kept, bytes 2..15 fall in the writer's own fields, and 0x61..0x63 land in
    // palette bytes 16..18.
    const Bytes templ = {0x0A, 0x03, 0x01, 0x08, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE,
                         0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0x61, 0x62, 0x63};  // 19 bytes
    kamtest::writeFile("color.sys", templ);
    PcxHeader h = sourceHeader(16, 2);
    Bytes expected = toBytes(serializePcxHeader(h));
    // Only the first 19 bytes of the expected record change; from byte 19 on, the source header
    // stays.
    std::copy(templ.begin(), templ.end(), expected.begin());

    EXPECT_EQ(writePcxHeader(nullptr, h, Point(16, 2), true, 1), 1);
    const Bytes filled = toBytes(serializePcxHeader(h));
    // The 0xEE bytes and the template's bits value 8 lie in fields the writer sets. They are
    // overwritten, so only the kept offsets follow the template.
    expectKeptBytes(filled, expected);
    expectWrittenFields(filled, 16, 2, 1);
}

TEST(PcxHeader, TemplateIsUsedOnlyWhenAskedFor) {
    kamtest::ScratchDir dir;
    dir.chdir();
    // A full 128-byte template of 0x5A that is present but must be ignored.
    kamtest::writeFile("color.sys", Bytes(kPcxHeaderSize, 0x5A));
    PcxHeader h = sourceHeader(8, 8);
    const Bytes source = toBytes(serializePcxHeader(h));
    // false turns the template lookup off, so the kept bytes stay those of the source.
    EXPECT_EQ(writePcxHeader(nullptr, h, Point(8, 8), false, 4), 1);
    const Bytes filled = toBytes(serializePcxHeader(h));
    expectKeptBytes(filled, source);
    expectWrittenFields(filled, 8, 8, 4);
}

TEST(PcxHeader, WriteWithoutFileOnlyFillsTheRecord) {
    kamtest::ScratchDir dir;
    dir.chdir();
    PcxHeader h = sourceHeader(33, 5);
    EXPECT_EQ(writePcxHeader(nullptr, h, Point(33, 5), true, 4), 1);
    // 33 wide gives xMax 32 and (33+7)/8 = 5 bytes per line.
    EXPECT_EQ(h.xMax, 32);
    EXPECT_EQ(h.bytesPerLine, 5);
    // With no file given, the writer creates nothing in the directory.
    EXPECT_TRUE(dir.list().empty());
}

TEST(PcxHeader, PlainHeaderIsAVersion5CodedHeaderWithTheEgaColours) {
    const PcxHeader h = plainPcxHeader();
    const Bytes bytes = toBytes(serializePcxHeader(h));
    EXPECT_EQ(bytes[0], 10);
    EXPECT_EQ(bytes[1], 5);
    EXPECT_EQ(bytes[2], 1);
    // Sixteen colours of three bytes each fill bytes 16..63 in order, with colour c at 16+3c.
    for (int c = 0; c < 16; ++c)
        for (int k = 0; k < 3; ++k)
            EXPECT_EQ(bytes[16 + 3 * c + k], kamtest::kEgaColours[c][k]) << "colour " << c;
    // Everything else is left for the writer.
    for (std::size_t i = 3; i < bytes.size(); ++i) {
        // Outside the palette, every byte from 3 on is zero: bits, window, resolutions, reserved,
        // planes, bytesPerLine, paletteInfo and filler.
        if (i < 16 || i >= 64) {
            EXPECT_EQ(bytes[i], 0) << "byte " << i;
        }
    }
}

TEST(PcxHeader, FailedWriteIsReported) {
    kamtest::ScratchDir dir;
    dir.chdir();
    kamtest::writeFile("readonly.pcx", {});
    // The file is opened read-only, so the header write fails. writePcxHeader must report 0, and
    // the file stays empty.
    std::FILE* f = std::fopen("readonly.pcx", "rb");
    ASSERT_NE(f, nullptr);
    PcxHeader h = sourceHeader(8, 8);
    EXPECT_EQ(writePcxHeader(f, h, Point(8, 8), true, 1), 0);
    std::fclose(f);
    EXPECT_TRUE(kamtest::readFile("readonly.pcx").empty());
}

TEST(PcxHeader, BytesPerLineIsTheWidthInWholeBytes) {
    kamtest::ScratchDir dir;
    dir.chdir();
    // Widths 1..8 fit one byte, 9 needs two, 100 needs 13, and 32767 gives (32767+7)/8 = 4096.
    const std::pair<int, int> cases[] = {{1, 1}, {2, 1}, {3, 1}, {4, 1}, {5, 1},  {6, 1},
                                         {7, 1}, {8, 1}, {9, 2}, {100, 13}, {32767, 4096}};
    for (const auto& [width, bytes] : cases) {
        // A default record is enough, since only bytesPerLine is checked.
        PcxHeader h;
        // The width is narrowed to int16_t for Point; 32767 is the largest width that fits.
        writePcxHeader(nullptr, h, Point(static_cast<int16_t>(width), 1), true, 1);
        EXPECT_EQ(h.bytesPerLine, bytes) << "width " << width;
        // monoLineBytes must agree with the writer's rounding.
        EXPECT_EQ(monoLineBytes(width), bytes) << "width " << width;
    }
}

// The expected width, height and lineBytes apply only when error is none.
struct LayoutCase {
    const char* name;
    int xMin, yMin, xMax, yMax;
    int planes;
    int bytesPerLine;
    ErrorCode error;  // none: accepted
    int width, height, lineBytes;
};

TEST(PcxHeader, CheckLayoutAcceptsUsablePicturesOnly) {
    // Width is xMax-xMin+1, height is yMax-yMin+1, and lineBytes is (width+7)/8. bytesPerLine may
    // exceed lineBytes (14 for 13) but not fall below it. A side of 32767 passes, while -1..32766
    // spans 32768 columns and -32768..32767 spans 65536, and both are refused.
    const LayoutCase cases[] = {
        {"vga screen", 0, 0, 639, 479, 4, 80, ErrorCode::none, 640, 480, 80},
        {"one pixel", 0, 0, 0, 0, 1, 1, ErrorCode::none, 1, 1, 1},
        {"offset window", 10, 4, 19, 10, 4, 2, ErrorCode::none, 10, 7, 2},
        {"negative window", -5, -3, 4, 3, 4, 2, ErrorCode::none, 10, 7, 2},
        {"padded lines", 0, 0, 99, 0, 4, 14, ErrorCode::none, 100, 1, 13},
        {"largest", 0, 0, 32766, 32766, 1, 4096, ErrorCode::none, 32767, 32767, 4096},
        {"many planes", 0, 0, 7, 0, 255, 1, ErrorCode::none, 8, 1, 1},
        {"no planes", 0, 0, 7, 7, 0, 1, ErrorCode::badPlanes, 0, 0, 0},
        {"reversed x", 10, 0, 9, 7, 4, 1, ErrorCode::badWindow, 0, 0, 0},
        {"reversed y", 0, 8, 7, 6, 4, 1, ErrorCode::badWindow, 0, 0, 0},
        {"width 32768", -1, 0, 32766, 0, 1, 4096, ErrorCode::tooLarge, 0, 0, 0},
        {"full word width", -32768, 0, 32767, 0, 1, 4096, ErrorCode::tooLarge, 0, 0, 0},
        {"height 32768", 0, -32768, 7, -1, 1, 1, ErrorCode::tooLarge, 0, 0, 0},
        {"zero bytes per line", 0, 0, 7, 0, 4, 0, ErrorCode::badBytesPerLine, 0, 0, 0},
        {"negative bytes per line", 0, 0, 7, 0, 4, -2, ErrorCode::badBytesPerLine, 0, 0, 0},
        {"one byte short", 0, 0, 99, 0, 4, 12, ErrorCode::badBytesPerLine, 0, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Fields not set below come from a valid 8 by 8 header.
        PcxHeader h = sourceHeader(8, 8);
        h.xMin = static_cast<int16_t>(c.xMin);
        h.yMin = static_cast<int16_t>(c.yMin);
        h.xMax = static_cast<int16_t>(c.xMax);
        h.yMax = static_cast<int16_t>(c.yMax);
        // 255 planes still pass, while 0 planes fail with badPlanes.
        h.planes = static_cast<uint8_t>(c.planes);
        h.bytesPerLine = static_cast<int16_t>(c.bytesPerLine);
        PcxLayout layout;
        Error error;
        // On failure, checkPcxLayout records the code and the file name in error.
        const int ok = checkPcxLayout(h, layout, "pic.pcx", &error);
        if (c.error == ErrorCode::none) {
            ASSERT_EQ(ok, 1);
            EXPECT_EQ(error.code, ErrorCode::none);
            EXPECT_EQ(layout.width, c.width);
            EXPECT_EQ(layout.height, c.height);
            EXPECT_EQ(layout.bitsPerPixel, 1);
            EXPECT_EQ(layout.planes, c.planes);
            EXPECT_EQ(layout.bytesPerLine, c.bytesPerLine);
            EXPECT_EQ(layout.lineBytes, c.lineBytes);
        } else {
            EXPECT_EQ(ok, 0);
            EXPECT_EQ(error.code, c.error);
            EXPECT_EQ(error.file, "pic.pcx");
            // A null error pointer is accepted, and the result is still 0.
            EXPECT_EQ(checkPcxLayout(h, layout, "pic.pcx", nullptr), 0);
        }
    }
}

TEST(PcxHeader, CheckLayoutGivesTheNumbersOfItsComplaint) {
    PcxHeader h = sourceHeader(100, 1);
    // 12 bytes per line for a 100-wide picture that needs (100+7)/8 = 13.
    h.bytesPerLine = 12;
    PcxLayout layout;
    Error error;
    ASSERT_EQ(checkPcxLayout(h, layout, "a.pcx", &error), 0);
    // a holds the stored bytesPerLine, and b the bytes the width needs.
    EXPECT_EQ(error.a, 12);
    EXPECT_EQ(error.b, 13);

    h = sourceHeader(8, 1);
    h.xMin = -1;
    // -1..32766 spans 32768 columns.
    h.xMax = 32766;
    ASSERT_EQ(checkPcxLayout(h, layout, "a.pcx", &error), 0);
    EXPECT_EQ(error.code, ErrorCode::tooLarge);
    // For tooLarge, a is the width and b the height, 1 here.
    EXPECT_EQ(error.a, 32768);
    EXPECT_EQ(error.b, 1);
}

// The marker is not required: a header is no PCX header when it has
// neither a PCX encoding nor a layout a reader knows, whatever its first
// byte, and when it lacks the marker and one of the two.
TEST(PcxHeader, CouldBePcxUnlessPlainlySomethingElse) {
    struct Case {
        const char* what;
        uint8_t marker;
        uint8_t encoding;
        uint8_t bitsPerPixel;
        uint8_t planes;
        bool pcx;
    };
    // Layouts passing here are 1 bit in 1 or 4 planes, 2 or 4 bits in 1 plane, and 8 bits in 1, 3
    // or 4 planes; the encodings passing are 0 and 1. So marker 10 with encoding 0x4E and 1 bit in
    // 4 planes passes on its layout. Without the marker, encoding 2 fails even with 1 bit in 4
    // planes.
    const Case cases[] = {
        {"the marker, 16 colours", 10, 1, 1, 4, true},
        {"the marker, encoding 0x4E, 71 bits in 192 planes", 10, 0x4E, 71, 192, false},
        {"the marker, a text's empty line", 10, 'e', 'l', ' ', false},
        {"the marker, encoding 0x4E, 16 colours", 10, 0x4E, 1, 4, true},
        {"the marker, uncoded, 71 bits in 192 planes", 10, 0, 71, 192, true},
        {"the marker, coded, 1 bit in 5 planes", 10, 1, 1, 5, true},
        {"the marker, encoding 2, 8 bits", 10, 2, 8, 1, true},
        {"no marker, 16 colours", 0, 1, 1, 4, true},
        {"no marker, uncoded", 0x0B, 0, 1, 4, true},
        {"no marker, black and white", 0xFF, 1, 1, 1, true},
        {"no marker, 2 bits", 0x89, 1, 2, 1, true},
        {"no marker, 4 bits", 0x89, 1, 4, 1, true},
        {"no marker, 8 bits", 0x89, 1, 8, 1, true},
        {"no marker, 24 bits", 0x89, 1, 8, 3, true},
        {"no marker, 32 bits", 0x89, 1, 8, 4, true},
        {"no marker, encoding 2", 0, 2, 1, 4, false},
        {"no marker, encoding 0xFF", 0, 0xFF, 1, 4, false},
        {"no marker, 1 bit in 5 planes", 0, 1, 1, 5, false},
        {"no marker, 0 planes", 0, 1, 1, 0, false},
        {"no marker, 0 bits", 0, 1, 0, 4, false},
        {"no marker, 4 bits in 2 planes", 0, 1, 4, 2, false},
        {"no marker, 16 bits", 0, 1, 16, 1, false},
        {"all zero (an empty file)", 0, 0, 0, 0, false},
        {"PNG", 0x89, 'N', 'G', 0, false},
        {"JPEG", 0xFF, 0xFF, 0xE0, 0x41, false},
        {"text", 'h', 'l', 'l', ' ', false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Only the four bytes under test change; the rest comes from a valid 16 by 2 source.
        PcxHeader h = sourceHeader(16, 2);
        h.manufacturer = c.marker;
        h.encoding = c.encoding;
        h.bitsPerPixel = c.bitsPerPixel;
        h.planes = c.planes;
        EXPECT_EQ(couldBePcx(h), c.pcx);
    }
}

}  // namespace
}  // namespace kam
