#include "platform/mousedriver.h"

namespace kam::pc {

void installMouseDriver(MouseDriverKind, uint16_t) {}
void mouseDriverInterrupt(Registers&) {}
void mouseHardwareMove(int, int) {}
void mouseHardwareButton(int, bool) {}
MouseDriverView mouseDriverView() { return {}; }

}  // namespace kam::pc
