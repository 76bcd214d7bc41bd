#pragma once
#include <curl/curl.h>

namespace velmora {

// libcurl's process-wide state: global initialisation and one share handle through which
// every transfer shares DNS entries, TLS sessions and the public-suffix list (not connections:
// each transport keeps its own, see initializeCurlGlobal).
// Each kind of shared data has a lock of its own: libcurl may hold one kind while it takes
// another, which would deadlock on a single mutex.

// Initialises libcurl and creates the share handle; a no-op when already done. Any thread.
void initializeCurlGlobal();
// Frees the share handle and cleans libcurl up; a no-op when not initialised. No transfer may
// exist any more.
void cleanupCurlGlobal();
// The share handle, or null when libcurl is not initialised.
CURLSH* curlShareHandle();

}  // namespace velmora
