/*
 * Gives each HttpRequest a process-wide unique id from an atomic counter, starting at 1.
 */
#include "http/http_request.h"

namespace velmora {

namespace {

std::atomic<std::int32_t> requestCounter{0};

}  // namespace

HttpRequest::HttpRequest() : id(++requestCounter) {}

}  // namespace velmora
