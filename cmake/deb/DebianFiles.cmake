# Run by CPack on the staged tree before it is packed (CPACK_PRE_BUILD_SCRIPTS):
# what Debian wants of a package that a plain install does not make. The
# manual pages are gzipped, the copyright file (which holds the licence, in
# place of LICENSE) and the gzipped changelog go beside the documentation, and the static library loses its debugging
# information as dh_strip takes it (CPack strips the programs). gzip -n
# keeps no name or time, so the package is the same from one build to the
# next.
file(GLOB_RECURSE kam_staged_docdir LIST_DIRECTORIES true
     "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/*/share/doc/kam")
file(GLOB_RECURSE kam_manual_pages "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/*/share/man/man1/*.1")
list(FILTER kam_staged_docdir INCLUDE REGEX "/share/doc/kam$")
if(NOT kam_staged_docdir OR NOT kam_manual_pages)
  message(FATAL_ERROR "no staged documentation under ${CPACK_TEMPORARY_INSTALL_DIRECTORY}")
endif()
foreach(page IN LISTS kam_manual_pages)
  execute_process(COMMAND gzip -9nf "${page}" COMMAND_ERROR_IS_FATAL ANY)
endforeach()
list(GET CPACK_KAM_DEB_FILES 0 copyright)
list(GET CPACK_KAM_DEB_FILES 1 changelog)
file(COPY_FILE "${copyright}" "${kam_staged_docdir}/copyright")
# The copyright file holds the licence, as Debian wants it: no second copy.
file(REMOVE "${kam_staged_docdir}/LICENSE")
file(COPY_FILE "${changelog}" "${kam_staged_docdir}/changelog")
execute_process(COMMAND gzip -9nf "${kam_staged_docdir}/changelog" COMMAND_ERROR_IS_FATAL ANY)
file(GLOB_RECURSE kam_static_libraries "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/*/lib/*.a")
foreach(library IN LISTS kam_static_libraries)
  execute_process(COMMAND strip --strip-debug --remove-section=.comment --remove-section=.note
                          --enable-deterministic-archives "${library}" COMMAND_ERROR_IS_FATAL ANY)
endforeach()
