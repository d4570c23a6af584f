// Fuzz targets: one function per reader of outside input, each taking the
// bytes of one input. The same functions serve libFuzzer (fuzz/entry.cpp,
// one program per target, built with -DKAM_FUZZ=ON and clang) and the
// ordinary replay test (tests/fuzz/), which runs every seed and every stored
// regression input through them with the normal compiler.
//
// A target returns 0. It aborts (FUZZ_CHECK) when the code under test breaks
// a promise of its own, e.g. a picture it wrote that its reader cannot read
// back the same; crashes, leaks and undefined behaviour are the sanitizers'.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kamfuzz {

using Target = int (*)(const uint8_t* data, std::size_t size);

// The conversion to black and white: the file interface (plain and in
// place, with or without a mask) and the stages in memory (header checks,
// line decoding, dithering, encoding and decoding back).
int fuzzConvert(const uint8_t* data, std::size_t size);
// The expansion of a black-and-white picture to 16 colours, from a file.
int fuzzExpand(const uint8_t* data, std::size_t size);
// The stream's byte, block and window reads against a plain model.
int fuzzStream(const uint8_t* data, std::size_t size);
// A PCX file on the graphics screen, whole or over a cell list, in any
// mode, then a region saved and read back.
int fuzzScreen(const uint8_t* data, std::size_t size);
// The picture tools' reader (pcx2png), any 1-bit picture into RGB.
int fuzzPcxRgb(const uint8_t* data, std::size_t size);
// A PCX file loaded into a virtual screen on every path, then a region saved
// and the screen drawn.
int fuzzVscreen(const uint8_t* data, std::size_t size);
// The inputscript command language, and the key translation from raw
// keyboard port bytes.
int fuzzInput(const uint8_t* data, std::size_t size);
// Pictures in memory: decoding, encoding back, converting bytes to bytes.
int fuzzMemory(const uint8_t* data, std::size_t size);

struct NamedTarget {
    const char* name;
    Target run;
};

// Every target by the name of its corpus and regression folders.
inline constexpr NamedTarget kTargets[] = {
    {"convert", fuzzConvert}, {"expand", fuzzExpand}, {"stream", fuzzStream},
    {"screen", fuzzScreen},   {"pcxrgb", fuzzPcxRgb}, {"vscreen", fuzzVscreen},
    {"input", fuzzInput},     {"memory", fuzzMemory},
};

}  // namespace kamfuzz
