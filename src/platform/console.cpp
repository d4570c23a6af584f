#include "platform/console.h"

namespace kam::pc {

int kbhit() { return 0; }
int getch() { return -1; }
int ungetch(int) { return -1; }
void resetConsole() {}

}  // namespace kam::pc
