#pragma once
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "http/http_request_buffer.h"

namespace velmora {

class HttpListener;

// The record of one HTTP exchange, owned by its user and reused for later sends. The user
// keeps it alive until HttpModule::close calls back, its finish report ended or the module went.
//
// Threads: the user fills the request fields before HttpModule::send. From send until the
// finish the module owns the rest: the fields marked atomic are the ones read on another
// thread than the one writing them; everything else is written on the network loop and
// handed to listeners through posted tasks.
struct HttpRequest {
    enum State : std::int32_t { kNew = 0, kStarting = 1, kInTransport = 3, kClosed = 4 };

    HttpRequest();
    HttpRequest(const HttpRequest&) = delete;
    HttpRequest& operator=(const HttpRequest&) = delete;

    // Process-wide unique number, the first request is 1.
    const std::int32_t id;
    // Number of the last send, process-wide; shown in every log line of the request.
    std::atomic<std::int32_t> sendNumber{0};
    // Short label for logs ("api" for the request channel).
    std::string tag;
    std::string url;
    std::vector<std::uint8_t> body;  // sent as the POST body
    // Sent in place of `body` when not empty: a body that may be large and outlives no answer
    // (the request channel's batches, a whole tree added at once), in storage mapped apart so
    // that its pages go back to the system without raising the C library's allocator bounds.
    // Its owner lets it go (assigns an empty one; clear() keeps the storage) once its exchange
    // has ended.
    MappedBytes mappedBody;
    std::span<const std::uint8_t> sentBody() const {
        if (!mappedBody.empty()) return mappedBody;
        return body;
    }
    std::int32_t timeout = 0;        // whole transfer, seconds; 0 = none
    std::string pin;                 // public-key pin of the server; empty = none
    bool freshConnection = false;    // a new connection, closed afterwards
    std::atomic<std::int32_t> state{kNew};
    // Response headers of the last response, names and values in lower case.
    std::map<std::string, std::string> headers;
    // "velmora-original-content-length" of the last response, -1 when absent or unusable.
    std::int32_t originalContentLength = -1;
    HttpRequestBuffer response;
    std::int32_t maxRetries = 0;  // failures after which the request gives up; 0 = never
    std::int32_t retries = 0;     // failures since the last send
    std::atomic<bool> retrying{false};  // a retry timer is armed
    std::uint64_t retryTimer = 0;       // the armed retry timer (the loop's invalid id when none)
    std::uint64_t retryDelay = 0;       // fixed delay between retries, ms; 0 = back-off
    // Not owned, may be null; the owner may clear it on its own thread while the request runs.
    std::atomic<HttpListener*> listener{nullptr};
    std::int32_t lowSpeedLimit = 0;     // bytes/s; with lowSpeedTime, aborts slower transfers
    std::int32_t lowSpeedTime = 0;      // seconds; both must be non-zero to apply
    // Longest response body the sender expects; a longer one fails the attempt (status 0) as
    // soon as it passes the bound, so it never takes more memory. 0 = no bound.
    std::uint64_t maxResponseSize = 0;
    // HTTP status of the last attempt; 0 when the transport failed, -1 when cancelled.
    std::atomic<std::int32_t> status{0};
    // The transport's own account of the last attempt's failure (its error code and text), for
    // the failure's log line; empty when the attempt got an HTTP status or was cancelled.
    std::string transportError;
    // Set by the transport while the request is attached to it; read from other threads by
    // the response buffer's space-available callback.
    std::atomic<void*> transportContext{nullptr};

    // For the owner: what this request carries (a transfer processor keeps its chunk here;
    // clearing it tells the owner to ignore the result) and whether it is in use.
    std::shared_ptr<void> userData;
    bool busy = false;
};

}  // namespace velmora
