// A program of another project that uses the installed kam library, with
// its one include. It does the four common tasks:
//   - a picture's size and colours (PcxReader);
//   - its pixels in memory (decodePcx);
//   - converting its bytes to the bytes of a black-and-white picture, with a
//     mask if one is given (convertToMono with ConvertOptions), written where
//     asked: the same bytes as `kam picture.pcx result.pcx [mask]` writes;
//   - a region of it cut through the paged virtual screen (VirtualScreen).
//
//   pcxinfo [--mask=MASK] picture.pcx [result.pcx [region.pcx]]
#include <kam/kam.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

int failed(const kam::Error& error) {
    std::fprintf(stderr, "pcxinfo: %s: %s\n", error.file.c_str(), kam::errorText(error).c_str());
    return 1;
}

std::vector<std::uint8_t> readBytes(const std::string& name) {
    std::ifstream in(name, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace

int main(int argc, char** argv) {
    std::string mask;
    std::vector<std::string> names;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg.rfind("--mask=", 0) == 0)
            mask = arg.substr(7);
        else
            names.push_back(arg);
    }
    if (names.empty() || names.size() > 3) {
        std::fprintf(stderr, "usage: pcxinfo [--mask=MASK] picture.pcx [result.pcx [region.pcx]]\n");
        return 2;
    }
    const std::string& picture = names[0];
    kam::Error error;

    // 1. Size and colours.
    kam::PcxReader reader;
    std::vector<kam::Rgb> colours;
    if (!reader.open(picture, &error) || !reader.begin(&error) ||
        !reader.readPalette(colours, &error))
        return failed(error);
    const kam::PcxLayout& layout = reader.layout();
    std::printf("%s: %d x %d pixels, %d bit x %d planes, %zu colours\n", picture.c_str(),
                layout.width, layout.height, layout.bitsPerPixel, layout.planes, colours.size());
    reader.close();

    // 2. The pixels in memory.
    const std::vector<std::uint8_t> bytes = readBytes(picture);
    kam::PcxImage image;
    if (!kam::decodePcx(bytes, image, &error)) return failed(error);
    std::printf("%s: %zu pixels in memory\n", picture.c_str(), image.pixels.size());

    // 3. Bytes to bytes, with the mask and the header template kam would use.
    if (names.size() >= 2) {
        kam::ConvertOptions options;
        if (!mask.empty() && !kam::halftoneTableFromMask(mask, options.table)) {
            std::fprintf(stderr, "pcxinfo: the mask wants 16 characters\n");
            return 2;
        }
        // "color.sys", when there is one, of any length: laid as kam lays it.
        if (std::ifstream("color.sys", std::ios::binary))
            options.headerTemplate.emplace(readBytes("color.sys"));
        std::vector<std::uint8_t> result;
        if (!kam::convertToMono(bytes, result, options, &error)) return failed(error);
        kam::OutputFile out;
        if (!out.open(names[1], &error)) return failed(error);
        if (std::fwrite(result.data(), 1, result.size(), out.file()) != result.size()) {
            error.code = kam::ErrorCode::writeFailed;
            error.file = names[1];
            return failed(error);
        }
        if (!out.commit(&error)) return failed(error);
        std::printf("%s: black and white\n", names[1].c_str());
    }

    // 4. A region of the picture through the virtual screen: its top-left
    // corner, at most 64 x 64 pixels.
    if (names.size() == 3) {
        const std::string work = kam::makeTemporaryFile("pcxinfo", &error);
        if (work.empty()) return failed(error);
        // One column more than the picture: the load keeps one right of it.
        kam::VirtualScreen screen(layout.width + 1, layout.height, work, kam::Rect(0, 0, 639, 479),
                                  1, 4);
        const int right = std::min(layout.width, 64) - 1;
        const int bottom = std::min(layout.height, 64) - 1;
        if (!screen.open(&error) || !screen.loadPcx(0, 0, picture, kam::kNoKeyColour, &error) ||
            !screen.savePcx(kam::Rect(0, 0, static_cast<int16_t>(right),
                                      static_cast<int16_t>(bottom)),
                            names[2], &error))
            return failed(error);
        std::printf("%s: %d x %d region\n", names[2].c_str(), right + 1, bottom + 1);
    }
    return 0;
}
