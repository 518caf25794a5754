include(GoogleTest)

# Registers every TEST of the given sources of a Windows test program as a CTest
# test of its own, so that each runs in a fresh process (process-wide state of the
# plug-in starts empty). They share the wine prefix's registry, so they run one at
# a time.
#
#   tarn_add_scenario_tests(<target> [WOW64 | WOW64_ONLY] <source>...)
#
# WOW64 runs the tests in both wine lanes of scripts/test: the 32-bit prefix and the
# 64-bit one, where the program runs under WOW64. WOW64_ONLY runs them in the 64-bit
# prefix only (cases that need a 64-bit registry view or x64 files on disk).
function(tarn_add_scenario_tests target)
  cmake_parse_arguments(PARSE_ARGV 1 _scenario "WOW64;WOW64_ONLY" "" "")
  gtest_add_tests(TARGET ${target} SOURCES ${_scenario_UNPARSED_ARGUMENTS} TEST_LIST _tests)
  set_tests_properties(${_tests} PROPERTIES RESOURCE_LOCK client_registry)
  if(_scenario_WOW64)
    tarn_wine_lanes(${_tests} LANE wow64)
  elseif(_scenario_WOW64_ONLY)
    tarn_wine_lanes(${_tests} LANE wow64_only)
  endif()
endfunction()

# Labels tests for the wine lanes: tarn_wine_lanes(<test>... LANE wow64|wow64_only).
# scripts/test runs the 32-bit prefix as `ctest -LE wow64_only` and the 64-bit
# prefix as `TARN_WINE_LANE=wow64 ctest -L wow64` (which matches both labels).
function(tarn_wine_lanes)
  cmake_parse_arguments(PARSE_ARGV 0 _lanes "" "LANE" "")
  if(NOT _lanes_LANE MATCHES "^(wow64|wow64_only)$")
    message(FATAL_ERROR "tarn_wine_lanes: LANE must be wow64 or wow64_only, not '${_lanes_LANE}'")
  endif()
  foreach(_test IN LISTS _lanes_UNPARSED_ARGUMENTS)
    set_property(TEST ${_test} APPEND PROPERTY LABELS ${_lanes_LANE})
  endforeach()
endfunction()
