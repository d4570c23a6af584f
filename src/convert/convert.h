// Conversions between 16-colour PCX pictures and the black-and-white layout
// (1 bit per pixel, 1 plane), one scan line at a time: memory use depends on
// the width alone.
//
// The file conversions return 1 after the destination is complete and in
// place, 0 when they refuse or fail; the reason goes to `error` when one is
// given. A failure never leaves a partial destination behind and never
// changes an existing one (see OutputFile). They read the process-wide
// halftone table (which kam's mask writes) and, as kam does, the header
// template "color.sys" from the current directory when it exists, and take
// the resolution fields from the graphics screen (1 and 1 while no mode is
// set). Any number of threads may convert files at once with the table as
// it stands; to convert with other patterns, or with no hidden input, use
// the conversion of bytes with ConvertOptions.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "convert/halftone.h"
#include "error/error.h"
#include "pcx/pcxheader.h"

namespace kam {

// Dithers a 16-colour picture into black and white through the halftone
// table, cells anchored at the picture's top-left pixel. 16 colours in 4
// planes is the picture it was made for; 4 bits packed in one plane and 1
// bit in 2 or 3 planes are converted by colour index in the same way. Every
// other layout is refused (notSixteenColour). Refuses a destination that is
// the same text as the source.
int convertToMono(const std::string& source, const std::string& destination,
                  Error* error = nullptr);

// As convertToMono, but the destination may name the source itself (the
// same text, another path to it, a hard link): the source is read whole
// before the result replaces the destination.
int convertToMonoInPlace(const std::string& source, const std::string& destination,
                         Error* error = nullptr);

// Expands a black-and-white picture into the 16-colour layout: a clear bit
// becomes colour 0, a set bit colour 15. With several planes the last one
// is taken. Refuses a source already in the 16-colour layout, and sources of
// more than 1 bit per pixel (unsupportedLayout).
int expandToColour(const std::string& source, const std::string& destination,
                   Error* error = nullptr);

// expandToColour for a work file that the library reads back itself (a
// black-and-white picture on its way into a virtual screen): the same
// picture under a plain header of its own (marker 10, version 5, run-length
// coded, the EGA colours), so that no "color.sys" can make it unreadable.
// A source whose data ends early is not refused: the line it ends in and
// every line after it are completed with 0xFF bytes (colour 15), as the
// virtual screen completes every short picture, and 1 is returned with a
// truncated warning (a = the complete lines, b = the height). The caller
// checks first that the source holds a fair part of what its header
// declares (the virtual screen's load does).
int expandToWorkFile(const std::string& source, const std::string& destination,
                     Error* error = nullptr);

// How the conversion of bytes converts: the patterns, and the header
// template that the file conversion would read from "color.sys": any length
// up to 128 bytes, laid over the source's header as far as it goes, as kam
// lays a short "color.sys" (none: the result's header is the source's, with
// the picture's fields).
struct ConvertOptions {
    HalftoneTable table = kDefaultHalftoneTable;
    std::optional<HeaderTemplate> headerTemplate;
};

// convertToMono from a whole PCX file in memory to the bytes of the result:
// byte for byte what the file conversion writes with the same table and
// template while no graphics mode is set. Reads no file and touches no
// process-wide state: any number of threads may call it at once, each with
// its own options. `destination` is replaced only on success.
int convertToMono(std::span<const std::uint8_t> source, std::vector<std::uint8_t>& destination,
                  const ConvertOptions& options = {}, Error* error = nullptr);

// The file conversion with options: the patterns and the header template of
// `options` instead of the process-wide table and "color.sys", the
// resolution fields of no graphics mode, so that the result is byte for
// byte the conversion of bytes of the source's contents. The destination
// may name the source itself (as convertToMonoInPlace), and it appears only
// when complete (see OutputFile). Touches no process-wide state: any number
// of threads may call it at once, each with its own options.
int convertToMono(const std::string& source, const std::string& destination,
                  const ConvertOptions& options, Error* error = nullptr);

// Where a streamed result goes, a piece at a time and in order: returns 0
// with the reason when it cannot take a piece, and the conversion stops.
using ByteSink = std::function<int(const std::uint8_t* bytes, std::size_t n, Error* error)>;

// The conversion of bytes from the PCX file `source`, read a scan line at a
// time, to `sink` as the result is made: the 128-byte header in one call,
// then each scan line's coded bytes in one call, so that memory use depends
// on the width alone and a caller can count the lines done. The bytes are
// those of the conversion of bytes for the file's contents with the same
// options. Reads no other file and touches no process-wide state. After a
// failure the sink may hold the first part of a result: the caller drops it.
int convertToMono(const std::string& source, const ByteSink& sink,
                  const ConvertOptions& options = {}, Error* error = nullptr);

}  // namespace kam
