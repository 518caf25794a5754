# Compiler and linker settings shared by every target of a build.
if(TARN_WIN32)
  # Unicode Win32 API, no min/max macros, Windows 7 API level.
  add_compile_definitions(UNICODE _UNICODE NOMINMAX WIN32_LEAN_AND_MEAN _WIN32_WINNT=0x0601)
  add_compile_options(-Wall -Wextra -Wno-unused-parameter)
  # The C and C++ runtimes of the toolchain go into each binary, so that nothing
  # but Windows system DLLs is imported.
  add_link_options(-static -static-libgcc -static-libstdc++)
else()
  add_compile_options(-Wall -Wextra -Wno-unused-parameter -g -fno-omit-frame-pointer
                      -fsanitize=address,undefined -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()
