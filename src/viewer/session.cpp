#include "viewer/session.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <system_error>

#include "input/keyboardhook.h"
#include "input/mouse.h"
#include "input/mousedispatch.h"
#include "input/tickcounter.h"
#include "pcx/pcxreader.h"
#include "platform/files.h"
#include "platform/graphics.h"

namespace kam {

namespace {

constexpr char kWorkPrefix[] = "kamview";
constexpr char kPictureEnding[] = ".pcx";
constexpr char kSeparator[] = " | ";

bool endsInPcx(const std::string& name) {
    const std::size_t n = sizeof kPictureEnding - 1;
    if (name.size() <= n) return false;
    for (std::size_t i = 0; i < n; ++i)
        if (std::tolower(static_cast<unsigned char>(name[name.size() - n + i])) != kPictureEnding[i])
            return false;
    return true;
}

}  // namespace

std::string noteText(const ViewerNote& n) {
    const std::string& file = n.shownAs.empty() ? n.file : n.shownAs;
    if (n.failed) return file + ": " + n.text;
    return "saved " + file + (n.text.empty() ? "" : " (" + n.text + ")");
}

int PictureList::add(const std::string& name, Error* error) {
    clearError(error);
    namespace fs = std::filesystem;
    std::error_code ec;
    if (!fs::is_directory(name, ec)) {
        names_.push_back(name);
        shownAs_.emplace_back();
        return 1;
    }
    std::vector<std::string> found;
    fs::directory_iterator it(name, ec);
    if (ec) return fail(error, ErrorCode::cannotOpen, name, ec.value());
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) return fail(error, ErrorCode::readFailed, name, ec.value());
        const std::string file = it->path().filename().string();
        std::error_code kindError;
        if (endsInPcx(file) && !it->is_directory(kindError)) found.push_back(file);
    }
    if (ec) return fail(error, ErrorCode::readFailed, name, ec.value());
    if (found.empty()) return fail(error, ErrorCode::noPictures, name);
    std::sort(found.begin(), found.end());
    for (const std::string& file : found) {
        names_.push_back((fs::path(name) / file).string());
        shownAs_.emplace_back();
    }
    return 1;
}

void PictureList::insert(std::size_t at, const std::string& name, const std::string& shownAs) {
    const auto place = static_cast<std::ptrdiff_t>(std::min(at, names_.size()));
    names_.insert(names_.begin() + place, name);
    shownAs_.insert(shownAs_.begin() + place, shownAs);
}

void PictureList::erase(std::size_t at) {
    if (at >= names_.size()) return;
    names_.erase(names_.begin() + static_cast<std::ptrdiff_t>(at));
    shownAs_.erase(shownAs_.begin() + static_cast<std::ptrdiff_t>(at));
}

const std::string& PictureList::shownName(std::size_t i) const {
    return !shownAs_[i].empty() ? shownAs_[i] : names_[i];
}

std::size_t PictureList::find(const std::string& name) const {
    return static_cast<std::size_t>(std::find(names_.begin(), names_.end(), name) -
                                    names_.begin());
}

