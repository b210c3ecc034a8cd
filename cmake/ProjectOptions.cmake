# Warnings as errors for the project's own code; sanitizers for the test build.
add_library(gp_options INTERFACE)
target_compile_options(gp_options INTERFACE
  -Wall -Wextra -Wpedantic -Wshadow -Wconversion -Wno-sign-conversion -Werror)
if(GP_SANITIZE)
  set(_san -fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
  add_compile_options(${_san})
  add_link_options(${_san})
endif()
if(GP_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "GP_FUZZ needs clang's libFuzzer: use the fuzz preset (clang++-14)")
  endif()
  # Coverage for libFuzzer in all our code; the fuzz targets link the engine itself.
  add_compile_options(-fsanitize=fuzzer-no-link)
endif()
