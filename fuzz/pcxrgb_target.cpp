// The picture tools' reader (pcx2png). Input: the file.
#include <string>

#include "pngout.h"
#include "support.h"
#include "targets.h"

namespace kamfuzz {

// Writes the input to a scratch file and reads it with readPcxRgb. A success must give exactly
// three bytes per pixel, and a failure must set an error code.
int fuzzPcxRgb(const uint8_t* data, std::size_t size) {
    const std::string source = scratchPath("source.pcx");
    writeFile(source, data, size);
    kamtools::RgbImage image;
    kam::Error error;
    if (kamtools::readPcxRgb(source, image, &error)) {
        FUZZ_CHECK(image.rgb.size() ==
                   static_cast<std::size_t>(image.width) * image.height * 3);
    } else {
        FUZZ_CHECK(error.code != kam::ErrorCode::none);
    }
    return 0;
}

}  // namespace kamfuzz
