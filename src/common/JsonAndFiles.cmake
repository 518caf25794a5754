# The JSON access helpers and the file helpers, part of tarn_common.
target_sources(tarn_common PRIVATE ${CMAKE_CURRENT_LIST_DIR}/JsonHelpers.cpp)
target_link_libraries(tarn_common PUBLIC tarn_jsoncpp)

if(TARN_WIN32)
  target_sources(tarn_common PRIVATE
    ${CMAKE_CURRENT_LIST_DIR}/JsonHelpersWin32.cpp
    ${CMAKE_CURRENT_LIST_DIR}/CHelperFileWin32.cpp
    ${CMAKE_CURRENT_LIST_DIR}/FileLockWin32.cpp
  )
  target_link_libraries(tarn_common PUBLIC shlwapi)  # PathFileExistsW
endif()
