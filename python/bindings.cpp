// kam._kam: the Python package's extension, the library's pictures in memory
// and its conversions over Python's bytes and NumPy arrays, through the
// public header alone. The package's functions (kam/__init__.py) check
// their arguments, choose layouts and read files; each call here holds the
// interpreter's lock only to take its arguments and make its results, and
// releases it while the library works, so that threads decode and convert
// in parallel.
//
// Failures become Python exceptions with the tools' own text: the file
// services' (a file that cannot be opened, read or written) OSError, with
// errno and the file name; every other reason kam.Error (a ValueError).
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <kam/kam.h>

#include <cerrno>
#include <cstdio>
#include <exception>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace py = pybind11;

namespace {

constexpr int kRgbChannels = 3;
// The name the library gives bytes in memory in its reasons.
constexpr char kMemoryName[] = "(memory)";
// What the viewer adds to the warnings of a picture it made up for.
constexpr char kShownAsFarAsItGoes[] = "; shown as far as it goes";
constexpr char kShownInGreys[] = "; shown in greys";

// A reason the library gave, on its way out of a call to become a Python
// exception (see raiseFailure).
struct Failure : std::exception {
    kam::Error error;
    explicit Failure(kam::Error e) : error(std::move(e)) {}
    const char* what() const noexcept override { return "kam failure"; }
};

// Fails with `error`, naming bytes in memory by `name` (none: no name).
[[noreturn]] void failWith(kam::Error error, const std::optional<std::string>& name) {
    if (error.file == kMemoryName) error.file = name.value_or("");
    throw Failure(std::move(error));
}

// ErrorCode's names, for kam.Error.code.
const char* codeName(kam::ErrorCode code) {
    using kam::ErrorCode;
    switch (code) {
        case ErrorCode::none: return "none";
        case ErrorCode::sameName: return "sameName";
        case ErrorCode::cannotOpen: return "cannotOpen";
        case ErrorCode::readFailed: return "readFailed";
        case ErrorCode::notPcx: return "notPcx";
        case ErrorCode::shortHeader: return "shortHeader";
        case ErrorCode::notSixteenColour: return "notSixteenColour";
        case ErrorCode::alreadySixteenColour: return "alreadySixteenColour";
        case ErrorCode::badPlanes: return "badPlanes";
        case ErrorCode::badWindow: return "badWindow";
        case ErrorCode::tooLarge: return "tooLarge";
        case ErrorCode::badBytesPerLine: return "badBytesPerLine";
        case ErrorCode::lineTooLong: return "lineTooLong";
        case ErrorCode::unsupportedLayout: return "unsupportedLayout";
        case ErrorCode::unsupportedDepth: return "unsupportedDepth";
        case ErrorCode::trueColourNeedsEightBits: return "trueColourNeedsEightBits";
        case ErrorCode::truncated: return "truncated";
        case ErrorCode::cannotCreate: return "cannotCreate";
        case ErrorCode::cannotWriteIn: return "cannotWriteIn";
        case ErrorCode::writeFailed: return "writeFailed";
        case ErrorCode::noGraphicsMode: return "noGraphicsMode";
        case ErrorCode::noCellGrid: return "noCellGrid";
        case ErrorCode::regionOffScreen: return "regionOffScreen";
        case ErrorCode::outOfMemory: return "outOfMemory";
        case ErrorCode::screenNotOpen: return "screenNotOpen";
        case ErrorCode::rowTooLong: return "rowTooLong";
        case ErrorCode::badRegion: return "badRegion";
        case ErrorCode::badPosition: return "badPosition";
        case ErrorCode::noPalette: return "noPalette";
        case ErrorCode::notStarted: return "notStarted";
        case ErrorCode::badImage: return "badImage";
        case ErrorCode::noPictures: return "noPictures";
        case ErrorCode::replaceFailed: return "replaceFailed";
        case ErrorCode::indistinctPalette: return "indistinctPalette";
        case ErrorCode::replaceIncomplete: return "replaceIncomplete";
        case ErrorCode::destinationIsSource: return "destinationIsSource";
    }
    return "unknown";
}

// The reasons that come from the file services.
bool isFileFailure(kam::ErrorCode code) {
    using kam::ErrorCode;
    return code == ErrorCode::cannotOpen || code == ErrorCode::readFailed ||
           code == ErrorCode::cannotCreate || code == ErrorCode::cannotWriteIn ||
           code == ErrorCode::writeFailed || code == ErrorCode::replaceFailed ||
           code == ErrorCode::replaceIncomplete || code == ErrorCode::destinationIsSource;
}

// Sets the Python exception for a failure (the interpreter's lock held).
void raiseFailure(const kam::Error& error) {
    const std::string reason = kam::errorText(error);
    py::object filename = error.file.empty() ? py::none() : py::object(py::str(error.file));
    if (isFileFailure(error.code)) {
        // OSError(errno, text, file) becomes the subclass of that errno
        // (FileNotFoundError, IsADirectoryError, ...).
        const int number = error.sysErrno ? error.sysErrno : EIO;
        py::object exception =
            py::reinterpret_borrow<py::object>(PyExc_OSError)(number, reason, filename);
        PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(exception.ptr())), exception.ptr());
        return;
    }
    py::object type = py::module_::import("kam._errors").attr("Error");
    py::object exception = type(reason, filename, codeName(error.code));
    PyErr_SetObject(type.ptr(), exception.ptr());
}

