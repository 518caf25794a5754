# Compiler and linker settings shared by every target of a build.
if(TARN_WIN32)
  # Unicode Win32 API, no min/max macros, Windows 7 API level.
  add_compile_definitions(UNICODE _UNICODE NOMINMAX WIN32_LEAN_AND_MEAN _WIN32_WINNT=0x0601)
  add_compile_options(-Wall -Wextra -Wno-unused-parameter)
  # The host and the system call into our code with the stack aligned to 4 bytes
  # only (the Microsoft x86 rule); GCC otherwise assumes 16 at every function entry
  # and then puts SSE operands that need 16 on the stack (the SHA-256 code with the
  # SHA extensions does). With an incoming boundary of 4 every function that needs
  # more realigns its own frame, and every function that calls out realigns before
  # the call, so each entry (exports, slots, exception and signal handlers, code
  # reached back from the prebuilt runtime) is safe whatever the caller kept.
  # -mstackrealign is not enough: GCC applies it only where its own estimate asks
  # for 16, which leaves the SHA-256 function as it is, and tail calls still pass
  # the caller's stack on.
  # Set here, for C and C++, so that every target of the build (the plug-in, the
  # third-party code compiled with it, the doubles and every module added later)
  # gets it. The prebuilt runtime linked in (libstdc++, libgcc, winpthread, the
  # CRT start-up) has no SSE operand on the stack that needs alignment.
  add_compile_options(-mincoming-stack-boundary=2)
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
