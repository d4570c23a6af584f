// Reasons an operation of the library failed, shared by every layer (files,
// PCX codec, screens, tools). The library's operations keep their 1-or-0
// results and print nothing; a caller that wants the reason passes an Error
// to fill, and only the programs turn it into a line of text.
#pragma once

#include <string>
#include <system_error>

namespace kam {

// Every code, with what the details of its Error hold (`file` is always the
// file the reason concerns; the details not named are 0):
enum class ErrorCode {
    none,
    sameName,          // source and destination are the same text
    cannotOpen,        // a file could not be opened; sysErrno
    readFailed,        // reading a file failed; sysErrno
    notPcx,            // no PCX header (couldBePcx): neither its encoding nor its layout,
                       // or the marker missing too; an empty file too
    shortHeader,       // a PCX file that ends inside its 128-byte header
    notSixteenColour,  // kam's conversion: not 1 bit per pixel in 4 planes; a = bits per
                       // pixel, b = planes
    alreadySixteenColour,  // the expansion: the source is 1 bit in 4 planes already
    badPlanes,             // a plane count of 0
    badWindow,             // empty or reversed window
    tooLarge,              // width or height above 32767; a = width, b = height
    badBytesPerLine,       // bytes per line below the width's need, or above 32767; a =
                           // bytes per line (the header's word, unsigned), b = the bytes
                           // needed
    lineTooLong,           // a scan line too long to hold; a = its bytes
    unsupportedLayout,     // a pixel layout the call does not take; a = bits per pixel,
                           // b = planes
    unsupportedDepth,      // a screen depth the call does not take; a = bits per pixel,
                           // b = planes
    trueColourNeedsEightBits,  // a 24- or 32-bit picture for a screen of fewer bits
    truncated,             // the data ends before the last scan line; a = complete lines,
                           // b = the lines the header declares
    cannotCreate,          // a result could not be made; sysErrno
    cannotWriteIn,         // no temporary file could be made in the destination's folder;
                           // sysErrno, `directory`
    writeFailed,           // a write, flush, close or rename failed; sysErrno
    noGraphicsMode,        // no graphics mode is set
    noCellGrid,            // no current cell grid, or one built without a screen
    regionOffScreen,       // a screen region with no pixel on the screen
    outOfMemory,           // an allocation failed
    screenNotOpen,         // a virtual screen used before open() succeeded
    rowTooLong,            // a picture row does not fit a virtual screen's page: a = the
                           // width asked in pixels, b = the depth as bitsPerPixel * 256 +
                           // planes (depthCode), c = the most pixels across that fit,
                           // d = the column a picture was to be placed at (0: none said)
    badRegion,             // a rectangle outside the picture; a = width, b = height of it
    badPosition,           // a picture placed outside the virtual screen's range; a = x,
                           // b = y
    noPalette,             // a 256-colour picture without its palette at the end of the file
    notStarted,            // a reader asked for lines before begin() succeeded
    badImage,              // a picture in memory whose pixels do not match its fields
    noPictures,            // a folder that holds no PCX picture (no name ending in .pcx)
    replaceFailed,         // a result made in the temporary folder could not be copied over
                           // the destination, which is as it was; sysErrno, `kept` the
                           // complete result
    indistinctPalette,     // a palette in memory that readers would take for other colours
                           // (all black, two equal colours); a = the layout's colours,
                           // b = bits per pixel
    replaceIncomplete,     // writing a result made in the temporary folder over the
                           // destination failed halfway: the destination holds part of it;
                           // sysErrno, `kept` the complete result
    destinationIsSource,   // the destination is another name (a hard link) of the source, in
                           // a folder that refuses new files, so that the result could only
                           // be written into the source; sysErrno (the folder's refusal),
                           // `source`, `directory`
};

// Why a call failed, or what a call that succeeded wants said (`warning`).
// Every call that takes an Error* clears it first: after a call, `code` is
// none, the failure, or (with `warning` set, the call having returned 1) a
// shortfall the caller may want to report: a short picture completed, an
// 8-bit picture shown in greys.
struct Error {
    ErrorCode code = ErrorCode::none;
    std::string file;  // the file the reason concerns
    int sysErrno = 0;  // errno, where the cause has one
    // Details for the message; their meaning depends on the code.
    long long a = 0;
    long long b = 0;
    long long c = 0;
    long long d = 0;
    std::string directory{};  // cannotWriteIn, destinationIsSource: the folder the file was to
                              // be made in
    std::string kept{};       // replaceFailed, replaceIncomplete: where the complete result is
                              // kept
    std::string source{};     // destinationIsSource: the source as the caller named it
    bool warning = false;     // the call succeeded; `code` says what it had to make up for
};

// Clears `error` (when given): every call that takes one starts so.
inline void clearError(Error* error) {
    if (error) *error = Error{};
}

// rowTooLong's b: bits per pixel and planes as one number.
inline constexpr long long kDepthPlanesFactor = 256;
inline long long depthCode(int bitsPerPixel, int planes) {
    return bitsPerPixel * kDepthPlanesFactor + planes;
}

// Fills `error` (when given) and returns 0, so that failures read
// `return fail(error, ...)`.
int fail(Error* error, ErrorCode code, const std::string& file, int sysErrno = 0, long long a = 0,
         long long b = 0);

// Fills `error` (when given) with a warning and returns 1, so that a call
// that succeeded with a shortfall reads `return warn(error, ...)`.
int warn(Error* error, ErrorCode code, const std::string& file, long long a = 0, long long b = 0);

// The reason as one line without the file name, for example
// "not a 16-colour PCX picture (8 bits per pixel, 1 plane)".
std::string errorText(const Error& error);

// A count and its word, the word in the plural unless the count is 1:
// "1 plane", "4 planes".
std::string plural(long long n, const char* word);

// The reason as std::error_code: codes of the category named "kam", whose
// messages are the reasons without their details.
const std::error_category& kamCategory();
std::error_code make_error_code(ErrorCode code);

}  // namespace kam

template <>
struct std::is_error_code_enum<kam::ErrorCode> : std::true_type {};
