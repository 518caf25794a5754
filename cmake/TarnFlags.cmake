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

# ---- Hardening of the Windows binaries (development and release trees alike) ----
# Stack protector on functions with arrays or address-taken locals; its runtime
# (libssp) is linked statically with the rest (-static above). _FORTIFY_SOURCE=2
# where the toolchain's headers implement it and the code is optimised. The image
# keeps ASLR (relocations, DYNAMIC_BASE) and DEP (NX_COMPAT); nested-function
# trampolines, the one thing that would need an executable stack, are an error.
# The native tree runs under the sanitizers, which do this job there and do not
# mix with _FORTIFY_SOURCE, so it gets none of it.
if(TARN_WIN32)
  add_compile_options(-fstack-protector-strong -Werror=trampolines)
  add_link_options(-fstack-protector-strong -Wl,--dynamicbase -Wl,--nxcompat)
  include(CheckCSourceCompiles)
  set(CMAKE_REQUIRED_FLAGS "-O2")
  set(CMAKE_REQUIRED_DEFINITIONS -D_FORTIFY_SOURCE=2)
  check_c_source_compiles([=[
#include <string.h>
#if !defined(__MINGW_FORTIFY_LEVEL) && !defined(__USE_FORTIFY_LEVEL)
#error no fortified headers
#endif
int main(void) { return 0; }
]=] TARN_HAVE_FORTIFY_SOURCE)
  unset(CMAKE_REQUIRED_FLAGS)
  unset(CMAKE_REQUIRED_DEFINITIONS)
  if(TARN_HAVE_FORTIFY_SOURCE)
    add_compile_definitions($<$<NOT:$<CONFIG:Debug>>:_FORTIFY_SOURCE=2>)
  endif()
endif()
# ---- end of hardening ----
