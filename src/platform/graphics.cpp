#include "platform/graphics.h"

namespace kam {

namespace {
// Size of the current graphics mode; zero until a mode is entered.
struct ScreenMode {
    int width = 0;
    int height = 0;
    int maxColour = 0;
};
ScreenMode gMode;
}  // namespace

int getmaxx() { return gMode.width > 0 ? gMode.width - 1 : 0; }
int getmaxy() { return gMode.height > 0 ? gMode.height - 1 : 0; }
int getmaxcolor() { return gMode.maxColour; }

}  // namespace kam
