# Which of the library's headers a user includes (installed under
# include/kam/, as <kam/pcx/pcxreader.h>) and which stay in the source tree.
# Every header under src/ belongs to one of the two lists; the test
# install.headers_classified fails for a header in neither, so that a new
# header is never installed (or left out) unawares.
#
# Public: the error type, the value types, the PCX codec, the conversions and
# the halftone
# table, the screen and virtual-screen operations, the input layer, the
# picture viewer's logic (a front end drives it), and the
# platform stand-ins a caller works with directly:
#   graphics.h     the graphics screen: entering a mode, the viewport,
#                  reading the screen back (the screen operations are no use
#                  without it);
#   egacolours.h   the RGB entry of a palette and the standard EGA colours;
#   files.h        safe result files (OutputFile), for a caller writing its
#                  own pictures as the library does;
#   machine.h      the one way to feed the emulated PC: keys, mouse, ticks,
#                  and asynchronous delivery;
#   interrupts.h   the vector table and the register record, which the input
#                  layer's hooks and listeners take (and the guard that masks
#                  interrupts);
#   mousedriver.h  choosing the emulated mouse driver; the input layer's
#                  mouse interface is built on its types.
set(kam_public_headers
  kam.h
  bitmap/geometry.h
  bitmap/bitmap.h
  error/error.h
  pcx/error.h
  pcx/pcxheader.h
  pcx/palette.h
  pcx/pcxstrm.h
  pcx/rle.h
  pcx/pcxreader.h
  pcx/image.h
  convert/convert.h
  convert/halftone.h
  screen/cellgrid.h
  screen/crop.h
  screen/draw.h
  screen/pcxscreen.h
  vscreen/vscreen.h
  viewer/viewer.h
  viewer/session.h
  input/tickcounter.h
  input/mouse.h
  input/mousedispatch.h
  input/clickdetector.h
  input/keyboardhook.h
  input/inputpoll.h
  input/startup.h
  input/wheel.h
  platform/graphics.h
  platform/egacolours.h
  platform/files.h
  platform/machine.h
  platform/interrupts.h
  platform/mousedriver.h)

# Internal: compiled into the library but not part of its interface.
set(kam_internal_headers
  # The kam program's command line, banner and messages.
  convert/command.h
  # How the conversion's loops pick the vector instructions they use: may
  # change without notice.
  platform/cpu.h
  # How a function keeps scratch buffers of one thread's own in each build.
  platform/perthread.h
  # The emulated devices behind the input layer, reached through it and
  # through machine.h's injection: the BIOS data area and keyboard handler,
  # the console key functions over its key buffer, the keyboard port latch,
  # the BIOS timer routines (StartupServices starts the real timer).
  platform/bios.h
  platform/console.h
  platform/ports.h
  platform/timer.h
  # How the virtual screen chooses 256 colours for a true-colour picture.
  vscreen/quantise.h)
