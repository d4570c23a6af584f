// A viewing session: a list of pictures, one of them open in a virtual
// screen (its own work file) with a Viewer over it, next and previous, the
// status a front end shows under the screen, the help card's lines, and
// the notes of saves and failures. Like the viewer it knows no window
// system: a front end (the kamview window, its headless scripts, a web
// page) feeds the emulated PC, calls drainInput() after each device event,
// and shows the graphics screen, the status and the help card its own way.
//
// The session listens to the mouse wheel (mouseListenToWheel and a
// WheelCounter), so it must be made after the start-up services and
// destroyed before them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "error/error.h"
#include "input/wheel.h"
#include "viewer/viewer.h"

namespace kam {

// The pictures of a session, in order.
class PictureList {
public:
    // A file is added as it is named; a folder adds the files in it whose
    // names end in ".pcx" (any case), sorted by name. Returns 0 with the
    // reason for a folder that cannot be read or holds no such file; a
    // file is not looked at here.
    int add(const std::string& name, Error* error = nullptr);
    // Puts a name at place `at` (at most size()). `shownAs`, when not
    // empty, is how messages and the status name the picture instead of
    // its file's name: the name the user chose for a file a front end keeps
    // under a path of its own (a web page's copy in memory, say). Saves
    // made from the picture are named in messages after it too.
    void insert(std::size_t at, const std::string& name, const std::string& shownAs = {});
    void erase(std::size_t at);

    std::size_t size() const { return names_.size(); }
    bool empty() const { return names_.empty(); }
    const std::string& operator[](std::size_t i) const { return names_[i]; }
    // How messages name picture i: its shownAs, else its file's name.
    const std::string& shownName(std::size_t i) const;
    // The place of a name, compared as text; size() when it is not there.
    std::size_t find(const std::string& name) const;

private:
    std::vector<std::string> names_;
    std::vector<std::string> shownAs_;  // one for each of names_; empty: the name
};

// A note as the status tells it: "saved FILE", "saved FILE (WHY)" for a
// save made in the current folder, "FILE: REASON" for a failure.
std::string noteText(const ViewerNote& note);

// What the status strip says.
struct ViewerStatus {
    bool open = false;       // a picture is shown (false before the first)
    std::string file;        // its file name, without the folder
    std::size_t place = 0;   // its place in the list, from 1
    std::size_t count = 0;   // the pictures in the list
    int width = 0;           // the picture's size
    int height = 0;
    std::string colours;     // colourText of its layout
    std::string zoom;        // zoomText of the zoom shown
    bool pointerOnPicture = false;
    int pointerX = 0;        // the picture pixel under the pointer
    int pointerY = 0;
    std::string note;        // what happened lately (a save, a failure), or empty
    bool noteFailed = false;
    std::string noteFile;    // the file the note names, as it stands in it
};

// The status as one line: "pic.pcx 3/17 | 1000 x 800, 16 colours | 50% |
// 120, 45 | saved pic-view.pcx" (the place only with more than one
// picture, the point only when the pointer is on the picture, the note
// only for a few seconds after it).
std::string statusLine(const ViewerStatus& status);

// Whether a text fits where a front end shows it (measured in its font).
using TextFits = std::function<bool(const std::string&)>;

// The status line made to fit: the whole line when it fits. Else the note
// is never cut at its end: the folder part of the file it names is
// shortened in its middle, with an ellipsis ("saved /home/…/pictures/
// card-view.pcx", down to "saved …/card-view.pcx"), the file's own name
// always whole; then, if need be, the parts before the note give way (the
// point under the pointer, then the size and colours, the zoom, the
// picture's name), so that the note shows whole. Characters are never cut
// in two (UTF-8).
std::string statusLine(const ViewerStatus& status, const TextFits& fits);

// One line of the help card: the keys or the mouse action, and what it
// does.
struct HelpLine {
    const char* keys;
    const char* action;
};
// Every key and mouse action, in the card's order; with `fullscreen`, for a
// front end that goes fullscreen (see setFullscreenControl), f and F11 too.
const std::vector<HelpLine>& helpLines(bool fullscreen = false);

// How long a note stays in the status: 5 seconds of 18.2 ticks.
inline constexpr uint32_t kNoteTicks = 91;

class ViewerSession {
public:
    // The graphics screen is made at width x height for every picture the
    // session opens (the size of what the front end shows it in).
    explicit ViewerSession(PictureList pictures, int width = kDefaultViewerWidth,
                           int height = kDefaultViewerHeight);
    ~ViewerSession();
    ViewerSession(const ViewerSession&) = delete;
    ViewerSession& operator=(const ViewerSession&) = delete;

