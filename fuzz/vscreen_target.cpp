// A PCX file loaded into a virtual screen, on every path (direct,
// converted, black-and-white, 2-bit and 8-bit sources, a transparent
// colour), then a region saved (as PCX and raw) and the screen drawn.
// Input: the screen's format, size and graphics mode, the position and
// transparent colour, the region, then the file.
#include <cstdio>
#include <string>

#include "platform/graphics.h"
#include "support.h"
#include "targets.h"
#include "vscreen/vscreen.h"

namespace kamfuzz {

namespace {

struct Format {
    int bits, planes;
};
constexpr Format kFormats[] = {{1, 4}, {1, 1}, {2, 1}, {8, 1}};
constexpr kam::GraphicsMode kModes[] = {
    kam::GraphicsMode::vga640x480, kam::GraphicsMode::herc720x348,
    kam::GraphicsMode::mcga320x200};

}  // namespace

int fuzzVscreen(const uint8_t* data, std::size_t size) {
    Input in(data, size);
    const uint8_t how = in.byte();
    const Format format = kFormats[how & 3];
    const int modeChoice = (how >> 2) & 3;  // 3: no graphics mode
    const bool keyed = how & 0x10;
    const bool byteAligned = how & 0x20;
    // The caller's choices stay small: the screen grows to the position
    // plus the picture, and the position is the caller's, not the file's.
    const int width = 8 + in.byte() * 2;
    const int height = 1 + in.byte();
    int x = in.byte();
    if (byteAligned) x &= ~7;
    const int y = in.byte();
    const int key = keyed ? in.byte() : kam::kNoKeyColour;
    const int16_t l = static_cast<int8_t>(in.byte()), t = static_cast<int8_t>(in.byte());
    const kam::Rect region(l, t, static_cast<int16_t>(l + in.byte()),
                           static_cast<int16_t>(t + in.byte()));

    const std::string source = scratchPath("source.pcx");
    const std::string work = scratchPath("work.buf");
    const std::string saved = scratchPath("region.pcx");
    const std::string raw = scratchPath("region.raw");
    writeFile(source, in.rest(), in.restSize());
    std::remove(saved.c_str());
    std::remove(raw.c_str());
    if (modeChoice < 3) kam::initgraph(kModes[modeChoice]);
    {
        kam::VirtualScreen screen(width, height, work, kam::Rect(0, 0, 199, 99), format.bits,
                                  format.planes);
        FUZZ_CHECK(screen.open());
        FUZZ_CHECK(screen.fill());
        kam::Error error;
        const int loaded = screen.loadPcx(x, y, source, key, &error);
        FUZZ_CHECK(loaded || error.code != kam::ErrorCode::none);
        if (screen.isOpen()) {
            // The work file holds the screen exactly.
            const kam::Point s = screen.size();
            FUZZ_CHECK(screen.workFileSize() ==
                       kam::rowBytes(s.x, s.y, screen.bitsPerPixel(), screen.planes()));
            kam::Error saveError;
            if (screen.savePcx(region, saved, &saveError)) {
                DecodedFile back;
                FUZZ_CHECK(decodeWhole(saved, back));
            } else {
                FUZZ_CHECK(saveError.code != kam::ErrorCode::none);
                FUZZ_CHECK(readFile(saved).empty());
            }
            screen.writeRegionRaw(region, raw, nullptr);
            screen.drawAll(kam::Point(1, 1), kam::Point(1, 1));
        }
    }
    kam::closegraph();
    return 0;
}

}  // namespace kamfuzz
