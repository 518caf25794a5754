# The release tree (scripts/release): the shipped binaries built reproducibly and
# handed to tools/release/release.py, which strips them, writes their debug files,
# signs and packs them.
#
#   TARN_RELEASE               ON in the release tree only
#   TARN_SOURCE_DATE_EPOCH     the commit time (seconds); the one time stamp of the release
#
# With TARN_RELEASE the compilers map the source, build and third-party folders to
# fixed names (no build path in any output), the linker writes no time stamp, and
# the target tarn_release_payload builds exactly what is shipped plus the tools the
# release checks need. It also writes build/release-manifest.json: version, the
# shipped files, the release's other files, the tools, the module keys and the
# record of development keys, for the packing step.
include_guard(GLOBAL)
include(${CMAKE_CURRENT_LIST_DIR}/VersionResource.cmake)

option(TARN_RELEASE "Release tree: reproducible flags and the tarn_release_payload target" OFF)
set(TARN_SOURCE_DATE_EPOCH "" CACHE STRING "Commit time in seconds since 1970, for the release's time stamps")

# ---- What the release folder holds besides the shipped binaries ----
# A shipped binary is one line where its target is made (tarn_add_version_resource,
# cmake/VersionResource.cmake); another file is one line below:
#
#   tarn_release_file(<name> <source> "<INSTALL.txt line>")
#       <source> copied into the folder as <name> ("/" separates subfolders)
#   tarn_release_readme_text(<name> "<INSTALL.txt line>" SECTIONS "<title>"...)
#       the README's sections of those titles (with their sub-sections) as a text file
function(tarn_release_file name source about)
  set_property(GLOBAL APPEND PROPERTY TARN_RELEASE_FILES "${name}")
  set_property(GLOBAL PROPERTY "TARN_RELEASE_FILE_SOURCE_${name}" "${source}")
  set_property(GLOBAL PROPERTY "TARN_RELEASE_FILE_ABOUT_${name}" "${about}")
endfunction()

function(tarn_release_readme_text name about)
  cmake_parse_arguments(PARSE_ARGV 2 _arg "" "" "SECTIONS")
  if(NOT _arg_SECTIONS)
    message(FATAL_ERROR "tarn_release_readme_text(${name}): name the README's SECTIONS")
  endif()
  set_property(GLOBAL APPEND PROPERTY TARN_RELEASE_FILES "${name}")
  set_property(GLOBAL PROPERTY "TARN_RELEASE_FILE_SECTIONS_${name}" "${_arg_SECTIONS}")
  set_property(GLOBAL PROPERTY "TARN_RELEASE_FILE_ABOUT_${name}" "${about}")
endfunction()

tarn_release_file(include/ICollectPlugin.h "${CMAKE_SOURCE_DIR}/include/ICollectPlugin.h"
                  "the slot table, identifier and exports as the client's host declares them")
if(EXISTS "${CMAKE_SOURCE_DIR}/config/dirprotect.dat")
  tarn_release_file(dirprotect.dat "${CMAKE_SOURCE_DIR}/config/dirprotect.dat" "the default rules file")
endif()
tarn_release_readme_text(RULES.txt
                         "how to write a rules file, check it and try it with tarn-rules (from the README)"
                         SECTIONS "Writing rules" "Trying rules safely")

function(_tarn_json_string out value)
  string(REPLACE "\\" "\\\\" value "${value}")
  string(REPLACE "\"" "\\\"" value "${value}")
  set(${out} "\"${value}\"" PARENT_SCOPE)
endfunction()

# tarn_write_release_manifest(<file> PLUGIN <target> SHIPPED <target>... EPOCH <seconds>
#     OBJCOPY <tool> ADDR2LINE <tool> KEY0 <pem> KEY1 <pem> SIGNING_KEY0 <pem> RECORD <file>
#     [RELEASE_CHECK <target>])
# Writes the packing step's manifest (tools/release/release.py pack): the shipped
# binaries with their INSTALL.txt lines, the release's other files, the tools and
# the module keys. The release tree writes build/release-manifest.json with it;
# the packing tests write theirs.
function(tarn_write_release_manifest output)
  cmake_parse_arguments(PARSE_ARGV 1 _arg ""
    "PLUGIN;EPOCH;OBJCOPY;ADDR2LINE;KEY0;KEY1;SIGNING_KEY0;RECORD;RELEASE_CHECK" "SHIPPED")
  set(_shipped "")
  foreach(_target IN LISTS _arg_SHIPPED)
    get_target_property(_about ${_target} TARN_RELEASE_ABOUT)
    if(NOT _about)
      set(_about "")
    endif()
    _tarn_json_string(_about "${_about}")
    string(APPEND _shipped "    {\"target\": \"${_target}\", \"file\": \"$<TARGET_FILE:${_target}>\", \"about\": ${_about}},\n")
  endforeach()
  string(REGEX REPLACE ",\n$" "\n" _shipped "${_shipped}")
  set(_files "")
  get_property(_names GLOBAL PROPERTY TARN_RELEASE_FILES)
  foreach(_name IN LISTS _names)
    get_property(_about GLOBAL PROPERTY "TARN_RELEASE_FILE_ABOUT_${_name}")
    get_property(_source GLOBAL PROPERTY "TARN_RELEASE_FILE_SOURCE_${_name}")
    get_property(_sections GLOBAL PROPERTY "TARN_RELEASE_FILE_SECTIONS_${_name}")
    _tarn_json_string(_about "${_about}")
    _tarn_json_string(_name_json "${_name}")
    if(_sections)
      set(_titles "")
      foreach(_title IN LISTS _sections)
        _tarn_json_string(_title "${_title}")
        list(APPEND _titles "${_title}")
      endforeach()
      list(JOIN _titles ", " _titles)
      _tarn_json_string(_readme "${CMAKE_SOURCE_DIR}/README.md")
      string(APPEND _files "    {\"name\": ${_name_json}, \"readme\": ${_readme}, \"sections\": [${_titles}], \"about\": ${_about}},\n")
    else()
      _tarn_json_string(_source "${_source}")
      string(APPEND _files "    {\"name\": ${_name_json}, \"source\": ${_source}, \"about\": ${_about}},\n")
    endif()
  endforeach()
  string(REGEX REPLACE ",\n$" "\n" _files "${_files}")
  set(_check "")
  if(_arg_RELEASE_CHECK)
    set(_check "$<TARGET_FILE:${_arg_RELEASE_CHECK}>")
  endif()
  file(GENERATE OUTPUT "${output}" CONTENT "{
  \"product\": \"${TARN_PRODUCT_NAME}\",
  \"version\": \"${PROJECT_VERSION}\",
  \"source_date_epoch\": ${_arg_EPOCH},
  \"source_dir\": \"${CMAKE_SOURCE_DIR}\",
  \"plugin\": \"$<TARGET_FILE:${_arg_PLUGIN}>\",
  \"shipped\": [
${_shipped}  ],
  \"files\": [
