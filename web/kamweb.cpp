// kamweb: the library's entry for the web page, built to WebAssembly and run
// in the page's Web Worker (kamweb-worker.js), never on the page's own
// thread.
//
// The worker puts each picture the person chose into the in-memory file
// system as a file whose reads are slices of the browser's File, so a
// picture is read as the library reads any file, 64 KiB at a time, and is
// never held whole here. Everything else is the library, as kamview drives
// it: one picture at a time in a paged virtual screen (its work file in the
// worker's memory, outside the module's), the viewer over it, the emulated
// PC's keyboard, mouse and timer fed through the injection interface, and
// the graphics screen handed back as colour indexes and a palette. The
// black-and-white panel runs kam's own conversion, a scan line at a time,
// and hands the result to the worker in parts as it is made; a second
// screen shows the result at the original's view for the before-and-after
// comparison.
//
// Every function returns 1 or 0 (or a pointer, null on failure); the reason
// of the last failure is kw_error()'s one line, "<file>: <reason>".
#include <emscripten/emscripten.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "convert/convert.h"
#include "convert/halftone.h"
#include "error/error.h"
#include "input/keyboardhook.h"
#include "input/startup.h"
#include "pcx/image.h"
#include "pcx/palette.h"
#include "pcx/pcxreader.h"
#include "platform/egacolours.h"
#include "platform/files.h"
#include "platform/graphics.h"
#include "platform/machine.h"
#include "platform/mousedriver.h"
#include "viewer/session.h"
#include "viewer/viewer.h"
#include "vscreen/vscreen.h"

// What the viewer saved (its s and b keys), for the worker to offer; `whole`
// when it saved the whole picture (Del held) rather than the view.
EM_JS(void, kamwebNote, (int failed, const char* file, const char* text, int whole), {
    if (typeof Module.onViewerNote === "function")
        Module.onViewerNote(failed !== 0, UTF8ToString(file), UTF8ToString(text), whole !== 0);
});

// A part of the result being made, and the scan lines done so far.
EM_JS(void, kamwebPart, (const uint8_t* bytes, int n, int lines), {
    if (typeof Module.onResultPart === "function")
        Module.onResultPart(HEAPU8.subarray(bytes, bytes + n), lines);
});

namespace {

using namespace kam;

constexpr int kMouseButtons = 3;

// Mask characters of the page: '0' black and any other character white, as
// kam's mask; '-' keeps the colour's pattern of the chosen ramp.
constexpr char kMaskBlack = '0';
constexpr char kMaskPattern = '-';

// The result goes to the worker in parts of about this size: few calls
// across, whatever the line length.
constexpr std::size_t kPartBytes = 1024 * 1024;

std::string gError;
std::string gWarning;

// The result of the black-and-white panel, shown at the view of the
// picture on show: its screen, a viewer over it (given no input of its
// own), and the view last drawn.
struct Comparison {
    std::string work;
    std::unique_ptr<VirtualScreen> screen;
    std::unique_ptr<Viewer> viewer;
    std::vector<uint8_t> pixels;  // the result's screen, as last drawn
    std::vector<Rgb> colours;
    ZoomStep zoom{0, 0};
    Point corner;
    Rect area;
    bool fresh = false;  // drawn since the worker last took it

    ~Comparison() {
        viewer.reset();
        if (!screen && !work.empty()) unlink(work.c_str());
        screen.reset();
    }
};

// The picture on show, and what the viewer needs around it: the start-up
// services (the session listens to the mouse through them) and the viewing
// session, which owns the picture's virtual screen and work file and the
// graphics mode. Members go in the reverse order of their making.
struct Session {
    std::string picture;
    int width = 0;
    int height = 0;
    std::optional<StartupServices> services;
    std::unique_ptr<ViewerSession> viewing;
    std::unique_ptr<Comparison> comparison;
    bool going = true;

