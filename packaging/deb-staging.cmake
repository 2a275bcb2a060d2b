# Run by CPack (CPACK_PRE_BUILD_SCRIPTS) on the tree staged for the Debian
# package, before it is packed: the tree that `cmake --install` makes becomes
# the one Debian expects. The package's doc directory gets the copyright file
# and the changelog, lintian the build's overrides (if any); the changelog
# and the manual page are compressed (-n: no name or time stamp in the
# header, so the same file gives the same bytes), and the binary, stripped by
# CPack already, loses the .comment and .note sections that plain strip
# keeps.
if(NOT CPACK_GENERATOR STREQUAL "DEB")
  return()
endif()
set(staged "${CPACK_TEMPORARY_DIRECTORY}${CPACK_PACKAGING_INSTALL_PREFIX}")

function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    string(REPLACE ";" " " command "${ARGN}")
    message(FATAL_ERROR "${command}: ${status}")
  endif()
endfunction()

# Copies a file to its path in the package, readable by all.
function(place source destination)
  get_filename_component(directory "${staged}/${destination}" DIRECTORY)
  file(MAKE_DIRECTORY "${directory}")
  file(COPY_FILE "${source}" "${staged}/${destination}")
  file(CHMOD "${staged}/${destination}" PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
endfunction()

place("${CMAKE_CURRENT_LIST_DIR}/copyright" share/doc/varsmith/copyright)
place("${CPACK_VARSMITH_CHANGELOG}" share/doc/varsmith/changelog)
run(gzip -9nf "${staged}/share/doc/varsmith/changelog")
if(CPACK_VARSMITH_LINTIAN_OVERRIDES)
  place("${CPACK_VARSMITH_LINTIAN_OVERRIDES}" share/lintian/overrides/varsmith)
endif()

set(page "${staged}/share/man/man1/varsmith.1")
if(NOT EXISTS "${page}")
  message(FATAL_ERROR "no manual page staged at ${page}")
endif()
run(gzip -9nf "${page}")

run("${CPACK_VARSMITH_STRIP}" --remove-section=.comment --remove-section=.note "${staged}/bin/varsmith")
