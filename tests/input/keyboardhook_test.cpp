/*
 * Tests the keyboard hook. While a KeyboardHook lives, the keyboard vector points at
 * keyboardInterrupt, which follows raw port bytes to keep the Del flag and passes every byte on to
 * the routine installed before it; destroying the hook restores that routine. Further tests check
 * that the BIOS still receives every key, that building the hook takes the first shift, mouse and
 * Del snapshots, and the bit layout shiftChanges produces from old and new flags.
 */
#include "input/keyboardhook.h"

#include <gtest/gtest.h>

#include <vector>

#include "input/clickdetector.h"
#include "inputtest.h"
#include "platform/bios.h"
#include "platform/machine.h"
#include "platform/ports.h"

namespace {

using inputtest::InputTest;
using inputtest::SpyDriver;
using kam::pc::getVector;
using kam::pc::kKeyboardVector;

// Cleared in SetUp and before each case, so it holds only the current case's bytes.
std::vector<uint8_t> gChained;  // bytes the chained routine read from the port
void chainedRoutine(kam::pc::Registers&) {
    // Reads the port again after the hook, showing the same byte is still there for the chained
    // routine.
    gChained.push_back(kam::pc::inportb(kam::pc::kKeyboardDataPort));
}

class KeyboardHookTest : public InputTest {
protected:
    void SetUp() override {
        InputTest::SetUp();
        gChained.clear();
    }
    // Records the Del flag after each byte, so a case can check the flag byte by byte.
    static void send(std::initializer_list<uint8_t> bytes, std::vector<uint8_t>* delFlags) {
        for (uint8_t b : bytes) {
            kam::pc::injectPortByte(b);
            delFlags->push_back(kam::delFlag());
        }
    }
};

TEST_F(KeyboardHookTest, TracksDelAndChainsEveryByte) {
    struct Case {
        const char* name;
        std::initializer_list<uint8_t> bytes;
        std::vector<uint8_t> delAfterEach;
    };
    // 53h and D3h are Del's make and break. After F0h the next byte counts as a release, but only
    // that one byte: in the fourth case the marker is spent on 1Eh, so the following 53h sets the
    // flag. E0h changes nothing, and other keys' makes and breaks leave the flag alone.
    const Case cases[] = {
        {"make then break", {0x53, 0xD3}, {1, 0}},
        {"F0h marks a release", {0x53, 0xF0, 0x53}, {1, 1, 0}},
        {"E0h passes through", {0xE0, 0x53, 0xE0, 0xD3}, {0, 1, 1, 0}},
        {"the marker lasts one byte", {0xF0, 0x1E, 0x53}, {0, 0, 1}},
        {"other keys leave it", {0x53, 0x1E, 0x9E, 0x52, 0xD2}, {1, 1, 1, 1, 1}},
    };
    kam::pc::setVector(kKeyboardVector, &chainedRoutine);
    kam::KeyboardHook hook;
    EXPECT_EQ(getVector(kKeyboardVector), &kam::keyboardInterrupt);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        gChained.clear();
        std::vector<uint8_t> del;
        send(c.bytes, &del);
        EXPECT_EQ(del, c.delAfterEach);
        EXPECT_EQ(gChained, std::vector<uint8_t>(c.bytes));
        // Del is released after each case, so the next case starts with the flag at 0.
        kam::pc::injectPortByte(0xD3);
    }
}

TEST_F(KeyboardHookTest, RestoresTheVectorAndTheDelFlagStays) {
    kam::pc::setVector(kKeyboardVector, &chainedRoutine);
    {
        kam::KeyboardHook hook;
        kam::pc::injectPortByte(0x53);
    }
    EXPECT_EQ(getVector(kKeyboardVector), &chainedRoutine);
    kam::pc::injectPortByte(0xD3);
    // The release arrived while no hook was installed, so the flag stays set until a new hook sees
    // a release.
    EXPECT_EQ(kam::delFlag(), 1);  // no hook saw the release
    kam::KeyboardHook again;
    kam::pc::injectPortByte(0xD3);
    EXPECT_EQ(kam::delFlag(), 0);
}

TEST_F(KeyboardHookTest, TheBiosStillSeesEveryKey) {
    kam::KeyboardHook hook;
    kam::pc::injectKey(0x2A, true);  // left Shift
    kam::pc::injectKey(0x1E, true);  // A
    kam::pc::injectKey(0x1E, false);
    kam::pc::injectKey(0x53, true, true);  // the editing block's Del
    EXPECT_EQ(kam::delFlag(), 1);
    EXPECT_EQ(kam::shiftFlags(), kam::kLeftShiftHeld);
    kam::pc::injectKey(0x53, false, true);
    kam::pc::injectKey(0x2A, false);
    EXPECT_EQ(kam::delFlag(), 0);
    EXPECT_EQ(kam::shiftFlags(), 0);
    // BIOS key words hold the scan code in the high byte: 1E41h is A with Shift held, and 53E0h is
    // the editing-block Del, marked by E0h in the low byte.
    EXPECT_EQ(kam::pc::biosTakeKey(), 0x1E41);
    EXPECT_EQ(kam::pc::biosTakeKey(), 0x53E0);
    EXPECT_FALSE(kam::pc::biosKeyWaiting());
}

