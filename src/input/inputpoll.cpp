/*
 * Turns console keys into KeyCodes and merges three sources into single events by comparing the
 * shift flags, the Del flag and the mouse state with double-click bits against shared snapshots.
 * pollInput reports the first change by priority and rewrites every snapshot. inputPending only
 * looks, and waitInput spins on it, then polls, looping while the poll gives nothing wanted.
 */
#include "input/inputpoll.h"

#include <array>

#include "input/clickdetector.h"
#include "input/keyboardhook.h"
#include "platform/console.h"

namespace kam {

namespace {

constexpr uint8_t kFirstCharacter = 0x20;
constexpr uint8_t kExtendedKey = 0;
constexpr int kFunctionKeys = 10;

// Console codes of the control keys that have a code.
constexpr uint8_t kConsoleEsc = 27;
constexpr uint8_t kConsoleTab = 9;
constexpr uint8_t kConsoleBackspace = 8;
constexpr uint8_t kConsoleBell = 7;
constexpr uint8_t kConsoleEnter = 13;
constexpr uint8_t kConsoleCtrlY = 25;

// Second codes of the Alt+letter keys (their scan codes), A to Z.
constexpr std::array<uint8_t, 26> kAltLetterCodes = {30, 48, 46, 32, 18, 33, 34, 35, 23,
                                                     36, 37, 38, 50, 49, 24, 25, 16, 19,
                                                     31, 20, 22, 47, 17, 45, 21, 44};

// Second codes of the first of each run of ten function keys, and of the
// Alt+digit row (1..9, 0).
constexpr uint8_t kF1Code = 59;
constexpr uint8_t kShiftF1Code = 84;
constexpr uint8_t kCtrlF1Code = 94;
constexpr uint8_t kAltF1Code = 104;
constexpr uint8_t kAlt1Code = 120;
constexpr int kAltDigits = 10;

struct ExtendedKey {
    uint8_t code;
    KeyCode key;
};

constexpr ExtendedKey kExtendedKeys[] = {
    {75, kKeyLeft},      {77, kKeyRight},     {71, kKeyHome},       {72, kKeyUp},
    {73, kKeyPgUp},      {76, kKeyCentre},    {79, kKeyEnd},        {80, kKeyDown},
    {81, kKeyPgDn},      {119, kKeyCtrlHome}, {132, kKeyCtrlPgUp},  {117, kKeyCtrlEnd},
    {118, kKeyCtrlPgDn}, {130, kKeyAltMinus}, {131, kKeyAltEquals}, {165, kKeyAltTab},
    {82, kKeyIns},       {83, kKeyDel},       {15, kKeyShiftTab},   {114, kKeyCtrlPrtSc},
    {0, kKeyCtrlBreak},
};

// Tries the exact table first, then the four runs of ten function keys, the Alt digit row and the
// Alt letter table. With code 61, the F1 run (59..68) matches and the result is kKeyF1 + 2, which
// is F3. Unmatched codes give 0.
KeyCode translateExtended(uint8_t code) {
    for (const ExtendedKey& k : kExtendedKeys)
        if (k.code == code) return k.key;
    const struct {
        uint8_t first;
        KeyCode key;
    } functionRuns[] = {{kF1Code, kKeyF1},
                        {kShiftF1Code, kKeyShiftF1},
                        {kCtrlF1Code, kKeyCtrlF1},
                        {kAltF1Code, kKeyAltF1}};
    for (const auto& run : functionRuns)
        if (code >= run.first && code < run.first + kFunctionKeys)
            return static_cast<KeyCode>(run.key + (code - run.first));
    // Alt+0 is the last of the row: code 129 gives kKeyAlt1 + 9, which is 0x15E.
    if (code >= kAlt1Code && code < kAlt1Code + kAltDigits)
        return static_cast<KeyCode>(kKeyAlt1 + (code - kAlt1Code));
    for (std::size_t letter = 0; letter < kAltLetterCodes.size(); ++letter)
        if (kAltLetterCodes[letter] == code) return static_cast<KeyCode>(kKeyAltA + letter);
    return 0;
}

KeyCode translateControl(uint8_t code) {
    switch (code) {
        case kConsoleEsc:
            return kKeyEsc;
        case kConsoleTab:
            return kKeyTab;
        case kConsoleBackspace:
            return kKeyBackspace;
        case kConsoleBell:
            return kKeyCtrlG;
        case kConsoleEnter:
            return kKeyEnter;
        case kConsoleCtrlY:
            return kKeyCtrlY;
        // Any other code below 0x20 has no KeyCode and reads as no key.
        default:
            return 0;
    }
}

// For each button: its held bit in MouseState, and the event bits reported when it goes down or
// up.
constexpr struct {
    uint16_t held;
    uint16_t down;
    uint16_t up;
} kButtonChanges[] = {
    {kLeftButton, kLeftPressed, kLeftReleased},
    {kRightButton, kRightPressed, kRightReleased},
    {kMiddleButton, kMiddlePressed, kMiddleReleased},
};

}  // namespace

KeyCode translateKey(uint8_t first, uint8_t second) {
    if (first >= kFirstCharacter) return first;
    if (first == kExtendedKey) return translateExtended(second);
    return translateControl(first);
}

KeyCode readKey() {
    if (!pc::kbhit()) return 0;
    const int first = pc::getch();
    if (first < 0) return 0;
    if (first != kExtendedKey) return translateKey(static_cast<uint8_t>(first));
    // An extended key arrives as 0 followed by a second code. If the second read fails, the 0
    // already read is dropped and no key is reported.
    const int second = pc::getch();
    if (second < 0) return 0;
    return translateKey(kExtendedKey, static_cast<uint8_t>(second));
}

uint16_t mouseChanges(const MouseState& now, const MouseState& old) {
    uint16_t r = 0;
    // Only held-bit transitions produce down/up bits. With old buttons 0x01 and new buttons 0x02,
    // the result is left released plus right pressed, 0x04 | 0x08 = 0x0C.
    if (now.buttons != old.buttons) {
        for (const auto& b : kButtonChanges) {
            const bool held = (now.buttons & b.held) != 0;
            const bool wasHeld = (old.buttons & b.held) != 0;
            if (held && !wasHeld) r |= b.down;
            if (!held && wasHeld) r |= b.up;
        }
    }
    if (now.x != old.x || now.y != old.y) r |= kMouseMoved;
    // Only double clicks that appear are news; ones that vanish add nothing.
    if ((now.buttons & kDoubleClickBits) != (old.buttons & kDoubleClickBits))
        r |= now.buttons & kDoubleClickBits;
    return r;
}

InputEvent pollInput(uint16_t sources) {
    InputEvent event;
    // Every source is read once up front, so the event's state fields and the new snapshots match
    // what was compared, even for sources that are not selected.
    const uint16_t flags = shiftFlags();
    const MouseState mouse = mouseStateWithClicks();
    const uint8_t del = delFlag();
    InputSnapshots& snap = inputSnapshots();

    if (sources & kShiftSource) {
        const uint32_t s = shiftChanges(flags, del, snap.shift, snap.del);
        if (s != 0) {
            event.kind = kShiftInput;
            event.value = s;
        }
    }
    // Keys are only read when no shift change was found, so a waiting key is not consumed and
    // stays for the next poll.
    if (event.kind == kNoInput && (sources & kKeyboardSource)) {
        const KeyCode k = readKey();
        if (k != 0) {
            event.kind = kKeyInput;
            event.value = k;
        }
    }
    if (event.kind == kNoInput && (sources & kMouseSource)) {
        const uint16_t m = mouseChanges(mouse, snap.mouse);
        if (m != 0) {
            event.kind = kMouseInput;
            event.value = m;
        }
    }
    snap.shift = flags;
    snap.mouse = mouse;
    snap.del = del;
    event.del = del;
    event.mouse = mouse;
    event.shift = flags;
    return event;
}

uint16_t inputPending(uint16_t sources, uint16_t mouseMask) {
    if ((sources & kKeyboardSource) && pc::kbhit()) return 1;
    InputSnapshots& snap = inputSnapshots();
    if (sources & kMouseSource) {
        const MouseState mouse = mouseStateWithClicks();
        // A change outside the mask is written into the snapshot so it no longer counts as
        // pending. A change inside the mask is left for pollInput to report.
        if ((mouseChanges(mouse, snap.mouse) & mouseMask) == 0)
            snap.mouse = mouse;
        else
            return 1;
    }
    // The shift check leaves the snapshot alone, so the change is still there for pollInput.
    if ((sources & kShiftSource) &&
        shiftChanges(shiftFlags(), delFlag(), snap.shift, snap.del) != 0)
        return 1;
    return 0;
}

InputEvent waitInput(uint16_t sources, uint16_t mouseMask) {
    for (;;) {
        while (inputPending(sources, mouseMask) == 0) {
        }
        const InputEvent e = pollInput(sources);
        // The pending source may yield nothing here: a key without a code reads as 0, and the
        // state may change between inputPending and pollInput.
        if (e.kind == kNoInput) continue;
        if (e.kind == kMouseInput && (e.value & mouseMask) == 0) continue;
        return e;
    }
}

}  // namespace kam
