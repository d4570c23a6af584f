// Conversions between the 16-colour PCX layout (1 bit per pixel, 4 planes)
// and the black-and-white layout (1 bit per pixel, 1 plane), one scan line
// at a time: memory use depends on the width alone.
//
// Both return 1 after the destination is complete and in place, 0 when they
// refuse or fail; the reason goes to `error` when one is given. A failure
// never leaves a partial destination behind and never changes an existing
// one (see OutputFile).
#pragma once

#include <string>

#include "error/error.h"

namespace kam {

// Dithers a 16-colour picture into black and white through the halftone
// table, cells anchored at the picture's top-left pixel. Refuses a
// destination that is the same text as the source.
int convertToMono(const std::string& source, const std::string& destination,
                  Error* error = nullptr);

// As convertToMono, but the destination may name the source itself (the
// same text, another path to it, a hard link): the source is read whole
// before the result replaces the destination.
int convertToMonoInPlace(const std::string& source, const std::string& destination,
                         Error* error = nullptr);

// Expands a black-and-white picture into the 16-colour layout: a clear bit
// becomes colour 0, a set bit colour 15. With several planes the last one
// is taken. Refuses a source already in the 16-colour layout.
int expandToColour(const std::string& source, const std::string& destination,
                   Error* error = nullptr);

}  // namespace kam