// A contiguous buffer (bytes, bytearray, memoryview, ...) held while the
// library reads it without the interpreter's lock: a bytearray cannot be
// resized while it is held. Made and released with the lock held.
class HeldBytes {
public:
    explicit HeldBytes(py::handle source) {
        if (PyObject_GetBuffer(source.ptr(), &view_, PyBUF_SIMPLE) != 0)
            throw py::error_already_set();
    }
    HeldBytes(const HeldBytes&) = delete;
    HeldBytes& operator=(const HeldBytes&) = delete;
    ~HeldBytes() { PyBuffer_Release(&view_); }

    std::span<const uint8_t> span() const {
        return {static_cast<const uint8_t*>(view_.buf), static_cast<std::size_t>(view_.len)};
    }

private:
    Py_buffer view_{};
};

// Runs `call` on the bytes of `data` with the interpreter's lock released;
// returns what it returns.
template <typename Call>
int onBytesUnlocked(py::handle data, const Call& call) {
    HeldBytes bytes(data);
    py::gil_scoped_release unlocked;
    return call(bytes.span());
}

// A palette as a (n, 3) uint8 array.
py::array_t<uint8_t> paletteArray(const std::vector<kam::Rgb>& palette) {
    py::array_t<uint8_t> out({static_cast<py::ssize_t>(palette.size()), py::ssize_t{kRgbChannels}});
    auto view = out.mutable_unchecked<2>();
    for (std::size_t i = 0; i < palette.size(); ++i) {
        const auto row = static_cast<py::ssize_t>(i);
        view(row, 0) = palette[i].r;
        view(row, 1) = palette[i].g;
        view(row, 2) = palette[i].b;
    }
    return out;
}

// What a picture made up for, as the viewer says it: (text, code) pairs.
py::list warningTexts(const std::vector<kam::Error>& warnings) {
    py::list texts;
    for (const kam::Error& w : warnings) {
        std::string text = kam::errorText(w);
        if (w.code == kam::ErrorCode::truncated) text += kShownAsFarAsItGoes;
        if (w.code == kam::ErrorCode::noPalette) text += kShownInGreys;
        texts.append(py::make_tuple(text, codeName(w.code)));
    }
    return texts;
}

// A picture's fields: width, height, bits per pixel, planes, palette (None
// for true colour), warnings.
py::tuple pictureFields(const kam::PcxImage& image, const std::vector<kam::Error>& warnings) {
    py::object palette =
        image.channels == kRgbChannels ? py::none() : py::object(paletteArray(image.palette));
    return py::make_tuple(image.width, image.height, image.bitsPerPixel, image.planes, palette,
                          warningTexts(warnings));
}

py::tuple decode(py::handle data, const std::optional<std::string>& name) {
    kam::PcxImage image;
    kam::Error error;
    std::vector<kam::Error> warnings;
    HeldBytes bytes(data);
    // The size first, then the pixels straight into the array's own memory.
    int done = 0;
    {
        py::gil_scoped_release unlocked;
        done = kam::readPcxInfo(bytes.span(), image, kam::kDecodeAsShown, &error);
    }
    if (!done) failWith(error, name);
    std::vector<py::ssize_t> shape = {image.height, image.width};
    if (image.channels == kRgbChannels) shape.push_back(kRgbChannels);
    py::array_t<uint8_t> pixels(shape);
    const std::span<uint8_t> room(pixels.mutable_data(), kam::pixelBytes(image));
    {
        py::gil_scoped_release unlocked;
        done = kam::decodePcxInto(bytes.span(), image, room, kam::kDecodeAsShown, &error, &warnings);
    }
    if (!done) failWith(error, name);
    return py::make_tuple(pictureFields(image, warnings), pixels);
}

py::tuple describe(py::handle data, const std::optional<std::string>& name) {
    kam::PcxImage image;
    kam::Error error;
    std::vector<kam::Error> warnings;
    if (!onBytesUnlocked(data, [&](std::span<const uint8_t> bytes) {
            return kam::readPcxInfo(bytes, image, kam::kDecodeAsShown, &error, &warnings);
        }))
        failWith(error, name);
    return pictureFields(image, warnings);
}

