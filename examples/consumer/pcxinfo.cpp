// A program of another project that uses the installed kam library: prints
// the size of a PCX picture and, given a second name, converts the picture
// (16 colours) to black and white.
//
//   pcxinfo picture.pcx [result.pcx]
#include <kam/convert/convert.h>
#include <kam/pcx/error.h>
#include <kam/pcx/pcxreader.h>

#include <cstdio>

int main(int argc, char** argv) {
    if (argc < 2 || argc > 3) {
        std::fprintf(stderr, "usage: pcxinfo picture.pcx [result.pcx]\n");
        return 2;
    }
    kam::Error error;
    kam::PcxReader reader;
    if (!reader.open(argv[1], &error) || !reader.begin(&error)) {
        std::fprintf(stderr, "pcxinfo: %s: %s\n", error.file.c_str(),
                     kam::errorText(error).c_str());
        return 1;
    }
    const kam::PcxLayout& layout = reader.layout();
    std::printf("%s: %d x %d pixels, %d bit x %d planes\n", argv[1], layout.width, layout.height,
                layout.bitsPerPixel, layout.planes);
    reader.close();

    if (argc == 3) {
        if (!kam::convertToMono(argv[1], argv[2], &error)) {
            std::fprintf(stderr, "pcxinfo: %s: %s\n", error.file.c_str(),
                         kam::errorText(error).c_str());
            return 1;
        }
        std::printf("%s: black and white\n", argv[2]);
    }
    return 0;
}
