# Signer extraction tests. The walker, collector and header logic run in both
# builds; the fixtures (certificates from openssl, tiny PE images, signatures from
# osslsigncode) are made at build time in the build tree and read from files in
# the Windows build, from memory in the native one.
find_package(Python3 REQUIRED COMPONENTS Interpreter)

set(_signer_dir ${CMAKE_CURRENT_LIST_DIR}/signer)
set(_signer_fixtures ${CMAKE_CURRENT_BINARY_DIR}/signer_fixtures)
add_custom_command(
  OUTPUT ${_signer_fixtures}/fixtures.stamp
  COMMAND ${Python3_EXECUTABLE} ${_signer_dir}/make_signer_fixtures.py ${_signer_fixtures}
  DEPENDS ${_signer_dir}/make_signer_fixtures.py
  COMMENT "Making signer fixtures"
  VERBATIM)
add_custom_target(tarn_signer_fixtures DEPENDS ${_signer_fixtures}/fixtures.stamp)

add_executable(tarn_signer_tests
  ${_signer_dir}/ASN1ParserTest.cpp
  ${_signer_dir}/SignInfoCollecterTest.cpp
  ${_signer_dir}/SignInfoTest.cpp
  ${_signer_dir}/PeHeadersTest.cpp
  ${_signer_dir}/SignerFixtureTest.cpp
  ${_signer_dir}/SignatureVerdictCacheTest.cpp
)
target_include_directories(tarn_signer_tests PRIVATE ${_signer_dir})
target_link_libraries(tarn_signer_tests PRIVATE tarn_signer tarn_gtest_main)
add_dependencies(tarn_signer_tests tarn_signer_fixtures)
if(TARN_WIN32)
  # wine sees the Linux root as drive Z:
  target_compile_definitions(tarn_signer_tests PRIVATE TARN_SIGNER_FIXTURE_DIR="Z:${_signer_fixtures}")
else()
  target_compile_definitions(tarn_signer_tests PRIVATE TARN_SIGNER_FIXTURE_DIR="${_signer_fixtures}")
endif()
add_test(NAME signer COMMAND tarn_signer_tests)

if(TARN_WIN32)
  # The system's check through SignerFile, in a process of its own (the verdicts
  # it remembers are the process's), over the RSA-signed process files of the
  # subject assembly, whose throwaway root wine's check accepts.
  add_executable(tarn_signer_check_tests ${_signer_dir}/SignerFileCheckTest.cpp)
  target_link_libraries(tarn_signer_check_tests PRIVATE tarn_signer tarn_gtest_main crypt32)
  target_compile_definitions(tarn_signer_check_tests PRIVATE
    TARN_SUBJECT_FIXTURE_DIR="Z:${CMAKE_BINARY_DIR}/tests/plugin/subject_fixtures")
  add_dependencies(tarn_signer_check_tests tarn_subject_fixtures)
  add_test(NAME signer_check COMMAND tarn_signer_check_tests)
  set_tests_properties(signer_check PROPERTIES LABELS wow64)
endif()
