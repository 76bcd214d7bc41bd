# Deployment settings: compiled into one place (libs/sdk/src/config).
# Tests and the demo override them in process or configure their own build.
set(VELMORA_API_URL "https://api.velmora.invalid/api" CACHE STRING "API base URL")
set(VELMORA_API_QUERY "v=108030" CACHE STRING "Fixed query appended to every API URL (8 characters)")
set(VELMORA_API_PIN "" CACHE STRING "Public-key pin of the API host (sha256//...)")
set(VELMORA_WEB_URL "https://velmora.invalid" CACHE STRING "Web address used in share links")
set(VELMORA_CA_BUNDLE "" CACHE STRING "CA bundle file; empty uses the system store")
set(VELMORA_UPDATE_KEY "" CACHE STRING "Update verification key: hex of the 120-byte DER P-384 public key")
