// Stand-in for the 16-colour graphics library the picture code was written
// against. So far it answers the screen-size and colour queries: the largest
// screen x and y and the highest colour value, all 0 while no graphics mode
// has been entered. The software screen itself (mode setting, image capture
// and display) grows here later.
#pragma once

namespace kam {

// Largest screen x (width - 1); 0 while no graphics mode is set.
int getmaxx();
// Largest screen y (height - 1); 0 while no graphics mode is set.
int getmaxy();
// Highest colour value of the mode; 0 while no graphics mode is set.
int getmaxcolor();

}  // namespace kam
