#include "platform/bios.h"

#include <array>
#include <atomic>

#include "platform/ports.h"

namespace kam::pc {

namespace {

// Flag word bits.
constexpr uint16_t kRightShift = 0x0001;
constexpr uint16_t kLeftShift = 0x0002;
constexpr uint16_t kCtrl = 0x0004;
constexpr uint16_t kAlt = 0x0008;
constexpr uint16_t kScrollLockOn = 0x0010;
constexpr uint16_t kNumLockOn = 0x0020;
constexpr uint16_t kCapsLockOn = 0x0040;
constexpr uint16_t kInsertOn = 0x0080;
constexpr uint16_t kLeftCtrl = 0x0100;
constexpr uint16_t kLeftAlt = 0x0200;
constexpr uint16_t kSysRqHeld = 0x0400;
constexpr uint16_t kPauseActive = 0x0800;
constexpr uint16_t kScrollLockHeld = 0x1000;
constexpr uint16_t kNumLockHeld = 0x2000;
constexpr uint16_t kCapsLockHeld = 0x4000;
constexpr uint16_t kInsertHeld = 0x8000;

// Status byte bits (the enhanced bit is in bios.h).
constexpr uint8_t kLastE1 = 0x01;
constexpr uint8_t kLastE0 = 0x02;
constexpr uint8_t kRightCtrl = 0x04;
constexpr uint8_t kRightAlt = 0x08;

constexpr uint8_t kPrefixE0 = 0xE0;
constexpr uint8_t kPrefixE1 = 0xE1;
constexpr uint8_t kBreakBit = 0x80;
constexpr uint8_t kScanMask = 0x7F;

// Scan codes the handler treats on their own.
constexpr uint8_t kScanLeftCtrl = 0x1D;  // E0: right Ctrl
constexpr uint8_t kScanLeftShift = 0x2A;
constexpr uint8_t kScanRightShift = 0x36;
constexpr uint8_t kScanPrtSc = 0x37;    // keypad * ; E0: Print Screen
constexpr uint8_t kScanLeftAlt = 0x38;  // E0: right Alt
constexpr uint8_t kScanCapsLock = 0x3A;
constexpr uint8_t kScanNumLock = 0x45;     // after E1 1D: Pause
constexpr uint8_t kScanScrollLock = 0x46;  // E0: Ctrl+Break
constexpr uint8_t kScanInsert = 0x52;
constexpr uint8_t kScanSysRq = 0x54;
constexpr uint8_t kScanKeypadFirst = 0x47;
constexpr uint8_t kScanKeypadLast = 0x53;
constexpr uint8_t kScanKeypadMinus = 0x4A;
constexpr uint8_t kScanKeypadPlus = 0x4E;
constexpr uint8_t kScanEnter = 0x1C;
constexpr uint8_t kScanKeypadCentre = 0x4C;  // no E0h twin
constexpr uint8_t kScanSlash = 0x35;

constexpr uint16_t kCtrlPrtScWord = 0x7200;
constexpr uint16_t kBreakWord = 0x0000;

constexpr uint32_t kTicksPerDay = 0x1800B0;

// What a key stores with no modifier, with Shift, with Ctrl and with Alt:
// (scan code << 8) | character, 0 for nothing.
struct KeyWords {
    uint16_t normal = 0, shift = 0, ctrl = 0, alt = 0;
    bool letter = false;  // Caps Lock swaps normal and shift
};

constexpr int kScanCodes = 0x59;

constexpr uint16_t word(int scan, int ch) { return static_cast<uint16_t>(scan << 8 | ch); }

constexpr std::array<KeyWords, kScanCodes> mainKeys() {
    std::array<KeyWords, kScanCodes> t{};
    auto set = [&](int scan, int normal, int shift, int ctrl, int alt) {
        t[scan] = {static_cast<uint16_t>(normal), static_cast<uint16_t>(shift),
                   static_cast<uint16_t>(ctrl), static_cast<uint16_t>(alt), false};
    };
    auto letters = [&](int firstScan, const char* row) {
        for (int i = 0; row[i]; ++i) {
            const int scan = firstScan + i;
            const int lower = row[i];
            const int upper = lower - 'a' + 'A';
            t[scan] = {word(scan, lower), word(scan, upper), word(scan, upper - '@'), word(scan, 0),
                       true};
        }
    };
    set(0x01, 0x011B, 0x011B, 0x011B, 0x0100);  // Esc
    set(0x02, 0x0231, 0x0221, 0, 0x7800);       // 1 !
    set(0x03, 0x0332, 0x0340, 0x0300, 0x7900);  // 2 @ (Ctrl: NUL as 0, 3)
    set(0x04, 0x0433, 0x0423, 0, 0x7A00);       // 3 #
    set(0x05, 0x0534, 0x0524, 0, 0x7B00);       // 4 $
    set(0x06, 0x0635, 0x0625, 0, 0x7C00);       // 5 %
    set(0x07, 0x0736, 0x075E, 0x071E, 0x7D00);  // 6 ^
    set(0x08, 0x0837, 0x0826, 0, 0x7E00);       // 7 &
    set(0x09, 0x0938, 0x092A, 0, 0x7F00);       // 8 *
    set(0x0A, 0x0A39, 0x0A28, 0, 0x8000);       // 9 (
    set(0x0B, 0x0B30, 0x0B29, 0, 0x8100);       // 0 )
    set(0x0C, 0x0C2D, 0x0C5F, 0x0C1F, 0x8200);  // - _
    set(0x0D, 0x0D3D, 0x0D2B, 0, 0x8300);       // = +
    set(0x0E, 0x0E08, 0x0E08, 0x0E7F, 0x0E00);  // Backspace
    set(0x0F, 0x0F09, 0x0F00, 0x9400, 0xA500);  // Tab
    letters(0x10, "qwertyuiop");
    set(0x1A, 0x1A5B, 0x1A7B, 0x1A1B, 0x1A00);  // [ {
    set(0x1B, 0x1B5D, 0x1B7D, 0x1B1D, 0x1B00);  // ] }
    set(0x1C, 0x1C0D, 0x1C0D, 0x1C0A, 0x1C00);  // Enter
    letters(0x1E, "asdfghjkl");
    set(0x27, 0x273B, 0x273A, 0, 0x2700);       // ; :
    set(0x28, 0x2827, 0x2822, 0, 0x2800);       // ' "
    set(0x29, 0x2960, 0x297E, 0, 0x2900);       // ` ~
    set(0x2B, 0x2B5C, 0x2B7C, 0x2B1C, 0x2B00);  // \ |
    letters(0x2C, "zxcvbnm");
    set(0x33, 0x332C, 0x333C, 0, 0x3300);       // , <
    set(0x34, 0x342E, 0x343E, 0, 0x3400);       // . >
    set(0x35, 0x352F, 0x353F, 0, 0x3500);       // / ?
    set(0x37, 0x372A, 0x372A, 0x9600, 0x3700);  // keypad *
    set(0x39, 0x3920, 0x3920, 0x3920, 0x3920);  // space
    for (int f = 0; f < 10; ++f) {              // F1 to F10
        const int scan = 0x3B + f;
        set(scan, word(scan, 0), word(0x54 + f, 0), word(0x5E + f, 0), word(0x68 + f, 0));
    }
    set(0x4A, 0x4A2D, 0x4A2D, 0x8E00, 0x4A00);  // keypad -
    set(0x4E, 0x4E2B, 0x4E2B, 0x9000, 0x4E00);  // keypad +
    set(0x57, 0x8500, 0x8700, 0x8900, 0x8B00);  // F11
    set(0x58, 0x8600, 0x8800, 0x8A00, 0x8C00);  // F12
    return t;
}

constexpr std::array<KeyWords, kScanCodes> kMainKeys = mainKeys();

// The keypad's seven to Del (47h to 53h, not - and +): its digit or point,
// and its code with Ctrl; without Num Lock it is the editing key of its
// scan code. The E0h editing block uses the same Ctrl codes.
struct PadKey {
    char digit;
    uint8_t ctrlScan;
    uint8_t altScan;  // the editing block's code with Alt (0: none)
};

constexpr PadKey kPad[kScanKeypadLast - kScanKeypadFirst + 1] = {
    {'7', 0x77, 0x97},  // 47 Home
    {'8', 0x8D, 0x98},  // 48 Up
    {'9', 0x84, 0x99},  // 49 PgUp
    {0, 0, 0},          // 4A keypad -
    {'4', 0x73, 0x9B},  // 4B Left
    {'5', 0x8F, 0},     // 4C centre
    {'6', 0x74, 0x9D},  // 4D Right
    {0, 0, 0},          // 4E keypad +
    {'1', 0x75, 0x9F},  // 4F End
    {'2', 0x91, 0xA0},  // 50 Down
    {'3', 0x76, 0xA1},  // 51 PgDn
    {'0', 0x92, 0xA2},  // 52 Ins
    {'.', 0x93, 0xA3},  // 53 Del
};

bool isPadKey(uint8_t scan) {
    return scan >= kScanKeypadFirst && scan <= kScanKeypadLast && scan != kScanKeypadMinus &&
           scan != kScanKeypadPlus;
}

const PadKey& padKey(uint8_t scan) { return kPad[scan - kScanKeypadFirst]; }

// The BIOS data area, as far as this machine has one. Power-on values from
// the start (constant initialisation).
struct BiosData {
    uint16_t flags = 0;                     // 0040:0017
    uint8_t altKeypad = 0;                  // 0040:0019, Alt + keypad digits so far
    uint8_t status = kEnhancedKeyboardBit;  // 0040:0096
    uint32_t ticks = 0;                     // 0040:006C
    uint8_t midnight = 0;                   // 0040:0070
    uint8_t pauseStage = 0;                 // bytes of an E1h sequence seen
    std::array<uint16_t, kKeyBufferSlots> keys{};
    std::atomic<uint8_t> head{0};  // next key to take
    std::atomic<uint8_t> tail{0};  // next free slot
};

constinit BiosData gBios;

uint8_t nextSlot(uint8_t slot) { return static_cast<uint8_t>((slot + 1) % kKeyBufferSlots); }

// Ctrl+Break empties the buffer before it stores its own key.
void flushKeys() { gBios.head.store(gBios.tail.load()); }

void updateFlag(uint16_t bit, bool on) {
    if (on)
        gBios.flags |= bit;
    else
        gBios.flags = static_cast<uint16_t>(gBios.flags & ~bit);
}

void updateStatus(uint8_t bit, bool on) {
    if (on)
        gBios.status |= bit;
    else
        gBios.status = static_cast<uint8_t>(gBios.status & ~bit);
}

// A lock key: toggles on a press that is not a repeat, tracks the held bit.
void lockKey(uint16_t toggle, uint16_t held, bool release) {
    if (release) {
        updateFlag(held, false);
        return;
    }
    if (!(gBios.flags & held)) gBios.flags ^= toggle;
    updateFlag(held, true);
}

void combineModifiers() {
    updateFlag(kCtrl, (gBios.flags & kLeftCtrl) || (gBios.status & kRightCtrl));
    updateFlag(kAlt, (gBios.flags & kLeftAlt) || (gBios.status & kRightAlt));
}

void storeKey(uint16_t keyWord) { biosStoreKey(keyWord); }

// Make and break codes of Shift, Ctrl, Alt, the lock keys, SysRq, Pause and
// Break. Returns true when the byte was one of them.
bool modifierKey(uint8_t scan, bool release, bool extended) {
    const bool ctrl = gBios.flags & kCtrl;
    switch (scan) {
        case kScanLeftShift:
        case kScanRightShift:
            if (extended) return true;  // the keyboard's own shift around an editing key
            updateFlag(scan == kScanLeftShift ? kLeftShift : kRightShift, !release);
            return true;
        case kScanLeftCtrl:
            if (extended)
                updateStatus(kRightCtrl, !release);
            else
                updateFlag(kLeftCtrl, !release);
            combineModifiers();
            return true;
        case kScanLeftAlt:
            if (extended)
                updateStatus(kRightAlt, !release);
            else
                updateFlag(kLeftAlt, !release);
            combineModifiers();
            // Alt released after keypad digits: the character they spell.
            if (release && !(gBios.flags & kAlt) && gBios.altKeypad != 0) {
                storeKey(gBios.altKeypad);
                gBios.altKeypad = 0;
            }
            return true;
        case kScanCapsLock:
            lockKey(kCapsLockOn, kCapsLockHeld, release);
            return true;
        case kScanNumLock:
            if (extended) return true;
            if (ctrl && !release) {  // Ctrl+Num Lock pauses, as the Pause key does
                updateFlag(kPauseActive, true);
                return true;
            }
            lockKey(kNumLockOn, kNumLockHeld, release);
            return true;
        case kScanScrollLock:
            if (extended || ctrl) {  // Ctrl+Break (the Pause key with Ctrl, or Ctrl+Scroll Lock)
                if (!release) {
                    flushKeys();
                    storeKey(kBreakWord);
                }
                return true;
            }
            lockKey(kScrollLockOn, kScrollLockHeld, release);
            return true;
        case kScanSysRq:
            if (extended) return false;
            updateFlag(kSysRqHeld, !release);
            return true;
        default:
            return false;
    }
}

uint16_t extendedKeyWord(uint8_t scan) {
    const uint16_t flags = gBios.flags;
    switch (scan) {
        case kScanEnter:
            if (flags & kAlt) return 0xA600;
            return (flags & kCtrl) ? 0xE00A : 0xE00D;
        case kScanSlash:
            if (flags & kAlt) return 0xA400;
            return (flags & kCtrl) ? 0x9500 : 0xE02F;
        case kScanPrtSc:
            return (flags & kCtrl) ? kCtrlPrtScWord : 0;  // else the screen would be printed
        default:
            break;
    }
    if (!isPadKey(scan) || scan == kScanKeypadCentre) return 0;
    const PadKey& pad = padKey(scan);
    if (flags & kAlt) return word(pad.altScan, 0);
    if (flags & kCtrl) return word(pad.ctrlScan, kPrefixE0);
    return word(scan, kPrefixE0);
}

uint16_t mainKeyWord(uint8_t scan) {
    const uint16_t flags = gBios.flags;
    const bool shift = flags & (kLeftShift | kRightShift);
    if (isPadKey(scan)) {
        const PadKey& pad = padKey(scan);
        if (flags & kAlt) {  // Alt + keypad digits spell a character code
            if (pad.digit >= '0' && pad.digit <= '9')
                gBios.altKeypad = static_cast<uint8_t>(gBios.altKeypad * 10 + (pad.digit - '0'));
            return 0;
        }
        if (flags & kCtrl) return word(pad.ctrlScan, 0);
        const bool numeric = ((flags & kNumLockOn) != 0) != shift;
        return numeric ? word(scan, pad.digit) : word(scan, 0);
    }
    if (scan >= kScanCodes) return 0;
    const KeyWords& key = kMainKeys[scan];
    if (flags & kAlt) return key.alt;
    if (flags & kCtrl) {
        // An 84-key keyboard's PrtSc shares the keypad * key.
        if (scan == kScanPrtSc && !(gBios.status & kEnhancedKeyboardBit)) return kCtrlPrtScWord;
        return key.ctrl;
    }
    const bool upper = key.letter ? shift != ((flags & kCapsLockOn) != 0) : shift;
    return upper ? key.shift : key.normal;
}

}  // namespace

uint16_t& biosKeyboardFlags() { return gBios.flags; }
uint8_t& biosKeyboardStatus() { return gBios.status; }
uint32_t& biosTickCount() { return gBios.ticks; }

void biosTimerTick() {
    if (++gBios.ticks >= kTicksPerDay) {
        gBios.ticks = 0;
        gBios.midnight = 1;
    }
}

void biosKeyboardInterrupt(Registers&) {
    const uint8_t byte = inportb(kKeyboardDataPort);
    if (byte == kPrefixE0 || byte == kPrefixE1) {
        updateStatus(kLastE0, byte == kPrefixE0);
        updateStatus(kLastE1, byte == kPrefixE1);
        gBios.pauseStage = byte == kPrefixE1 ? 1 : 0;
        return;
    }
    const bool extended = gBios.status & kLastE0;
    updateStatus(kLastE0, false);
    updateStatus(kLastE1, false);
    const bool release = byte & kBreakBit;
    const uint8_t scan = byte & kScanMask;

    // Pause: E1 1D 45 (then E1 9D C5 on release).
    if (gBios.pauseStage == 1) {
        gBios.pauseStage = 2;
        return;  // the 1D / 9D of the sequence is no Ctrl key
    }
    if (gBios.pauseStage == 2) {
        gBios.pauseStage = 0;
        if (scan == kScanNumLock && !release) updateFlag(kPauseActive, true);
        return;
    }

    // Bytes that are no keys: overrun, acknowledge, echo, resend.
    if (byte == 0x00 || byte == 0xFF || byte == 0xFA || byte == 0xEE || byte == 0xFE ||
        byte == 0xF0)
        return;

    if (modifierKey(scan, release, extended)) return;

    // Insert toggles on its make code while it acts as Insert.
    if (scan == kScanInsert) {
        const uint16_t flags = gBios.flags;
        const bool shift = flags & (kLeftShift | kRightShift);
        const bool digit = !extended && (((flags & kNumLockOn) != 0) != shift);
        const bool altDigit = !extended && (flags & kAlt);
        if (release) {
            updateFlag(kInsertHeld, false);
        } else if (!digit && !altDigit) {
            if (!(flags & kInsertHeld)) gBios.flags ^= kInsertOn;
            updateFlag(kInsertHeld, true);
        }
    }
    if (release) return;

    // While paused, the next key ends the pause and is otherwise lost.
    if (gBios.flags & kPauseActive) {
        updateFlag(kPauseActive, false);
        return;
    }

    const uint16_t keyWord = extended ? extendedKeyWord(scan) : mainKeyWord(scan);
    if (keyWord != 0) storeKey(keyWord);
}

bool biosKeyWaiting() { return gBios.head.load() != gBios.tail.load(); }

uint16_t biosTakeKey() {
    // As the BIOS does, with interrupts off: Ctrl+Break may empty the buffer.
    const InterruptsMasked masked;
    const uint8_t head = gBios.head.load();
    if (head == gBios.tail.load()) return 0xFFFF;
    const uint16_t keyWord = gBios.keys[head];
    gBios.head.store(nextSlot(head));
    return keyWord;
}

bool biosStoreKey(uint16_t keyWord) {
    const uint8_t tail = gBios.tail.load();
    const uint8_t next = nextSlot(tail);
    if (next == gBios.head.load()) return false;  // full: the key is lost
    gBios.keys[tail] = keyWord;
    gBios.tail.store(next);
    return true;
}

void resetBiosData() {
    gBios.flags = 0;
    gBios.altKeypad = 0;
    gBios.status = kEnhancedKeyboardBit;
    gBios.ticks = 0;
    gBios.midnight = 0;
    gBios.pauseStage = 0;
    gBios.head.store(0);
    gBios.tail.store(0);
}

}  // namespace kam::pc
