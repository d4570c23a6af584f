// The command language of inputscript, run in process (see
// tools/inputscript.cpp for the commands and what each prints).
#pragma once

#include <cstdio>
#include <istream>

namespace kamtools {

// Resets the emulated machine (a three-button mouse, every flag and buffer
// empty) and runs the script's lines in order, printing each query's line on
// `out`. A bad line stops the run with its message
// "inputscript: line N: <reason>" on `errors` (when given). Returns 0, or 2
// after a bad line or a read error (`name` names the script in that
// message). With `realtime` the real timer runs while the services stand and
// `sleep MS` is allowed.
int runInputScript(std::istream& in, bool realtime, std::FILE* out, std::FILE* errors,
                   const char* name);

}  // namespace kamtools
