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
#   TARN_DEV_KEY_RECORD                  the record of development keys made on this machine
#                                        (default build/dev-key-fingerprints.txt of the source
#                                        tree; tools/modsign/dev_keys.py).
#
# The public keys and tags reach the verifier through a header generated into the
# build tree (TARN_MODULE_KEY_HEADER_DIR). No private key is compiled in. The same
# keys, with their fingerprints, go into the plug-in as its module key resource
# (tarn_add_module_key_resource), which tarn-host and the release read.
#
# Every key pair made under build/keys/ is entered in the record. A build whose
# trusted keys are in the record, however they were given, sets
# TARN_MODULE_KEYS_DEVELOPMENT: its version resources and its key resource say so.
include_guard(GLOBAL)

find_package(Python3 REQUIRED COMPONENTS Interpreter)
include(${CMAKE_SOURCE_DIR}/tools/modsign/ModuleTags.cmake)

set(TARN_MODULE_KEY0 "" CACHE FILEPATH "PEM public key trusted as module key 0 (empty: development key)")
set(TARN_MODULE_KEY1 "" CACHE FILEPATH "PEM public key trusted as module key 1 (empty: development key)")
set(TARN_MODULE_SIGNING_KEY0 "" CACHE FILEPATH "PEM private key of module key 0, used to sign the build's modules")
set(TARN_MODULE_SIGNING_KEY1 "" CACHE FILEPATH "PEM private key of module key 1 (optional, for tests)")

set(TARN_MODULE_DEV_KEY_DIR "${CMAKE_SOURCE_DIR}/build/keys")
set(TARN_DEV_KEY_RECORD "${CMAKE_SOURCE_DIR}/build/dev-key-fingerprints.txt" CACHE FILEPATH
    "Record of the development module keys made on this machine")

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

# Keys of build/keys/ were made here (now or by an earlier configure): they enter
# the record of development keys, which then decides for the keys trusted.
set(_tarn_dev_key_tool ${CMAKE_SOURCE_DIR}/tools/modsign/dev_keys.py)
if(_tarn_dev_keys)
  set(_tarn_made_here "")
  foreach(_index IN LISTS _tarn_dev_keys)
    list(APPEND _tarn_made_here "${TARN_MODULE_PUBLIC_KEY${_index}}")
  endforeach()
  execute_process(COMMAND ${Python3_EXECUTABLE} ${_tarn_dev_key_tool} record "${TARN_DEV_KEY_RECORD}" ${_tarn_made_here}
                  RESULT_VARIABLE _result ERROR_VARIABLE _error)
  if(NOT _result EQUAL 0)
    message(FATAL_ERROR "cannot record the development module keys in ${TARN_DEV_KEY_RECORD}: ${_error}")
  endif()
endif()
execute_process(COMMAND ${Python3_EXECUTABLE} ${_tarn_dev_key_tool} check "${TARN_DEV_KEY_RECORD}"
                        "${TARN_MODULE_PUBLIC_KEY0}" "${TARN_MODULE_PUBLIC_KEY1}"
                RESULT_VARIABLE _result OUTPUT_VARIABLE _tarn_key_kind ERROR_VARIABLE _error
                OUTPUT_STRIP_TRAILING_WHITESPACE)
if(NOT _result EQUAL 0)
  message(FATAL_ERROR "cannot read the record of development module keys ${TARN_DEV_KEY_RECORD}: ${_error}")
endif()
if(_tarn_key_kind STREQUAL "development")
  set(TARN_MODULE_KEYS_DEVELOPMENT ON)
else()
  set(TARN_MODULE_KEYS_DEVELOPMENT OFF)
endif()
if(EXISTS "${TARN_DEV_KEY_RECORD}")
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${TARN_DEV_KEY_RECORD}")
endif()
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${_tarn_dev_key_tool})

if(_tarn_dev_keys)
  string(REPLACE ";" " and " _tarn_dev_list "${_tarn_dev_keys}")
  message(WARNING
    "This build trusts DEVELOPMENT module keys (key ${_tarn_dev_list}) from ${TARN_MODULE_DEV_KEY_DIR}. "
    "Modules signed with them are accepted by builds with these keys only. For a release, give "
    "TARN_MODULE_KEY0 and TARN_MODULE_KEY1 (PEM public keys) and TARN_MODULE_SIGNING_KEY0 (PEM private key of key 0).")
elseif(TARN_MODULE_KEYS_DEVELOPMENT)
  message(WARNING
    "This build trusts DEVELOPMENT module keys: the keys given (${TARN_MODULE_PUBLIC_KEY0}, "
    "${TARN_MODULE_PUBLIC_KEY1}) were made on this machine as development keys (${TARN_DEV_KEY_RECORD}). "
    "Its binaries and any release made from it are marked as trusting development keys.")
endif()

set(TARN_MODULE_KEY_HEADER_DIR "${CMAKE_BINARY_DIR}/generated/modsig")
set(TARN_MODULE_KEY_RESOURCE "${TARN_MODULE_KEY_HEADER_DIR}/ModuleKeys.bin")
set(_tarn_development_flag "")
if(TARN_MODULE_KEYS_DEVELOPMENT)
  set(_tarn_development_flag --development)
