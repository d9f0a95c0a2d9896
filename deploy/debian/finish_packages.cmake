# Run by CPack once it has made the packages (CPACK_POST_BUILD_SCRIPTS), to finish what CMake 3.25
# leaves undone:
# - the stripped programs get a compressed table of their function symbols, made from their debug
#   files (see minidebuginfo.sh). It is added only now that CPack has split the debug files off, so
#   that they carry no copy of it (GCC's libbacktrace, for one, would read that in place of their
#   DWARF).
# - quillnest-dbgsym gets md5sums of the paths in the package (CMake writes those of its staging
#   directory); /usr/share/doc/quillnest-dbgsym, a link to the documents of quillnest, on which it
#   depends at the same version, as the dbgsym packages of debhelper have; and debug files of mode 644.
# Both packages are then built again from their files: quillnest compressed with xz, like Debian's
# packages, quillnest-dbgsym with gzip, which takes a tenth of the time on its 37 MB.

function(unpack package root)
  file(REMOVE_RECURSE "${root}")
  get_filename_component(parent "${root}" DIRECTORY)
  file(MAKE_DIRECTORY "${parent}")
  execute_process(COMMAND dpkg-deb --raw-extract "${package}" "${root}" COMMAND_ERROR_IS_FATAL ANY)
endfunction()

# DEBIAN/md5sums and Installed-Size for the files under root, then the package from them.
function(repack root package compression)
  file(GLOB_RECURSE files LIST_DIRECTORIES false RELATIVE "${root}" "${root}/*")
  list(FILTER files EXCLUDE REGEX "^DEBIAN/")
  list(SORT files)
  set(md5sums "")
  foreach(path IN LISTS files)
    if(NOT IS_SYMLINK "${root}/${path}")
      file(MD5 "${root}/${path}" sum)
      string(APPEND md5sums "${sum}  ${path}\n")
    endif()
  endforeach()
  file(WRITE "${root}/DEBIAN/md5sums" "${md5sums}")

  execute_process(COMMAND du --summarize --apparent-size --block-size=1K --exclude=DEBIAN "${root}"
                  OUTPUT_VARIABLE usage COMMAND_ERROR_IS_FATAL ANY)
  string(REGEX MATCH "^[0-9]+" kilobytes "${usage}")
  file(READ "${root}/DEBIAN/control" control)
  string(REGEX REPLACE "\nInstalled-Size: [0-9]+" "\nInstalled-Size: ${kilobytes}" control "${control}")
  file(WRITE "${root}/DEBIAN/control" "${control}")

  execute_process(COMMAND dpkg-deb --root-owner-group -Z${compression} --build "${root}" "${package}"
                  OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)
  file(REMOVE_RECURSE "${root}")
endfunction()

set(deb "")
set(ddeb "")
foreach(package IN LISTS CPACK_PACKAGE_FILES)
  if(package MATCHES "\\.ddeb$")
    set(ddeb "${package}")
  elseif(package MATCHES "\\.deb$")
    set(deb "${package}")
  endif()
endforeach()
if(NOT deb OR NOT ddeb)
  message(FATAL_ERROR "expected a .deb and a .ddeb, CPack made: ${CPACK_PACKAGE_FILES}")
endif()

set(programs "${CPACK_TOPLEVEL_DIRECTORY}/finish/programs")
set(symbols "${CPACK_TOPLEVEL_DIRECTORY}/finish/symbols")
unpack("${deb}" "${programs}")
unpack("${ddeb}" "${symbols}")

file(GLOB binaries "${programs}/usr/bin/*")
foreach(binary IN LISTS binaries)
  execute_process(COMMAND readelf --notes "${binary}" OUTPUT_VARIABLE notes COMMAND_ERROR_IS_FATAL ANY)
  if(NOT notes MATCHES "Build ID: ([0-9a-f][0-9a-f])([0-9a-f]+)")
    message(FATAL_ERROR "${binary} has no build id")
  endif()
  set(debug_file "${symbols}/usr/lib/debug/.build-id/${CMAKE_MATCH_1}/${CMAKE_MATCH_2}.debug")
  execute_process(COMMAND sh "${CPACK_QUILLNEST_MINIDEBUGINFO}" "${CPACK_QUILLNEST_OBJCOPY}" "${CPACK_QUILLNEST_NM}"
                          "${debug_file}" "${binary}" COMMAND_ERROR_IS_FATAL ANY)
endforeach()

file(GLOB_RECURSE debug_files "${symbols}/usr/lib/debug/*.debug")
foreach(debug_file IN LISTS debug_files)
  file(CHMOD "${debug_file}" FILE_PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
endforeach()
file(MAKE_DIRECTORY "${symbols}/usr/share/doc")
file(CREATE_LINK "${CPACK_PACKAGE_NAME}" "${symbols}/usr/share/doc/${CPACK_PACKAGE_NAME}-dbgsym" SYMBOLIC)

repack("${programs}" "${deb}" xz)
repack("${symbols}" "${ddeb}" gzip)
