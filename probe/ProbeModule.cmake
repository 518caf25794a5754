# Helpers for the scripting module: embedding a Lua text and building a module
# around a given discovery script.
include_guard(GLOBAL)

set(TARN_PROBE_SOURCE_DIR ${CMAKE_CURRENT_LIST_DIR} CACHE INTERNAL "Sources of the scripting module")

# tarn_embed_text(<out-var> <symbol> <file>): generates a C++ source defining the
# EmbeddedText <symbol> that holds <file>, regenerated when the file changes, and
# stores its path in <out-var>.
function(tarn_embed_text out_var symbol file)
  get_filename_component(_name "${file}" NAME)
  get_filename_component(_stem "${file}" NAME_WE)
  set(_out "${CMAKE_CURRENT_BINARY_DIR}/embedded/${symbol}_${_stem}.cpp")
  add_custom_command(OUTPUT "${_out}"
    COMMAND ${CMAKE_COMMAND} -DINPUT=${file} -DOUTPUT=${_out} -DSYMBOL=${symbol} -DNAME==${_name}
            -P ${TARN_PROBE_SOURCE_DIR}/EmbedText.cmake
    DEPENDS "${file}" ${TARN_PROBE_SOURCE_DIR}/EmbedText.cmake
    COMMENT "Embedding ${_name}"
    VERBATIM)
  set(${out_var} "${_out}" PARENT_SCOPE)
endfunction()

# tarn_add_probe_module(<target> SCRIPT <file> [OUTPUT_DIRECTORY <dir>]): the
# scripting module ProbeLua.dll running <file> as its discovery script, signed with
# module key 0. Windows build only.
function(tarn_add_probe_module target)
  cmake_parse_arguments(PARSE_ARGV 1 ARG "" "SCRIPT;OUTPUT_DIRECTORY" "")
  tarn_embed_text(_script kDiscoveryScript "${ARG_SCRIPT}")
  add_library(${target} SHARED ${TARN_PROBE_SOURCE_DIR}/ProbeExports.cpp ${TARN_PROBE_SOURCE_DIR}/ProbeLua.def "${_script}")
  target_link_libraries(${target} PRIVATE tarn_probe_win32)
  # Each module's import library lands apart, since every one is named ProbeLua.
  set_target_properties(${target} PROPERTIES PREFIX "" OUTPUT_NAME ProbeLua
                        ARCHIVE_OUTPUT_DIRECTORY "${CMAKE_CURRENT_BINARY_DIR}/importlib/${target}")
  if(ARG_OUTPUT_DIRECTORY)
    set_target_properties(${target} PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${ARG_OUTPUT_DIRECTORY}"
                                               LIBRARY_OUTPUT_DIRECTORY "${ARG_OUTPUT_DIRECTORY}")
  endif()
  tarn_sign_module(${target})
endfunction()