${_files}  ],
  \"objcopy\": \"${_arg_OBJCOPY}\",
  \"addr2line\": \"${_arg_ADDR2LINE}\",
  \"modsign\": \"${TARN_MODSIGN_EXECUTABLE}\",
  \"release_check\": \"${_check}\",
  \"module_signing_key0\": \"${_arg_SIGNING_KEY0}\",
  \"module_public_key0\": \"${_arg_KEY0}\",
  \"module_public_key1\": \"${_arg_KEY1}\",
  \"dev_key_record\": \"${_arg_RECORD}\"
}
")
endfunction()

if(NOT TARN_RELEASE OR NOT TARN_WIN32)
  return()
endif()

if(NOT TARN_SOURCE_DATE_EPOCH MATCHES "^[0-9]+$")
  message(FATAL_ERROR "TARN_RELEASE needs TARN_SOURCE_DATE_EPOCH, the commit time in seconds (scripts/release sets it)")
endif()

# No build path and no time stamp in any binary: the same commit gives the same
# bytes in any folder.
get_filename_component(_tarn_deps_real "${TARN_DEPS_DIR}" REALPATH)
add_compile_options(
  "-ffile-prefix-map=${CMAKE_SOURCE_DIR}=."
  "-ffile-prefix-map=${CMAKE_BINARY_DIR}=build"
  "-ffile-prefix-map=${_tarn_deps_real}=deps")
if(NOT _tarn_deps_real STREQUAL TARN_DEPS_DIR)
  add_compile_options("-ffile-prefix-map=${TARN_DEPS_DIR}=deps")
endif()
add_link_options(-Wl,--no-insert-timestamp)

find_program(TARN_OBJCOPY NAMES ${TARN_MINGW_PREFIX}-objcopy REQUIRED)
find_program(TARN_ADDR2LINE NAMES ${TARN_MINGW_PREFIX}-addr2line llvm-addr2line REQUIRED)

# The release's own checks under wine, with the plug-in's code: the signer name
# its reader finds in a signed file, and its module signature check.
add_executable(tarn-release-check EXCLUDE_FROM_ALL ${CMAKE_SOURCE_DIR}/tools/release/ReleaseCheck.cpp)
target_link_options(tarn-release-check PRIVATE -municode)

function(_tarn_release_finish)
  get_property(_shipped GLOBAL PROPERTY TARN_SHIPPED_TARGETS)
  if(NOT _shipped)
    message(FATAL_ERROR "the release has nothing to ship: no target called tarn_add_version_resource")
  endif()
  # The rules tool's target is made with its description only; its line here.
  if(TARGET tarn-rules)
    set_property(TARGET tarn-rules PROPERTY TARN_RELEASE_ABOUT
                 "the rules tool: \"check\" and \"explain\" before a rules file ships, \"draft\" from a reference machine")
  endif()
  get_property(_subsystem_libs GLOBAL PROPERTY TARN_SUBSYSTEM_LIBS)
  target_link_libraries(tarn-release-check PRIVATE ${_subsystem_libs} tarn_common)
  tarn_write_release_manifest("${CMAKE_BINARY_DIR}/release-manifest.json"
    PLUGIN TarnCollect SHIPPED ${_shipped} EPOCH ${TARN_SOURCE_DATE_EPOCH}
    OBJCOPY "${TARN_OBJCOPY}" ADDR2LINE "${TARN_ADDR2LINE}"
    KEY0 "${TARN_MODULE_PUBLIC_KEY0}" KEY1 "${TARN_MODULE_PUBLIC_KEY1}"
    SIGNING_KEY0 "${TARN_MODULE_PRIVATE_KEY0}" RECORD "${TARN_DEV_KEY_RECORD}"
    RELEASE_CHECK tarn-release-check)
  add_custom_target(tarn_release_payload DEPENDS ${_shipped} tarn-release-check tarn_host_tools)
endfunction()
cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL _tarn_release_finish)
