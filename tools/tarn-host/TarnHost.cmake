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
  ${CMAKE_SOURCE_DIR}/tests/host/host_view.c
)
target_include_directories(tarn-host PRIVATE
  ${_tarn_host_dir}
  ${CMAKE_SOURCE_DIR}/tests/host
  ${CMAKE_SOURCE_DIR}/src)
target_link_libraries(tarn-host PRIVATE tarn_jsoncpp tarn_modsig version)
target_link_options(tarn-host PRIVATE -municode)
tarn_add_version_resource(tarn-host "TarnCollect demo host")
add_dependencies(tarn-host TarnCollect)

# Each command in a process of its own against one client tree, as a user runs
# them. The tree's registry entries are shared with the other scenario tests.
add_executable(tarn_host_tests ${_tarn_host_dir}/test/TarnHostTest.cpp)
target_link_libraries(tarn_host_tests PRIVATE tarn_test_support tarn_jsoncpp tarn_gtest_main)
target_compile_definitions(tarn_host_tests PRIVATE TARN_PROJECT_VERSION="${PROJECT_VERSION}")
add_dependencies(tarn_host_tests tarn-host TarnCollect OstLogDouble ProbeLuaDouble)
include(${CMAKE_SOURCE_DIR}/cmake/TarnScenarios.cmake)
tarn_add_scenario_tests(tarn_host_tests WOW64 ${_tarn_host_dir}/test/TarnHostTest.cpp)
