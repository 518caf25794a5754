# The release tree (scripts/release): the shipped binaries built reproducibly and
# handed to tools/release/release.py, which strips them, writes their debug files,
# signs and packs them.
#
#   TARN_RELEASE               ON in the release tree only
#   TARN_SOURCE_DATE_EPOCH     the commit time (seconds); the one time stamp of the release
#
# With TARN_RELEASE the compilers map the source, build and third-party folders to
# fixed names (no build path in any output), the linker writes no time stamp, and
# the target tarn_release_payload builds exactly what is shipped plus the tools the
# release checks need. It also writes build/release-manifest.json: version, the
# shipped files, the tools and the module keys, for the packing step.
include_guard(GLOBAL)
include(${CMAKE_CURRENT_LIST_DIR}/VersionResource.cmake)

option(TARN_RELEASE "Release tree: reproducible flags and the tarn_release_payload target" OFF)
set(TARN_SOURCE_DATE_EPOCH "" CACHE STRING "Commit time in seconds since 1970, for the release's time stamps")

if(NOT TARN_RELEASE OR NOT TARN_WIN32)
  return()
endif()

if(NOT TARN_SOURCE_DATE_EPOCH MATCHES "^[0-9]+$")
  message(FATAL_ERROR "TARN_RELEASE needs TARN_SOURCE_DATE_EPOCH, the commit time in seconds (scripts/release sets it)")
endif()

# No build path and no time stamp in any binary: the same commit gives the same
# bytes in any folder.
get_filename_component(_tarn_deps_real "${TARN_DEPS_DIR}" REALPATH)
add_compile_options(
  "-ffile-prefix-map=${CMAKE_SOURCE_DIR}=."
  "-ffile-prefix-map=${CMAKE_BINARY_DIR}=build"
  "-ffile-prefix-map=${_tarn_deps_real}=deps")
if(NOT _tarn_deps_real STREQUAL TARN_DEPS_DIR)
  add_compile_options("-ffile-prefix-map=${TARN_DEPS_DIR}=deps")
endif()
add_link_options(-Wl,--no-insert-timestamp)

find_program(TARN_OBJCOPY NAMES ${TARN_MINGW_PREFIX}-objcopy REQUIRED)
find_program(TARN_ADDR2LINE NAMES ${TARN_MINGW_PREFIX}-addr2line llvm-addr2line REQUIRED)

# The release's own checks under wine, with the plug-in's code: the signer name
# its reader finds in a signed file, and its module signature check.
add_executable(tarn-release-check EXCLUDE_FROM_ALL ${CMAKE_SOURCE_DIR}/tools/release/ReleaseCheck.cpp)
target_link_options(tarn-release-check PRIVATE -municode)

function(_tarn_release_finish)
  get_property(_shipped GLOBAL PROPERTY TARN_SHIPPED_TARGETS)
  if(NOT _shipped)
    message(FATAL_ERROR "the release has nothing to ship: no target called tarn_add_version_resource")
  endif()
  get_property(_subsystem_libs GLOBAL PROPERTY TARN_SUBSYSTEM_LIBS)
  target_link_libraries(tarn-release-check PRIVATE ${_subsystem_libs} tarn_common)
  set(_files "")
  foreach(_target IN LISTS _shipped)
    string(APPEND _files "    {\"target\": \"${_target}\", \"file\": \"$<TARGET_FILE:${_target}>\"},\n")
  endforeach()
  string(REGEX REPLACE ",\n$" "\n" _files "${_files}")
  set(_config "${CMAKE_SOURCE_DIR}/config/dirprotect.dat")
  if(NOT EXISTS "${_config}")
    set(_config "")
  endif()
  file(GENERATE OUTPUT "${CMAKE_BINARY_DIR}/release-manifest.json" CONTENT "{
  \"product\": \"${TARN_PRODUCT_NAME}\",
  \"version\": \"${PROJECT_VERSION}\",
  \"source_date_epoch\": ${TARN_SOURCE_DATE_EPOCH},
  \"source_dir\": \"${CMAKE_SOURCE_DIR}\",
  \"plugin\": \"$<TARGET_FILE:TarnCollect>\",
  \"shipped\": [
${_files}  ],
  \"config\": \"${_config}\",
  \"objcopy\": \"${TARN_OBJCOPY}\",
  \"addr2line\": \"${TARN_ADDR2LINE}\",
  \"modsign\": \"${TARN_MODSIGN_EXECUTABLE}\",
  \"release_check\": \"$<TARGET_FILE:tarn-release-check>\",
  \"module_signing_key0\": \"${TARN_MODULE_PRIVATE_KEY0}\",
  \"module_public_key0\": \"${TARN_MODULE_PUBLIC_KEY0}\",
  \"module_public_key1\": \"${TARN_MODULE_PUBLIC_KEY1}\"
}
")
  add_custom_target(tarn_release_payload DEPENDS ${_shipped} tarn-release-check tarn_host_tools)
endfunction()
cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL _tarn_release_finish)
