# The host SDK: what a host developer builds against. The headers (interfaces, result
# codes, object model, version, foundation, property and runtime library APIs), the
# host libraries' link names, a CMake package (find_package(PCMAudio CONFIG)),
# pkg-config files and the host writer's guide with the example host, all in the dev
# component.
include(CMakePackageConfigHelpers)

install(DIRECTORY ${PROJECT_SOURCE_DIR}/host/include/
  DESTINATION ${PCMAUDIO_INSTALL_INCLUDEDIR}
  COMPONENT dev
  FILES_MATCHING PATTERN "*.h"
  # The write and close seam is for the tests' build of the foundation library only.
  PATTERN "FileIOHooks.h" EXCLUDE)
install(FILES ${PROJECT_BINARY_DIR}/sdk/include/corvel/Version.h
  DESTINATION ${PCMAUDIO_INSTALL_INCLUDEDIR}/corvel
  COMPONENT dev)
install(TARGETS corvel_object_model EXPORT PCMAudioTargets COMPONENT dev)

set(PCMAUDIO_INSTALL_CMAKEDIR ${CMAKE_INSTALL_LIBDIR}/cmake/PCMAudio)
install(EXPORT PCMAudioTargets
  NAMESPACE PCMAudio::
  DESTINATION ${PCMAUDIO_INSTALL_CMAKEDIR}
  COMPONENT dev)
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/templates/PCMAudioConfig.cmake.in
  ${PROJECT_BINARY_DIR}/sdk/PCMAudioConfig.cmake
  INSTALL_DESTINATION ${PCMAUDIO_INSTALL_CMAKEDIR}
  PATH_VARS PCMAUDIO_INSTALL_INCLUDEDIR PCMAUDIO_INSTALL_PLUGINDIR PCMAUDIO_CATALOGUE_DIR)
# A library's major version is its SONAME: a host built against 1.x runs with any 1.y.
write_basic_package_version_file(${PROJECT_BINARY_DIR}/sdk/PCMAudioConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES
  ${PROJECT_BINARY_DIR}/sdk/PCMAudioConfig.cmake
  ${PROJECT_BINARY_DIR}/sdk/PCMAudioConfigVersion.cmake
  DESTINATION ${PCMAUDIO_INSTALL_CMAKEDIR}
  COMPONENT dev)

# pkg-config files: written at install time, so that they name the prefix the files
# are installed under (cmake --install --prefix may differ from the configured one).
set(PCMAUDIO_PKGCONFIG_FILES pcmaudio pcmaudio-orxfoundation pcmaudio-orxproperties
  pcmaudio-runtime)
# An install dir as pkg-config writes it: under ${prefix} unless given absolute.
function(pcmaudio_pkgconfig_dir out dir)
  if(IS_ABSOLUTE "${dir}")
    set(${out} "${dir}" PARENT_SCOPE)
  else()
    set(${out} "\${prefix}/${dir}" PARENT_SCOPE)
  endif()
endfunction()
pcmaudio_pkgconfig_dir(pcLibDir ${CMAKE_INSTALL_LIBDIR})
pcmaudio_pkgconfig_dir(pcIncludeDir ${PCMAUDIO_INSTALL_INCLUDEDIR})
pcmaudio_pkgconfig_dir(pcPluginDir ${PCMAUDIO_INSTALL_PLUGINDIR})
pcmaudio_pkgconfig_dir(pcCatalogueDir ${PCMAUDIO_CATALOGUE_DIR})
set(pkgconfigDir ${PROJECT_BINARY_DIR}/sdk/pkgconfig)
foreach(name IN LISTS PCMAUDIO_PKGCONFIG_FILES)
  install(CODE "
    set(PCMAUDIO_PC_PREFIX \"\${CMAKE_INSTALL_PREFIX}\")
    set(PCMAUDIO_PC_LIBDIR [[${pcLibDir}]])
    set(PCMAUDIO_PC_INCLUDEDIR [[${pcIncludeDir}]])
    set(PCMAUDIO_PC_PLUGINDIR [[${pcPluginDir}]])
    set(PCMAUDIO_PC_CATALOGUEDIR [[${pcCatalogueDir}]])
    set(PCMAUDIO_PC_VERSION \"${PROJECT_VERSION}\")
    configure_file(\"${PROJECT_SOURCE_DIR}/cmake/templates/${name}.pc.in\"
                   \"${pkgconfigDir}/${name}.pc\" @ONLY)"
    COMPONENT dev)
  install(FILES ${pkgconfigDir}/${name}.pc
    DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig
    COMPONENT dev)
endforeach()

# The host writer's guide and the example host it walks through, where a developer
# looks for them.
set(PCMAUDIO_INSTALL_SDKDOCDIR ${CMAKE_INSTALL_DATAROOTDIR}/doc/pcmaudio-dev)
install(FILES ${PROJECT_SOURCE_DIR}/docs/host-guide.md
  DESTINATION ${PCMAUDIO_INSTALL_SDKDOCDIR}
  COMPONENT dev)
install(FILES ${PROJECT_SOURCE_DIR}/examples/HostExample.cpp
  ${PROJECT_SOURCE_DIR}/examples/CMakeLists.txt
  DESTINATION ${PCMAUDIO_INSTALL_SDKDOCDIR}/examples
  COMPONENT dev)
