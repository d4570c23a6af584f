// The library's error type lives in error/error.h, under every layer; this
// name stays for programs that include it from the PCX codec's folder.
#pragma once

#include "error/error.h"
