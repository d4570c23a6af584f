/*
 * Tests key translation and input polling. A key table gives, for each key, the modifiers held,
 * its scan code, whether it is extended, the two bytes the console returns and the expected
 * KeyCode. translateKey is checked on those bytes directly, and the same keys are typed through
 * the injected keyboard and read back with readKey. The polling tests inject keys, shift changes
 * and mouse moves, then check pollInput, inputPending and waitInput: the order in which sources
 * report, source selection, what each call absorbs into the stored snapshots, and that a double
 * click is reported once.
 */
#include "input/inputpoll.h"

#include <gtest/gtest.h>

#include <vector>

#include "input/startup.h"
#include "inputtest.h"
#include "platform/bios.h"
#include "platform/machine.h"

namespace {

using inputtest::InputTest;
using inputtest::SpyDriver;
using kam::InputEvent;
using kam::KeyCode;
using kam::MouseState;

// Scan codes of left Shift, Ctrl and Alt, which typeKey holds around the key.
constexpr uint8_t kLeftShift = 0x2A, kCtrl = 0x1D, kAlt = 0x38;

// A key either gives a character in first with second 0, or gives 0 in first and an extended code
// in second; expected is 0 for keys the translation leaves without a code.
struct KeyCase {
    std::vector<uint8_t> held;  // modifier scan codes held around the key
    uint8_t scan;
    bool extended;
    uint8_t first, second;  // what the console gives
    KeyCode expected;
};

// Every named key, and a few that have no code, as typed on the keyboard.
std::vector<KeyCase> keyTable() {
    std::vector<KeyCase> t = {
        {{}, 0x01, false, 27, 0, kam::kKeyEsc},
        {{}, 0x0F, false, 9, 0, kam::kKeyTab},
        {{}, 0x0E, false, 8, 0, kam::kKeyBackspace},
        {{kCtrl}, 0x22, false, 7, 0, kam::kKeyCtrlG},
        {{}, 0x1C, false, 13, 0, kam::kKeyEnter},
        {{}, 0x4B, true, 0, 75, kam::kKeyLeft},
        {{}, 0x4D, true, 0, 77, kam::kKeyRight},
        {{}, 0x47, true, 0, 71, kam::kKeyHome},
        {{}, 0x48, true, 0, 72, kam::kKeyUp},
        {{}, 0x49, true, 0, 73, kam::kKeyPgUp},
        {{}, 0x4C, false, 0, 76, kam::kKeyCentre},
        {{}, 0x4F, true, 0, 79, kam::kKeyEnd},
        {{}, 0x50, true, 0, 80, kam::kKeyDown},
        {{}, 0x51, true, 0, 81, kam::kKeyPgDn},
        {{kCtrl}, 0x47, true, 0, 119, kam::kKeyCtrlHome},
        {{kCtrl}, 0x49, true, 0, 132, kam::kKeyCtrlPgUp},
        {{kCtrl}, 0x4F, true, 0, 117, kam::kKeyCtrlEnd},
        {{kCtrl}, 0x51, true, 0, 118, kam::kKeyCtrlPgDn},
        {{kAlt}, 0x0C, false, 0, 130, kam::kKeyAltMinus},
        {{kAlt}, 0x0D, false, 0, 131, kam::kKeyAltEquals},
        {{kAlt}, 0x0F, false, 0, 165, kam::kKeyAltTab},
        {{}, 0x52, true, 0, 82, kam::kKeyIns},
        {{}, 0x53, true, 0, 83, kam::kKeyDel},
        {{kLeftShift}, 0x0F, false, 0, 15, kam::kKeyShiftTab},
        {{kCtrl}, 0x15, false, 25, 0, kam::kKeyCtrlY},
        {{kCtrl}, 0x37, true, 0, 114, kam::kKeyCtrlPrtSc},
        {{kCtrl}, 0x46, true, 0, 0, kam::kKeyCtrlBreak},
        // Keypad keys without Num Lock are the editing keys too.
        {{}, 0x4B, false, 0, 75, kam::kKeyLeft},
        {{}, 0x53, false, 0, 83, kam::kKeyDel},
        // Characters, and keys without a code.
        {{}, 0x1E, false, 'a', 0, 'a'},
        {{kLeftShift}, 0x1E, false, 'A', 0, 'A'},
        {{kLeftShift}, 0x03, false, '@', 0, '@'},
        {{}, 0x39, false, ' ', 0, ' '},
        {{kCtrl}, 0x1E, false, 1, 0, 0},
        {{kCtrl}, 0x4B, true, 0, 115, 0},
        {{kCtrl}, 0x4D, true, 0, 116, 0},
        {{kCtrl}, 0x1C, false, 10, 0, 0},
    };
    // F1 to F10 have scan codes 3Bh to 44h, and the console's second byte is 59+f plain, 84+f with
    // Shift, 94+f with Ctrl and 104+f with Alt. For example F10 (f=9) is scan 44h with codes 68,
    // 93, 103 and 113, while the KeyCodes run in order from kKeyF1, kKeyShiftF1, kKeyCtrlF1 and
    // kKeyAltF1.
    for (uint8_t f = 0; f < 10; ++f) {
        const uint8_t scan = static_cast<uint8_t>(0x3B + f);
        t.push_back({{}, scan, false, 0, static_cast<uint8_t>(59 + f), KeyCode(kam::kKeyF1 + f)});
        t.push_back({{kLeftShift},
                     scan,
                     false,
                     0,
                     static_cast<uint8_t>(84 + f),
                     KeyCode(kam::kKeyShiftF1 + f)});
        t.push_back(
            {{kCtrl}, scan, false, 0, static_cast<uint8_t>(94 + f), KeyCode(kam::kKeyCtrlF1 + f)});
        t.push_back(
            {{kAlt}, scan, false, 0, static_cast<uint8_t>(104 + f), KeyCode(kam::kKeyAltF1 + f)});
    }
    // Scan codes of the letters A to Z in alphabetical order; with Alt the console returns 0 and
    // the scan code itself, which must translate to kKeyAltA + i.
    const uint8_t letterScans[26] = {30, 48, 46, 32, 18, 33, 34, 35, 23, 36, 37, 38, 50,
                                     49, 24, 25, 16, 19, 31, 20, 22, 47, 17, 45, 21, 44};
    for (uint8_t i = 0; i < 26; ++i)
        t.push_back({{kAlt}, letterScans[i], false, 0, letterScans[i], KeyCode(kam::kKeyAltA + i)});
    // The second byte is 120+d, so Alt+0 (d=9) is scan 0Bh with code 129.
    for (uint8_t d = 0; d < 10; ++d)  // Alt+1 .. Alt+9, Alt+0: keys 02h to 0Bh
        t.push_back({{kAlt},
                     static_cast<uint8_t>(0x02 + d),
                     false,
                     0,
                     static_cast<uint8_t>(120 + d),
                     KeyCode(kam::kKeyAlt1 + d)});
    return t;
}

TEST(KeyTranslation, EveryConsoleCode) {
    for (const KeyCase& c : keyTable()) {
        // The unary plus prints the bytes as numbers, not characters.
        SCOPED_TRACE(::testing::Message() << +c.first << ", " << +c.second);
        EXPECT_EQ(kam::translateKey(c.first, c.second), c.expected);
    }
    // Everything not in the table.
    int named = 0;
    // With second left at its default, only 6 control bytes from 1 to 1Fh translate: Esc, Tab,
    // Backspace, Ctrl+G, Enter and Ctrl+Y from the table; Ctrl+A (1) and Ctrl+Enter (10) give 0.
    for (int first = 1; first < 0x20; ++first)
        if (kam::translateKey(static_cast<uint8_t>(first)) != 0) ++named;
    EXPECT_EQ(named, 6);
    named = 0;
    for (int second = 0; second < 256; ++second)
        if (kam::translateKey(0, static_cast<uint8_t>(second)) != 0) ++named;
    EXPECT_EQ(named, 97);  // 106h to 164h, Ctrl+PrtSc and Ctrl+Break
    // Every byte from 20h to FFh comes back as itself.
    for (int ch = 0x20; ch < 0x100; ++ch)
        EXPECT_EQ(kam::translateKey(static_cast<uint8_t>(ch)), ch);
}

class InputPollTest : public InputTest {
protected:
    // Presses the modifiers, presses and releases the key, lets the
    // modifiers go.
    static void typeKey(const std::vector<uint8_t>& held, uint8_t scan, bool extended = false) {
        // Modifiers go down in order and come up in reverse, so each key sees all of them held.
        for (uint8_t m : held) kam::pc::injectKey(m, true);
        kam::pc::injectKey(scan, true, extended);
        kam::pc::injectKey(scan, false, extended);
        for (auto it = held.rbegin(); it != held.rend(); ++it) kam::pc::injectKey(*it, false);
    }
};

TEST_F(InputPollTest, EveryKeyTypedReadsAsItsCode) {
    kam::StartupServices services;
    for (const KeyCase& c : keyTable()) {
        SCOPED_TRACE(::testing::Message()
                     << std::hex << "scan " << +c.scan << (c.extended ? " extended" : ""));
        typeKey(c.held, c.scan, c.extended);
        EXPECT_EQ(kam::readKey(), c.expected);
        // The table is typed key by key, with each key read back before the next is typed.
        EXPECT_EQ(kam::readKey(), 0);  // nothing left over
    }
}

// Bits from the table: 0x01 for any change of position, 0x02 and 0x04 for left down and up, 0x08
// and 0x10 for right, 0x20 and 0x40 for middle. A double-click bit is reported only when it is
// newly set. The last row (0x203 at 1,1 against 0x101 at 5,5) gives 0x200 for the new right
// double-click bit, 0x08 for right down and 0x01 for the move; the lost 0x100 adds nothing.
TEST(MouseChanges, Table) {
    struct Case {
        MouseState now, old;
        uint16_t expected;
    };
    const Case cases[] = {
        {{0x101, 5, 5}, {0x001, 5, 5}, 0x100}, {{0x001, 5, 5}, {0x101, 5, 5}, 0},
        {{0x000, 5, 5}, {0x000, 5, 5}, 0},     {{0x000, 6, 5}, {0x000, 5, 5}, 0x01},
        {{0x000, 5, 4}, {0x000, 5, 5}, 0x01},  {{0x001, 5, 5}, {0x000, 5, 5}, 0x02},
        {{0x000, 5, 5}, {0x001, 5, 5}, 0x04},  {{0x006, 5, 5}, {0x000, 5, 5}, 0x28},
        {{0x000, 5, 5}, {0x006, 5, 5}, 0x50},  {{0x203, 1, 1}, {0x101, 5, 5}, 0x200 | 0x08 | 0x01},
    };
    for (const Case& c : cases) EXPECT_EQ(kam::mouseChanges(c.now, c.old), c.expected);
}

TEST_F(InputPollTest, ShiftChangesComeBeforeKeysAndKeysBeforeTheMouse) {
    kam::StartupServices services;
    typeKey({}, 0x1E);                 // 'a' waiting
    kam::pc::injectMouseMove(10, 10);  // the mouse moved
    kam::pc::injectKey(kLeftShift, true);
    // The key and the move came first, but the shift change is reported first, and the event
    // already carries the current mouse snapshot, 0 at 10,10.
    InputEvent e = kam::pollInput(kam::kAllSources);
    EXPECT_EQ(e.kind, kam::kShiftInput);
    EXPECT_EQ(e.value, 0x4u);  // left Shift went down
    EXPECT_EQ(e.shift, kam::kLeftShiftHeld);
    EXPECT_EQ(e.mouse, (MouseState{0, 10, 10}));
    e = kam::pollInput(kam::kAllSources);
    EXPECT_EQ(e.kind, kam::kKeyInput);  // the key waited; the movement was absorbed
    EXPECT_EQ(e.value, 'a');
    e = kam::pollInput(kam::kAllSources);
    // The third poll finds nothing new, because the move went into the snapshot with the earlier
    // events.
    EXPECT_EQ(e.kind, kam::kNoInput);
    EXPECT_EQ(e.value, 0u);
    EXPECT_EQ(e.mouse, (MouseState{0, 10, 10}));

    kam::pc::injectMouseButton(0, true);
    typeKey({}, 0x30);  // 'b' (Shift still held: 'B')
    e = kam::pollInput(kam::kAllSources);
    EXPECT_EQ(e.kind, kam::kKeyInput);
    EXPECT_EQ(e.value, 'B');
    // The left press shows only in the key event's mouse state and is absorbed there, so no mouse
    // event follows.
    EXPECT_EQ(e.mouse.buttons, kam::kLeftButton);
    EXPECT_EQ(kam::pollInput(kam::kAllSources).kind, kam::kNoInput);  // the press was absorbed
}

TEST_F(InputPollTest, OnlySelectedSourcesReportAndTheSnapshotsAlwaysMove) {
    kam::StartupServices services;
    typeKey({}, 0x1E);
    kam::pc::injectKey(0x53, true, true);  // Del held
    kam::pc::injectMouseMove(3, 4);
    // A mouse-only poll reports the move (0x01) and carries the Del flag. It also brings the shift
    // and Del snapshot up to date, so the following shift poll sees no change, while the queued
    // 'a' and Del keys stay for readKey.
    InputEvent e = kam::pollInput(kam::kMouseSource);
    EXPECT_EQ(e.kind, kam::kMouseInput);
    EXPECT_EQ(e.value, 0x01u);
    EXPECT_EQ(e.del, 1);
    EXPECT_EQ(kam::pollInput(kam::kShiftSource).kind, kam::kNoInput);  // Del absorbed
    EXPECT_EQ(kam::readKey(), 'a');
    EXPECT_EQ(kam::readKey(), kam::kKeyDel);
    kam::pc::injectKey(0x53, false, true);
    // Releasing Del is reported on the shift source as kDelWentUp, with the flag back at 0.
    e = kam::pollInput(kam::kShiftSource);
    EXPECT_EQ(e.kind, kam::kShiftInput);
    EXPECT_EQ(e.value, kam::kDelWentUp);
    EXPECT_EQ(e.del, 0);
}

TEST_F(InputPollTest, KeysWithoutACodeAreReadAndDropped) {
    kam::StartupServices services;
    // Ctrl+A has no code, so pollInput reads it and drops it, leaving nothing pending. waitInput
    // likewise skips the second Ctrl+A and returns the 'b' typed after it.
    typeKey({kCtrl}, 0x1E);  // Ctrl+A
    EXPECT_EQ(kam::pollInput(kam::kKeyboardSource).kind, kam::kNoInput);
    EXPECT_EQ(kam::inputPending(kam::kKeyboardSource, 0), 0);
    typeKey({kCtrl}, 0x1E);
    typeKey({}, 0x30);
    EXPECT_EQ(kam::waitInput(kam::kKeyboardSource, 0).value, 'b');
}

// With a mask of kLeftPressed, inputPending on the mouse source absorbs the move, so the later
// poll reports only the press. A shift change outside the mouse source is pending twice, because
// it is not absorbed. A waiting key does not count for the mouse source, even with mask 0xFFFF.
TEST_F(InputPollTest, PendingAbsorbsMouseChangesOutsideTheMaskOnly) {
    kam::StartupServices services;
    kam::pc::injectMouseMove(50, 60);
    EXPECT_EQ(kam::inputPending(kam::kMouseSource, kam::kLeftPressed), 0);
    kam::pc::injectKey(kLeftShift, true);
    EXPECT_EQ(kam::inputPending(kam::kMouseSource, kam::kLeftPressed), 0);
    EXPECT_EQ(kam::inputPending(kam::kAllSources, kam::kLeftPressed), 1);
    EXPECT_EQ(kam::inputPending(kam::kAllSources, kam::kLeftPressed), 1);  // not absorbed
    kam::pc::injectMouseButton(0, true);
    EXPECT_EQ(kam::inputPending(kam::kMouseSource, kam::kLeftPressed), 1);
    const InputEvent e = kam::pollInput(kam::kMouseSource);
    EXPECT_EQ(e.kind, kam::kMouseInput);
    EXPECT_EQ(e.value, kam::kLeftPressed);  // the move went with the earlier snapshot
    typeKey({}, 0x1E);
    EXPECT_EQ(kam::inputPending(kam::kKeyboardSource, 0), 1);
    EXPECT_EQ(kam::inputPending(kam::kMouseSource, 0xFFFF), 0);
}

// The mouse as a script of states, one per read: the wait must let the
// movements go by and return at the press.
TEST_F(InputPollTest, WaitingWithAMouseMaskIgnoresOtherChanges) {
    // The spy's scripted states are read in turn and the last one repeats. The hook reads 0,0; the
    // wait passes over 10,10, 20,20 and 20,20, which are moves outside the mask, and returns on
    // the press.
    SpyDriver spy;
    spy.states = {MouseState{0, 0, 0}, MouseState{0, 10, 10}, MouseState{0, 20, 20},
                  MouseState{0, 20, 20}, MouseState{1, 20, 20}};
    kam::StartupServices services;  // the hook's snapshot reads the first state
    typeKey({}, 0x1E);              // a key: not a selected source
    const InputEvent e = kam::waitInput(kam::kMouseSource, kam::kLeftPressed);
    EXPECT_EQ(e.kind, kam::kMouseInput);
    EXPECT_EQ(e.value, kam::kLeftPressed);
    EXPECT_EQ(e.mouse, (MouseState{1, 20, 20}));
    // The key typed before the wait is still queued, because the wait selected the mouse source
    // only.
    EXPECT_EQ(kam::readKey(), 'a');
}

TEST_F(InputPollTest, DoubleClicksAreNewsOnce) {
    kam::StartupServices services;
    // One tick first, so the click records carry non-zero stamps.
    kam::pc::injectTicks(1);
    kam::pc::injectMouseMove(7, 8);
    EXPECT_EQ(kam::pollInput(kam::kMouseSource).value, uint32_t{kam::kMouseMoved});
    kam::pc::injectMouseButton(0, true);
    kam::pc::injectMouseButton(0, false);
    // The press and release both happen between polls, and the poll only compares snapshots, so it
    // sees no button change.
    EXPECT_EQ(kam::pollInput(kam::kMouseSource).value, 0u);  // pressed and released: no change
    kam::pc::injectMouseButton(0, true);
    InputEvent e = kam::pollInput(kam::kMouseSource);
    // The left press is reported together with the left double-click bit, and the buttons read
    // 0x101.
    EXPECT_EQ(e.value, uint32_t{kam::kLeftPressed} | 0x100u);
    EXPECT_EQ(e.mouse.buttons, 0x101);
    EXPECT_EQ(kam::pollInput(kam::kMouseSource).kind, kam::kNoInput);
    EXPECT_EQ(kam::takeClickPosition(), kam::Point(7, 8));
    // Taking the click position removes the 0x100 bit, and losing it is not reported as a change,
    // just as mouseChanges ignores a vanished double-click bit.
    EXPECT_EQ(kam::pollInput(kam::kMouseSource).kind, kam::kNoInput);  // gone: no news
}

}  // namespace