    ~Session() {
        comparison.reset();
        viewing.reset();
        services.reset();
        closegraph();
    }
};

std::unique_ptr<Session> gSession;

// The in-memory file system starts with a umask of 0777, which would make
// every file the library creates unreadable (MEMFS checks permissions): a
// page gets the usual shell's 022, as a program run from one would.
constexpr mode_t kUsualUmask = 022;
const bool gUmaskSet = [] {
    umask(kUsualUmask);
    return true;
}();

// The screen as last handed out, to tell whether it changed.
std::vector<uint8_t> gShown;
std::vector<PaletteEntry> gShownPalette;

// The picture of the last kw_check.
PcxLayout gChecked;

// The source of the black-and-white panel: its colours and both ramps.
std::vector<Rgb> gSourceColours;
std::array<HalftoneTable, 2> gSourceTables{kDefaultHalftoneTable, kDefaultHalftoneTable};
constexpr int kSixteenColourPlanes = 4;
constexpr int kFewestColourPlanes = 2;
constexpr int kPackedBits = 4;

// The result rows of the PNG writer.
std::unique_ptr<PcxReader> gRows;

void setError(const Error& error, const std::string& file) {
    gError = (error.file.empty() ? file : error.file) + ": " + errorText(error);
}

// The viewer's notes: its saves for the worker to offer, and a warning of
// the picture shown (cut short, shown in greys) for kw_warning. A save made
// while Del is held is of the whole picture.
void note(const ViewerNote& n) {
    static constexpr char kWarning[] = "warning: ";
    if (n.text.rfind(kWarning, 0) == 0) gWarning = n.text.substr(sizeof kWarning - 1);
    kamwebNote(n.failed ? 1 : 0, n.file.c_str(), n.text.c_str(), delFlag() != 0 ? 1 : 0);
}

// Draws the result at the view of the picture on show when that view
// changed (or always), then the picture again over it: both go through the
// one graphics screen.
void drawComparison(bool always) {
    Comparison* c = gSession ? gSession->comparison.get() : nullptr;
    Viewer* shown = gSession && gSession->viewing ? gSession->viewing->viewer() : nullptr;
    if (!c || !shown) return;
    const Rect area = shown->shownArea();
    const bool same = c->zoom == shown->zoom() && c->corner == shown->viewCorner() &&
                      c->area.topLeft == area.topLeft && c->area.bottomRight == area.bottomRight;
    if (same && !always) {
        gSession->viewing->flush();
        return;
    }
    c->viewer->showAt(shown->zoom(), shown->viewCorner());
    const uint8_t* pixels = screenPixels();
    c->pixels.assign(pixels, pixels + static_cast<std::size_t>(screenWidth()) * screenHeight());
    c->zoom = shown->zoom();
    c->corner = shown->viewCorner();
    c->area = area;
    c->fresh = true;
    shown->refresh();
}

// Hands what is pending to the viewer; false once it quit.
int drain() {
    if (!gSession || !gSession->viewing || !gSession->going) return 0;
    gSession->going = gSession->viewing->handleInput();
    if (!gSession->going) return 0;
    if (gSession->comparison)
        drawComparison(false);
    else
        gSession->viewing->flush();
    return 1;
}

// The help card: a line a key or mouse action, the keys and what they do
// parted by a tab.
std::string helpText() {
    std::string text;
    for (const HelpLine& line : helpLines())
        text += std::string(line.keys) + "\t" + line.action + "\n";
    return text;
}

// The layouts kam converts by colour index: 1 bit in 2 to 4 planes, 4 bits
// in 1 plane (convertToMono refuses the others).
bool convertible(const PcxHeader& h) {
    return (h.bitsPerPixel == 1 && h.planes >= kFewestColourPlanes &&
            h.planes <= kSixteenColourPlanes) ||
           (h.bitsPerPixel == kPackedBits && h.planes == 1);
}

// The file `name` as a header template (the page's color.sys), laid as kam
// lays it: its first 128 bytes, or all of a shorter one; 0 when it cannot
// be read.
int readTemplate(const std::string& name, HeaderTemplate& bytes) {
    Error error;
    if (readHeaderTemplate(name, bytes, &error)) return 1;
    setError(error, name);
    return 0;
}

// Hands the bytes to the worker in parts of kPartBytes.
class PartSink {
public:
    // Room for a part at once, not grown by doubling line after line.
    PartSink() { buffer_.reserve(kPartBytes); }
    int take(const uint8_t* bytes, std::size_t n) {
        buffer_.insert(buffer_.end(), bytes, bytes + n);
        ++calls_;
        if (buffer_.size() >= kPartBytes) flush();
        return 1;
    }
    void flush() {
        if (buffer_.empty()) return;
        // The header, then a call a line: bytes held means a call was made.
        kamwebPart(buffer_.data(), static_cast<int>(buffer_.size()), calls_ - 1);
        buffer_.clear();
    }

private:
    std::vector<uint8_t> buffer_;
    int calls_ = 0;
};

}  // namespace