namespace {

// The parts of the status line before the note, in order.
std::vector<std::string> statusParts(const ViewerStatus& s) {
    std::vector<std::string> parts;
    if (!s.open) return parts;
    std::string name = s.file;
    if (s.count > 1) name.append(" ").append(std::to_string(s.place)).append("/").append(std::to_string(s.count));
    parts.push_back(name);
    parts.push_back(std::to_string(s.width) + " x " + std::to_string(s.height) + ", " + s.colours);
    parts.push_back(s.zoom);
    if (s.pointerOnPicture)
        parts.push_back(std::to_string(s.pointerX) + ", " + std::to_string(s.pointerY));
    return parts;
}

std::string joinStatus(const std::vector<std::string>& parts, const std::string& note) {
    std::string line;
    for (const std::string& part : parts) {
        if (!line.empty()) line += kSeparator;
        line += part;
    }
    if (!note.empty()) {
        if (!line.empty()) line += kSeparator;
        line += note;
    }
    return line;
}

constexpr char kEllipsis[] = "\xE2\x80\xA6";  // U+2026, in UTF-8

bool continuationByte(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// The note with `keep` bytes of the folder part of the file it names kept
// (a third from the folder's start, the rest from its end, never a
// character cut in two) and an ellipsis for the others.
std::string shortenedNote(const std::string& note, std::size_t at, std::size_t folder,
                          std::size_t keep) {
    std::size_t head = keep / 3;
    std::size_t tail = keep - head;
    while (head > 0 && continuationByte(note[at + head])) --head;
    std::size_t tailStart = at + folder - tail;
    while (tailStart < at + folder && continuationByte(note[tailStart])) ++tailStart;
    return note.substr(0, at + head) + kEllipsis + note.substr(tailStart);
}

}  // namespace

std::string statusLine(const ViewerStatus& s) {
    if (!s.open) return s.note;
    return joinStatus(statusParts(s), s.note);
}

std::string statusLine(const ViewerStatus& s, const TextFits& fits) {
    const std::string whole = statusLine(s);
    if (!fits || fits(whole) || s.note.empty()) return whole;
    std::vector<std::string> parts = statusParts(s);
    // The folder part of the file the note names: from the file's start to
    // its last '/', which stays.
    const std::size_t at = s.noteFile.empty() ? std::string::npos : s.note.find(s.noteFile);
    const std::size_t slash = s.noteFile.find_last_of('/');
    const bool shortens = at != std::string::npos && slash != std::string::npos && slash > 0;
    // The parts before the note give way one by one, the least needed
    // first (the point, the size, the zoom, the name); with each, the note
    // whole, or else the most of its folder that fits.
    for (const std::size_t drop :
         {std::size_t{3}, std::size_t{1}, std::size_t{1}, std::size_t{0}, std::size_t{0}}) {
        if (fits(joinStatus(parts, s.note))) return joinStatus(parts, s.note);
        if (shortens && fits(joinStatus(parts, shortenedNote(s.note, at, slash, 0)))) {
            std::size_t low = 0;
            std::size_t high = slash - 1;
            while (low < high) {
                const std::size_t mid = (low + high + 1) / 2;
                if (fits(joinStatus(parts, shortenedNote(s.note, at, slash, mid))))
                    low = mid;
                else
                    high = mid - 1;
            }
            return joinStatus(parts, shortenedNote(s.note, at, slash, low));
        }
        if (drop < parts.size()) parts.erase(parts.begin() + static_cast<std::ptrdiff_t>(drop));
    }
    // Not even the note alone fits: the strip cuts it, as short as it goes.
    return shortens ? shortenedNote(s.note, at, slash, 0) : s.note;
}

const std::vector<HelpLine>& helpLines(bool fullscreen) {
    static const std::vector<HelpLine> lines = {
        {"Arrow keys", "scroll by 8 picture pixels"},
        {"PgUp, PgDn", "scroll by a screen's height"},
        {"Home, End", "to the top, to the bottom"},
        {"Wheel", "scroll up and down; with Shift left and right"},
        {"Ctrl+wheel", "zoom in and out around the pointer"},
        {"+, -", "zoom a step in, out: 1/16, 1/8, 1/4, 1/3, 1/2, 2/3, 3/4, 1, 3/2, 2, 3, 4, 6, 8"},
        {"1", "actual size (100%)"},
        {"w", "the whole picture: 100% when it fits, else as large as fits"},
        {"Left double click", "zoom in around the pointer"},
        {"Left drag", "move the picture"},
        {"Right button held", "frame the area under the pointer"},
        {"s", "save the view as NAME-view.pcx (then NAME-view-2.pcx, ...)"},
        {"b", "also in black and white, NAME-view-bw.pcx"},
        {"Del held with s or b", "the whole picture instead of the view"},
        {"n or Space", "the next picture"},
        {"p or Backspace", "the previous picture"},
        {"Drop a file", "open it"},
        {"Resize the window", "the view follows it, its middle kept"},
        {"h, ? or F1", "this help; any key hides it"},
        {"q, Ctrl+Q or Esc", "quit"},
    };
    // A window's own: fullscreen, and Esc leaving it first.
    static const std::vector<HelpLine> withFullscreen = [] {
        std::vector<HelpLine> all = lines;
        all.back().action = "quit (Esc leaves fullscreen first)";
        all.insert(all.end() - 2, HelpLine{"f or F11", "fullscreen on and off"});
        return all;
    }();
    return fullscreen ? withFullscreen : lines;
}

// The picture shown: its work file, the virtual screen in it and the
// viewer over that. Destroyed in that order backwards: the viewer, the
// screen (which deletes the work file), the guard.
struct ViewerSession::Shown {
    ~Shown() {
        viewer.reset();
        // The screen deletes the work file it took over; one never taken
        // over is deleted here.
        if (!screen && !work.empty()) unlink(work.c_str());
        screen.reset();
    }

