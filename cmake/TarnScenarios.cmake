include(GoogleTest)

# Registers every TEST of the given sources of a Windows test program as a CTest
# test of its own, so that each runs in a fresh process (process-wide state of the
# plug-in starts empty). They share the wine prefix's registry, so they run one at
# a time.
function(tarn_add_scenario_tests target)
  gtest_add_tests(TARGET ${target} SOURCES ${ARGN} TEST_LIST _tests)
  set_tests_properties(${_tests} PROPERTIES RESOURCE_LOCK client_registry)
endfunction()
