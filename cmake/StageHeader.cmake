# Copies a public header to its installed form: the library's own includes
# ("pcx/error.h", by source-tree path) become <kam/pcx/error.h>, so that an
# installed program needs the one include directory <prefix>/include and no
# folder of the library's can be mistaken for one of its own. A public
# header that includes an internal one is an error.
#
# cmake -DSOURCE=<header> -DDESTINATION=<file> -DPUBLIC=<a.h|b.h|...> -P StageHeader.cmake
cmake_minimum_required(VERSION 3.20)
string(REPLACE "|" ";" public "${PUBLIC}")
file(READ "${SOURCE}" text)
string(REGEX MATCHALL "#include \"[^\"]+\"" includes "${text}")
foreach(include IN LISTS includes)
  string(REGEX REPLACE "#include \"([^\"]+)\"" "\\1" path "${include}")
  if(NOT path IN_LIST public)
    message(FATAL_ERROR "${SOURCE}: public header includes \"${path}\", which is not public "
                        "(see cmake/KamHeaders.cmake)")
  endif()
  string(REPLACE "${include}" "#include <kam/${path}>" text "${text}")
endforeach()
# Rewrite only when the text changed, so that dependants are not rebuilt.
if(EXISTS "${DESTINATION}")
  file(READ "${DESTINATION}" old)
  if(old STREQUAL text)
    return()
  endif()
endif()
file(WRITE "${DESTINATION}" "${text}")
