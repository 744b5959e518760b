# Build-time deployment settings, embedded into the program.

set(NORVANTI_DOMAIN_TABLE "${CMAKE_SOURCE_DIR}/data/domainvalues.txt" CACHE FILEPATH
    "Domain table: five rows 'KEY :: RMM_URL = \"...\" ; RMM_LAMBDA_URL = \"...\" ; RMM_WEBSOCK_URL = \"...\"'")
set(NORVANTI_KEY_CONSTANT_FILE "${CMAKE_SOURCE_DIR}/data/key-constant.txt" CACHE FILEPATH
    "File holding the default 16-letter key constant")
set(NORVANTI_KEY_CONSTANT "" CACHE STRING
    "The 16 upper-case ASCII letters shared with the agent for the asset key (empty: the default file)")
set(NORVANTI_TERMS_URL_FILE "${CMAKE_SOURCE_DIR}/data/terms-url.txt" CACHE FILEPATH
    "File holding the default address of the published terms of use")
set(NORVANTI_TERMS_URL "" CACHE STRING
    "Address of the published terms of use shown in the license text (empty: the default file)")

# An empty setting takes the repository's default file, read at every configure.
if(NORVANTI_KEY_CONSTANT STREQUAL "")
  file(READ "${NORVANTI_KEY_CONSTANT_FILE}" NORVANTI_KEY_CONSTANT)
  string(STRIP "${NORVANTI_KEY_CONSTANT}" NORVANTI_KEY_CONSTANT)
endif()
if(NORVANTI_TERMS_URL STREQUAL "")
  file(READ "${NORVANTI_TERMS_URL_FILE}" NORVANTI_TERMS_URL)
  string(STRIP "${NORVANTI_TERMS_URL}" NORVANTI_TERMS_URL)
endif()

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
