# Warnings for every target of the project.
# Interfaces declare no destructor (objects destroy themselves in Release), so
# -Wnon-virtual-dtor does not apply.
add_compile_options(-Wall -Wextra -Wpedantic -Wold-style-cast -Woverloaded-virtual)
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  add_compile_options(-Wshadow=local)
  # GCC 12 at -O2 and above reports -Wrestrict inside libstdc++'s own
  # operator+(const char*, std::string&&) wherever it is inlined, a false positive of
  # that compiler that later versions no longer give; nothing here calls memcpy on
  # overlapping ranges.
  if(CMAKE_CXX_COMPILER_VERSION VERSION_GREATER_EQUAL 12 AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
    add_compile_options(-Wno-restrict)
  endif()
endif()
# Errors in CI and in the developer presets (CMakePresets.json); a plain build, as a
# packager or a user runs it, only reports them, so that a newer compiler's new
# warning never stops it.
if(PCMAUDIO_WERROR)
  add_compile_options(-Werror)
endif()
