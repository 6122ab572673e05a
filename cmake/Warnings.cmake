# Warnings for every target of the project.
# Interfaces declare no destructor (objects destroy themselves in Release), so
# -Wnon-virtual-dtor does not apply.
add_compile_options(-Wall -Wextra -Wpedantic -Wold-style-cast -Woverloaded-virtual)
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  add_compile_options(-Wshadow=local)
endif()
if(PCMAUDIO_WERROR)
  add_compile_options(-Werror)
endif()