    std::string name;
    std::string work;
    RemovedOnInterrupt guard;
    ViewerPicture picture;
    ViewerScreen kind{};
    std::unique_ptr<VirtualScreen> screen;
    std::unique_ptr<Viewer> viewer;
};

ViewerSession::ViewerSession(PictureList pictures, int width, int height)
    : pictures_(std::move(pictures)), width_(width), height_(height) {
    if (!validGraphicsMode(GraphicsMode{width_, height_})) {
        width_ = kDefaultViewerWidth;
        height_ = kDefaultViewerHeight;
    }
    mouseListenToWheel();
}

void ViewerSession::enterMode(const ViewerScreen& kind) {
    initgraph(kind.mode);
    mouseConfineToScreen();
}

bool ViewerSession::resize(int width, int height) {
    if (!validGraphicsMode(GraphicsMode{width, height})) return false;
    if (width == width_ && height == height_) return true;
    width_ = width;
    height_ = height;
    if (!shown_) return true;
    const Point centre = shown_->viewer->centrePoint();
    shown_->kind = viewerScreenFor(shown_->picture.bitsPerPixel, shown_->picture.planes, width_,
                                   height_);
    enterMode(shown_->kind);
    setPalette(shown_->screen->palette());
    shown_->viewer->resize(centre);
    return true;
}

ViewerSession::~ViewerSession() = default;

Viewer* ViewerSession::viewer() { return shown_ ? shown_->viewer.get() : nullptr; }
VirtualScreen* ViewerSession::screen() { return shown_ ? shown_->screen.get() : nullptr; }

ViewerNote ViewerSession::withShownName(ViewerNote n, std::size_t index) const {
    if (index >= pictures_.size()) return n;
    const std::string& name = pictures_[index];
    const std::string& as = pictures_.shownName(index);
    if (as == name) return n;
    // The picture itself, or a save named after it.
    const std::string base = viewerBaseName(name);
    if (n.file == name)
        n.shownAs = as;
    else if (n.file.compare(0, base.size(), base) == 0)
        n.shownAs = viewerBaseName(as) + n.file.substr(base.size());
    return n;
}

void ViewerSession::tell(const ViewerNote& n) {
    note_ = n;
    hasNote_ = true;
    noteTick_ = tickCount();
    if (notes_) notes_(n);
}

std::unique_ptr<ViewerSession::Shown> ViewerSession::load(std::size_t index) {
    auto next = std::make_unique<Shown>();
    next->name = pictures_[index];
    Error error;
    // Whatever fails, in the picture or in its work file, is told of the
    // picture: the work file's name means nothing to the user.
    auto failed = [&]() -> std::unique_ptr<Shown> {
        tell(withShownName({true, next->name, errorText(error)}, index));
        return nullptr;
    };
    {
        PcxReader reader;
        if (!reader.open(next->name, &error) || !reader.begin(&error)) return failed();
        next->picture = {reader.layout().width, reader.layout().height,
                         reader.layout().bitsPerPixel, reader.layout().planes};
    }
    next->kind =
        viewerScreenFor(next->picture.bitsPerPixel, next->picture.planes, width_, height_);
    if (next->picture.width > loadWidthLimit(next->kind.bitsPerPixel, next->kind.planes)) {
        failPictureTooWide(&error, next->name, next->picture.width, next->kind.bitsPerPixel,
                           next->kind.planes);
        return failed();
    }
    next->work = makeTemporaryFile(kWorkPrefix, &error);
    if (next->work.empty()) return failed();
    next->guard.guard(next->work);

    // The loader gives the picture the colours of the mode in force, so the
    // picture's mode comes first; the picture shown gets its own back if
    // this one cannot be loaded. The screen takes the picture's rows and
    // the one column the load keeps right of it (so that it does not grow
    // the screen, which would lay the work file out again): a picture of
    // 32767 rows fits.
    const bool newMode = !graphicsActive() || currentGraphicsMode() != next->kind.mode;
    if (newMode) enterMode(next->kind);
    next->screen = std::make_unique<VirtualScreen>(
        next->picture.width + 1, next->picture.height, next->work,
        Rect(0, 0, static_cast<int16_t>(getmaxx()), static_cast<int16_t>(getmaxy())),
        next->kind.bitsPerPixel, next->kind.planes);
    if (!next->screen->open(&error) ||
        !next->screen->loadPcx(0, 0, next->name, kNoKeyColour, &error)) {
        if (newMode && shown_) {
            enterMode(shown_->kind);
            setPalette(shown_->screen->palette());
            shown_->viewer->refresh();
        }
        return failed();
    }
    const std::string warning = "warning: " + errorText(error);
    if (error.code == ErrorCode::truncated)
        tell(withShownName({true, next->name, warning + "; shown as far as it goes"}, index));
    if (error.code == ErrorCode::noPalette)
        tell(withShownName({true, next->name, warning + "; shown in greys"}, index));
    return next;
}

void ViewerSession::show(std::unique_ptr<Shown> next, std::size_t index) {
    shown_ = std::move(next);  // the picture shown before goes, with its work file
    current_ = index;
    // The screen shows the picture's own colours.
    setPalette(shown_->screen->palette());
    shown_->viewer = std::make_unique<Viewer>(*shown_->screen, shown_->picture,
                                              viewerBaseName(shown_->name));
    shown_->viewer->setNotes([this](const ViewerNote& n) { tell(withShownName(n, current_)); });
    shown_->viewer->show();
}

bool ViewerSession::open(std::size_t index) {
    if (index >= pictures_.size()) return false;
    std::unique_ptr<Shown> next = load(index);
    if (!next) return false;
    show(std::move(next), index);
    return true;
}

bool ViewerSession::openFirst() {
    for (std::size_t i = 0; i < pictures_.size(); ++i)
        if (open(i)) return true;
    return false;
}

bool ViewerSession::step(int direction) {
    const std::size_t n = pictures_.size();
    if (n == 0) return false;
    for (std::size_t k = 1; k < n; ++k) {
        const std::size_t i = direction >= 0 ? (current_ + k) % n : (current_ + n - k % n) % n;
        if (open(i)) return true;
    }
    return false;
}

bool ViewerSession::openFile(const std::string& name) {
    std::size_t index = pictures_.find(name);
    if (index < pictures_.size()) return open(index);
    index = shown_ ? current_ + 1 : pictures_.size();
    pictures_.insert(index, name);
    if (open(index)) return true;
    pictures_.erase(index);  // after the one shown: its place stays
    return false;
}

bool ViewerSession::handle(const InputEvent& e) {
    if (help_ && e.kind == kKeyInput) {
        help_ = false;  // any key hides the card, and does nothing else
        return true;
    }
    if (e.kind == kKeyInput && e.value == kKeyEsc && fullscreen_ && fullscreenControl_) {
        // Esc leaves fullscreen before it quits.
        if (fullscreenControl_(false)) fullscreen_ = false;
        return true;
    }
    if (!shown_) return !(e.kind == kKeyInput && (e.value == kKeyEsc || e.value == kKeyCtrlQ));
    switch (shown_->viewer->handle(e)) {
        case ViewerAction::quit:
            return false;
        case ViewerAction::next:
            step(1);
            break;
        case ViewerAction::previous:
            step(-1);
            break;
        case ViewerAction::help:
            help_ = true;
            break;
        case ViewerAction::fullscreen:
            if (fullscreenControl_ && fullscreenControl_(!fullscreen_)) fullscreen_ = !fullscreen_;
            break;
        case ViewerAction::none:
            break;
    }
    return true;
}

bool ViewerSession::handleInput() {
    InputEvent e;
    while (nextViewerInput(e))
        if (!handle(e)) return false;
    const WheelTurn turn = wheel_.take();
    if (turn.any() && shown_) shown_->viewer->wheel(turn, shiftFlags());
    return true;
}

void ViewerSession::flush() {
    if (shown_) shown_->viewer->flush();
}

bool ViewerSession::drainInput() {
    const bool going = handleInput();
    if (going) flush();
    return going;
}

const ViewerNote* ViewerSession::currentNote() const {
    return hasNote_ && tickCount() - noteTick_ < kNoteTicks ? &note_ : nullptr;
}

ViewerStatus ViewerSession::status() const {
    ViewerStatus s;
    if (const ViewerNote* n = currentNote()) {
        s.note = noteText(*n);
        s.noteFailed = n->failed;
        s.noteFile = n->file;
    }
    if (!shown_) return s;
    s.open = true;
    s.file = pictureFileName(pictures_.shownName(current_));
    s.place = current_ + 1;
    s.count = pictures_.size();
    s.width = shown_->picture.width;
    s.height = shown_->picture.height;
    s.colours = colourText(shown_->picture.bitsPerPixel, shown_->picture.planes);
    s.zoom = zoomText(shown_->viewer->zoom());
    Point p;
    if (shown_->viewer->pointerOnPicture(p)) {
        s.pointerOnPicture = true;
        s.pointerX = p.x;
        s.pointerY = p.y;
    }
    return s;
}

std::string ViewerSession::title() const {
    if (!shown_) return {};
    std::string title =
        pictureFileName(pictures_.shownName(current_)) + " (" + zoomText(shown_->viewer->zoom()) + ")";
    if (const ViewerNote* n = currentNote()) title += " - " + noteText(*n);
    return title;
}

}  // namespace kam
