# Windows build: the host-side tools (modsign, fixture generators) are native Linux
# programs, built here as a sub-build with the host compiler, without sanitizers,
# into ${CMAKE_BINARY_DIR}/host-tools. The whole tools tree is built.
include_guard(GLOBAL)
include(ExternalProject)

find_program(TARN_HOST_C_COMPILER NAMES cc gcc clang REQUIRED)
find_program(TARN_HOST_CXX_COMPILER NAMES c++ g++ clang++ REQUIRED)

set(TARN_HOST_TOOLS_DIR "${CMAKE_BINARY_DIR}/host-tools")
set(TARN_MODSIGN_EXECUTABLE "${TARN_HOST_TOOLS_DIR}/bin/modsign")

ExternalProject_Add(tarn_host_tools
  SOURCE_DIR "${CMAKE_SOURCE_DIR}/tools/modsign/host"
  BINARY_DIR "${TARN_HOST_TOOLS_DIR}"
  CMAKE_ARGS
    -DCMAKE_BUILD_TYPE=Release
    -DCMAKE_C_COMPILER=${TARN_HOST_C_COMPILER}
    -DCMAKE_CXX_COMPILER=${TARN_HOST_CXX_COMPILER}
    -DTARN_MODULE_TAG_LEADING=${TARN_MODULE_TAG_LEADING}
    -DTARN_MODULE_TAG_TRAILING=${TARN_MODULE_TAG_TRAILING}
  INSTALL_COMMAND ""
  BUILD_ALWAYS ON
  BUILD_BYPRODUCTS "${TARN_MODSIGN_EXECUTABLE}"
  USES_TERMINAL_BUILD OFF)