endif()
execute_process(
  COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tools/modsign/key_header.py
          --key0 "${TARN_MODULE_PUBLIC_KEY0}" --key1 "${TARN_MODULE_PUBLIC_KEY1}"
          --leading "${TARN_MODULE_TAG_LEADING}" --trailing "${TARN_MODULE_TAG_TRAILING}"
          --out "${TARN_MODULE_KEY_HEADER_DIR}/ModuleKeyData.h"
          --resource "${TARN_MODULE_KEY_RESOURCE}" ${_tarn_development_flag}
  RESULT_VARIABLE _tarn_header_result ERROR_VARIABLE _tarn_header_error)
if(NOT _tarn_header_result EQUAL 0)
  message(FATAL_ERROR "cannot compile in the module keys: ${_tarn_header_error}")
endif()
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tools/modsign/key_header.py)

# tarn_add_module_key_resource(<target> [RESOURCE file.bin]): compiles the module
# key resource (RCDATA "TARN_MODULE_KEYS": the two trusted public keys with their
# fingerprints and whether they are development keys; layout in key_header.py)
# into the target. Default: the build's own keys; RESOURCE names another one made
# by key_header.py (the release's packing tests use throwaway keys).
function(tarn_add_module_key_resource target)
  cmake_parse_arguments(PARSE_ARGV 1 _arg "" "RESOURCE" "")
  if(NOT TARN_WIN32)
    return()
  endif()
  set(_bin "${TARN_MODULE_KEY_RESOURCE}")
  if(_arg_RESOURCE)
    set(_bin "${_arg_RESOURCE}")
  endif()
  set(_rc "${CMAKE_BINARY_DIR}/generated/modsig/${target}/ModuleKeys.rc")
  file(CONFIGURE OUTPUT "${_rc}" CONTENT "// The module keys this build trusts; generated, do not edit.\nTARN_MODULE_KEYS RCDATA \"@_bin@\"\n" @ONLY)
  set_source_files_properties("${_rc}" PROPERTIES OBJECT_DEPENDS "${_bin}")
  target_sources(${target} PRIVATE "${_rc}")
endfunction()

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

# tarn_throwaway_key_pair(<private var> <public var>): a key pair made once per
# build tree for tests (a key the build does not trust), under
# build tree/throwaway-keys/. It is never entered in the record of development
# keys: a release from it is not marked unless its build marks it.
function(tarn_throwaway_key_pair private_var public_var)
  set(_dir "${CMAKE_BINARY_DIR}/throwaway-keys")
  set(_private "${_dir}/throwaway.private.pem")
  set(_public "${_dir}/throwaway.public.pem")
  if(NOT EXISTS "${_public}")
    find_program(TARN_OPENSSL_EXECUTABLE openssl REQUIRED)
    file(MAKE_DIRECTORY "${_dir}")
    execute_process(COMMAND ${TARN_OPENSSL_EXECUTABLE} genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:4096
                            -out "${_private}.tmp"
                    RESULT_VARIABLE _r1 OUTPUT_QUIET ERROR_QUIET)
    execute_process(COMMAND ${TARN_OPENSSL_EXECUTABLE} pkey -in "${_private}.tmp" -pubout -out "${_public}.tmp"
                    RESULT_VARIABLE _r2 OUTPUT_QUIET ERROR_QUIET)
    if(NOT _r1 EQUAL 0 OR NOT _r2 EQUAL 0)
      message(FATAL_ERROR "openssl could not make the tests' throwaway key pair in ${_dir}")
    endif()
    file(RENAME "${_private}.tmp" "${_private}")
    file(RENAME "${_public}.tmp" "${_public}")
  endif()
  set(${private_var} "${_private}" PARENT_SCOPE)
  set(${public_var} "${_public}" PARENT_SCOPE)
endfunction()

# tarn_key_fingerprint(<var> <public.pem>): the key's fingerprint as OpenSSL gives
# it (SHA-256 of its DER public key), for tests to compare with what the build
# computed.
function(tarn_key_fingerprint var public)
  find_program(TARN_OPENSSL_EXECUTABLE openssl REQUIRED)
  string(MD5 _name "${public}")
  set(_der "${CMAKE_BINARY_DIR}/throwaway-keys/${_name}.der")
  file(MAKE_DIRECTORY "${CMAKE_BINARY_DIR}/throwaway-keys")
  execute_process(COMMAND ${TARN_OPENSSL_EXECUTABLE} pkey -pubin -in "${public}" -outform DER -out "${_der}"
                  RESULT_VARIABLE _result OUTPUT_QUIET ERROR_QUIET)
  if(NOT _result EQUAL 0)
    message(FATAL_ERROR "openssl cannot read the public key ${public}")
  endif()
  file(SHA256 "${_der}" _fingerprint)
  set(${var} "${_fingerprint}" PARENT_SCOPE)
endfunction()
