// How many cores this process may really use at once: the processors its
// affinity mask allows (taskset, a cpuset), lowered by a CPU quota of its
// control group where there is one (a container limited to N CPUs). Work is
// spread over a second thread only when this is 2 or more: on one core a
// second thread adds hand-overs and takes nothing off the other's time.
#pragma once

#include <string>

namespace kam {

// At least 1. Reads the affinity mask and, on Linux with control groups
// version 2, the cpu.max files of the process's group and its parents.
int usableCores();

// Whole CPUs the text of a cpu.max file grants ("quota period", rounded
// up), or 0 when it sets no limit ("max period") or cannot be read.
int cpuMaxCores(const std::string& text);

}  // namespace kam
