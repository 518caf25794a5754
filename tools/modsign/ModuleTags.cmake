# The two 8-byte ASCII tags around the digest in a module signature payload.
# The verifier (through its generated key header) and the signing tool take
# them from here, so both always agree.
set(TARN_MODULE_TAG_LEADING "TarnMod<" CACHE STRING "Leading tag of the module signature payload (8 ASCII characters)")
set(TARN_MODULE_TAG_TRAILING ">SigEnd!" CACHE STRING "Trailing tag of the module signature payload (8 ASCII characters)")
foreach(_tarn_tag TARN_MODULE_TAG_LEADING TARN_MODULE_TAG_TRAILING)
  string(LENGTH "${${_tarn_tag}}" _tarn_tag_length)
  if(NOT _tarn_tag_length EQUAL 8 OR NOT "${${_tarn_tag}}" MATCHES "^[!-~]+$")
    message(FATAL_ERROR "${_tarn_tag} must be exactly 8 printable ASCII characters without blanks, not '${${_tarn_tag}}'")
  endif()
endforeach()
