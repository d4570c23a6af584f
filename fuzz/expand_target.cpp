// The expansion to 16 colours. Input: the source file.
#include <cstdio>
#include <string>

#include "convert/convert.h"
#include "support.h"
#include "targets.h"

namespace kamfuzz {

// Writes the input to a scratch source file, removes any old result, and runs expandToColour on
// the pair. A failure must set an error code and leave no result file. A success must decode on
// both sides, with four planes and the source's width and height, and each result line's four
// plane lines equal to that line's last source plane.
int fuzzExpand(const uint8_t* data, std::size_t size) {
    const std::string source = scratchPath("source.pcx");
    const std::string result = scratchPath("result.pcx");
    writeFile(source, data, size);
    std::remove(result.c_str());
    kam::Error error;
    if (!kam::expandToColour(source, result, &error)) {
        FUZZ_CHECK(error.code != kam::ErrorCode::none);
        FUZZ_CHECK(readFile(result).empty());
        return 0;
    }
    // Every plane of the result is the source's last plane.
    DecodedFile in, out;
    FUZZ_CHECK(decodeWhole(source, in));
    FUZZ_CHECK(decodeWhole(result, out));
    FUZZ_CHECK(out.planes == 4 && out.width == in.width && out.height == in.height);
    const auto m = static_cast<std::size_t>(in.lineBytes);
    for (std::size_t y = 0; y < static_cast<std::size_t>(in.height); ++y) {
        const uint8_t* last = in.lines.data() + (y * in.planes + in.planes - 1) * m;
        for (std::size_t p = 0; p < 4; ++p)
            FUZZ_CHECK(std::equal(last, last + m, out.lines.data() + (y * 4 + p) * m));
    }
    return 0;
}

}  // namespace kamfuzz
