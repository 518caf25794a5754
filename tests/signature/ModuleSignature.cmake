# Tests of the module signature verifier.
#   native: SHA-256 and the RSA operation against OpenSSL, block parsing and the
#           digest on modules built and signed in memory.
#   win32:  the file check and the verified load on real signed DLLs, made at
#           build time by modsign, python3 and osslsigncode (see module/).
set(_tarn_modsig_test_dir ${CMAKE_CURRENT_LIST_DIR}/module)

if(NOT TARN_WIN32)
  find_package(OpenSSL REQUIRED)
  add_executable(tarn_modsig_tests
    ${_tarn_modsig_test_dir}/TestRsaKeys.cpp
    ${_tarn_modsig_test_dir}/Sha256Test.cpp
    ${_tarn_modsig_test_dir}/RsaDecodeTest.cpp
    ${_tarn_modsig_test_dir}/ModuleBlockTest.cpp)
  target_link_libraries(tarn_modsig_tests PRIVATE tarn_modsig tarn_modsign_core OpenSSL::Crypto tarn_gtest_main)
  if(TARN_MODULE_PRIVATE_KEY0)
    target_compile_definitions(tarn_modsig_tests PRIVATE
      TARN_TEST_BUILD_SIGNING_KEY0="${TARN_MODULE_PRIVATE_KEY0}"
      TARN_TEST_BUILD_SIGNING_KEY1="${TARN_MODULE_PRIVATE_KEY1}")
  endif()
  add_test(NAME modsig COMMAND tarn_modsig_tests)

  find_package(Python3 REQUIRED COMPONENTS Interpreter)
  add_test(NAME modsign_cli
           COMMAND ${Python3_EXECUTABLE} ${_tarn_modsig_test_dir}/modsign_cli_test.py
                   $<TARGET_FILE:modsign> ${CMAKE_CURRENT_BINARY_DIR}/modsign-cli-work)
  return()
endif()

include(${_tarn_modsig_test_dir}/Win32Fixtures.cmake)
