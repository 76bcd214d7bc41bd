#include "event/event_receiver.h"

#include <algorithm>
#include <cassert>
#include <utility>

#include "http/http_module.h"
#include "http/http_request.h"
#include "http/url_redaction.h"
#include "request/request_channel.h"
#include "velmora/log_site.h"

namespace velmora {
namespace {

constexpr const char* kTag = "event";
constexpr const char* kEventReceiverSite = "velmora::EventReceiver";

bool isHttps(std::string_view link) {
    constexpr std::string_view scheme = "https://";
    if (link.size() <= scheme.size()) {
        return false;
    }
    return std::equal(scheme.begin(), scheme.end(), link.begin(), [](char a, char b) {
        return a == (b >= 'A' && b <= 'Z' ? static_cast<char>(b - 'A' + 'a') : b);
    });
}

bool isIdle(const HttpRequest& request) {
    const std::int32_t state = request.state.load();
    return !request.retrying.load() &&
           (state == HttpRequest::kNew || state == HttpRequest::kClosed);
}

std::unique_ptr<HttpRequest> newPoll() {
    auto request = std::make_unique<HttpRequest>();
    request->tag = kTag;
    request->timeout = EventReceiver::kTimeoutSeconds;
    return request;
}

}  // namespace

EventReceiver::EventReceiver(HttpModule* transport, Loop* loop, RequestChannel* channel)
    : transport_(transport), loop_(loop), channel_(channel), request_(newPoll()) {
    request_->listener.store(this);
}

EventReceiver::~EventReceiver() {
    cancelTimer();
}

Loop* EventReceiver::loop() const {
    return loop_;
}

void EventReceiver::setSession(std::string_view session) {
    assertLoopThread(loop());
    query_ = "s=" + std::string(session);
}

void EventReceiver::start(std::string_view link) {
    assertLoopThread(loop());
    if (!isHttps(link)) {
        logAt(kEventReceiverSite, spdlog::level::err,
              "[evtr] Refusing an event link that is not https: {}", redactUrl(link));
        return;
    }
    nextLink_ = std::string(link);
    sendHttpRequest();
}

void EventReceiver::sendHttpRequest() {
    assertLoopThread(loop());
    if (!isIdle(*request_) || timer_ != Loop::invalidTimer()) {
        // The running poll (or the waiting restart) takes up the next link when it ends.
        return;
    }
    if (backoffMs_ > 0 && loop() != nullptr) {
        restartAfterBackoff();
        return;
    }
    send();
}

void EventReceiver::restartAfterBackoff() {
    logAt(kEventReceiverSite, spdlog::level::debug, "[evtr] Next poll in {} ms", backoffMs_);
    timer_ = loop()->addTimer(Loop::invalidTimer(), backoffMs_, [this](Loop::TimerId) {
        timer_ = Loop::invalidTimer();
        if (!stopped_) {
            send();
        }
    });
}

void EventReceiver::send() {
    if (!nextLink_.empty()) {
        currentLink_ = std::move(nextLink_);
        nextLink_.clear();
    }
    if (currentLink_.empty()) {
        return;
    }
    stopped_ = false;
    request_->listener.store(this);
    request_->url = query_.empty() ? currentLink_ : currentLink_ + "?" + query_;
    request_->timeout = kTimeoutSeconds;
    request_->maxRetries = kMaxAttempts;
    logAt(kEventReceiverSite, spdlog::level::debug, "[evtr] HTTP request: {}",
          redactUrl(request_->url));
    sentAt_ = std::chrono::steady_clock::now();
    transport_->send(request_.get());
}

void EventReceiver::growBackoff() {
    backoffMs_ = backoffMs_ == 0 ? kFirstBackoffMs : std::min(backoffMs_ * 2, kMaxBackoffMs);
}

void EventReceiver::cancelTimer() {
    if (loop() != nullptr && timer_ != Loop::invalidTimer()) {
        loop()->removeTimer(timer_);
    }
    timer_ = Loop::invalidTimer();
}

void EventReceiver::reset() {
    assertLoopThread(loop());
    logAt(kEventReceiverSite, spdlog::level::debug, "[evtr] Stopping event receiver");
    stopped_ = true;
    query_.clear();
    cancelTimer();
    currentLink_.clear();
    backoffMs_ = 0;
    if (!isIdle(*request_)) {
        // The cancelled poll reports back later; a fresh request lets the next start poll at
        // once instead of waiting for that report. The transport frees the old one after it.
        transport_->close(std::exchange(request_, newPoll()));
        request_->listener.store(this);
    }
}

void EventReceiver::onHttpRequestFinished(HttpRequest* request) {
    assertLoopThread(loop());
    if (request != request_.get() || stopped_) {
        logAt(kEventReceiverSite, spdlog::level::debug, "[evtr] HTTP request received after reset");
        return;
    }
    if (!nextLink_.empty()) {
        sendHttpRequest();
        return;
    }
    const std::int32_t status = request->status.load();
    if (status == -1) {
        logAt(kEventReceiverSite, spdlog::level::debug, "[evtr] HTTP request cancelled");
        return;
    }
    if (status != 200) {
        // The state (closed, at this point) says only that the poll ended; the status says how.
        logAt(kEventReceiverSite, spdlog::level::debug,
              "[evtr] HTTP request error ({}): HTTP status {}", request->state.load(), status);
        // The batch's status answer restarts the poll, after the back-off.
        growBackoff();
        channel_->forceSend();
        return;
    }
    const std::vector<std::uint8_t> body = request->response.takeUnread();
    if (body.size() != 1) {
        logAt(kEventReceiverSite, spdlog::level::err, "[evtr] Unexpected HTTP response: {} bytes",
              body.size());
        growBackoff();
        sendHttpRequest();
        return;
    }
    // An answer that did not wait (a "0" that did not hold, or a "1" for changes that a
    // failing batch keeps leaving unapplied) delays the next poll; one that waited clears the
    // delay.
    if (std::chrono::steady_clock::now() - sentAt_ < plausiblePoll_) {
        growBackoff();
    } else {
        backoffMs_ = 0;
    }
    if (body[0] == '0') {
        logAt(kEventReceiverSite, spdlog::level::debug, "[evtr] HTTP response: 0 (No new events)");
        sendHttpRequest();
        return;
    }
    if (body[0] == '1') {
        logAt(kEventReceiverSite, spdlog::level::debug,
              "[evtr] HTTP response: 1 (Events available)");
        // The batch goes at once; only the poll that its status answer restarts waits.
        channel_->forceSend();
        return;
    }
    const std::string text(body.begin(), body.end());
    logAt(kEventReceiverSite, spdlog::level::err, "[evtr] Unexpected HTTP response: {:.{}}", text,
          text.size());
    growBackoff();
    sendHttpRequest();
}

}  // namespace velmora
