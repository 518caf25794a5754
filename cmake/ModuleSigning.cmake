# The module keys of this build and the signing of the modules the plug-in loads.
#
#   TARN_MODULE_KEY0, TARN_MODULE_KEY1   PEM public keys (4096-bit RSA) the verifier trusts.
#                                        Empty: a development key pair per index is made once
#                                        under build/keys/ of the source tree and trusted.
#   TARN_MODULE_SIGNING_KEY0             PEM private key that signs the build's modules; needed
#                                        when TARN_MODULE_KEY0 is given (the development key
#                                        signs otherwise).
#   TARN_MODULE_SIGNING_KEY1             optional private key of key 1 (tests use it when known).
#   TARN_MODULE_TAG_LEADING/_TRAILING    the payload tags (tools/modsign/ModuleTags.cmake).
#
# The public keys and tags reach the verifier through a header generated into the
# build tree (TARN_MODULE_KEY_HEADER_DIR). No private key is compiled in.
include_guard(GLOBAL)

find_package(Python3 REQUIRED COMPONENTS Interpreter)
include(${CMAKE_SOURCE_DIR}/tools/modsign/ModuleTags.cmake)

set(TARN_MODULE_KEY0 "" CACHE FILEPATH "PEM public key trusted as module key 0 (empty: development key)")
set(TARN_MODULE_KEY1 "" CACHE FILEPATH "PEM public key trusted as module key 1 (empty: development key)")
set(TARN_MODULE_SIGNING_KEY0 "" CACHE FILEPATH "PEM private key of module key 0, used to sign the build's modules")
set(TARN_MODULE_SIGNING_KEY1 "" CACHE FILEPATH "PEM private key of module key 1 (optional, for tests)")

set(TARN_MODULE_DEV_KEY_DIR "${CMAKE_SOURCE_DIR}/build/keys")

# Makes the development key pair of one index unless it exists. Several build trees
# configure at the same time, so the work runs under a file lock and each file is
# written under a temporary name and renamed into place.
function(_tarn_make_dev_key index)
  set(_private "${TARN_MODULE_DEV_KEY_DIR}/module-key${index}.private.pem")
  set(_public "${TARN_MODULE_DEV_KEY_DIR}/module-key${index}.public.pem")
  if(EXISTS "${_private}" AND EXISTS "${_public}")
    return()
  endif()
  find_program(TARN_OPENSSL_EXECUTABLE openssl REQUIRED)
  file(MAKE_DIRECTORY "${TARN_MODULE_DEV_KEY_DIR}")
  file(LOCK "${TARN_MODULE_DEV_KEY_DIR}/keys.lock" GUARD FUNCTION TIMEOUT 900 RESULT_VARIABLE _lock)
  if(NOT _lock STREQUAL "0")
    message(FATAL_ERROR "cannot lock ${TARN_MODULE_DEV_KEY_DIR}/keys.lock: ${_lock}")
  endif()
  string(RANDOM LENGTH 12 _nonce)
  if(NOT EXISTS "${_private}")
    message(STATUS "Making development module key ${index} in ${TARN_MODULE_DEV_KEY_DIR}")
    set(_temporary "${_private}.${_nonce}.tmp")
    execute_process(COMMAND ${TARN_OPENSSL_EXECUTABLE} genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:4096
                            -out "${_temporary}"
                    RESULT_VARIABLE _result ERROR_VARIABLE _error OUTPUT_QUIET)
    if(NOT _result EQUAL 0)
      file(REMOVE "${_temporary}")
      message(FATAL_ERROR "openssl could not make development module key ${index}: ${_error}")
    endif()
    file(CHMOD "${_temporary}" PERMISSIONS OWNER_READ OWNER_WRITE)
    file(RENAME "${_temporary}" "${_private}")
  endif()
  if(NOT EXISTS "${_public}")
    set(_temporary "${_public}.${_nonce}.tmp")
    execute_process(COMMAND ${TARN_OPENSSL_EXECUTABLE} pkey -in "${_private}" -pubout -out "${_temporary}"
                    RESULT_VARIABLE _result ERROR_VARIABLE _error OUTPUT_QUIET)
    if(NOT _result EQUAL 0)
      file(REMOVE "${_temporary}")
      message(FATAL_ERROR "openssl could not write the public half of module key ${index}: ${_error}")
    endif()
    file(RENAME "${_temporary}" "${_public}")
  endif()
endfunction()

# The private key must belong to the trusted public key, or every module the build
# signs would be refused at run time.
function(_tarn_check_key_pair index private public)
  find_program(TARN_OPENSSL_EXECUTABLE openssl REQUIRED)
  execute_process(COMMAND ${TARN_OPENSSL_EXECUTABLE} pkey -in "${private}" -pubout
                  OUTPUT_VARIABLE _from_private RESULT_VARIABLE _r1 ERROR_QUIET)
  execute_process(COMMAND ${TARN_OPENSSL_EXECUTABLE} pkey -pubin -in "${public}" -pubout
                  OUTPUT_VARIABLE _from_public RESULT_VARIABLE _r2 ERROR_QUIET)
  if(NOT _r1 EQUAL 0)
    message(FATAL_ERROR "module signing key ${index} (${private}) is not a readable PEM private key")
  endif()
  if(NOT _r2 EQUAL 0 OR NOT _from_private STREQUAL _from_public)
    message(FATAL_ERROR "module signing key ${index} (${private}) does not match the trusted public key ${public}")
  endif()
