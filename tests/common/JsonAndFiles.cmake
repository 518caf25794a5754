# Tests of the JSON access helpers (both builds) and of the file helpers that go
# through the Win32 file API (Windows build, under wine).
set(_json_tests ${CMAKE_CURRENT_LIST_DIR}/JsonHelpersTest.cpp ${CMAKE_CURRENT_LIST_DIR}/Utf8RepairTest.cpp)
if(TARN_WIN32)
  list(APPEND _json_tests ${CMAKE_CURRENT_LIST_DIR}/JsonFilesTest.cpp)
endif()
add_executable(tarn_json_tests ${_json_tests})
target_link_libraries(tarn_json_tests PRIVATE tarn_common tarn_jsoncpp tarn_gtest_main)
add_test(NAME json_helpers COMMAND tarn_json_tests)

if(TARN_WIN32)
  add_executable(tarn_delete_file_force_tests ${CMAKE_CURRENT_LIST_DIR}/DeleteFileForceTest.cpp)
  target_link_libraries(tarn_delete_file_force_tests PRIVATE tarn_common tarn_gtest_main)
  add_test(NAME delete_file_force COMMAND tarn_delete_file_force_tests)
  # It edits the prefix's pending-rename list in HKLM, shared with the scenarios.
  set_tests_properties(delete_file_force PROPERTIES RESOURCE_LOCK client_registry)

  add_executable(tarn_file_lock_tests ${CMAKE_CURRENT_LIST_DIR}/FileLockTest.cpp)
  target_link_libraries(tarn_file_lock_tests PRIVATE tarn_common tarn_gtest_main)
  add_test(NAME file_lock COMMAND tarn_file_lock_tests)
endif()

if(TARN_WIN32)
  # The readers of the rules file and the mapping file over a client tree.
  include(${CMAKE_SOURCE_DIR}/cmake/TarnScenarios.cmake)
  add_executable(tarn_json_file_scenarios ${CMAKE_CURRENT_LIST_DIR}/JsonFileBomTest.cpp)
  target_link_libraries(tarn_json_file_scenarios PRIVATE tarn_subjects tarn_pathvars tarn_test_support
                        tarn_common tarn_gtest_main)
  tarn_add_scenario_tests(tarn_json_file_scenarios ${CMAKE_CURRENT_LIST_DIR}/JsonFileBomTest.cpp)
endif()
