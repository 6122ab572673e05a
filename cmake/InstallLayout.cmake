# Where the installed files go (GNUInstallDirs, so that any prefix works, /usr
# included) and how they find each other there.
#
# Install components, for packaging to split the install:
#   runtime  what runs: the plug-in module, pcmhost and everything that serves a user
#            of it (catalogues, manual page, shell completion, licence). It is the
#            default: an install() rule without a COMPONENT lands here.
#   libs     the host libraries (the versioned files), which every host loads.
#   dev      what a host developer builds against: headers, the libraries' link names,
#            the CMake package, the pkg-config files and the host writer's guide.
include(GNUInstallDirs)
set(CMAKE_INSTALL_DEFAULT_COMPONENT_NAME runtime)

# The plug-in directory: codec modules live in a directory of their own under the
# library directory, where hosts look for them.
set(PCMAUDIO_INSTALL_PLUGINDIR ${CMAKE_INSTALL_LIBDIR}/pcmaudio)

# A directory under the prefix as an absolute path, for the relative paths below; the
# install dirs may be given absolute.
function(pcmaudio_full_install_dir out dir)
  if(IS_ABSOLUTE "${dir}")
    set(${out} "${dir}" PARENT_SCOPE)
  else()
    set(${out} "${CMAKE_INSTALL_PREFIX}/${dir}" PARENT_SCOPE)
  endif()
endfunction()

# The path from one install directory to another (both under the prefix), "." when
# they are the same.
function(pcmaudio_relative_install_path out from to)
  pcmaudio_full_install_dir(fromDir "${from}")
  pcmaudio_full_install_dir(toDir "${to}")
  file(RELATIVE_PATH relative "${fromDir}" "${toDir}")
  string(REGEX REPLACE "/$" "" relative "${relative}")
  if(relative STREQUAL "")
    set(relative ".")
  endif()
  set(${out} "${relative}" PARENT_SCOPE)
endfunction()

# The installed target finds the host libraries through a run path relative to its own
# directory ($ORIGIN), so that the whole tree can move: a staging directory, an
# unpacked package and the final prefix all work alike.
function(pcmaudio_install_runpath target installDir)
  pcmaudio_relative_install_path(toLibDir "${installDir}" "${CMAKE_INSTALL_LIBDIR}")
  if(toLibDir STREQUAL ".")
    set(runpath "$ORIGIN")
  else()
    set(runpath "$ORIGIN/${toLibDir}")
  endif()
  set_target_properties(${target} PROPERTIES INSTALL_RPATH "${runpath}")
endfunction()

# One of the host libraries of the SDK: hidden by default (only what the library marks
# leaves it), versioned for the project with a SONAME of its major version, imported as
# PCMAudio::<EXPORT_NAME> (default: the target's name) and installed with its
# development link apart.
function(pcmaudio_host_library target)
  cmake_parse_arguments(ARG "" "EXPORT_NAME" "" ${ARGN})
  if(NOT ARG_EXPORT_NAME)
    set(ARG_EXPORT_NAME ${target})
  endif()
  set_target_properties(${target} PROPERTIES
    CXX_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON
    VERSION ${PROJECT_VERSION}
    SOVERSION ${PROJECT_VERSION_MAJOR}
    EXPORT_NAME ${ARG_EXPORT_NAME}
    BUILD_RPATH "$ORIGIN")
  add_library(PCMAudio::${ARG_EXPORT_NAME} ALIAS ${target})
  pcmaudio_install_runpath(${target} ${CMAKE_INSTALL_LIBDIR})
  install(TARGETS ${target} EXPORT PCMAudioTargets
    LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT libs NAMELINK_COMPONENT dev)
endfunction()

# The SDK's headers, in a directory of their own so that "corvel/...", "orxfoundation/..."
# and "orxproperties/..." stay the project's.
set(PCMAUDIO_INSTALL_INCLUDEDIR ${CMAKE_INSTALL_INCLUDEDIR}/pcmaudio)
