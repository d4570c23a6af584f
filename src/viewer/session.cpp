#include "viewer/session.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <system_error>

#include "input/keyboardhook.h"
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

std::string noteText(const ViewerNote& n) {
    const std::string& file = n.shownAs.empty() ? n.file : n.shownAs;
    if (!n.failed) return "saved " + file;
    return file + ": " + n.text;
}

}  // namespace

int PictureList::add(const std::string& name, Error* error) {
    clearError(error);
    namespace fs = std::filesystem;
    std::error_code ec;
    if (!fs::is_directory(name, ec)) {
        names_.push_back(name);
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
    for (const std::string& file : found) names_.push_back((fs::path(name) / file).string());
    shownAs_.resize(names_.size());
    return 1;
}

void PictureList::insert(std::size_t at, const std::string& name, const std::string& shownAs) {
    const auto place = static_cast<std::ptrdiff_t>(std::min(at, names_.size()));
    names_.insert(names_.begin() + place, name);
    shownAs_.resize(names_.size() - 1);
    shownAs_.insert(shownAs_.begin() + place, shownAs);
}

void PictureList::erase(std::size_t at) {
    if (at >= names_.size()) return;
    names_.erase(names_.begin() + static_cast<std::ptrdiff_t>(at));
    shownAs_.resize(names_.size() + 1);
    shownAs_.erase(shownAs_.begin() + static_cast<std::ptrdiff_t>(at));
}

const std::string& PictureList::shownName(std::size_t i) const {
    return i < shownAs_.size() && !shownAs_[i].empty() ? shownAs_[i] : names_[i];
}

std::size_t PictureList::find(const std::string& name) const {
    return static_cast<std::size_t>(std::find(names_.begin(), names_.end(), name) -
                                    names_.begin());
}

std::string pictureFileName(const std::string& name) {
    const std::size_t slash = name.find_last_of('/');
    return slash == std::string::npos ? name : name.substr(slash + 1);
}

std::string statusLine(const ViewerStatus& s) {
    if (!s.open) return s.note;
    std::string line = s.file;
    if (s.count > 1) line.append(" ").append(std::to_string(s.place)).append("/").append(std::to_string(s.count));
    line.append(kSeparator).append(std::to_string(s.width)).append(" x ");
    line.append(std::to_string(s.height)).append(", ").append(s.colours);
    line.append(kSeparator).append(s.zoom);
    if (s.pointerOnPicture) {
        line.append(kSeparator).append(std::to_string(s.pointerX)).append(", ");
        line.append(std::to_string(s.pointerY));
    }
    if (!s.note.empty()) line.append(kSeparator).append(s.note);
    return line;
}

const std::vector<HelpLine>& helpLines() {
    static const std::vector<HelpLine> lines = {
        {"Arrow keys", "scroll by 8 picture pixels"},
        {"PgUp, PgDn", "scroll by a screen's height"},
        {"Home, End", "to the top, to the bottom"},
        {"Wheel", "scroll up and down; with Shift left and right"},
        {"Ctrl+wheel", "zoom in and out around the pointer"},
        {"+, -", "zoom in, out: 1/16 to 8 times"},
        {"1", "actual size (100%)"},
        {"w", "the whole picture"},
        {"Left double click", "zoom in around the pointer"},
        {"Left drag", "move the picture"},
        {"Right button held", "frame the area under the pointer"},
        {"s", "save the view as NAME-view.pcx"},
        {"b", "also in black and white, NAME-view-bw.pcx"},
        {"Del held with s or b", "the whole picture instead of the view"},
        {"n or Space", "the next picture"},
        {"p or Backspace", "the previous picture"},
        {"Drop a file", "open it"},
        {"h, ? or F1", "this help; any key hides it"},
        {"q, Ctrl+Q or Esc", "quit"},
    };
    return lines;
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

ViewerSession::ViewerSession(PictureList pictures) : pictures_(std::move(pictures)) {
    mouseListenToWheel();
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
    next->kind = viewerScreenFor(next->picture.bitsPerPixel, next->picture.planes);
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
    if (newMode) initgraph(next->kind.mode);
    next->screen = std::make_unique<VirtualScreen>(
        next->picture.width + 1, next->picture.height, next->work,
        Rect(0, 0, static_cast<int16_t>(getmaxx()), static_cast<int16_t>(getmaxy())),
        next->kind.bitsPerPixel, next->kind.planes);
    if (!next->screen->open(&error) ||
        !next->screen->loadPcx(0, 0, next->name, kNoKeyColour, &error)) {
        if (newMode && shown_) {
            initgraph(shown_->kind.mode);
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

ViewerStatus ViewerSession::status() const {
    ViewerStatus s;
    if (hasNote_ && tickCount() - noteTick_ < kNoteTicks) {
        s.note = noteText(note_);
        s.noteFailed = note_.failed;
    }
    if (!shown_) return s;
    s.open = true;
    s.file = pictureFileName(pictures_.shownName(current_));
    s.place = current_ + 1;
    s.count = pictures_.size();
    s.width = shown_->picture.width;
    s.height = shown_->picture.height;
    s.colours = colourText(shown_->picture.bitsPerPixel, shown_->picture.planes);
    s.zoom = zoomText(shown_->viewer->zoomStep());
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
    return pictureFileName(pictures_.shownName(current_)) + " (" +
           zoomText(shown_->viewer->zoomStep()) + ")";
}

}  // namespace kam
