# Debian packages with CPack (`make package`): the runtime component becomes
# `pcmaudio`, the libs component the library package named after the SONAMEs
# (`libpcmaudio-runtime1`), the dev component `pcmaudio-dev`, and the gstreamer
# component (when the element is built) `gstreamer1.0-pcmaudio`, named as Debian names
# GStreamer plug-ins. Configure with the prefix /usr (the "package" preset does) so that
# GNUInstallDirs picks the multiarch library directory.

# The packages' version comes from packaging/changelog, the file a packager edits,
# and must name the project's version.
file(STRINGS ${PROJECT_SOURCE_DIR}/packaging/changelog changelogTop LIMIT_COUNT 1)
if(NOT changelogTop MATCHES "^pcmaudio \\(([^)]+)\\)")
  message(FATAL_ERROR "packaging/changelog: the first line names no version")
endif()
set(PCMAUDIO_PACKAGE_VERSION ${CMAKE_MATCH_1})
if(NOT PCMAUDIO_PACKAGE_VERSION MATCHES "^${PROJECT_VERSION}(-|$)")
  message(FATAL_ERROR "packaging/changelog: the newest entry is ${PCMAUDIO_PACKAGE_VERSION}, "
    "the project is ${PROJECT_VERSION}: add an entry for this version")
endif()

# Every package carries the licence and the changelog in its own documentation
# directory, as Debian expects (copyright uncompressed, changelog compressed).
set(changelogGz ${PROJECT_BINARY_DIR}/packaging/changelog.gz)
add_custom_command(OUTPUT ${changelogGz}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/packaging
  COMMAND gzip -9nc ${PROJECT_SOURCE_DIR}/packaging/changelog > ${changelogGz}
  DEPENDS ${PROJECT_SOURCE_DIR}/packaging/changelog
  VERBATIM)
add_custom_target(pcmaudio_changelog ALL DEPENDS ${changelogGz})
# The three libraries share one package, as Debian allows for libraries of one source
# whose SONAMEs always change together: each SONAME is the project's major version.
set(PCMAUDIO_LIBRARY_PACKAGE libpcmaudio-runtime${PROJECT_VERSION_MAJOR})
set(pcmaudioDocs runtime pcmaudio libs ${PCMAUDIO_LIBRARY_PACKAGE} dev pcmaudio-dev)
if(PCMAUDIO_GSTREAMER_BUILT)
  list(APPEND pcmaudioDocs gstreamer gstreamer1.0-pcmaudio)
endif()
while(pcmaudioDocs)
  list(POP_FRONT pcmaudioDocs component package)
  install(FILES ${PROJECT_SOURCE_DIR}/packaging/copyright ${changelogGz}
    DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${package}
    COMPONENT ${component})
endwhile()

pcmaudio_full_install_dir(pluginDir ${PCMAUDIO_INSTALL_PLUGINDIR})

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME pcmaudio)
set(CPACK_PACKAGE_VENDOR "The PCMAudio developers")
set(CPACK_PACKAGE_CONTACT "PCMAudio developers <pcmaudio@lists.example.org>")
set(CPACK_PACKAGE_VERSION ${PCMAUDIO_PACKAGE_VERSION})
set(CPACK_PACKAGE_DIRECTORY ${PROJECT_BINARY_DIR}/packages)
set(CPACK_PACKAGE_FILE_NAME ${CPACK_PACKAGE_NAME}-${CPACK_PACKAGE_VERSION})
set(CPACK_STRIP_FILES ON)
set(CPACK_PRE_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/CompressManPages.cmake)
set(CPACK_POST_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/DropLdconfigCalls.cmake)
set(CPACK_COMPONENTS_ALL runtime libs dev)
if(PCMAUDIO_GSTREAMER_BUILT)
  list(APPEND CPACK_COMPONENTS_ALL gstreamer)
endif()
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# dpkg-shlibdeps computes the dependencies on the system's libraries. It finds the
# project's own libraries where CPack stages the library package (they have no shlibs
# entry on the system yet: the packages that use them name theirs below).
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
pcmaudio_full_install_dir(libDir ${CMAKE_INSTALL_LIBDIR})
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS
  ${CPACK_PACKAGE_DIRECTORY}/_CPack_Packages/${CMAKE_SYSTEM_NAME}/DEB/${CPACK_PACKAGE_FILE_NAME}/libs${libDir})