// The conversion's options from a mask of at least 16 characters (checked
// by the caller) and a template's bytes.
kam::ConvertOptions convertOptions(const std::optional<std::string>& mask,
                                   const std::optional<py::bytes>& headerTemplate) {
    kam::ConvertOptions options;
    if (mask && !kam::halftoneTableFromMask(*mask, options.table))
        throw py::value_error("a mask needs 16 characters");
    if (headerTemplate) {
        const std::string_view bytes(*headerTemplate);
        options.headerTemplate.emplace(std::span<const uint8_t>(
            reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
    }
    return options;
}

py::bytes toMono(py::handle data, const std::optional<std::string>& name,
                 const std::optional<std::string>& mask,
                 const std::optional<py::bytes>& headerTemplate) {
    const kam::ConvertOptions options = convertOptions(mask, headerTemplate);
    std::vector<uint8_t> result;
    kam::Error error;
    if (!onBytesUnlocked(data, [&](std::span<const uint8_t> bytes) {
            return kam::convertToMono(bytes, result, options, &error);
        }))
        failWith(error, name);
    return py::bytes(reinterpret_cast<const char*>(result.data()), result.size());
}

void convert(const std::string& source, const std::string& destination,
             const std::optional<std::string>& mask,
             const std::optional<py::bytes>& headerTemplate) {
    const kam::ConvertOptions options = convertOptions(mask, headerTemplate);
    kam::Error error;
    int ok = 0;
    {
        py::gil_scoped_release unlocked;
        ok = kam::convertToMono(source, destination, options, &error);
    }
    if (!ok) throw Failure(std::move(error));
}

py::bytes encode(const py::array_t<uint8_t, py::array::c_style>& pixels,
                 const std::optional<py::array_t<uint8_t, py::array::c_style>>& palette,
                 int bitsPerPixel, int planes) {
    kam::PcxImage image;
    image.height = static_cast<int>(pixels.shape(0));
    image.width = static_cast<int>(pixels.shape(1));
    image.channels = pixels.ndim() == 3 ? static_cast<int>(pixels.shape(2)) : 1;
    image.bitsPerPixel = bitsPerPixel;
    image.planes = planes;
    if (palette) {
        auto entries = palette->unchecked<2>();
        for (py::ssize_t i = 0; i < entries.shape(0); ++i)
            image.palette.push_back({entries(i, 0), entries(i, 1), entries(i, 2)});
    }
    const uint8_t* first = pixels.data();
    const auto count = static_cast<std::size_t>(pixels.size());
    std::vector<uint8_t> file;
    kam::Error error;
    int ok = 0;
    {
        py::gil_scoped_release unlocked;
        image.pixels.assign(first, first + count);
        ok = kam::encodePcx(image, file, &error);
    }
    if (!ok) failWith(error, std::nullopt);
    return py::bytes(reinterpret_cast<const char*>(file.data()), file.size());
}

void writeFile(const std::string& path, const py::bytes& data) {
    const std::string_view bytes(data);
    kam::Error error;
    int ok = 0;
    {
        py::gil_scoped_release unlocked;
        kam::OutputFile output;
        ok = output.open(path, &error);
        if (ok) {
            errno = 0;
            if (std::fwrite(bytes.data(), 1, bytes.size(), output.file()) != bytes.size())
                ok = kam::fail(&error, kam::ErrorCode::writeFailed, path, errno);
            else
                ok = output.commit(&error);
        }
    }
    if (!ok) throw Failure(std::move(error));
}

}  // namespace

PYBIND11_MODULE(_kam, m) {
    m.doc() =
        "The kam library's pictures and conversions; the package kam is the interface to use.";
    m.attr("__version__") = KAM_VERSION;

    py::register_exception_translator([](std::exception_ptr caught) {
        try {
            if (caught) std::rethrow_exception(caught);
        } catch (const Failure& failure) {
            raiseFailure(failure.error);
        }
    });

    m.def("decode", &decode, py::arg("data"), py::arg("name"),
          "Decodes a whole PCX file's bytes as the tools show it: "
          "((width, height, bits_per_pixel, planes, palette, warnings), pixels).");
    m.def("describe", &describe, py::arg("data"), py::arg("name"),
          "A picture's fields without its pixels, from its header and, for an 8-bit picture, "
          "the palette at the end of the bytes: (width, height, bits_per_pixel, planes, "
          "palette, warnings).");
    m.def("to_mono", &toMono, py::arg("data"), py::arg("name"), py::arg("mask"),
          py::arg("template"),
          "The bytes kam writes for a 16-colour PCX file's bytes, with a mask of 16 or more "
          "characters and a header template's bytes (None for neither).");
    m.def("convert", &convert, py::arg("source"), py::arg("destination"), py::arg("mask"),
          py::arg("template"),
          "Converts a file as kam does, the result put in place only when complete.");
    m.def("encode", &encode, py::arg("pixels"), py::arg("palette"), py::arg("bits_per_pixel"),
          py::arg("planes"),
          "Encodes a uint8 picture (rows of colour indexes, or rows of RGB) as a PCX file's "
          "bytes in the layout given.");
    m.def("write_file", &writeFile, py::arg("path"), py::arg("data"),
          "Writes bytes to a file that appears only when complete, replacing it whole.");
}
