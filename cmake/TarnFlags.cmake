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
