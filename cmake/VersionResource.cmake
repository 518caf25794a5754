# Version resource of every Windows binary we ship.
#
#   tarn_add_version_resource(<target> "<description>" [NOT_SHIPPED] [ABOUT "<text>"]
#                             [DEVELOPMENT_KEYS ON|OFF])
#
# Compiles a VERSIONINFO resource into <target>: file and product version from the
# top-level project's version (project(VERSION) in CMakeLists.txt), the description,
# the product name, the internal and original file names. A shared library gets
# file type DLL, an executable APP.
#
# A build that trusts development module keys (TARN_MODULE_KEYS_DEVELOPMENT, see
# cmake/ModuleSigning.cmake; DEVELOPMENT_KEYS overrides it, for the packing
# tests) marks every binary: the special-build flag, with the text
# TARN_DEV_KEYS_MARK as SpecialBuild and Comments.
#
# Every binary that carries the resource is one we ship, so the function also
# enters <target> in the global list TARN_SHIPPED_TARGETS that the release build
# (cmake/TarnRelease.cmake) stages, strips, signs and packs; ABOUT is its line in
# the release's INSTALL.txt (default: the description). NOT_SHIPPED gives a
# binary the resource without putting it into the release.
#
# In the native build the function does nothing: nothing of it is shipped.
include_guard(GLOBAL)

if(TARN_WIN32)
  enable_language(RC)
endif()

set(TARN_PRODUCT_NAME "TarnCollect" CACHE STRING "Product name in the version resources")
set(_tarn_version_rc_template "${CMAKE_CURRENT_LIST_DIR}/version.rc.in")
set(TARN_DEV_KEYS_MARK "Trusts development module keys; not for the client's machines")

function(tarn_add_version_resource target description)
  cmake_parse_arguments(PARSE_ARGV 2 _arg "NOT_SHIPPED" "ABOUT;DEVELOPMENT_KEYS" "")
  if(_arg_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "tarn_add_version_resource(${target}): unknown arguments ${_arg_UNPARSED_ARGUMENTS}")
  endif()
  if(NOT TARN_WIN32)
    return()
  endif()
  if(NOT TARGET ${target})
    message(FATAL_ERROR "tarn_add_version_resource: no target ${target}")
  endif()
  if(NOT CMAKE_PROJECT_VERSION_MAJOR MATCHES "^[0-9]+$")
    message(FATAL_ERROR "tarn_add_version_resource(${target}): the project has no numeric version")
  endif()
  get_target_property(_type ${target} TYPE)
  if(_type STREQUAL "EXECUTABLE")
    set(TARN_RC_FILE_TYPE VFT_APP)
  elseif(_type STREQUAL "SHARED_LIBRARY" OR _type STREQUAL "MODULE_LIBRARY")
    set(TARN_RC_FILE_TYPE VFT_DLL)
  else()
    message(FATAL_ERROR "tarn_add_version_resource(${target}): a ${_type} is not a binary we ship")
  endif()

  # Four numeric parts for the fixed fields, the dotted project version for the texts.
  set(_parts)
  foreach(_part MAJOR MINOR PATCH TWEAK)
    if(CMAKE_PROJECT_VERSION_${_part} MATCHES "^[0-9]+$")
      list(APPEND _parts ${CMAKE_PROJECT_VERSION_${_part}})
    else()
      list(APPEND _parts 0)
    endif()
  endforeach()
  string(REPLACE ";" "," TARN_RC_VERSION_COMMAS "${_parts}")
  set(TARN_RC_VERSION "${CMAKE_PROJECT_VERSION}")
  # A double quote inside a resource string is written twice.
  string(REPLACE "\"" "\"\"" TARN_RC_DESCRIPTION "${description}")
  string(REPLACE "\"" "\"\"" TARN_RC_PRODUCT "${TARN_PRODUCT_NAME}")
  get_target_property(_output_name ${target} OUTPUT_NAME)
  if(NOT _output_name)
    set(_output_name ${target})
  endif()
  set(TARN_RC_INTERNAL_NAME "${_output_name}")
  set(TARN_RC_TARGET "${target}")
  set(_development "${TARN_MODULE_KEYS_DEVELOPMENT}")
  if(DEFINED _arg_DEVELOPMENT_KEYS)
    set(_development "${_arg_DEVELOPMENT_KEYS}")
  endif()
  if(_development)
    set(TARN_RC_FILE_FLAGS VS_FF_SPECIALBUILD)
    set(TARN_RC_MARK
        "      VALUE \"SpecialBuild\", \"${TARN_DEV_KEYS_MARK}\"\n      VALUE \"Comments\", \"${TARN_DEV_KEYS_MARK}\"\n")
  else()
    set(TARN_RC_FILE_FLAGS 0)
    set(TARN_RC_MARK "")
  endif()

  # The template's @-variables first, then the target's file name (a generator
  # expression) at generate time.
  set(_dir "${CMAKE_BINARY_DIR}/generated/version/${target}")
  configure_file("${_tarn_version_rc_template}" "${_dir}/version.rc.in" @ONLY)
  file(GENERATE OUTPUT "${_dir}/version.rc" INPUT "${_dir}/version.rc.in")
  target_sources(${target} PRIVATE "${_dir}/version.rc")

  if(NOT _arg_NOT_SHIPPED)
    set_property(GLOBAL APPEND PROPERTY TARN_SHIPPED_TARGETS ${target})
    if(NOT _arg_ABOUT)
      set(_arg_ABOUT "${description}")
    endif()
    set_property(TARGET ${target} PROPERTY TARN_RELEASE_ABOUT "${_arg_ABOUT}")
  endif()
endfunction()
