# tarn-host.exe: a command-line host that drives TarnCollect.dll the way the
# client's host process does (exports by name, the object's slots by index), for
# demonstrations and for trying the plug-in against a client tree. Windows only;
# it lands beside TarnCollect.dll in the tree's bin directory. Paths are taken
# from this file's folder, so the list works included from any directory.
include_guard(GLOBAL)
if(NOT TARN_WIN32)
  return()
endif()

set(_tarn_host_dir ${CMAKE_CURRENT_LIST_DIR})

add_executable(tarn-host
  ${_tarn_host_dir}/TarnHostMain.cpp
  ${_tarn_host_dir}/HostCommands.cpp
  ${_tarn_host_dir}/HostOutput.cpp
  ${_tarn_host_dir}/ClientFiles.cpp
  ${_tarn_host_dir}/DiscoverCommand.cpp
  ${_tarn_host_dir}/ModuleChecks.cpp
  ${CMAKE_SOURCE_DIR}/tests/host/host_view.c
)
target_include_directories(tarn-host PRIVATE
  ${_tarn_host_dir}
  ${CMAKE_SOURCE_DIR}/tests/host
  ${CMAKE_SOURCE_DIR}/src)
target_link_libraries(tarn-host PRIVATE tarn_jsoncpp tarn_modsig version)
target_link_options(tarn-host PRIVATE -municode)
target_compile_definitions(tarn-host PRIVATE TARN_PROJECT_VERSION="${PROJECT_VERSION}")
tarn_add_version_resource(tarn-host "TarnCollect demo host" ABOUT "a host that drives the plug-in as the client does")
add_dependencies(tarn-host TarnCollect)

# The tests below belong to the test tree (they use the packing tests' fixture).
if(TARN_RELEASE)
  return()
endif()

# Client modules the host's checks must tell apart, in bin/tarn-host-variants/:
#   key1/ProbeLua.dll       the scripting double signed again with module key 1
#   foreign/ProbeLua.dll    the same signed with a throwaway key the build does not trust
#   refusing/ProbeLua.dll   a signed module whose entry point refuses to load
#   other-keys/TarnCollect.dll  a plug-in that trusts the throwaway key (the
#                           packing tests' real-key fixture)
set(_tarn_host_variants ${CMAKE_RUNTIME_OUTPUT_DIRECTORY}/tarn-host-variants)
tarn_throwaway_key_pair(_tarn_host_throwaway_private _tarn_host_throwaway_public)
add_library(tarn_host_refusing_module SHARED ${_tarn_host_dir}/test/RefusingModule.cpp)
set_target_properties(tarn_host_refusing_module PROPERTIES PREFIX "" OUTPUT_NAME ProbeLua
                      RUNTIME_OUTPUT_DIRECTORY ${_tarn_host_variants}/refusing
                      ARCHIVE_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/refusing-lib)
tarn_sign_module(tarn_host_refusing_module)
set(_tarn_host_variant_outputs ${_tarn_host_variants}/foreign/ProbeLua.dll ${_tarn_host_variants}/other-keys/TarnCollect.dll)
set(_tarn_host_key1_commands "")
if(TARN_MODULE_PRIVATE_KEY1)
  list(APPEND _tarn_host_variant_outputs ${_tarn_host_variants}/key1/ProbeLua.dll)
  set(_tarn_host_key1_commands
    COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_FILE:ProbeLuaDouble> ${_tarn_host_variants}/key1/ProbeLua.dll
    COMMAND ${TARN_MODSIGN_EXECUTABLE} sign --key ${TARN_MODULE_PRIVATE_KEY1} --index 1
            ${_tarn_host_variants}/key1/ProbeLua.dll)
endif()
add_custom_command(OUTPUT ${_tarn_host_variant_outputs}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${_tarn_host_variants}/key1 ${_tarn_host_variants}/foreign
          ${_tarn_host_variants}/other-keys
  ${_tarn_host_key1_commands}
  COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_FILE:ProbeLuaDouble> ${_tarn_host_variants}/foreign/ProbeLua.dll
  COMMAND ${TARN_MODSIGN_EXECUTABLE} sign --key ${_tarn_host_throwaway_private} --index 0
          ${_tarn_host_variants}/foreign/ProbeLua.dll
  COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_FILE:tarn_pack_fixture_real> ${_tarn_host_variants}/other-keys/TarnCollect.dll
  DEPENDS ProbeLuaDouble tarn_pack_fixture_real ${TARN_MODSIGN_EXECUTABLE}
  COMMENT "Signing the client module variants of the host's tests"
  VERBATIM)
add_custom_target(tarn_host_variants DEPENDS ${_tarn_host_variant_outputs})
add_dependencies(tarn_host_variants tarn_host_tools)

# Each command in a process of its own against one client tree, as a user runs
# them. The tree's registry entries are shared with the other scenario tests. The
# fingerprints it expects are OpenSSL's.
add_executable(tarn_host_tests ${_tarn_host_dir}/test/TarnHostTest.cpp)
target_link_libraries(tarn_host_tests PRIVATE tarn_test_support tarn_jsoncpp tarn_gtest_main)
tarn_key_fingerprint(_tarn_host_key0 "${TARN_MODULE_PUBLIC_KEY0}")
tarn_key_fingerprint(_tarn_host_key1 "${TARN_MODULE_PUBLIC_KEY1}")
tarn_key_fingerprint(_tarn_host_throwaway "${_tarn_host_throwaway_public}")
target_compile_definitions(tarn_host_tests PRIVATE TARN_PROJECT_VERSION="${PROJECT_VERSION}"
  TARN_TEST_KEY0_SHA256="${_tarn_host_key0}" TARN_TEST_KEY1_SHA256="${_tarn_host_key1}"
  TARN_TEST_THROWAWAY_SHA256="${_tarn_host_throwaway}"
  TARN_TEST_KEYS_DEVELOPMENT=$<BOOL:${TARN_MODULE_KEYS_DEVELOPMENT}>
  $<$<BOOL:${TARN_MODULE_PRIVATE_KEY1}>:TARN_TEST_HAVE_KEY1=1>)
add_dependencies(tarn_host_tests tarn-host TarnCollect OstLogDouble ProbeLuaDouble ProbeLuaNoReleaseDouble
                 tarn_host_refusing_module tarn_host_variants)
include(${CMAKE_SOURCE_DIR}/cmake/TarnScenarios.cmake)
tarn_add_scenario_tests(tarn_host_tests WOW64 ${_tarn_host_dir}/test/TarnHostTest.cpp)
