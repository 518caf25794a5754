# Module signature block verifier. The arithmetic (block parsing, SHA-256, the RSA
# public operation) is pure and built in both trees; the file access and the
# verified load are Win32.
set(_tarn_modsig_sources
  ${CMAKE_CURRENT_LIST_DIR}/ModuleSignature.cpp
  ${CMAKE_CURRENT_LIST_DIR}/SignatureDecode.cpp
  ${CMAKE_CURRENT_LIST_DIR}/MemoryByteSource.cpp
  ${CMAKE_CURRENT_LIST_DIR}/BigNum.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Sha256.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Sha256ShaExtensions.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ModuleKeys.cpp
)
if(TARN_WIN32)
  list(APPEND _tarn_modsig_sources
    ${CMAKE_CURRENT_LIST_DIR}/ModuleVerifyWin32.cpp
    ${CMAKE_CURRENT_LIST_DIR}/VerifiedLoad.cpp)
endif()

add_library(tarn_modsig STATIC ${_tarn_modsig_sources})
target_include_directories(tarn_modsig PUBLIC ${CMAKE_CURRENT_LIST_DIR}/..)
if(NOT DEFINED TARN_MODULE_KEY_HEADER_DIR)
  message(FATAL_ERROR "tarn_modsig needs the module keys of cmake/ModuleSigning.cmake")
endif()
target_include_directories(tarn_modsig PRIVATE ${TARN_MODULE_KEY_HEADER_DIR})
target_link_libraries(tarn_modsig PUBLIC tarn_common)
set_property(GLOBAL APPEND PROPERTY TARN_SUBSYSTEM_LIBS tarn_modsig)
