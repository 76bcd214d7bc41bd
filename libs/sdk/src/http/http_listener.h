#pragma once
#include <cstdint>

namespace velmora {

struct HttpRequest;

// Hears about HTTP requests: a request's own listener, or a module's global listener that
// hears about every request. Every operation does nothing by default.
//
// Calls arrive on the HTTP module's listener task manager (on the network loop when the
// module has none); for one request the request's listener is called before the global one,
// so a listener never frees its request inside a report: HttpModule::close says when it may.
class HttpListener {
public:
    virtual ~HttpListener() = default;

    // Bytes moved so far in this attempt and since the previous report. Reports come a few
    // times a second, not once per transport read or write; the last piece of an attempt is
    // reported before the attempt ends, so the steps add up to every byte moved.
    virtual void onHttpRequestProgress(HttpRequest* request, std::uint32_t downloaded,
                                       std::uint32_t uploaded, std::uint32_t downloadedNow,
                                       std::uint32_t uploadedNow) {
        (void)request, (void)downloaded, (void)uploaded, (void)downloadedNow, (void)uploadedNow;
    }
    // An attempt failed and a retry is armed: `retries` failures so far, the last with
    // `status` (0 when the transport failed without an HTTP status).
    virtual void onHttpRequestRetry(HttpRequest* request, std::int32_t retries,
                                    std::int32_t status) {
        (void)request, (void)retries, (void)status;
    }
    // The request ended: request->status is 200, another final status, 0, or -1 (cancelled).
    // Called exactly once per send.
    virtual void onHttpRequestFinished(HttpRequest* request) { (void)request; }
};

}  // namespace velmora
