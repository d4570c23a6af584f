// The kam library in one include: <kam/kam.h> once installed.
//
// The common tasks, each a few lines (doc/library.md shows them whole):
//   a picture's size and colours     PcxReader: open, begin, layout(),
//                                    readPalette()
//   its pixels in memory             decodePcx (pcx/image.h); into memory
//                                    of the caller's: readPcxInfo, then
//                                    decodePcxInto
//   converting bytes to bytes        convertToMono with ConvertOptions
//                                    (convert/convert.h)
//   a region of a big picture        VirtualScreen: loadPcx, savePcx
//
// What is shared: the halftone table (halftoneTable(), the mask of kam's
// command line) and the graphics screen (platform/graphics.h) are one each
// for the process, as the design has them; the emulated PC (machine.h, the
// input layer) is one. Everything else a caller holds (readers, virtual
// screens, result files, pictures in memory) is its own, and any number of
// threads may work with their own at once. Calls that share state say so
// in their headers.
#pragma once

#include "bitmap/bitmap.h"
#include "bitmap/geometry.h"
#include "convert/convert.h"
#include "convert/halftone.h"
#include "error/error.h"
#include "input/clickdetector.h"
#include "input/inputpoll.h"
#include "input/keyboardhook.h"
#include "input/mouse.h"
#include "input/mousedispatch.h"
#include "input/startup.h"
#include "input/tickcounter.h"
#include "pcx/image.h"
#include "pcx/palette.h"
#include "pcx/pcxheader.h"
#include "pcx/pcxreader.h"
#include "pcx/pcxstrm.h"
#include "pcx/rle.h"
#include "platform/files.h"
#include "platform/graphics.h"
#include "platform/interrupts.h"
#include "platform/machine.h"
#include "platform/mousedriver.h"
#include "platform/egacolours.h"
#include "screen/cellgrid.h"
#include "screen/crop.h"
#include "screen/draw.h"
#include "screen/pcxscreen.h"
#include "viewer/viewer.h"
#include "vscreen/vscreen.h"
