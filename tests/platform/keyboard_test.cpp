// The BIOS keyboard handler (flag word, status byte, key buffer) and the
// console key functions over it, driven through the keyboard port.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/bios.h"
#include "platform/console.h"
#include "platform/interrupts.h"
#include "platform/machine.h"
#include "platform/ports.h"

namespace {

using namespace kam::pc;
using Codes = std::vector<int>;

// Only SetUp resets here; every test in this suite starts from a reset machine, so no TearDown is
// needed.
class Keyboard : public ::testing::Test {
protected:
    void SetUp() override { resetMachine(); }
};

// One key of a case: a scan code, E0h-prefixed or not.
struct Key {
    uint8_t scan;
    // When set, `injectKey` sends an E0h byte before the code; the port test below sees E0h before
    // both the press and the release.
    bool extended = false;
};

constexpr Key kLeftShift{0x2A};
constexpr Key kRightShift{0x36};
constexpr Key kLeftCtrl{0x1D};
constexpr Key kLeftAlt{0x38};
// Right Alt shares Left Alt's scan code and is told apart only by the E0h prefix.
constexpr Key kRightAlt{0x38, true};
constexpr Key kNumLock{0x45};
constexpr Key kCapsLock{0x3A};

void press(Key key) { injectKey(key.scan, true, key.extended); }
void release(Key key) { injectKey(key.scan, false, key.extended); }
// A tap is a full press and release, so a lock key toggles and a character key reaches the buffer
// before the next step.
void tap(Key key) {
    press(key);
    release(key);
}

// Everything the console has to give now.
Codes readAll() {
    Codes codes;
    while (kbhit()) codes.push_back(getch());
    return codes;
}

// Each case is read while the key is still down. The Alt-keypad case therefore expects nothing,
// since that character is only stored when Alt is released.
struct KeyCase {
    const char* name;
    std::vector<Key> locks;  // tapped first (Num Lock, Caps Lock)
    std::vector<Key> held;   // held around the key
    Key key;
    Codes expected;
};

// Every entry of the console key table, and the characters around it.
const KeyCase kKeyCases[] = {
    {"Esc", {}, {}, {0x01}, {27}},
    {"Tab", {}, {}, {0x0F}, {9}},
    {"Backspace", {}, {}, {0x0E}, {8}},
    {"CtrlG", {}, {kLeftCtrl}, {0x22}, {7}},
    {"Enter", {}, {}, {0x1C}, {13}},
    {"KeypadEnter", {}, {}, {0x1C, true}, {13}},
    {"Left", {}, {}, {0x4B, true}, {0, 75}},
    {"KeypadLeft", {}, {}, {0x4B}, {0, 75}},
    {"Right", {}, {}, {0x4D, true}, {0, 77}},
    {"Home", {}, {}, {0x47, true}, {0, 71}},
    {"Up", {}, {}, {0x48, true}, {0, 72}},
    {"PgUp", {}, {}, {0x49, true}, {0, 73}},
    {"KeypadCentre", {}, {}, {0x4C}, {0, 76}},
    {"End", {}, {}, {0x4F, true}, {0, 79}},
    {"Down", {}, {}, {0x50, true}, {0, 80}},
    {"PgDn", {}, {}, {0x51, true}, {0, 81}},
    {"KeypadPgDn", {}, {}, {0x51}, {0, 81}},
    {"CtrlHome", {}, {kLeftCtrl}, {0x47, true}, {0, 119}},
    {"CtrlPgUp", {}, {kLeftCtrl}, {0x49, true}, {0, 132}},
    {"CtrlEnd", {}, {kLeftCtrl}, {0x4F, true}, {0, 117}},
    {"CtrlPgDn", {}, {kLeftCtrl}, {0x51, true}, {0, 118}},
    {"CtrlKeypadHome", {}, {kLeftCtrl}, {0x47}, {0, 119}},
    {"CtrlLeft", {}, {kLeftCtrl}, {0x4B, true}, {0, 115}},
    {"CtrlRight", {}, {kLeftCtrl}, {0x4D, true}, {0, 116}},
    {"F1", {}, {}, {0x3B}, {0, 59}},
    {"F10", {}, {}, {0x44}, {0, 68}},
    {"ShiftF1", {}, {kLeftShift}, {0x3B}, {0, 84}},
    {"ShiftF10", {}, {kRightShift}, {0x44}, {0, 93}},
    {"CtrlF1", {}, {kLeftCtrl}, {0x3B}, {0, 94}},
    {"CtrlF10", {}, {kLeftCtrl}, {0x44}, {0, 103}},
    {"AltF1", {}, {kLeftAlt}, {0x3B}, {0, 104}},
    {"AltF10", {}, {kLeftAlt}, {0x44}, {0, 113}},
    {"F11", {}, {}, {0x57}, {0, 133}},
    {"F12", {}, {}, {0x58}, {0, 134}},
    {"ShiftF12", {}, {kLeftShift}, {0x58}, {0, 136}},
    {"AltF12", {}, {kLeftAlt}, {0x58}, {0, 140}},
    {"AltA", {}, {kLeftAlt}, {0x1E}, {0, 30}},
    {"AltB", {}, {kLeftAlt}, {0x30}, {0, 48}},
    {"AltM", {}, {kLeftAlt}, {0x32}, {0, 50}},
    {"AltQ", {}, {kLeftAlt}, {0x10}, {0, 16}},
    {"AltZ", {}, {kLeftAlt}, {0x2C}, {0, 44}},
    {"RightAltP", {}, {kRightAlt}, {0x19}, {0, 25}},
    {"CtrlAltK", {}, {kLeftCtrl, kLeftAlt}, {0x25}, {0, 37}},
    {"Alt1", {}, {kLeftAlt}, {0x02}, {0, 120}},
    {"Alt9", {}, {kLeftAlt}, {0x0A}, {0, 128}},
    {"Alt0", {}, {kLeftAlt}, {0x0B}, {0, 129}},
    {"AltMinus", {}, {kLeftAlt}, {0x0C}, {0, 130}},
    {"AltEquals", {}, {kLeftAlt}, {0x0D}, {0, 131}},
    {"AltTab", {}, {kLeftAlt}, {0x0F}, {0, 165}},
    {"Ins", {}, {}, {0x52, true}, {0, 82}},
    {"Del", {}, {}, {0x53, true}, {0, 83}},
    {"KeypadDel", {}, {}, {0x53}, {0, 83}},
    {"ShiftTab", {}, {kLeftShift}, {0x0F}, {0, 15}},
    {"CtrlY", {}, {kLeftCtrl}, {0x15}, {25}},
    {"CtrlA", {}, {kLeftCtrl}, {0x1E}, {1}},
    {"CtrlPrtSc", {}, {kLeftCtrl}, {0x37, true}, {0, 114}},
    {"CtrlBreak", {}, {kLeftCtrl}, {0x46, true}, {0, 0}},
    {"Ctrl2", {}, {kLeftCtrl}, {0x03}, {0, 3}},
    {"CtrlBracket", {}, {kLeftCtrl}, {0x1A}, {27}},
    {"CtrlBackspace", {}, {kLeftCtrl}, {0x0E}, {127}},
    {"CtrlEnter", {}, {kLeftCtrl}, {0x1C}, {10}},
    {"LetterA", {}, {}, {0x1E}, {'a'}},
    {"ShiftA", {}, {kLeftShift}, {0x1E}, {'A'}},
    {"CapsA", {kCapsLock}, {}, {0x1E}, {'A'}},
    {"CapsShiftA", {kCapsLock}, {kRightShift}, {0x1E}, {'a'}},
    {"CapsDigit", {kCapsLock}, {}, {0x02}, {'1'}},
    {"Digit1", {}, {}, {0x02}, {'1'}},
    {"ShiftDigit1", {}, {kLeftShift}, {0x02}, {'!'}},
    {"ShiftDigit2", {}, {kLeftShift}, {0x03}, {'@'}},
    {"ShiftDigit6", {}, {kLeftShift}, {0x07}, {'^'}},
    {"Space", {}, {}, {0x39}, {' '}},
    {"Backquote", {}, {kLeftShift}, {0x29}, {'~'}},
    {"Colon", {}, {kRightShift}, {0x27}, {':'}},
    {"Quote", {}, {kLeftShift}, {0x28}, {'"'}},
    {"Question", {}, {kLeftShift}, {0x35}, {'?'}},
    {"Backslash", {}, {}, {0x2B}, {'\\'}},
    {"Braces", {}, {kLeftShift}, {0x1B}, {'}'}},
    {"KeypadSlash", {}, {}, {0x35, true}, {'/'}},
    {"KeypadStar", {}, {}, {0x37}, {'*'}},
    {"KeypadMinus", {}, {}, {0x4A}, {'-'}},
    {"KeypadPlus", {}, {}, {0x4E}, {'+'}},
    {"NumLockKeypad7", {kNumLock}, {}, {0x47}, {'7'}},
    {"NumLockKeypad0", {kNumLock}, {}, {0x52}, {'0'}},
    {"NumLockKeypadPoint", {kNumLock}, {}, {0x53}, {'.'}},
    {"NumLockKeypad5", {kNumLock}, {}, {0x4C}, {'5'}},
    {"NumLockShiftKeypad7", {kNumLock}, {kLeftShift}, {0x47}, {0, 71}},
    {"ShiftKeypad8", {}, {kLeftShift}, {0x48}, {'8'}},
    {"NumLockEditingBlock", {kNumLock}, {}, {0x47, true}, {0, 71}},
    {"ShiftEditingBlock", {}, {kLeftShift}, {0x4F, true}, {0, 79}},
    {"AltKeypadDigits", {}, {kLeftAlt}, {0x4B}, {}},  // 4: spelled, stored on Alt release
};

class KeyTable : public ::testing::TestWithParam<KeyCase> {
protected:
    void SetUp() override { resetMachine(); }
};

// Lock keys are tapped so they are left toggled on, modifiers are pressed, then the key. The
// buffer is drained before any release. SetUp's reset clears the locks for the next case.
TEST_P(KeyTable, ConsoleReadsTheKeysCodes) {
    const KeyCase& c = GetParam();
    for (Key lock : c.locks) tap(lock);
    for (Key held : c.held) press(held);
    press(c.key);
    const Codes whileHeld = readAll();
    release(c.key);
    // Modifiers are released in reverse order of pressing, so the port sees properly nested press
    // and release pairs.
    for (auto it = c.held.rbegin(); it != c.held.rend(); ++it) release(*it);
    EXPECT_EQ(whileHeld, c.expected);
}

// The generator names each case after its `name` field, so gtest needs every name to be unique and
// made only of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(AllKeys, KeyTable, ::testing::ValuesIn(kKeyCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Keyboard, AltWithKeypadDigitsSpellsACharacterOnRelease) {
    press(kLeftAlt);
    // Keypad 6 then 5 spell decimal 65, which is 'A'. Nothing may be waiting until Alt goes up.
    for (uint8_t digit : {0x4D, 0x4C}) tap({digit});  // 6, 5
    EXPECT_EQ(kbhit(), 0);
    release(kLeftAlt);
    EXPECT_EQ(readAll(), Codes{'A'});
}

