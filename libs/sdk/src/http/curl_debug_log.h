#pragma once
#include <curl/curl.h>

#include <cstddef>

namespace velmora {

struct HttpRequest;

// The transport's debug logging: libcurl's own text and each finished transfer's timings, both
// only when debug lines are logged at all (libcurl is asked for its text only then).
bool curlDebugLogging();
// One line of libcurl's text, URLs redacted; other kinds of debug data and the timer's
// "Expire in" lines are left out.
void logCurlDebugText(const HttpRequest& request, curl_infotype type, const char* data,
                      std::size_t size);
// The phases, speeds, local address and result of a finished transfer.
void logCurlTimings(CURL* easy, const HttpRequest& request, CURLcode result);

}  // namespace velmora
