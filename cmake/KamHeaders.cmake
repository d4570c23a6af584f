# Which of the library's headers a user includes (installed under
# include/kam/, as <kam/pcx/pcxreader.h>) and which stay in the source tree.
# Every header under src/ belongs to one of the two lists; the test
# install.headers_classified fails for a header in neither, so that a new
# header is never installed (or left out) unawares.
#
# Public: the value types, the PCX codec, the conversions and the halftone
# table, the screen and virtual-screen operations, and the two platform
# stand-ins a caller works with directly: the graphics screen (graphics.h:
# entering a mode, the viewport, reading the screen back; the screen
# operations are no use without it) and safe result files (files.h:
# OutputFile, for a caller writing its own pictures as the library does).
set(kam_public_headers
  bitmap/geometry.h
  bitmap/bitmap.h
  pcx/error.h
  pcx/pcxheader.h
  pcx/pcxstrm.h
  pcx/rle.h
  pcx/pcxreader.h
  convert/convert.h
  convert/halftone.h
  screen/cellgrid.h
  screen/crop.h
  screen/draw.h
  screen/pcxscreen.h
  vscreen/vscreen.h
  platform/graphics.h
  platform/files.h)

# Internal: compiled into the library but not part of its interface.
set(kam_internal_headers
  # The kam program's command line, banner and messages.
  convert/command.h
  # The conversion's decoding thread: how convertToMono spreads its work
  # over two cores may change without notice.
  pcx/readahead.h)
