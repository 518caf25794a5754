# Authenticode signer extraction: the DER walker, the SignedData collector and the
# PE header logic are pure code (both builds); reading files is Win32 only.
add_library(tarn_signer STATIC
  ${CMAKE_CURRENT_LIST_DIR}/ASN1Parser.cpp
  ${CMAKE_CURRENT_LIST_DIR}/SignInfoCollecter.cpp
  ${CMAKE_CURRENT_LIST_DIR}/SignInfo.cpp
  ${CMAKE_CURRENT_LIST_DIR}/PeHeaders.cpp
  ${CMAKE_CURRENT_LIST_DIR}/CertificateTable.cpp
  ${CMAKE_CURRENT_LIST_DIR}/CertificateName.cpp
  ${CMAKE_CURRENT_LIST_DIR}/SignatureVerdictCache.cpp
  ${CMAKE_CURRENT_LIST_DIR}/SignatureCheckText.cpp
)
# SHA-256 of the remembered verdicts comes from the module-signature library.
target_link_libraries(tarn_signer PUBLIC tarn_common tarn_modsig)
if(TARN_WIN32)
  target_sources(tarn_signer PRIVATE
    ${CMAKE_CURRENT_LIST_DIR}/CertificateTableWin32.cpp
    ${CMAKE_CURRENT_LIST_DIR}/SignInfoFileWin32.cpp
    ${CMAKE_CURRENT_LIST_DIR}/FileSignerWin32.cpp
    ${CMAKE_CURRENT_LIST_DIR}/SignatureTrustWin32.cpp
  )
  target_link_libraries(tarn_signer PUBLIC wintrust)
endif()
set_property(GLOBAL APPEND PROPERTY TARN_SUBSYSTEM_LIBS tarn_signer)
