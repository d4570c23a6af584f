# The tests write only in their own folders: "before" notes which files of
# the source tree git does not track (and does not ignore), "after" fails
# when a file has joined them since.
#
# cmake -DSOURCE_DIR=<repository> -DSTATE=<file> -DSTEP=before|after -P CheckWorkTree.cmake
cmake_minimum_required(VERSION 3.20)
find_program(GIT git)
if(NOT GIT OR NOT EXISTS "${SOURCE_DIR}/.git")
  message(STATUS "not a git checkout: nothing to compare")
  return()
endif()
execute_process(COMMAND ${GIT} -C "${SOURCE_DIR}" ls-files --others --exclude-standard
                OUTPUT_VARIABLE untracked RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "git ls-files failed in ${SOURCE_DIR}")
endif()
if(STEP STREQUAL "before")
  file(WRITE "${STATE}" "${untracked}")
  return()
endif()
file(READ "${STATE}" before)
string(REPLACE "\n" ";" before "${before}")
string(REPLACE "\n" ";" after "${untracked}")
list(REMOVE_ITEM after ${before} "")
if(after)
  string(REPLACE ";" "\n  " after "${after}")
  message(FATAL_ERROR "the tests left files in the source tree:\n  ${after}")
endif()
message(STATUS "no file left in the source tree")
