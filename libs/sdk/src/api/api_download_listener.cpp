#include "api/api_download_listener.h"

#include <vector>

#include "http/curl_http.h"
#include "http/http_request.h"
#include "http/proxy_settings.h"
#include "loop/libuv_loop.h"

namespace velmora {

ApiDownloadListener::ApiDownloadListener(LibuvLoop* networkLoop, TaskManager* resultTaskManager,
                                         const std::string& userAgent, Callback callback,
                                         Finished finished)
    : networkLoop_(networkLoop),
      request_(std::make_unique<HttpRequest>()),
      transport_(std::make_unique<CurlHttp>(networkLoop, nullptr, resultTaskManager)),
      callback_(std::move(callback)),
      finished_(std::move(finished)) {
    transport_->setUserAgent(userAgent);
}

ApiDownloadListener::~ApiDownloadListener() {
    // A transport goes on its own loop while that runs; once it has ended, here (letting go of
    // a request still attached before the request goes).
    if (networkLoop_->isRunning()) {
        networkLoop_->post([transport = std::shared_ptr<CurlHttp>(std::move(transport_))] {});
    }
}

void ApiDownloadListener::setProxy(std::unique_ptr<ProxySettings> proxy) {
    transport_->setProxy(std::move(proxy));
}

void ApiDownloadListener::setConnectTimeout(std::int32_t seconds) {
    transport_->setConnectTimeout(seconds);
}

void ApiDownloadListener::start(const std::string& url) {
    request_->tag = "download";
    request_->url = url;
    request_->maxRetries = kMaxRetries;
    // A stall limit instead of a limit on the whole transfer: a large file on a slow line
    // still arrives, a connection that stops moving is given up.
    request_->timeout = 0;
    request_->lowSpeedLimit = 1;
    request_->lowSpeedTime = kStallSeconds;
    request_->freshConnection = true;
    request_->listener = this;
    transport_->send(request_.get());
}

void ApiDownloadListener::onHttpRequestFinished(HttpRequest* request) {
    // A whole file may be held here: it is handed on as it was stored, never copied.
    std::vector<std::uint8_t> body = request->response.takeUnread();
    const bool success = request->status.load() == 200;
    if (callback_) {
        Callback callback = std::move(callback_);
        callback(success, std::move(body));
    }
    if (finished_) {
        transport_->close(request_.get(), lifetime_.wrap([this, finished = std::move(finished_)] {
            finished(this);
        }));
    }
}

}  // namespace velmora
