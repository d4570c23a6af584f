// Reasons an operation of the library failed, shared by every layer (files,
// PCX codec, screens, tools). The library's operations keep their 1-or-0
// results and print nothing; a caller that wants the reason passes an Error
// to fill, and only the programs turn it into a line of text.
#pragma once

#include <string>

namespace kam {

enum class ErrorCode {
    none,
    sameName,          // source and destination are the same text
    cannotOpen,        // source could not be opened (errno)
    readFailed,        // reading the source failed (errno)
    notPcx,            // the first byte is not the PCX maker's mark (or the file is empty)
    shortHeader,       // a PCX file that ends inside its 128-byte header
    notSixteenColour,  // not 1 bit per pixel in 4 planes
    alreadySixteenColour,
    badPlanes,          // a plane count of 0
    badWindow,          // empty or reversed window
    tooLarge,           // width or height above 32767
    badBytesPerLine,    // bytes per line not positive or below the width's need
    unsupportedLayout,  // a scan line too long for a line bitmap
    unsupportedDepth,   // a pixel layout the reader cannot show
    truncated,          // the data ends before the last scan line
    cannotCreate,       // destination (or its temporary) could not be made (errno)
    cannotWriteIn,      // no temporary file could be made in the destination's folder
                        // (errno; the folder in `directory`)
    writeFailed,        // a write, flush, close or rename failed (errno)
    noGraphicsMode,     // no graphics mode is set
    noCellGrid,         // no current cell grid, or one built without a screen
    regionOffScreen,    // a screen region with no pixel on the screen
    outOfMemory,        // an allocation failed
    screenNotOpen,      // a virtual screen used before open() succeeded
    rowTooLong,         // a picture row does not fit a virtual screen's page: a = the
                        // width asked in pixels, b = the depth as bitsPerPixel * 256 +
                        // planes, c = the most pixels across a page holds at that depth
    badRegion,          // a rectangle outside the picture
    badPosition,        // a picture placed outside the virtual screen's range
    noPalette,          // a 256-colour picture without its palette at the end of the file
    noPictures,         // a folder that holds no PCX picture (no name ending in .pcx)
};

struct Error {
    ErrorCode code = ErrorCode::none;
    std::string file;  // the file the reason concerns
    int sysErrno = 0;  // errno, where the cause has one
    // Details for the message; their meaning depends on the code.
    long long a = 0;
    long long b = 0;
    long long c = 0;
    std::string directory{};  // cannotWriteIn: the folder the file was to be made in
};

// rowTooLong's b: bits per pixel and planes as one number.
inline constexpr long long kDepthPlanesFactor = 256;
inline long long depthCode(int bitsPerPixel, int planes) {
    return bitsPerPixel * kDepthPlanesFactor + planes;
}

// Fills `error` (when given) and returns 0, so that failures read
// `return fail(error, ...)`.
int fail(Error* error, ErrorCode code, const std::string& file, int sysErrno = 0, long long a = 0,
         long long b = 0);

// The reason as one line without the file name, for example
// "not a 16-colour PCX picture (8 bits per pixel, 1 plane)".
std::string errorText(const Error& error);

}  // namespace kam
