# Run by CPack (CPACK_PRE_BUILD_SCRIPTS) on the tree staged for the Debian
# package, before it is packed: the tree that `cmake --install` makes becomes
# the one Debian expects, with the copyright file in the package's doc
# directory and the manual page compressed (-n: no name or time stamp in the
# header, so the same page gives the same bytes).
if(NOT CPACK_GENERATOR STREQUAL "DEB")
  return()
endif()
set(staged "${CPACK_TEMPORARY_DIRECTORY}${CPACK_PACKAGING_INSTALL_PREFIX}")

file(COPY "${CMAKE_CURRENT_LIST_DIR}/copyright" DESTINATION "${staged}/share/doc/varsmith"
  FILE_PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)

set(page "${staged}/share/man/man1/varsmith.1")
if(NOT EXISTS "${page}")
  message(FATAL_ERROR "no manual page staged at ${page}")
endif()
execute_process(COMMAND gzip -9nf "${page}" RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "gzip -9nf ${page}: ${status}")
endif()
