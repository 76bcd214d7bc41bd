#pragma once
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "http/http_listener.h"
#include "http/http_request.h"
#include "http/proxy_settings.h"
#include "loop/lifetime_guard.h"
#include "loop/loop.h"
#include "loop/module.h"
#include "velmora/speed_meter.h"

namespace velmora {

// The transport-independent HTTP layer: retries with back-off, bandwidth limits, proxy and
// User-Agent. A transport (CurlHttp) moves the bytes through sendHttpRequest() and
// cancelHttpRequest().
//
// Threads: send(), cancel(), close(), setProxy(), setUserAgent(), the speed-limit and
// connect-timeout accessors may be called from any thread; their work is posted to the network
// loop, where every request state change, retry timer and transport call runs. Listener calls
// are posted to the listener task manager (made directly on the network loop when there is none).
//
// Lifetime: destroy the module on its network loop thread or after that loop has ended; work
// still queued or armed for it is then dropped. A request the module has been given belongs to
// the module until close() calls back (or until the module is gone): only then may its owner
// free it. An owner that goes before the module hands its requests to close() as it goes; one
// that goes while the network loop is stopped leaves them with the module, which frees them
// when it is destroyed.
class HttpModule : public Module, public HttpListener {
public:
    // `networkLoop` (not owned) runs the module; `globalListener` (not owned, may be null)
    // hears about every request after the request's own listener; `listenerTaskManager` (not
    // owned, may be null) receives every listener call.
    HttpModule(Loop* networkLoop, HttpListener* globalListener, TaskManager* listenerTaskManager);
    ~HttpModule() override;

    // Starts the request on the network loop (again, for a closed request), clearing its
    // status, failure count, headers and response. Any thread. The request ends with exactly
    // one onHttpRequestFinished to its listeners.
    void send(HttpRequest* request);
    // Ends a running or retry-pending request with status -1 (reported finished once); a
    // closed request stays as it is. Any thread.
    void cancel(HttpRequest* request);
    // The one way to let go of a request that may still be in the module (running, retrying,
    // or with reports on their way). Any thread, while the module lives, whether its network
    // loop runs or has stopped. On the network loop the request is cancelled as by cancel() (a
    // running or retry-pending one is reported finished with status -1, once) and detached
    // from the transport; `closed` is then posted to the listener task manager (run on the
    // network loop when there is none), behind every report of the request queued before it.
    // It runs at most once and never inline. Once it runs, neither the transport nor the
    // report queue holds the request: the owner may free it there, for example by letting
    // `closed` own it.
    // When the network loop no longer takes the close (it has stopped, or stops before it
    // gets to it), or the listener task manager drops the callback, `closed` never runs: the
    // module keeps it and destroys it when the module is destroyed, after the transport let
    // go of every request it held. Either way a request owned by `closed` is freed exactly
    // once, and never while the module may still read it. The request must not be sent again
    // before `closed` runs.
    using Closed = std::function<void()>;
    void close(HttpRequest* request, Closed closed);
    // close() for an owner that only wants the request gone: the module frees it once it is
    // closed (or when the module goes). Any thread, while the module lives.
    void close(std::unique_ptr<HttpRequest> request);
    // Replaces the proxy of later requests (null: none). Any thread.
    void setProxy(std::unique_ptr<ProxySettings> proxy);
    // Sets the User-Agent of later requests. Any thread.
    void setUserAgent(std::string userAgent);

    // Bandwidth limits in bytes per second, 0 = unlimited; any thread.
    std::uint64_t getDownloadSpeedLimit() const { return downloadLimit_.load(); }
    std::uint64_t getUploadSpeedLimit() const { return uploadLimit_.load(); }
    void setDownloadSpeedLimit(std::uint64_t limit) { downloadLimit_.store(limit); }
    void setUploadSpeedLimit(std::uint64_t limit) { uploadLimit_.store(limit); }

    // Longest wait for a connection of a later attempt to be set up (TCP connect and TLS
    // handshake), in seconds; any thread. A connection that takes longer fails the attempt
    // with status 0.
    static constexpr std::int32_t kDefaultConnectTimeout = 10;
    std::int32_t getConnectTimeout() const { return connectTimeout_.load(); }
    void setConnectTimeout(std::int32_t seconds) { connectTimeout_.store(seconds); }

    // Called by the transport on the network loop.
    void onHttpRequestProgress(HttpRequest* request, std::uint32_t downloaded,
                               std::uint32_t uploaded, std::uint32_t downloadedNow,
                               std::uint32_t uploadedNow) override;
    // Called by the transport on the network loop when an attempt ended: notifies, or arms
    // a retry.
    void onHttpRequestFinished(HttpRequest* request) override;

protected:
    // Starts one attempt; the request is attached to the transport until the transport calls
    // onHttpRequestFinished. Network loop.
    virtual void sendHttpRequest(HttpRequest* request) = 0;
    // Aborts the attempt and reports the request finished with status -1; nothing when the
    // request is not attached. Network loop.
    virtual void cancelHttpRequest(HttpRequest* request) = 0;

    Loop* getLoop() const { return loop_; }
    SpeedMeter& getDownloadMeter() { return downloadMeter_; }
    SpeedMeter& getUploadMeter() { return uploadMeter_; }
    // Network loop only.
    const std::string& getUserAgent() const { return userAgent_; }
    const ProxySettings* getProxy() const { return proxy_.get(); }
    // Ends when the module is destroyed; posted work and timers check its token first.
    const LifetimeGuard& getLifetime() const { return lifetime_; }
    // Posts `task` to the network loop, dropped if the module is gone by then.
    void postToLoop(std::function<void()> task);

private:
    void start(HttpRequest* request);
    void cancelOnLoop(HttpRequest* request);
    // A close on its way: the callback, held here until it runs; what is left when the module
    // goes is destroyed with it.
    struct Closing;
    void closeOnLoop(HttpRequest* request, std::shared_ptr<Closing> closing);
    void scheduleRetry(HttpRequest* request);
    void retry(HttpRequest* request);
    void notifyRetry(HttpRequest* request);
    void notifyFinished(HttpRequest* request);
    // Calls the request's listener, then the global one, on the listener task manager.
    void notify(HttpRequest* request, std::function<void(HttpListener*)> call);
    // Empties what an earlier attempt left, so that a failed body never precedes the next.
    static void clearResponse(HttpRequest* request);

    Loop* const loop_;
    SpeedMeter uploadMeter_{1};
    SpeedMeter downloadMeter_{1};
    std::atomic<std::uint64_t> downloadLimit_{0};
    std::atomic<std::uint64_t> uploadLimit_{0};
    std::atomic<std::int32_t> connectTimeout_{kDefaultConnectTimeout};
    HttpListener* const globalListener_;
    TaskManager* const listenerTaskManager_;
    std::string userAgent_;
    std::unique_ptr<ProxySettings> proxy_;
    // Closes not yet called back. Destroyed after the transport's own destructor has let go
    // of every request, so a callback that owns its request frees it only then.
    std::mutex closingMutex_;
    std::vector<std::shared_ptr<Closing>> closing_;
    // Last: its tokens end before any other member goes.
    LifetimeGuard lifetime_;
};

}  // namespace velmora
