# Deployment settings: compiled into one place (libs/sdk/src/config).
# Tests and the demo override them in process or configure their own build.
set(VELMORA_API_URL "https://api.velmora.invalid/api" CACHE STRING "API base URL")
set(VELMORA_API_QUERY "VmVsbW9y" CACHE STRING
    "The 8-character value of the fixed query (\"a=\" and the value) of every API URL")
# A build folder configured when the setting held the whole query moves from that former
# default to the bare value.
if(VELMORA_API_QUERY STREQUAL "v=108030")
    set_property(CACHE VELMORA_API_QUERY PROPERTY VALUE "VmVsbW9y")
endif()
string(LENGTH "${VELMORA_API_QUERY}" velmora_api_query_length)
if(NOT velmora_api_query_length EQUAL 8 OR NOT VELMORA_API_QUERY MATCHES "^[A-Za-z0-9+/_-]+$")
    message(FATAL_ERROR "VELMORA_API_QUERY must be 8 characters of the Base64 alphabet, not \"${VELMORA_API_QUERY}\"")
endif()
set(VELMORA_API_PIN "" CACHE STRING "Public-key pin of the API host (sha256//...)")
set(VELMORA_WEB_URL "https://velmora.invalid" CACHE STRING "Web address used in share links")
set(VELMORA_CA_BUNDLE "" CACHE STRING "CA bundle file; empty uses the system store")
set(VELMORA_UPDATE_KEY "" CACHE STRING "Update verification key: hex of the 120-byte DER P-384 public key")
