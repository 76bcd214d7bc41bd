/*
 * Drives a request through its life on the network loop, independent of the transport. send,
 * cancel, close and the setters do their work by posting it to the loop, where start checks the
 * request's state and hands it to the transport's sendHttpRequest. The transport reports back
 * through onHttpRequestProgress and onHttpRequestFinished; the latter either ends the send or arms
 * a retry timer, and retry calls sendHttpRequest again under the same send number. Every report
 * reaches listeners through notify on the listener task manager, and each close callback is queued
 * behind those reports or dropped by the destructor.
 */
#include "http/http_module.h"

#include <spdlog/spdlog.h>

#include <cassert>
#include <utility>

#include "http/retry_backoff.h"
#include "http/url_redaction.h"

namespace velmora {

namespace {

// Shared by every module in the process. Each send takes the next number, so a late task that
// carries the old number, as resumeStreaming does, can tell that the request has been sent again.
std::atomic<std::int32_t> sendCounter{0};

// Nothing of the request is in the module's hands but, perhaps, reports already queued.
bool isSettled(const HttpRequest& request) {
    // kStarting, kInTransport and an armed retry all mean the module still holds the request.
    const std::int32_t state = request.state.load();
    return !request.retrying.load() &&
           (state == HttpRequest::kNew || state == HttpRequest::kClosed);
}

}  // namespace

// The callback of one close, taken by whichever comes first: its run on the listener task
// manager, or the module's destruction.
struct HttpModule::Closing {
    explicit Closing(Closed callback) : closed(std::move(callback)) {}
    // Empty once taken. The callback is run or destroyed outside the lock: either may free
    // the request.
    Closed take() {
        // Marks the closing as taken even when the callback is already gone, so done() is true
        // after the first take from either side, and any later take returns an empty callback.
        std::lock_guard<std::mutex> lock(mutex);
        taken = true;
        return std::exchange(closed, nullptr);
    }
    bool done() {
        std::lock_guard<std::mutex> lock(mutex);
        return taken;
    }
    std::mutex mutex;
    Closed closed;
    bool taken = false;
};

HttpModule::HttpModule(Loop* networkLoop, HttpListener* globalListener,
                       TaskManager* listenerTaskManager)
    : Module(networkLoop),
      loop_(networkLoop),
      globalListener_(globalListener),
      listenerTaskManager_(listenerTaskManager) {}

HttpModule::~HttpModule() {
    // The transport's destructor has run: nothing reads a request any more. Callbacks that never
    // ran (their loop stopped first) go now, and with them the requests they own.
    std::vector<Closed> dropped;
    // The lock is declared after `dropped`, so it is released first, and the callbacks (with any
    // requests they own) are destroyed outside closingMutex_.
    std::lock_guard<std::mutex> lock(closingMutex_);
    for (const auto& closing : closing_) {
        dropped.push_back(closing->take());
    }
}

void HttpModule::postToLoop(std::function<void()> task) {
    loop_->post(lifetime_.wrap(std::move(task)));
}

void HttpModule::send(HttpRequest* request) {
    // The number is taken before any check, so every send, even one logged below as a resend,
    // counts as new.
    request->sendNumber = ++sendCounter;
    std::int32_t state = request->state;
    // This check only logs: the request is still moved to kStarting and started.
    if (state != HttpRequest::kNew && state != HttpRequest::kStarting &&
        state != HttpRequest::kClosed) {
        spdlog::error("[net][{}]{}: Resending ongoing request!", request->sendNumber.load(),
                      request->tag);
    }
    // A cancel that arrives before start sees kStarting, so cancelOnLoop closes and reports the
    // request; start then finds kClosed and returns.
    request->state = HttpRequest::kStarting;
    spdlog::debug("[net][{}]{}: Starting request", request->sendNumber.load(), request->tag);
    postToLoop([this, request] { start(request); });
}

void HttpModule::cancel(HttpRequest* request) {
    spdlog::debug("[net][{}]{}: Cancelling request", request->sendNumber.load(), request->tag);
    postToLoop([this, request] { cancelOnLoop(request); });
}

void HttpModule::close(HttpRequest* request, Closed closed) {
    // A settled request has nothing to cancel: closing it is silent.
    if (!isSettled(*request)) {
        spdlog::debug("[net][{}]{}: Cancelling request", request->sendNumber.load(),
                      request->tag);
    }
    auto closing = std::make_shared<Closing>(std::move(closed));
    {
        std::lock_guard<std::mutex> lock(closingMutex_);
        // Closings that are already taken are pruned here, so the list holds only callbacks still
        // waiting to run or to be dropped.
        std::erase_if(closing_, [](const std::shared_ptr<Closing>& earlier) {
            return earlier->done();
        });
        closing_.push_back(closing);
    }
    postToLoop([this, request, closing] { closeOnLoop(request, closing); });
}

void HttpModule::close(std::unique_ptr<HttpRequest> request) {
    HttpRequest* closing = request.get();
    // The callback owns the request, which is freed when the callback is destroyed: after it runs
    // on the listener task manager, or when the module is destroyed first.
    close(closing, [owned = std::shared_ptr<HttpRequest>(std::move(request))] {});
}

void HttpModule::closeOnLoop(HttpRequest* request, std::shared_ptr<Closing> closing) {
    assert(loop_->isCurrentThread());
    // Cancelling here first means any finished report is queued ahead of the close callback below.
    if (!isSettled(*request)) {
        cancelOnLoop(request);
    }
    // Behind every report of the request: each was queued on the listener task manager by an
    // earlier step on this loop.
    runOrPostTo(listenerTaskManager_, [closing = std::move(closing)] {
        if (Closed closed = closing->take()) {
            closed();
        }
    });
}

void HttpModule::setProxy(std::unique_ptr<ProxySettings> proxy) {
    // A null proxy removes the setting. Otherwise only the redacted address and the lengths of the
    // credentials are logged.
    postToLoop([this, proxy = std::shared_ptr<ProxySettings>(std::move(proxy))]() mutable {
        if (!proxy) {
            spdlog::info("[net] Proxy removed");
            proxy_.reset();
            return;
        }
        spdlog::info("[net] Setting Proxy to {}", redactUrl(proxy->getProxy()));
        if (proxy->hasCredentials()) {
            spdlog::info("[net] Proxy auth required. User size: {} Password size: {}",
                         proxy->getUser().size(), proxy->getPassword().size());
        } else {
            spdlog::info("[net] No proxy authentication required");
        }
        // The proxy is replaced only on the loop, where sendHttpRequest reads it for each new
        // transfer.
        proxy_ = std::make_unique<ProxySettings>(std::move(*proxy));
    });
}

void HttpModule::setUserAgent(std::string userAgent) {
    postToLoop([this, userAgent = std::move(userAgent)] {
        spdlog::info("[net] Setting User-Agent to {}", userAgent);
        userAgent_ = userAgent;
    });
}

void HttpModule::clearResponse(HttpRequest* request) {
    request->headers.clear();
    // -1 marks that no figure was sent; expectedBodySize only uses a figure above zero.
    request->originalContentLength = -1;
    // Back to an unknown length as well: the next response brings its own.
    request->response.setExpectedSize(0);
}

void HttpModule::start(HttpRequest* request) {
    assert(loop_->isCurrentThread());
    std::int32_t sendNumber = request->sendNumber;
    spdlog::debug("[net][{}]{}: Sending {} bytes to {}", sendNumber, request->tag,
                  request->sentBody().size(), redactUrl(request->url));
    // The guards run in order: an armed retry, or a transport context left by an earlier attempt,
    // refuses the start outright; a request closed by a cancel since send ends quietly.
    if (request->retrying) {
        spdlog::error("[net][{}]{}: Retrying request is being sent!", sendNumber, request->tag);
        return;
    }
    if (request->transportContext.load() != nullptr) {
        spdlog::error("[net][{}]{}: Sending request with private data still set!", sendNumber,
                      request->tag);
        return;
    }
    std::int32_t state = request->state;
    if (state == HttpRequest::kClosed) {
        spdlog::debug("[net][{}]{}: Request cancelled during initialization", sendNumber,
                      request->tag);
        return;
    }
    if (state != HttpRequest::kStarting) {
        spdlog::warn("[net][{}]{}: Wrong request status during initialization!", sendNumber,
                     request->tag);
        return;
    }
    clearResponse(request);
    // Status and retries restart with each send; retry bypasses start, so the failure count
    // carries across the attempts of one send.
    request->status = 0;
    request->retries = 0;
    sendHttpRequest(request);
}

void HttpModule::cancelOnLoop(HttpRequest* request) {
    assert(loop_->isCurrentThread());
    std::int32_t sendNumber = request->sendNumber;
    // An armed retry has nothing in the transport: the timer is removed and the end is reported
    // here, once.
    if (request->retrying) {
        spdlog::debug("[net][{}]{}: Cancelling a retrying request", sendNumber, request->tag);
        loop_->removeTimer(request->retryTimer);
        request->retryTimer = Loop::invalidTimer();
        request->retrying = false;
        request->status = -1;
        request->state = HttpRequest::kClosed;
        onHttpRequestFinished(request);
        return;
    }
    std::int32_t state = request->state;
    if (state != HttpRequest::kNew && state != HttpRequest::kClosed) {
        spdlog::debug("[net][{}]{}: Cancelling an ongoing request", sendNumber, request->tag);
        // Read before cancelHttpRequest, which clears the context. An attached transfer's cancel
        // reports the end itself through onHttpRequestFinished, so only the unattached case
        // reports it below.
        bool attached = request->transportContext.load() != nullptr;
        cancelHttpRequest(request);
        request->retrying = false;
        request->status = -1;
        request->state = HttpRequest::kClosed;
        // A request cancelled before its start step has nothing in the transport to report
        // it; its listeners still hear about the end, once.
        if (!attached) {
            onHttpRequestFinished(request);
        }
        return;
    }
    spdlog::debug("[net][{}]{}: Request already closed", sendNumber, request->tag);
}

void HttpModule::onHttpRequestProgress(HttpRequest* request, std::uint32_t downloaded,
                                       std::uint32_t uploaded, std::uint32_t downloadedNow,
                                       std::uint32_t uploadedNow) {
    // The meters add up the pieces of every request, whether or not any listener is set.
    if (uploadedNow != 0) {
        uploadMeter_.addBytes(uploadedNow);
    }
    if (downloadedNow != 0) {
        downloadMeter_.addBytes(downloadedNow);
    }
    notify(request, [=](HttpListener* listener) {
        listener->onHttpRequestProgress(request, downloaded, uploaded, downloadedNow, uploadedNow);
    });
}

void HttpModule::onHttpRequestFinished(HttpRequest* request) {
    assert(loop_->isCurrentThread());
    std::int32_t sendNumber = request->sendNumber;
    std::int32_t status = request->status;
    // Only 200 and -1 end a send without counting a failure; every other status, including 0 from
    // a failed transport, increments retries.
    if (status == 200) {
        spdlog::debug("[net][{}]{}: Request finished OK. Received {} bytes", sendNumber,
                      request->tag, request->response.getTotalWritten());
        notifyFinished(request);
        return;
    }
    if (status == -1) {
        spdlog::debug("[net][{}]{}: Request finished (cancelled)", sendNumber, request->tag);
        notifyFinished(request);
        return;
    }
    ++request->retries;
    if (request->transportError.empty()) {
        spdlog::warn("[net][{}]{}: Request failed with error {} ({} / {})", sendNumber,
                     request->tag, status, request->retries, request->maxRetries);
    } else {
        // Status 0 alone says only that no answer came: the transport's error says why.
        spdlog::warn("[net][{}]{}: Request failed with error {} ({} / {}): {}", sendNumber,
                     request->tag, status, request->retries, request->maxRetries,
                     request->transportError);
    }
    const char* fatal = status == 400   ? "[net][{}]{}: Fatal request error 400 (Bad request)"
                        : status == 403 ? "[net][{}]{}: Fatal request error 403 (Invalid session)"
                        : status == 404 ? "[net][{}]{}: Fatal request error 404 (Not found)"
                                        : nullptr;
    if (fatal != nullptr) {
        spdlog::error(fmt::runtime(fatal), sendNumber, request->tag);
        notifyFinished(request);
        return;
    }
    // A maxRetries of 0 means no cap. With maxRetries 3, the first two failures arm retries
    // (retries 1 and 2), and the third reaches 3 and ends the send with that failure's status.
    if (request->maxRetries != 0 && request->retries >= request->maxRetries) {
        spdlog::warn("[net][{}]{}: Max number of retries reached: ({} / {})", sendNumber,
                     request->tag, request->retries, request->maxRetries);
        notifyFinished(request);
        return;
    }
    scheduleRetry(request);
}

void HttpModule::scheduleRetry(HttpRequest* request) {
    // The delay comes from the failures so far, the request's base delay and a fresh jitter value.
    std::uint64_t delay = retryDelayMs(request->retries, request->retryDelay, nextJitterRandom());
    spdlog::warn("[net][{}]{}: The request will be retried in {} ms", request->sendNumber.load(),
                 request->tag, delay);
    // The retry report is queued before `retrying` is set. From then on isSettled is false, and a
    // cancel removes this timer instead of going to the transport.
    notifyRetry(request);
    request->retrying = true;
    request->retryTimer = loop_->addTimer(
        Loop::invalidTimer(), static_cast<std::int64_t>(delay),
        lifetime_.wrap([this, request](Loop::TimerId) { retry(request); }));
}

void HttpModule::retry(HttpRequest* request) {
    spdlog::warn("[net][{}]{}: Retrying... ({} / {}) {}", request->sendNumber.load(), request->tag,
                 request->retries, request->maxRetries, redactUrl(request->url));
    // Unlike start, this skips the state checks and keeps the send number and the retries count.
    request->retryTimer = Loop::invalidTimer();
    request->retrying = false;
    clearResponse(request);
    sendHttpRequest(request);
}

void HttpModule::notifyRetry(HttpRequest* request) {
    // Retries and status are captured now, because by the time the listener runs the request may
    // already be on its next attempt.
    notify(request, [request, retries = request->retries,
                     status = request->status.load()](HttpListener* listener) {
        listener->onHttpRequestRetry(request, retries, status);
    });
}

void HttpModule::notifyFinished(HttpRequest* request) {
    notify(request, [request](HttpListener* listener) { listener->onHttpRequestFinished(request); });
}

void HttpModule::notify(HttpRequest* request, std::function<void(HttpListener*)> call) {
    // The request's listener is only tested here and is read again inside the task, while the
    // global listener is captured now.
    if (request->listener.load() == nullptr && globalListener_ == nullptr) {
        return;
    }
    runOrPostTo(listenerTaskManager_, [request, global = globalListener_, call = std::move(call),
                                       alive = lifetime_.token()] {
        // An owner deletes the transport before the requests it sent (an API manager deleted
        // on its own SDK loop): a report still queued then names a freed request.
        if (!alive.alive()) {
            return;
        }
        // Read when the task runs: an owner may have detached its listener meanwhile.
        if (HttpListener* own = request->listener.load()) {
            call(own);
        }
        if (global != nullptr) {
            call(global);
        }
    });
}

}  // namespace velmora