TEST_F(Keyboard, TypedTextComesOutInOrder) {
    // "Hi!" then Enter
    press(kLeftShift);
    // Shift plus 23h gives 'H', 17h alone gives 'i', and Shift plus the 1 key gives '!'. The
    // expected codes check both case and order.
    tap({0x23});
    release(kLeftShift);
    tap({0x17});
    press(kRightShift);
    tap({0x02});
    release(kRightShift);
    tap({0x1C});
    EXPECT_EQ(readAll(), (Codes{'H', 'i', '!', 13}));
}

struct FlagCase {
    const char* name;
    // Raw bytes are fed exactly as listed, including E0h/E1h prefixes and break codes (make code
    // plus 80h).
    std::vector<uint8_t> bytes;  // at the port, in order
    uint16_t flags;
};

// The expected words show the layout. The low byte holds shift states and lock toggles: right
// Shift 1, left Shift 2, Ctrl 4, Alt 8, Scroll 10h, Num 20h, Caps 40h, Insert 80h. The high byte
// marks keys held down: left Ctrl 100h, left Alt 200h, SysRq 400h, Pause 800h, Scroll 1000h, Num
// 2000h, Caps 4000h, Insert 8000h. For example, Caps Lock held reads 4040h, Caps on plus Caps
// held. A repeat without a release does not toggle again.
const FlagCase kFlagCases[] = {
    {"LeftShiftHeld", {0x2A}, 0x0002},
    {"LeftShiftReleased", {0x2A, 0xAA}, 0x0000},
    {"RightShiftHeld", {0x36}, 0x0001},
    {"BothShifts", {0x36, 0x2A}, 0x0003},
    {"LeftCtrl", {0x1D}, 0x0104},
    {"RightCtrl", {0xE0, 0x1D}, 0x0004},
    {"BothCtrlsThenLeftUp", {0x1D, 0xE0, 0x1D, 0x9D}, 0x0004},
    {"BothCtrlsThenRightUp", {0x1D, 0xE0, 0x1D, 0xE0, 0x9D}, 0x0104},
    {"LeftAlt", {0x38}, 0x0208},
    {"RightAlt", {0xE0, 0x38}, 0x0008},
    {"RightAltReleased", {0xE0, 0x38, 0xE0, 0xB8}, 0x0000},
    {"ScrollLockHeld", {0x46}, 0x1010},
    {"ScrollLockOn", {0x46, 0xC6}, 0x0010},
    {"NumLockHeld", {0x45}, 0x2020},
    {"NumLockOffAgain", {0x45, 0xC5, 0x45, 0xC5}, 0x0000},
    {"CapsLockHeld", {0x3A}, 0x4040},
    {"CapsLockRepeatDoesNotToggle", {0x3A, 0x3A, 0x3A}, 0x4040},
    {"CapsLockSecondPressHeld", {0x3A, 0xBA, 0x3A}, 0x4000},
    {"InsertHeld", {0xE0, 0x52}, 0x8080},
    {"InsertOn", {0xE0, 0x52, 0xE0, 0xD2}, 0x0080},
    {"KeypadInsert", {0x52, 0xD2}, 0x0080},
    {"KeypadZeroWithNumLockIsNoInsert", {0x45, 0xC5, 0x52, 0xD2}, 0x0020},
    {"SysRqHeld", {0x54}, 0x0400},
    {"SysRqReleased", {0x54, 0xD4}, 0x0000},
    {"Pause", {0xE1, 0x1D, 0x45, 0xE1, 0x9D, 0xC5}, 0x0800},
    {"PauseEndsWithAKey", {0xE1, 0x1D, 0x45, 0xE1, 0x9D, 0xC5, 0x1E, 0x9E}, 0x0000},
    {"ShiftDuringPause", {0xE1, 0x1D, 0x45, 0xE1, 0x9D, 0xC5, 0x2A}, 0x0802},
    {"FakeShiftsOfTheEditingBlockIgnored",
     {0xE0, 0x2A, 0xE0, 0x47, 0xE0, 0xC7, 0xE0, 0xAA},
     0x0000},
    {"ReleaseMarkerByteIgnored", {0xF0, 0x2A}, 0x0002},
    {"ControllerBytesIgnored", {0xFA, 0xFE, 0xEE, 0x00, 0xFF}, 0x0000},
};