# A shlibs file for the host libraries, so that packages built against them depend on
# this version or a later one; ldconfig runs through dpkg's trigger alone
# (cmake/DropLdconfigCalls.cmake removes the calls CPack writes).
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
set(CPACK_DEBIAN_LIBS_PACKAGE_CONTROL_EXTRA ${PROJECT_SOURCE_DIR}/packaging/triggers)

# Descriptions: the first line is the synopsis, a blank line separates paragraphs
# (CPack writes them in the control file's form).
set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME pcmaudio)
set(CPACK_DEBIAN_RUNTIME_PACKAGE_SECTION sound)
set(CPACK_DEBIAN_RUNTIME_PACKAGE_DEPENDS "${PCMAUDIO_LIBRARY_PACKAGE} (= ${PCMAUDIO_PACKAGE_VERSION})")
set(CPACK_DEBIAN_RUNTIME_DESCRIPTION "PCM audio codec plug-in and reference host
PCMAudio is an audio codec plug-in for a media-encoding host: its one codec
writes the host's PCM samples unchanged into RIFF/WAVE files, checks incoming
audio against the host's target format and writes a localised encode log.

This package contains the plug-in module, in the plug-in directory
${pluginDir};
the German and French texts of its encode log; and pcmhost, a reference host
program that loads the module and turns audio files or raw PCM into WAV files,
describes the codec, repairs the files of interrupted sessions and checks a
module's conformance.")

set(CPACK_DEBIAN_LIBS_PACKAGE_NAME ${PCMAUDIO_LIBRARY_PACKAGE})
set(CPACK_DEBIAN_LIBS_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_LIBS_DESCRIPTION "host libraries of the PCMAudio codec plug-in
The libraries that the PCMAudio codec plug-in and its hosts load: the host's
foundation library (file port, write stream, text, path and time helpers),
its property library (vault, group, enumeration and integer properties,
change list) and the runtime library with the reference services a host
hands the codec (services manager, memory, string service with catalogues
and language choice, error service, host context, encode-log sink).")

set(CPACK_DEBIAN_DEV_PACKAGE_NAME pcmaudio-dev)
set(CPACK_DEBIAN_DEV_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_DEV_PACKAGE_DEPENDS
  "${PCMAUDIO_LIBRARY_PACKAGE} (= ${PCMAUDIO_PACKAGE_VERSION}), pcmaudio (= ${PCMAUDIO_PACKAGE_VERSION})")
set(CPACK_DEBIAN_DEV_DESCRIPTION "host SDK for the PCMAudio codec plug-in
The headers a host developer builds against to load and drive the PCMAudio
codec plug-in: the host's interface declarations with their identifiers, the
result codes, the object model (reference counting, smart pointer, identifier
comparison, lock), the SDK's version and the APIs of the foundation,
property and runtime libraries.

Also the libraries' link names, a CMake package (find_package(PCMAudio
CONFIG), imported targets PCMAudio::Headers, PCMAudio::orxfoundation,
PCMAudio::orxproperties and PCMAudio::runtime), pkg-config files (pcmaudio,
pcmaudio-orxfoundation, pcmaudio-orxproperties, pcmaudio-runtime) and the
host writer's guide with an example host.")

pcmaudio_full_install_dir(gstreamerDir ${PCMAUDIO_INSTALL_GSTREAMERDIR})
set(CPACK_DEBIAN_GSTREAMER_PACKAGE_NAME gstreamer1.0-pcmaudio)
set(CPACK_DEBIAN_GSTREAMER_PACKAGE_SECTION sound)
# The element loads the module of the same version and links the host libraries,
# which shlibdeps finds in the build tree but names no package for.
set(CPACK_DEBIAN_GSTREAMER_PACKAGE_DEPENDS
    "pcmaudio (= ${PCMAUDIO_PACKAGE_VERSION}), ${PCMAUDIO_LIBRARY_PACKAGE} (= ${PCMAUDIO_PACKAGE_VERSION})")
# dpkg-shlibdeps looks for the host libraries it links in the build tree, since they
# are another package's; the dependency on that package is the one above.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${PROJECT_BINARY_DIR}/lib)
set(CPACK_DEBIAN_GSTREAMER_DESCRIPTION "GStreamer element writing WAV files through the PCMAudio codec
pcmaudiosink (plugin pcmaudio) is a GStreamer sink that loads the PCMAudio
codec plug-in and writes the audio of a pipeline into a RIFF/WAVE file
through it. Its caps are what the codec offers for the chosen target
format, so that audioconvert and audioresample fit any source to it; the
file is written beside its destination and moved into place only at a
successful end of stream.

This package contains the element, in GStreamer's plug-in directory
${gstreamerDir}.")

include(CPack)
