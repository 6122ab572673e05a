# Run by cpack after it built the packages (CPACK_POST_BUILD_SCRIPTS). CPack gives a
# package with libraries in the library directory postinst and postrm scripts that
# call ldconfig; the package's trigger (packaging/triggers) has dpkg run ldconfig
# already, so each such package is built again without them.
foreach(package IN LISTS CPACK_PACKAGE_FILES)
  set(tree ${CPACK_TOPLEVEL_DIRECTORY}/without-ldconfig-calls)
  file(REMOVE_RECURSE ${tree})
  execute_process(COMMAND dpkg-deb --raw-extract ${package} ${tree} COMMAND_ERROR_IS_FATAL ANY)
  set(dropped FALSE)
  foreach(script postinst postrm)
    if(EXISTS ${tree}/DEBIAN/${script})
      file(READ ${tree}/DEBIAN/${script} text)
      # Only CPack's own script, which does nothing else.
      string(REGEX REPLACE "#[^\n]*\n|set -e\n|[ \t\n]" "" code "${text}")
      if(NOT code MATCHES "^(if\\[\"\\$1\"=\"(configure|remove)\"\\];then)?ldconfig(fi)?$")
        message(FATAL_ERROR "${package}: the ${script} script does more than call ldconfig:\n${text}")
      endif()
      file(REMOVE ${tree}/DEBIAN/${script})
      set(dropped TRUE)
    endif()
  endforeach()
  if(dropped)
    execute_process(COMMAND dpkg-deb --root-owner-group --build ${tree} ${package}
      OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)
  endif()
  file(REMOVE_RECURSE ${tree})
endforeach()