class FlagWord : public ::testing::TestWithParam<FlagCase> {
protected:
    void SetUp() override { resetMachine(); }
};

TEST_P(FlagWord, FollowsTheKeys) {
    // Bytes go in one at a time through the port, as the hardware would deliver them, before the
    // flag word is read once.
    for (uint8_t byte : GetParam().bytes) injectPortByte(byte);
    EXPECT_EQ(biosKeyboardFlags(), GetParam().flags);
}

INSTANTIATE_TEST_SUITE_P(Bytes, FlagWord, ::testing::ValuesIn(kFlagCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Keyboard, PausedKeyIsLost) {
    // Once this sequence has set the Pause flag, the first key only ends the pause and is not
    // stored. So of 'a' then 'b', only 'b' comes out.
    for (uint8_t byte : {0xE1, 0x1D, 0x45, 0xE1, 0x9D, 0xC5}) injectPortByte(byte);
    tap({0x1E});
    tap({0x30});
    EXPECT_EQ(readAll(), Codes{'b'});
}

TEST_F(Keyboard, EnhancedBitSetAtPowerOnAndSettable) {
    EXPECT_EQ(biosKeyboardStatus() & kEnhancedKeyboardBit, kEnhancedKeyboardBit);
    // With the enhanced bit cleared, Ctrl with the plain 37h key is expected to give {0, 114}, the
    // same as Ctrl with the E0h-prefixed 37h on an enhanced keyboard. A reset must restore the
    // status byte to exactly that bit.
    biosKeyboardStatus() &= static_cast<uint8_t>(~kEnhancedKeyboardBit);
    // An 84-key keyboard: Ctrl with the PrtSc / keypad * key prints.
    press(kLeftCtrl);
    tap({0x37});
    release(kLeftCtrl);
    EXPECT_EQ(readAll(), (Codes{0, 114}));
    resetMachine();
    EXPECT_EQ(biosKeyboardStatus(), kEnhancedKeyboardBit);
}

TEST_F(Keyboard, BufferHoldsFifteenKeysAndDropsTheRest) {
    // Seventeen taps are more than the buffer can hold. The test expects only `kKeyBufferSlots -
    // 1` of them, all 'a', and then `kbhit()` turns 0.
    for (int i = 0; i < 17; ++i) tap({0x1E});
    int count = 0;
    while (kbhit()) {
        EXPECT_EQ(getch(), 'a');
        ++count;
    }
    EXPECT_EQ(count, kKeyBufferSlots - 1);
}

TEST_F(Keyboard, CtrlBreakEmptiesTheBufferFirst) {
    tap({0x1E});
    press(kLeftCtrl);
    // The 'a' queued before Ctrl+Break must be gone, leaving only the break's codes {0, 0}.
    tap({0x46, true});
    release(kLeftCtrl);
    EXPECT_EQ(readAll(), (Codes{0, 0}));
}

TEST_F(Keyboard, PortHoldsTheLastByteForEveryRoutineOnTheVector) {
    // The hook is a captureless lambda so it converts to InterruptRoutine; static locals let it
    // reach the saved routine and the log without capturing.
    static std::vector<uint8_t> seen;
    static InterruptRoutine bios;
    seen.clear();
    bios = getVector(kKeyboardVector);
    setVector(kKeyboardVector, [](Registers& regs) {
        seen.push_back(inportb(kKeyboardDataPort));
        // Chaining to the saved BIOS routine keeps the key flowing to the buffer. Each port byte
        // raises the vector separately, so the hook logs E0h, 53h, E0h, D3h.
        bios(regs);
    });
    injectKey(0x53, true, true);
    injectKey(0x53, false, true);
    setVector(kKeyboardVector, bios);
    EXPECT_EQ(seen, (std::vector<uint8_t>{0xE0, 0x53, 0xE0, 0xD3}));
    EXPECT_EQ(readAll(), (Codes{0, 83}));
    EXPECT_EQ(inportb(0x61), 0xFF);
}

TEST_F(Keyboard, ConsoleWithNothingWaiting) {
    EXPECT_EQ(kbhit(), 0);
    // With nothing waiting, getch returns -1 instead of blocking, because no key can arrive while
    // the single test thread waits.
    EXPECT_EQ(getch(), -1);  // nothing can arrive while it would wait
    EXPECT_EQ(ungetch('x'), 'x');
    // Only one character can be pushed back. The second ungetch fails with -1, and the pushed 'x'
    // is read before keys typed later.
    EXPECT_EQ(ungetch('y'), -1);
    EXPECT_NE(kbhit(), 0);
    tap({0x3B});  // F1
    EXPECT_EQ(readAll(), (Codes{'x', 0, 59}));
}

TEST_F(Keyboard, ExtendedKeyKeepsItsSecondCodeWaiting) {
    tap({0x53, true});
    // After the first code, 0, the second code stays waiting, and kbhit stays nonzero until it is
    // read.
    EXPECT_EQ(getch(), 0);
    EXPECT_NE(kbhit(), 0);
    EXPECT_EQ(getch(), 83);
    EXPECT_EQ(kbhit(), 0);
}

}  // namespace