extern "C" {

// The last failure's line.
EMSCRIPTEN_KEEPALIVE const char* kw_error() { return gError.c_str(); }

// A warning of the last kw_open that succeeded (a picture cut short, or
// without its palette); empty when none.
EMSCRIPTEN_KEEPALIVE const char* kw_warning() { return gWarning.c_str(); }

// Whether `path` is a PCX picture the library can read (its header and
// geometry; the data is read when it is shown or converted), and then its
// size and layout.
EMSCRIPTEN_KEEPALIVE int kw_check(const char* path) {
    gError.clear();
    gChecked = {};
    PcxReader reader;
    Error error;
    if (!reader.open(path, &error) || !reader.begin(&error)) {
        setError(error, path);
        return 0;
    }
    gChecked = reader.layout();
    return 1;
}
EMSCRIPTEN_KEEPALIVE int kw_checked_width() { return gChecked.width; }
EMSCRIPTEN_KEEPALIVE int kw_checked_height() { return gChecked.height; }
EMSCRIPTEN_KEEPALIVE int kw_checked_bits_per_pixel() { return gChecked.bitsPerPixel; }
EMSCRIPTEN_KEEPALIVE int kw_checked_planes() { return gChecked.planes; }

// The colours of the picture at `path` as its header gives them (16 for a
// 16-colour picture) and the pattern tables the conversion would take for
// each ramp. 1 when kam converts the picture (16 colours in 4 planes, or
// its colours by index in 2 or 3 planes or 4 bits packed), else 0 (with
// kam's reason), the colours then as far as the header has them.
EMSCRIPTEN_KEEPALIVE int kw_source(const char* path) {
    gError.clear();
    gSourceColours.clear();
    PcxReader reader;
    Error error;
    if (!reader.open(path, &error)) {
        setError(error, path);
        return 0;
    }
    const PcxHeader& h = reader.header();
    gSourceColours = headerPalette(h);
    gSourceTables[0] = kDefaultHalftoneTable;
    gSourceTables[1] = brightnessHalftoneTable(gSourceColours);
    if (!convertible(h)) {
        fail(&error, ErrorCode::notSixteenColour, path, 0, h.bitsPerPixel, h.planes);
        setError(error, path);
        return 0;
    }
    return 1;
}
EMSCRIPTEN_KEEPALIVE int kw_source_colour_count() {
    return static_cast<int>(gSourceColours.size());
}
EMSCRIPTEN_KEEPALIVE const uint8_t* kw_source_colours() {
    return gSourceColours.empty() ? nullptr : &gSourceColours.front().r;
}
// 16 patterns of 8 row bytes: 0 kam's ramp by colour index, 1 by brightness.
EMSCRIPTEN_KEEPALIVE const uint8_t* kw_source_patterns(int ramp) {
    return gSourceTables[ramp != 0 ? 1 : 0].front().data();
}

// Shows the PCX picture at `path` (of the in-memory file system) in the
// viewer, in place of the one before, on a screen of width x height (the
// size of the page's canvas).
EMSCRIPTEN_KEEPALIVE int kw_open(const char* path, int width, int height) {
    gSession.reset();
    gShown.clear();
    gError.clear();
    gWarning.clear();
    auto s = std::make_unique<Session>();
    s->picture = path;
    Error error;
    {
        PcxReader reader;
        if (!reader.open(s->picture, &error) || !reader.begin(&error)) {
            setError(error, s->picture);
            return 0;
        }
        s->width = reader.layout().width;
        s->height = reader.layout().height;
    }
    pc::installMouseDriver(pc::MouseDriverKind::present, kMouseButtons);
    pc::resetMachine();
    PictureList pictures;
    pictures.insert(0, s->picture);
    // The services first: the session listens to the mouse through them.
    s->services.emplace(StartupServices::Timer::none);
    if (!validGraphicsMode(GraphicsMode{width, height})) {
        gError = std::string(path) + ": no screen of " + std::to_string(width) + " x " +
                 std::to_string(height) + " pixels";
        return 0;
    }
    s->viewing = std::make_unique<ViewerSession>(std::move(pictures), width, height);
    std::string failure;
    s->viewing->setNotes([&failure](const ViewerNote& n) {
        if (n.failed && failure.empty()) failure = n.file + ": " + n.text;
        note(n);
    });
    if (!s->viewing->openFirst()) {
        gError = failure.empty() ? s->picture + ": cannot be shown" : failure;
        return 0;
    }
    s->viewing->setNotes(note);
    gSession = std::move(s);
    return 1;
}

// Makes the screen again at width x height when the page's canvas changed
// size: the picture keeps its zoom and the point at the middle, and the
// comparison follows. 0 for a size no screen can have.
EMSCRIPTEN_KEEPALIVE int kw_resize(int width, int height) {
    if (!gSession || !gSession->viewing) return 0;
    if (!gSession->viewing->resize(width, height)) return 0;
    if (gSession->comparison) drawComparison(true);
    return 1;
}

// Closes the picture on show (the viewer, its screen and work file, the
// comparison).
EMSCRIPTEN_KEEPALIVE void kw_close() {
    gSession.reset();
    gShown.clear();
    gShown.shrink_to_fit();
}

// Input, through the injection interface; each call hands what the input
// layer then holds to the viewer. 1 while the viewer goes on, 0 once it
// quit (Esc).
EMSCRIPTEN_KEEPALIVE int kw_key(int scanCode, int pressed, int extended) {
    pc::injectKey(static_cast<uint8_t>(scanCode), pressed != 0, extended != 0);
    return drain();
}
EMSCRIPTEN_KEEPALIVE int kw_mouse_move(int x, int y) {
    pc::injectMouseMove(x, y);
    return drain();
}
EMSCRIPTEN_KEEPALIVE int kw_mouse_button(int button, int pressed) {
    pc::injectMouseButton(button, pressed != 0);
    return drain();
}
EMSCRIPTEN_KEEPALIVE int kw_ticks(int count) {
    if (count > 0) pc::injectTicks(static_cast<uint32_t>(count));
    return drain();
}
// `down` notches of the wheel (positive towards the person) and `right` of
// a horizontal one; with Shift or Ctrl held (as keys the page sent) the
// viewer scrolls across or zooms at the pointer.
EMSCRIPTEN_KEEPALIVE int kw_wheel(int down, int right) {
    pc::injectMouseWheel(down, right);
    return drain();
}

// The viewer's status line (the picture's name, size and colours, the zoom,
// the point under the pointer, what happened lately), as kamview's strip
// shows it.
EMSCRIPTEN_KEEPALIVE const char* kw_status() {
    static std::string text;
    text = gSession && gSession->viewing ? gSession->viewing->statusText() : "";
    return text.c_str();
}
// The viewer's help card, a line a key or mouse action; and whether the
// viewer shows it now (h, ? or F1 show it, any key hides it).
EMSCRIPTEN_KEEPALIVE const char* kw_help() {
    static const std::string text = helpText();
    return text.c_str();
}
EMSCRIPTEN_KEEPALIVE int kw_help_shown() {
    return gSession && gSession->viewing && gSession->viewing->helpShown() ? 1 : 0;
}

// The graphics screen, kw_screen_width() x kw_screen_height() colour
// indexes, when it changed since it was last handed out (or `always`); null
// otherwise, and while no picture is shown. Its colours: kw_palette_size()
// entries of red, green and blue at kw_palette().
EMSCRIPTEN_KEEPALIVE int kw_screen_width() { return screenWidth(); }
EMSCRIPTEN_KEEPALIVE int kw_screen_height() { return screenHeight(); }
EMSCRIPTEN_KEEPALIVE const uint8_t* kw_screen(int always) {
    const uint8_t* pixels = screenPixels();
    if (!pixels || !gSession) return nullptr;
    const std::size_t count = static_cast<std::size_t>(screenWidth()) * screenHeight();
    const std::vector<PaletteEntry> palette = screenPalette();
    if (!always && gShown.size() == count && std::memcmp(gShown.data(), pixels, count) == 0 &&
        gShownPalette == palette)
        return nullptr;
    gShown.assign(pixels, pixels + count);
    gShownPalette = palette;
    return gShown.data();
}
EMSCRIPTEN_KEEPALIVE int kw_palette_size() { return static_cast<int>(gShownPalette.size()); }
EMSCRIPTEN_KEEPALIVE const uint8_t* kw_palette() {
    return gShownPalette.empty() ? nullptr : &gShownPalette.front().r;
}

// The screen rectangle that shows the picture (the rest is the surround):
// 0 left, 1 top, 2 right, 3 bottom, inclusive.
EMSCRIPTEN_KEEPALIVE int kw_shown_area(int side) {
    Viewer* v = gSession && gSession->viewing ? gSession->viewing->viewer() : nullptr;
    if (!v) return 0;
    const Rect a = v->shownArea();
    const int sides[] = {a.left(), a.top(), a.right(), a.bottom()};
    return sides[std::clamp(side, 0, 3)];
}

// The comparison: the black-and-white picture at `path` (of the picture's
// size) on a screen of its own, drawn at the view of the picture on show
// after every input that moves it. 0 with the reason when it cannot be
// shown.
EMSCRIPTEN_KEEPALIVE int kw_compare_open(const char* path) {
    gError.clear();
    if (!gSession || !gSession->viewing || !gSession->viewing->viewer()) {
        gError = std::string(path) + ": no picture shown to compare it with";
        return 0;
    }
    gSession->comparison.reset();
    auto c = std::make_unique<Comparison>();
    Error error;
    PcxReader reader;
    if (!reader.open(path, &error) || !reader.begin(&error)) {
        setError(error, path);
        return 0;
    }
    if (reader.layout().width != gSession->width || reader.layout().height != gSession->height) {
        gError = std::string(path) + ": not the size of the picture shown";
        return 0;
    }
    reader.close();
    VirtualScreen* shown = gSession->viewing->screen();
    c->work = makeTemporaryFile("kamweb-compare", &error);
    if (c->work.empty()) {
        setError(error, path);
        return 0;
    }
    // Laid out as the session lays out the picture's: its rows and the one
    // column the load keeps right of it.
    c->screen = std::make_unique<VirtualScreen>(shown->size().x, shown->size().y, c->work,
                                                shown->viewport(), shown->bitsPerPixel(),
                                                shown->planes());
    if (!c->screen->open(&error) || !c->screen->loadPcx(0, 0, path, kNoKeyColour, &error)) {
        setError(error, path);
        return 0;
    }
    c->colours = c->screen->palette();
    c->viewer = std::make_unique<Viewer>(*c->screen, gSession->width, gSession->height,
                                         viewerBaseName(path));
    gSession->comparison = std::move(c);
    drawComparison(true);
    return 1;
}
EMSCRIPTEN_KEEPALIVE void kw_compare_close() {
    if (gSession) gSession->comparison.reset();
}
// The result's screen at the view shown, when drawn again since last taken
// (or `always`); null otherwise. Its colours at kw_compare_palette(),
// kw_compare_palette_size() entries.
EMSCRIPTEN_KEEPALIVE const uint8_t* kw_compare_screen(int always) {
    Comparison* c = gSession ? gSession->comparison.get() : nullptr;
    if (!c || c->pixels.empty() || (!c->fresh && !always)) return nullptr;
    c->fresh = false;
    return c->pixels.data();
}
EMSCRIPTEN_KEEPALIVE int kw_compare_palette_size() {
    Comparison* c = gSession ? gSession->comparison.get() : nullptr;
    return c ? static_cast<int>(c->colours.size()) : 0;
}
EMSCRIPTEN_KEEPALIVE const uint8_t* kw_compare_palette() {
    Comparison* c = gSession ? gSession->comparison.get() : nullptr;
    return c && !c->colours.empty() ? &c->colours.front().r : nullptr;
}

// kam's conversion of the picture `source`, byte for byte what
// `kam source result [mask]` writes: with the header template
// `headerTemplate` (a file, kam's "color.sys", laid over the header as far
// as it goes) when one is named, else with none. `mask` has 16 characters, one a colour: '0'
// black, '-' the colour's pattern, any other character white (all '-': no
// mask). `ramp` chooses the patterns: 0 kam's by colour index, 1 by the
// brightness of the picture's colours. The result goes to the worker in
// parts as it is made (Module.onResultPart); after a failure the parts
// handed over are to be dropped. Converts with a table of its own: the
// viewer's table and screen are left as they are.
EMSCRIPTEN_KEEPALIVE int kw_convert(const char* source, const char* mask, int ramp,
                                    const char* headerTemplate) {
    gError.clear();
    const std::string maskText = mask ? mask : "";
    if (maskText.size() != static_cast<std::size_t>(kColours)) {
        gError = "mask: 16 characters, one a colour";
        return 0;
    }
    Error error;
    ConvertOptions options;
    HalftoneTable patterns = kDefaultHalftoneTable;
    if (ramp != 0) {
        PcxReader reader;
        if (!reader.open(source, &error)) {
            setError(error, source);
            return 0;
        }
        patterns = brightnessHalftoneTable(headerPalette(reader.header()));
    }
    for (int i = 0; i < kColours; ++i) {
        const char c = maskText[static_cast<std::size_t>(i)];
        if (c == kMaskPattern)
            options.table[i] = patterns[i];
        else
            options.table[i].fill(c == kMaskBlack ? kSolidPattern : kEmptyPattern);
    }
    if (headerTemplate && *headerTemplate) {
        options.headerTemplate.emplace();
        if (!readTemplate(headerTemplate, *options.headerTemplate)) return 0;
    }
    PartSink parts;
    const ByteSink sink = [&parts](const uint8_t* bytes, std::size_t n, Error*) {
        return parts.take(bytes, n);
    };
    if (!convertToMono(source, sink, options, &error)) {
        setError(error, source);
        return 0;
    }
    parts.flush();
    return 1;
}

// Converts a picture made here (2048 x 128: stripes of the 16 colours in
// its left half, each pixel a colour of its own in the right, for both the
// runs and the single bytes of the coders), for the worker to run a few
// times while it waits for the person: the browser compiles the code that
// runs most again, optimised, once it has run a while, so that the person's
// first conversion runs at full speed.
EMSCRIPTEN_KEEPALIVE void kw_warm_up() {
    constexpr int kWidth = 2048;
    constexpr int kHeight = 128;
    constexpr int kStripe = 7;
    // A linear congruential sequence (Numerical Recipes' constants) for the
    // pixels of their own.
    constexpr uint32_t kMultiplier = 1664525u;
    constexpr uint32_t kIncrement = 1013904223u;
    constexpr int kTopBits = 28;
    static std::vector<uint8_t> file;
    if (file.empty()) {
        PcxImage image;
        image.width = kWidth;
        image.height = kHeight;
        image.bitsPerPixel = 1;
        image.planes = kSixteenColourPlanes;
        image.channels = 1;
        image.palette.assign(kEgaColours.begin(), kEgaColours.end());
        image.pixels.resize(static_cast<std::size_t>(kWidth) * kHeight);
        uint32_t noise = 1;
        for (int y = 0; y < kHeight; ++y)
            for (int x = 0; x < kWidth; ++x) {
                noise = noise * kMultiplier + kIncrement;
                image.pixels[static_cast<std::size_t>(y) * kWidth + x] = static_cast<uint8_t>(
                    x < kWidth / 2 ? (x / kStripe + y) % kColours : noise >> kTopBits);
            }
        if (!encodePcx(image, file)) return;
    }
    std::vector<uint8_t> result;
    convertToMono(file, result);
}

// The rows of a black-and-white picture, for the worker's PNG writer: opens
// it (1 bit, 1 plane; its width from kw_rows_width), then hands out each
// row's (width + 7) / 8 bytes in turn, the leftmost pixel in the top bit, a
// set bit white.
EMSCRIPTEN_KEEPALIVE int kw_rows_open(const char* path) {
    gError.clear();
    gRows = std::make_unique<PcxReader>();
    Error error;
    if (!gRows->open(path, &error) || !gRows->begin(&error)) {
        setError(error, path);
        gRows.reset();
        return 0;
    }
    if (gRows->layout().bitsPerPixel != 1 || gRows->layout().planes != 1) {
        gError = std::string(path) + ": not a black-and-white picture";
        gRows.reset();
        return 0;
    }
    return 1;
}
EMSCRIPTEN_KEEPALIVE int kw_rows_width() { return gRows ? gRows->layout().width : 0; }
EMSCRIPTEN_KEEPALIVE int kw_rows_height() { return gRows ? gRows->layout().height : 0; }
EMSCRIPTEN_KEEPALIVE const uint8_t* kw_rows_next() {
    if (!gRows) return nullptr;
    Error error;
    if (!gRows->nextLine(&error)) {
        setError(error, gRows->name());
        gRows.reset();
        return nullptr;
    }
    return gRows->planeLine(0);
}
EMSCRIPTEN_KEEPALIVE void kw_rows_close() { gRows.reset(); }

}  // extern "C"
