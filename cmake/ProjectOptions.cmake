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
  # Coverage for libFuzzer in all our code; the fuzz targets link the engine itself.
  add_compile_options(-fsanitize=fuzzer-no-link)
endif()
