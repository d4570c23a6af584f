/*
 * Turns the library's Error records into text and into std::error_code. fail and warn fill a
 * caller's Error and return the 0 or 1 the caller passes on. errorText builds the full one-line
 * message from the code and its details, while plainText gives a detail-free text for each code
 * for std::error_code. KamCategory serves plainText through a single function-local instance,
 * which make_error_code pairs with the code's integer value. Together with the is_error_code_enum
 * specialization in the header, this lets an ErrorCode convert directly to std::error_code.
 */
#include "error/error.h"

#include <cstring>

namespace kam {

// Assigns a whole new Error, so fields a previous call left behind (warning, c, d, directory,
// kept, source) return to their defaults. Returns 0 even when error is null, so `return fail(...)`
// still reports the failure.
int fail(Error* error, ErrorCode code, const std::string& file, int sysErrno, long long a,
         long long b) {
    if (error) *error = Error{code, file, sysErrno, a, b};
    return 0;
}

// warning is set after the assignment because the fresh Error starts with it false. sysErrno is
// always 0 here, and 1 is returned even when error is null.
int warn(Error* error, ErrorCode code, const std::string& file, long long a, long long b) {
    if (error) {
        *error = Error{code, file, 0, a, b};
        error->warning = true;
    }
    return 1;
}

namespace {
// A bytes-per-line word above this gets its own badBytesPerLine message instead of the comparison
// with the width's need.
constexpr long long kMaxSignedWord = 32767;
// indistinctPalette: a black-and-white picture's colours, and the depth
// whose empty palette follows the CGA rules.
constexpr long long kTwoColours = 2;
constexpr long long kCgaBitsPerPixel = 2;
// A nonzero errno replaces the fallback entirely with the system's description. Only errno 0 gives
// the fixed text, such as "cannot open".
std::string systemText(int err, const char* fallback) {
    return err ? std::string(std::strerror(err)) : std::string(fallback);
}
}  // namespace

// Only exactly 1 takes the singular: 0 gives "0 planes" and -1 gives "-1 planes".
std::string plural(long long n, const char* word) {
    return std::to_string(n) + " " + word + (n == 1 ? "" : "s");
}

std::string errorText(const Error& e) {
    switch (e.code) {
        case ErrorCode::none:
            return "no error";
        case ErrorCode::sameName:
            return "source and destination are the same file";
        case ErrorCode::cannotOpen:
            return systemText(e.sysErrno, "cannot open");
        case ErrorCode::readFailed:
            return systemText(e.sysErrno, "read failed");
        case ErrorCode::notPcx:
            return "not a PCX file";
        case ErrorCode::shortHeader:
            return "not a PCX picture (shorter than a 128-byte header)";
        case ErrorCode::notSixteenColour:
            return "not a 16-colour PCX picture (" + plural(e.a, "bit") + " per pixel, " +
                   plural(e.b, "plane") + ")";
        case ErrorCode::alreadySixteenColour:
            return "already a 16-colour PCX picture";
        case ErrorCode::badPlanes:
            return "bad PCX header (0 planes)";
        case ErrorCode::badWindow:
            return "bad PCX header (empty or reversed picture window)";
        case ErrorCode::tooLarge:
            return "picture too large (" + std::to_string(e.a) + " x " + std::to_string(e.b) +
                   " pixels; at most 32767 each way)";
        // For example, a = 40000 gives "(40000 bytes per line; at most 32767)". With a = 10 and b
        // = 12, the text is "(10 bytes per line; the width needs 12)".
        case ErrorCode::badBytesPerLine:
            // A word above 32767 is negative to the format's signed words.
            if (e.a > kMaxSignedWord)
                return "bad PCX header (" + std::to_string(e.a) + " bytes per line; at most 32767)";
            return "bad PCX header (" + plural(e.a, "byte") + " per line; the width needs " +
                   std::to_string(e.b) + ")";
        case ErrorCode::lineTooLong:
            return "unsupported PCX layout (scan line of " + plural(e.a, "byte") +
                   " is too long)";
        case ErrorCode::unsupportedLayout:
            return "unsupported PCX layout (" + plural(e.a, "bit") + " per pixel, " +
                   plural(e.b, "plane") + ")";
        case ErrorCode::unsupportedDepth:
            return "unsupported screen depth (" + plural(e.a, "bit") + " per pixel, " +
                   plural(e.b, "plane") + ")";
        case ErrorCode::trueColourNeedsEightBits:
            return "a 24- or 32-bit picture needs a screen of 8 bits per pixel";
        case ErrorCode::truncated:
            return "picture data ends early (" + std::to_string(e.a) + " of " +
                   std::to_string(e.b) + " scan lines complete)";
        case ErrorCode::cannotCreate:
            return systemText(e.sysErrno, "cannot create");
        case ErrorCode::cannotWriteIn:
            return "cannot write in " + e.directory + ": " +
                   systemText(e.sysErrno, "cannot create");
        case ErrorCode::writeFailed:
            return systemText(e.sysErrno, "write failed");
        case ErrorCode::noGraphicsMode:
            return "no graphics mode is set";
        case ErrorCode::noCellGrid:
            return "no usable screen cell grid";
        case ErrorCode::regionOffScreen:
            return "the region lies outside the screen";
        case ErrorCode::outOfMemory:
            return "out of memory";
        case ErrorCode::screenNotOpen:
            return "the virtual screen is not open";
        // b is unpacked as depthCode packed it. For example, b = 4 * 256 + 1 = 1025 gives 1025 /
        // 256 = 4 bits and 1025 % 256 = 1 plane. A d of 0 leaves out the "from x =" part.
        case ErrorCode::rowTooLong:
            return "picture of " + std::to_string(e.a) + " pixels across is too wide: at most " +
                   std::to_string(e.c) + " pixels across" +
                   (e.d ? " from x = " + std::to_string(e.d) : std::string()) + " at " +
                   plural(e.b / kDepthPlanesFactor, "bit") + " x " +
                   plural(e.b % kDepthPlanesFactor, "plane");
        case ErrorCode::badRegion:
            return "region not inside the " + std::to_string(e.a) + " x " + std::to_string(e.b) +
                   " picture";
        case ErrorCode::badPosition:
            return "picture at (" + std::to_string(e.a) + ", " + std::to_string(e.b) +
                   ") does not fit the virtual screen's 32767 x 32767 pixels";
        case ErrorCode::noPalette:
            return "no 256-colour palette at the end of the file (the byte 0x0C and 768 bytes)";
        case ErrorCode::notStarted:
            return "the picture's lines were asked for before its header was checked";
        case ErrorCode::badImage:
            return "the picture in memory does not hold what its size and layout say";
        case ErrorCode::noPictures:
            return "no PCX pictures in the folder (no name ending in .pcx)";
        case ErrorCode::replaceFailed:
            return "cannot replace it: " + systemText(e.sysErrno, "write failed") +
                   "; the complete result is kept in " + e.kept;
        // a = 2 picks the two-equal-colours text. Any other a is the all-black case, where b = 2
        // bits per pixel names the CGA colours and any other depth the EGA ones.
        case ErrorCode::indistinctPalette:
            if (e.a == kTwoColours)
                return "palette of two equal colours: readers show them as black and white (an "
                       "empty palette gives black and white)";
            return std::string("all-black palette: readers take it for the ") +
                   (e.b == kCgaBitsPerPixel ? "CGA" : "standard EGA") + " colours (an empty palette gives them)";
        case ErrorCode::replaceIncomplete:
            return "writing over it failed: " + systemText(e.sysErrno, "write failed") +
                   "; it is incomplete, and the complete result is kept in " + e.kept;
        case ErrorCode::destinationIsSource:
            return "cannot replace it: it is another name (a hard link) of the source " +
                   e.source + ", and its folder " + e.directory + " refuses new files (" +
                   systemText(e.sysErrno, "cannot create") +
                   "), so the result could only overwrite the source; nothing is changed";
    }
    // Reached only for a value that matches no enumerator, such as an int cast back in
    // KamCategory::message.
    return "unknown error";
}

namespace {

// Texts without details (numbers, file names, errno), for std::error_code.
std::string plainText(ErrorCode code) {
    // Codes whose full text carries numbers, names or errno are listed here with fixed wording.
    switch (code) {
        case ErrorCode::cannotOpen:
            return "cannot open";
        case ErrorCode::readFailed:
            return "read failed";
        case ErrorCode::notSixteenColour:
            return "not a 16-colour PCX picture";
        case ErrorCode::tooLarge:
            return "picture too large (at most 32767 pixels each way)";
        case ErrorCode::badBytesPerLine:
            return "bad PCX header (bytes per line below the width's need)";
        case ErrorCode::lineTooLong:
            return "unsupported PCX layout (scan line too long)";
        case ErrorCode::unsupportedLayout:
            return "unsupported PCX layout";
        case ErrorCode::unsupportedDepth:
            return "unsupported screen depth";
        case ErrorCode::truncated:
            return "picture data ends early";
        case ErrorCode::cannotCreate:
            return "cannot create";
        case ErrorCode::cannotWriteIn:
            return "cannot write in the destination's folder";
        case ErrorCode::writeFailed:
            return "write failed";
        case ErrorCode::rowTooLong:
            return "picture too wide for a page of the virtual screen";
        case ErrorCode::badRegion:
            return "region not inside the picture";
        case ErrorCode::badPosition:
            return "picture does not fit the virtual screen's 32767 x 32767 pixels";
        case ErrorCode::replaceFailed:
            return "cannot replace the destination; the complete result is kept";
        case ErrorCode::indistinctPalette:
            return "palette that readers take for other colours";
        case ErrorCode::replaceIncomplete:
            return "writing over the destination failed; the complete result is kept";
        case ErrorCode::destinationIsSource:
            return "the destination is another name of the source, in a folder that refuses "
                   "new files";
        // The Error built here has only its code set, so any detail errorText reads would be 0 or
        // empty. A code that gains details in errorText needs its own case above.
        default:
            Error plain;
            plain.code = code;
            return errorText(plain);
    }
}

// The category the header's kamCategory returns; its name "kam" shows in std::error_code output.
class KamCategory : public std::error_category {
public:
    const char* name() const noexcept override { return "kam"; }
    // The int is cast back unchecked, so a value outside the enum reaches errorText's "unknown
    // error".
    std::string message(int value) const override {
        return plainText(static_cast<ErrorCode>(value));
    }
};

}  // namespace

const std::error_category& kamCategory() {
    // Initialised once, on the first call, and then shared. std::error_category compares by
    // address, so every kam code must come from this one instance.
    static const KamCategory category;
    return category;
}

// Found by argument-dependent lookup when an ErrorCode converts to std::error_code, which the
// is_error_code_enum specialization enables.
std::error_code make_error_code(ErrorCode code) {
    return {static_cast<int>(code), kamCategory()};
}

}  // namespace kam
