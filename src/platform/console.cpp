#include "platform/console.h"

#include <signal.h>

#include "platform/bios.h"
#include "platform/interrupts.h"
#include "platform/machine.h"

namespace kam::pc {

namespace {

constexpr int kNone = -1;
constexpr int kExtendedPrefix = 0xE0;

// Main program only.
int gPushedBack = kNone;
int gSecondCode = kNone;  // the scan code of an extended key read halfway

#ifndef KAM_BROWSER
// Sleeps until a key is in the buffer; interrupts run meanwhile. (The
// browser has no asynchronous delivery: nothing arrives while one waits.)
void waitForKey() {
    sigset_t block;
    sigemptyset(&block);
    sigaddset(&block, interruptSignal());
    sigset_t old;
    pthread_sigmask(SIG_BLOCK, &block, &old);
    sigset_t during = old;
    sigdelset(&during, interruptSignal());
    while (!biosKeyWaiting()) sigsuspend(&during);
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
}
#endif

}  // namespace

int kbhit() { return gPushedBack != kNone || gSecondCode != kNone || biosKeyWaiting() ? 1 : 0; }

int getch() {
    if (gPushedBack != kNone) {
        const int ch = gPushedBack;
        gPushedBack = kNone;
        return ch;
    }
    if (gSecondCode != kNone) {
        const int code = gSecondCode;
        gSecondCode = kNone;
        return code;
    }
    if (!biosKeyWaiting()) {
        if (!asynchronousDelivery()) return kNone;
#ifndef KAM_BROWSER
        waitForKey();
#endif
    }
    const uint16_t keyWord = biosTakeKey();
    const int ch = keyWord & 0xFF;
    const int scan = keyWord >> 8;
    // Keypad Enter and / carry E0h as their scan code: plain characters.
    if (ch == 0 || (ch == kExtendedPrefix && scan != 0 && scan != kExtendedPrefix)) {
        gSecondCode = scan;
        return 0;
    }
    return ch;
}

int ungetch(int ch) {
    if (gPushedBack != kNone || ch < 0) return kNone;
    gPushedBack = ch & 0xFF;
    return gPushedBack;
}

void resetConsole() {
    gPushedBack = kNone;
    gSecondCode = kNone;
}

}  // namespace kam::pc