endfunction()

set(_tarn_dev_keys "")
foreach(_index 0 1)
  if(TARN_MODULE_KEY${_index})
    if(NOT EXISTS "${TARN_MODULE_KEY${_index}}")
      message(FATAL_ERROR "TARN_MODULE_KEY${_index}: no such file: ${TARN_MODULE_KEY${_index}}")
    endif()
    set(TARN_MODULE_PUBLIC_KEY${_index} "${TARN_MODULE_KEY${_index}}")
    set(TARN_MODULE_PRIVATE_KEY${_index} "${TARN_MODULE_SIGNING_KEY${_index}}")
  else()
    _tarn_make_dev_key(${_index})
    list(APPEND _tarn_dev_keys ${_index})
    set(TARN_MODULE_PUBLIC_KEY${_index} "${TARN_MODULE_DEV_KEY_DIR}/module-key${_index}.public.pem")
    if(TARN_MODULE_SIGNING_KEY${_index})
      set(TARN_MODULE_PRIVATE_KEY${_index} "${TARN_MODULE_SIGNING_KEY${_index}}")
    else()
      set(TARN_MODULE_PRIVATE_KEY${_index} "${TARN_MODULE_DEV_KEY_DIR}/module-key${_index}.private.pem")
    endif()
  endif()
  if(TARN_MODULE_PRIVATE_KEY${_index})
    if(NOT EXISTS "${TARN_MODULE_PRIVATE_KEY${_index}}")
      message(FATAL_ERROR "TARN_MODULE_SIGNING_KEY${_index}: no such file: ${TARN_MODULE_PRIVATE_KEY${_index}}")
    endif()
    _tarn_check_key_pair(${_index} "${TARN_MODULE_PRIVATE_KEY${_index}}" "${TARN_MODULE_PUBLIC_KEY${_index}}")
  endif()
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${TARN_MODULE_PUBLIC_KEY${_index}}")
endforeach()

if(_tarn_dev_keys)
  string(REPLACE ";" " and " _tarn_dev_list "${_tarn_dev_keys}")
  message(WARNING
    "This build trusts DEVELOPMENT module keys (key ${_tarn_dev_list}) from ${TARN_MODULE_DEV_KEY_DIR}. "
    "Modules signed with them are accepted by builds with these keys only. For a release, give "
    "TARN_MODULE_KEY0 and TARN_MODULE_KEY1 (PEM public keys) and TARN_MODULE_SIGNING_KEY0 (PEM private key of key 0).")
endif()

set(TARN_MODULE_KEY_HEADER_DIR "${CMAKE_BINARY_DIR}/generated/modsig")
execute_process(
  COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tools/modsign/key_header.py
          --key0 "${TARN_MODULE_PUBLIC_KEY0}" --key1 "${TARN_MODULE_PUBLIC_KEY1}"
          --leading "${TARN_MODULE_TAG_LEADING}" --trailing "${TARN_MODULE_TAG_TRAILING}"
          --out "${TARN_MODULE_KEY_HEADER_DIR}/ModuleKeyData.h"
  RESULT_VARIABLE _tarn_header_result ERROR_VARIABLE _tarn_header_error)
if(NOT _tarn_header_result EQUAL 0)
  message(FATAL_ERROR "cannot compile in the module keys: ${_tarn_header_error}")
endif()
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tools/modsign/key_header.py)

# tarn_sign_module(<target>): signs the target's output file with key 0 after each
# link, so every module the plug-in loads carries the build's signature block.
function(tarn_sign_module target)
  if(NOT TARN_MODULE_PRIVATE_KEY0)
    message(FATAL_ERROR
      "tarn_sign_module(${target}): the private key of module key 0 is not known. "
      "TARN_MODULE_KEY0 was given from outside; set TARN_MODULE_SIGNING_KEY0 to its PEM private key.")
  endif()
  if(TARN_WIN32)
    if(NOT TARGET tarn_host_tools)
      message(FATAL_ERROR "tarn_sign_module(${target}): the host tools sub-build (cmake/HostTools.cmake) is missing")
    endif()
    add_dependencies(${target} tarn_host_tools)
    set(_modsign "${TARN_MODSIGN_EXECUTABLE}")
  else()
    if(NOT TARGET modsign)
      message(FATAL_ERROR "tarn_sign_module(${target}): the modsign tool target is missing")
    endif()
    add_dependencies(${target} modsign)
    set(_modsign "$<TARGET_FILE:modsign>")
  endif()
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND "${_modsign}" sign --key "${TARN_MODULE_PRIVATE_KEY0}" --index 0 "$<TARGET_FILE:${target}>"
    COMMENT "Signing $<TARGET_FILE_NAME:${target}> with module key 0"
    VERBATIM)
endfunction()