TEST_F(KeyboardHookTest, FirstSnapshotsComeFromTheBuilding) {
    SpyDriver spy;
    spy.states = {kam::MouseState{1, 30, 40}};
    ASSERT_NE(kam::mouseReset(), 0);
    kam::pc::injectKey(0x1D, true);  // Ctrl, before the hook
    kam::KeyboardHook hook;
    const kam::InputSnapshots& snap = kam::inputSnapshots();
    // Ctrl pressed before the hook existed shows in the snapshot as both Ctrl and left Ctrl; the
    // mouse snapshot is the spy's state read when the hook was built.
    EXPECT_EQ(snap.shift, kam::kCtrlHeld | kam::kLeftCtrlHeld);
    EXPECT_EQ(snap.mouse, (kam::MouseState{1, 30, 40}));
    EXPECT_EQ(snap.del, 0);
}

// Result bits from the table: right Shift down 0x1 and up 0x2; Ctrl down 0x10 and up 0x20; Alt
// down 0x40 and up 0x80. Only on an enhanced keyboard are the side bits added: left Ctrl down bit
// 16 and up bit 17, left Alt down bit 18, right Ctrl bit 22, right Alt bit 23. Del down is bit 20
// and up bit 21. SysRq (0x400) and Pause (0x800) are never reported.
TEST(ShiftChanges, Table) {
    struct Case {
        uint16_t flags;
        uint8_t del;
        uint16_t oldFlags;
        uint8_t oldDel;
        bool enhanced;
        uint32_t expected;
    };
    const Case cases[] = {
        {0x0001, 0, 0, 0, true, 0x1},              // right Shift went down
        {0, 0, 0x0001, 0, true, 0x2},              // and up
        {0x0001, 0, 0x0001, 0, true, 0},           // held all along
        {0x0400, 0, 0, 0, true, 0},                // SysRq ignored
        {0x0800, 0, 0, 0, true, 0},                // Pause ignored
        {0x0C00, 0, 0x0001, 0, true, 0x2},         // both ignored, on either side
        {0x0004, 0, 0, 0, true, 0x10 | 1u << 22},  // Ctrl without left Ctrl: right Ctrl
        {0, 0, 0x0004, 0, true, 0x20 | 1u << 22},  // and back up
        {0x0104, 0, 0, 0, true, 0x10 | 1u << 16},  // left Ctrl
        {0x0004, 0, 0, 0, false, 0x10},            // not enhanced: no right-hand bits
        {0x0008, 0, 0, 0, true, 0x40 | 1u << 23},  // right Alt
        {0x0208, 0, 0, 0, true, 0x40 | 1u << 18},  // left Alt
        {0, 0, 0x0008, 0, false, 0x80},
        // Left Ctrl up while right Ctrl stays down: Ctrl unchanged, no guess.
        {0x0004, 0, 0x0104, 0, true, 1u << 17},
        {0, 1, 0, 0, true, 1u << 20},  // Del down
        {0, 0, 0, 1, true, 1u << 21},  // Del up
        {0, 1, 0, 1, true, 0},
        {0x8000, 0, 0x4000, 0, true, 1u << 30 | 1u << 29},  // Insert key down, Caps Lock key up
        {0x00F0, 0, 0x0000, 0, true, 0x5500},               // the four toggles on
        {0xFFFF, 1, 0xFFFF, 1, true, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << std::hex << c.flags << " " << +c.del << " against "
                                          << c.oldFlags << " " << +c.oldDel);
        kam::pc::resetBiosData();
        // Each case sets the BIOS enhanced-keyboard bit itself, because that bit decides whether
        // the side bits appear.
        kam::pc::biosKeyboardStatus() = c.enhanced ? kam::pc::kEnhancedKeyboardBit : uint8_t{0};
        EXPECT_EQ(kam::enhancedKeyboard(), c.enhanced ? 1 : 0);
        EXPECT_EQ(kam::shiftChanges(c.flags, c.del, c.oldFlags, c.oldDel), c.expected);
    }
    // Clears the BIOS data again so the last case's keyboard status does not reach later tests.
    kam::pc::resetBiosData();
}

}  // namespace
