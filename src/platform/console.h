// The console key functions over the BIOS key buffer.
//
// A key whose character is 0 (or E0h with a scan code, a key of the
// enhanced editing block) is an extended key: getch() delivers it as 0 and
// then, on the next call, its scan code. Ctrl+Break reads as 0, 0.
#pragma once

namespace kam::pc {

// Nonzero when a key (or a pushed-back character, or the second code of an
// extended key) is waiting.
int kbhit();

// The next key code, without echo. Waits for a key while asynchronous
// delivery is on; in synchronous mode nothing can arrive while it waits, so
// it returns -1 (EOF) at once when no key is waiting.
int getch();

// Pushes one character back, to be read first by getch(); returns it, or
// -1 (EOF) when a character is already pushed back.
int ungetch(int ch);

// Drops any pushed-back character and half-read extended key.
void resetConsole();

}  // namespace kam::pc
