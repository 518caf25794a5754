# GoogleTest: compiled from the sources the distribution ships, in both builds.
set(_gtest_root "${TARN_GTEST_SOURCE_DIR}/googletest")
if(NOT EXISTS "${_gtest_root}/src/gtest-all.cc")
  message(FATAL_ERROR "GoogleTest sources not found at ${_gtest_root}; run scripts/bootstrap")
endif()
find_package(Threads REQUIRED)
add_library(tarn_gtest STATIC "${_gtest_root}/src/gtest-all.cc")
target_include_directories(tarn_gtest SYSTEM PUBLIC "${_gtest_root}/include" PRIVATE "${_gtest_root}")
target_link_libraries(tarn_gtest PUBLIC Threads::Threads)
target_compile_options(tarn_gtest PRIVATE -w)
add_library(tarn_gtest_main STATIC "${_gtest_root}/src/gtest_main.cc")
target_include_directories(tarn_gtest_main PRIVATE "${_gtest_root}")
target_link_libraries(tarn_gtest_main PUBLIC tarn_gtest)
target_compile_options(tarn_gtest_main PRIVATE -w)

# jsoncpp: the Windows build compiles the distribution's source package as a static
# library; the native build uses the distribution's library package.
if(TARN_WIN32)
  file(GLOB _jsoncpp_dirs LIST_DIRECTORIES true "${TARN_DEPS_DIR}/libjsoncpp-*")
  list(FILTER _jsoncpp_dirs EXCLUDE REGEX "\\.(tar|dsc|gz|xz)")
  list(LENGTH _jsoncpp_dirs _jsoncpp_count)
  if(NOT _jsoncpp_count EQUAL 1)
    message(FATAL_ERROR "expected one jsoncpp source tree under ${TARN_DEPS_DIR}; run scripts/bootstrap")
  endif()
  list(GET _jsoncpp_dirs 0 _jsoncpp_root)
  add_library(tarn_jsoncpp STATIC
    "${_jsoncpp_root}/src/lib_json/json_reader.cpp"
    "${_jsoncpp_root}/src/lib_json/json_value.cpp"
    "${_jsoncpp_root}/src/lib_json/json_writer.cpp")
  target_include_directories(tarn_jsoncpp SYSTEM PUBLIC "${_jsoncpp_root}/include")
  target_include_directories(tarn_jsoncpp PRIVATE "${_jsoncpp_root}/src/lib_json")
  target_compile_definitions(tarn_jsoncpp PUBLIC JSON_USE_EXCEPTION=1)
  target_compile_options(tarn_jsoncpp PRIVATE -w)
else()
  find_package(PkgConfig REQUIRED)
  pkg_check_modules(TARN_JSONCPP REQUIRED IMPORTED_TARGET jsoncpp)
  add_library(tarn_jsoncpp INTERFACE)
  target_link_libraries(tarn_jsoncpp INTERFACE PkgConfig::TARN_JSONCPP)
endif()

# Lua 5.4, the scripting module's interpreter: both builds compile the core and the
# libraries the module opens from the distribution's lua5.4 source package, as C
# (its errors are longjmp-based and must not meet C++ unwinding), with the shared
# compile options of the build.
file(GLOB _lua_dirs LIST_DIRECTORIES true "${TARN_DEPS_DIR}/lua5.4-*")
list(FILTER _lua_dirs EXCLUDE REGEX "\\.(tar|dsc|gz|xz)")
list(LENGTH _lua_dirs _lua_count)
if(NOT _lua_count EQUAL 1)
  message(FATAL_ERROR "expected one lua5.4 source tree under ${TARN_DEPS_DIR}; run scripts/bootstrap")
endif()
list(GET _lua_dirs 0 _lua_root)
set(_lua_src "${_lua_root}/src")
set(_lua_sources)
foreach(_unit lapi lcode lctype ldebug ldo ldump lfunc lgc llex lmem lobject lopcodes lparser
              lstate lstring ltable ltm lundump lvm lzio
              lauxlib lbaselib lstrlib ltablib lmathlib lutf8lib)
  list(APPEND _lua_sources "${_lua_src}/${_unit}.c")
endforeach()
add_library(tarn_lua STATIC ${_lua_sources})
set_source_files_properties(${_lua_sources} PROPERTIES LANGUAGE C)
# The distribution's luaconf.h names the multiarch folder of its module paths; the
# module loader is not built, so any name does.
set(_lua_generated "${CMAKE_BINARY_DIR}/generated/lua")
file(WRITE "${_lua_generated}/lua5.4-deb-multiarch.h.tmp" "#define DEB_HOST_MULTIARCH \"none\"\n")
file(COPY_FILE "${_lua_generated}/lua5.4-deb-multiarch.h.tmp" "${_lua_generated}/lua5.4-deb-multiarch.h" ONLY_IF_DIFFERENT)
target_include_directories(tarn_lua SYSTEM PUBLIC "${_lua_src}" "${_lua_generated}")
target_compile_options(tarn_lua PRIVATE -w)
if(NOT TARN_WIN32)
  target_link_libraries(tarn_lua PUBLIC m)
endif()