    // Where each note goes as it happens (a save, a failure, a warning),
    // besides the status; none: only the status.
    void setNotes(std::function<void(const ViewerNote&)> notes) { notes_ = std::move(notes); }

    // A front end that can show its screen fullscreen gives the way to:
    // f and F11 call `control` with the state they want (the other one),
    // and Esc in fullscreen calls it with false instead of quitting;
    // `control` returns whether the state changed. (The screen follows as
    // on any change of size: the front end calls resize().) Without one,
    // f and F11 do nothing and Esc quits.
    void setFullscreenControl(std::function<bool(bool)> control) {
        fullscreenControl_ = std::move(control);
    }
    // Whether the front end is fullscreen: as the control last made it, or
    // as the front end says it is (changed by a window manager, say).
    bool fullscreen() const { return fullscreen_; }
    void setFullscreen(bool on) { fullscreen_ = on; }

    // Opens the first picture of the list that loads; false when none does
    // (each failure told as a note).
    bool openFirst();
    // Opens picture `index` in place of the one shown; false, with a note,
    // when it cannot be loaded (the picture shown stays).
    bool open(std::size_t index);
    // Opens the next (direction 1) or previous (-1) picture that loads,
    // wrapping around; the ones that cannot be loaded are told as notes and
    // skipped. False when no other picture loads.
    bool step(int direction);
    // Opens a file by name (a file dropped on the window): the picture of
    // the list with that name, or a new entry after the one shown. False,
    // with a note, when it cannot be loaded; a new entry is then dropped.
    bool openFile(const std::string& name);

    // Makes the screen again at width x height, when what the front end
    // shows it in changed size (a window resized or maximised, a canvas):
    // the picture shown keeps its zoom and the picture point at the middle
    // of the screen, and is drawn again at once; the mouse's ranges become
    // the new screen's, so that the pointer reaches all of it. The pictures
    // opened later open at this size. False, changing nothing, for a size
    // the graphics screen cannot have (each side 1 to kMaxScreenSide).
    bool resize(int width, int height);
    int screenWidth() const { return width_; }
    int screenHeight() const { return height_; }

    // Handles every event the input layer has pending, and the wheel, and
    // draws what they changed; false once the viewer quits.
    bool drainInput();
    // The same without drawing, for a front end that injects several
    // device events (each handled before the next) and draws once.
    bool handleInput();
    // Draws what the events handled since the last time changed.
    void flush();
    // Handles one input event (drawn by the next drainInput, or by the
    // viewer's flush()); false when it quits.
    bool handle(const InputEvent& e);

    ViewerStatus status() const;
    std::string statusText() const { return statusLine(status()); }
    // The status line as it fits a strip (see statusLine).
    std::string statusText(const TextFits& fits) const { return statusLine(status(), fits); }
    // "NAME (ZOOM)", for a window's title; while a note is in the status,
    // "NAME (ZOOM) - NOTE", the note whole whatever its length.
    std::string title() const;
    bool helpShown() const { return help_; }

    bool hasPicture() const { return shown_ != nullptr; }
    Viewer* viewer();
    VirtualScreen* screen();
    const PictureList& pictures() const { return pictures_; }
    std::size_t current() const { return current_; }

private:
    struct Shown;

    // Loads picture `index` into a new screen; null, with the note told,
    // when it cannot.
    std::unique_ptr<Shown> load(std::size_t index);
    void show(std::unique_ptr<Shown> next, std::size_t index);
    void tell(const ViewerNote& n);
    // The note with shownAs filled in for picture `index` and the saves
    // named after it.
    ViewerNote withShownName(ViewerNote n, std::size_t index) const;
    // The note the status still shows, or null once its time is up (or
    // before any).
    const ViewerNote* currentNote() const;

    // Enters the graphics mode of the picture shown (or to be shown), with
    // the mouse's ranges over the whole screen.
    static void enterMode(const ViewerScreen& kind);

    PictureList pictures_;
    int width_;
    int height_;
    std::size_t current_ = 0;
    std::unique_ptr<Shown> shown_;
    Listening<WheelCounter> wheel_;
    bool help_ = false;
    std::function<bool(bool)> fullscreenControl_;
    bool fullscreen_ = false;
    ViewerNote note_;
    bool hasNote_ = false;
    uint32_t noteTick_ = 0;
    std::function<void(const ViewerNote&)> notes_;
};

}  // namespace kam
