# Installing kam: the programs into bin/, the static library into lib/ with
# its public headers under include/kam/, an exported CMake package
# (find_package(kam) gives kam::kam) with a version file, a pkg-config file
# kam.pc, the README with the example pictures and the notes it links to, a
# manual page and bash completion for every program, the black-and-white
# header template share/kam/color.sys, and the licence (MIT) as
# share/doc/kam/LICENSE.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)
include(${CMAKE_CURRENT_LIST_DIR}/KamHeaders.cmake)

# The library is installed as libkam.a and exported as kam::kam. It carries
# C++20 and the thread library (the conversion decodes on a second thread)
# to whatever links it.
set_target_properties(kamlib PROPERTIES OUTPUT_NAME kam EXPORT_NAME kam)
target_compile_features(kamlib PUBLIC cxx_std_20)

# The public headers in their installed form (see StageHeader.cmake), staged
# in the build tree so that what is installed is what was built and tested.
set(kam_stage_dir ${PROJECT_BINARY_DIR}/stage/include)
string(REPLACE ";" "|" kam_public_joined "${kam_public_headers}")
set(kam_staged_headers "")
foreach(header IN LISTS kam_public_headers)
  set(staged ${kam_stage_dir}/kam/${header})
  add_custom_command(OUTPUT ${staged}
    COMMAND ${CMAKE_COMMAND} -DSOURCE=${PROJECT_SOURCE_DIR}/src/${header} -DDESTINATION=${staged}
            -DPUBLIC=${kam_public_joined} -P ${CMAKE_CURRENT_LIST_DIR}/StageHeader.cmake
    DEPENDS ${PROJECT_SOURCE_DIR}/src/${header} ${CMAKE_CURRENT_LIST_DIR}/StageHeader.cmake
            ${CMAKE_CURRENT_LIST_DIR}/KamHeaders.cmake
    COMMENT "Staging kam/${header}"
    VERBATIM)
  list(APPEND kam_staged_headers ${staged})
  get_filename_component(folder ${header} DIRECTORY)
  install(FILES ${staged} DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/kam/${folder})
endforeach()
add_custom_target(kam_headers ALL DEPENDS ${kam_staged_headers})

# Programs: the command and the tools (those this tree builds). A new tool
# joins this list; tests/install checks that each one is installed.
set(kam_programs "")
foreach(program kam pcx2png pcxdecode testcard pcxshow pcxcanvas inputscript kamview)
  if(TARGET ${program})
    list(APPEND kam_programs ${program})
  endif()
endforeach()
install(TARGETS ${kam_programs} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

install(TARGETS kamlib EXPORT kamTargets
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
  INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})

# The CMake package.
set(kam_cmake_dir ${CMAKE_INSTALL_LIBDIR}/cmake/kam)
install(EXPORT kamTargets NAMESPACE kam:: FILE kamTargets.cmake DESTINATION ${kam_cmake_dir})
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/kamConfig.cmake.in
  ${PROJECT_BINARY_DIR}/kamConfig.cmake INSTALL_DESTINATION ${kam_cmake_dir})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/kamConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/kamConfig.cmake ${PROJECT_BINARY_DIR}/kamConfigVersion.cmake
  DESTINATION ${kam_cmake_dir})

# The pkg-config file finds the prefix from its own place, so that an
# install with `cmake --install --prefix DIR` works wherever DIR is.
file(RELATIVE_PATH kam_pc_to_prefix /root/${CMAKE_INSTALL_LIBDIR}/pkgconfig /root)
string(REGEX REPLACE "/$" "" kam_pc_to_prefix "${kam_pc_to_prefix}")
configure_file(${CMAKE_CURRENT_LIST_DIR}/kam.pc.in ${PROJECT_BINARY_DIR}/kam.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/kam.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

# Documentation: the README and the licence, the notes under doc/ it links to, the pictures
# it shows and the example template beside it (so its links work), the
# consumer example, and each program's manual page (doc/<program>.1: a new
# program brings its page).
install(FILES README.md LICENSE DESTINATION ${CMAKE_INSTALL_DOCDIR})
set(kam_doc_notes batch.md colours.md design-notes.md emulated-pc.md fuzzing.md layout.md library.md
                  speed.md web.md)
list(TRANSFORM kam_doc_notes PREPEND doc/)
install(FILES ${kam_doc_notes} DESTINATION ${CMAKE_INSTALL_DOCDIR}/doc)
install(FILES examples/testcard.pcx examples/testcard.png examples/testcard-bw.pcx
              examples/testcard-bw.png examples/testcard-bw-no-template.png examples/canvas.png examples/kamview.png
              examples/kamview-help.png examples/web.png examples/color.sys
        DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples)
install(FILES examples/consumer/CMakeLists.txt examples/consumer/pcxinfo.cpp
        DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples/consumer)
# The black-and-white header template (entry 0 black, entry 1 white), which
# kam tells people to copy where they convert, under share/kam/.
install(FILES examples/color.sys DESTINATION ${CMAKE_INSTALL_DATADIR}/kam)

# Bash completion: one script, installed under each program's name where
# bash-completion looks for it (share/bash-completion/completions/ under
# /usr, /usr/local and ~/.local are all on its path).
foreach(program IN LISTS kam_programs)
  install(FILES tools/kam-completion.bash
          DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions RENAME ${program})
endforeach()

set(kam_manual_pages ${kam_programs})
list(TRANSFORM kam_manual_pages PREPEND doc/)
list(TRANSFORM kam_manual_pages APPEND .1)
install(FILES ${kam_manual_pages} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
