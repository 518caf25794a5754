# Windows build: a tiny sample DLL, signed and prepared at build time into
# modsig-fixtures/ of the build tree, and the tests that check and load it.
if(NOT TARN_MODULE_PRIVATE_KEY0)
  message(STATUS "Module signature file tests skipped: no private key for module key 0 (TARN_MODULE_SIGNING_KEY0)")
  return()
endif()
find_package(Python3 REQUIRED COMPONENTS Interpreter)
find_program(TARN_OPENSSL_EXECUTABLE openssl REQUIRED)
find_program(TARN_OSSLSIGNCODE_EXECUTABLE osslsigncode REQUIRED)

add_library(tarn_modsig_sample SHARED ${CMAKE_CURRENT_LIST_DIR}/SampleModule.cpp)
set_target_properties(tarn_modsig_sample PROPERTIES PREFIX "" OUTPUT_NAME ModsigSample)

set(_tarn_modsig_fixtures ${CMAKE_CURRENT_BINARY_DIR}/modsig-fixtures)
set(_tarn_modsig_stamp ${_tarn_modsig_fixtures}/fixtures.stamp)
add_custom_command(OUTPUT ${_tarn_modsig_stamp}
  COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/make_fixtures.py
          --modsign ${TARN_MODSIGN_EXECUTABLE}
          --module $<TARGET_FILE:tarn_modsig_sample>
          --key0 ${TARN_MODULE_PRIVATE_KEY0}
          --key1 "${TARN_MODULE_PRIVATE_KEY1}"
          --openssl ${TARN_OPENSSL_EXECUTABLE}
          --osslsigncode ${TARN_OSSLSIGNCODE_EXECUTABLE}
          --out ${_tarn_modsig_fixtures}
          --stamp ${_tarn_modsig_stamp}
  DEPENDS tarn_modsig_sample ${CMAKE_CURRENT_LIST_DIR}/make_fixtures.py ${TARN_MODSIGN_EXECUTABLE}
          ${TARN_MODULE_PRIVATE_KEY0}
  COMMENT "Signing and preparing the module signature test fixtures"
  VERBATIM)
add_custom_target(tarn_modsig_fixtures DEPENDS ${_tarn_modsig_stamp})
add_dependencies(tarn_modsig_fixtures tarn_host_tools)

add_executable(tarn_modsig_win32_tests ${CMAKE_CURRENT_LIST_DIR}/ModuleVerifyWin32Test.cpp)
target_link_libraries(tarn_modsig_win32_tests PRIVATE tarn_modsig tarn_gtest_main)
target_compile_definitions(tarn_modsig_win32_tests PRIVATE
  TARN_MODSIG_FIXTURE_DIR="${_tarn_modsig_fixtures}"
  TARN_MODSIG_WORK_DIR="${CMAKE_CURRENT_BINARY_DIR}/modsig-work"
  $<$<BOOL:${TARN_MODULE_PRIVATE_KEY1}>:TARN_MODSIG_HAVE_KEY1=1>)
add_dependencies(tarn_modsig_win32_tests tarn_modsig_fixtures)
add_test(NAME modsig_win32 COMMAND tarn_modsig_win32_tests)
