# Build-time deployment settings, embedded into the program.

set(NORVANTI_DOMAIN_TABLE "${CMAKE_SOURCE_DIR}/data/domainvalues.txt" CACHE FILEPATH
    "Domain table: five rows 'KEY :: RMM_URL = \"...\" ; RMM_LAMBDA_URL = \"...\" ; RMM_WEBSOCK_URL = \"...\"'")
set(NORVANTI_KEY_CONSTANT_FILE "${CMAKE_SOURCE_DIR}/data/key-constant.txt" CACHE FILEPATH
    "File holding the default 16-letter key constant")
file(READ "${NORVANTI_KEY_CONSTANT_FILE}" _default_key)
string(STRIP "${_default_key}" _default_key)
set(NORVANTI_KEY_CONSTANT "${_default_key}" CACHE STRING
    "The 16 upper-case ASCII letters shared with the agent for the asset key")
set(NORVANTI_TERMS_URL_FILE "${CMAKE_SOURCE_DIR}/data/terms-url.txt" CACHE FILEPATH
    "File holding the default address of the published terms of use")
file(READ "${NORVANTI_TERMS_URL_FILE}" _default_terms)
string(STRIP "${_default_terms}" _default_terms)
set(NORVANTI_TERMS_URL "${_default_terms}" CACHE STRING
    "Address of the published terms of use shown in the license text")

if(NOT NORVANTI_KEY_CONSTANT MATCHES "^[A-Z][A-Z][A-Z][A-Z][A-Z][A-Z][A-Z][A-Z][A-Z][A-Z][A-Z][A-Z][A-Z][A-Z][A-Z][A-Z]$")
  message(FATAL_ERROR "NORVANTI_KEY_CONSTANT must be exactly 16 upper-case ASCII letters (A-Z)")
endif()
if(NOT EXISTS "${NORVANTI_DOMAIN_TABLE}")
  message(FATAL_ERROR "NORVANTI_DOMAIN_TABLE: no file at ${NORVANTI_DOMAIN_TABLE}")
endif()
if(NORVANTI_TERMS_URL STREQUAL "" OR NORVANTI_TERMS_URL MATCHES "[\n\"\\\\]")
  message(FATAL_ERROR "NORVANTI_TERMS_URL must be a non-empty address on one line")
endif()

# Re-run configure when a settings file changes.
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
  "${NORVANTI_DOMAIN_TABLE}" "${NORVANTI_KEY_CONSTANT_FILE}" "${NORVANTI_TERMS_URL_FILE}")

# Turns a text file into a C++ raw-string constant, byte for byte.
function(norvanti_embed_text out_var file)
  file(READ "${file}" _content)
  set(_delim "NRVEMBED")
  string(FIND "${_content}" ")${_delim}\"" _clash)
  if(NOT _clash EQUAL -1)
    message(FATAL_ERROR "embedded text ${file} holds the raw-string delimiter")
  endif()
  set(${out_var} "R\"${_delim}(${_content})${_delim}\"" PARENT_SCOPE)
endfunction()
