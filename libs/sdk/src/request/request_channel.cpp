#include "request/request_channel.h"

#include <utility>

#include <spdlog/spdlog.h>

#include "config/deployment_settings.h"
#include "http/http_module.h"
#include "http/http_request.h"
#include "loop/loop.h"
#include "request/network_request.h"

namespace velmora {

RequestChannel::RequestChannel(Loop* loop, Refused refused, HttpModule* transport,
                               std::string baseUrl, std::string fixedQuery)
    : loop_(loop),
      refused_(std::move(refused)),
      transport_(transport),
      baseUrl_(std::move(baseUrl)),
      fixedQuery_(std::move(fixedQuery)),
      exchange_(newExchange()) {}

RequestChannel::~RequestChannel() = default;

Loop* RequestChannel::loop() const { return loop_; }

std::unique_ptr<HttpRequest> RequestChannel::newExchange() {
    auto exchange = std::make_unique<HttpRequest>();
    exchange->tag = "api";
    exchange->timeout = 0;     // batches may take as long as the server needs
    exchange->maxRetries = 0;  // and are retried until the server answers
    exchange->listener = this;
    // A whole tree may come in one answer, read in place and then let go: its pages must go
    // back to the system then, whichever thread's heap would otherwise have held them.
    exchange->response.setMappedStorage();
    return exchange;
}

void RequestChannel::addRequest(std::shared_ptr<NetworkRequest> request) {
    assertLoopThread(loop());
    queue_.push_back(std::move(request));
    sendHttpRequest(false);
}

void RequestChannel::forceSend() {
    assertLoopThread(loop());
    sendHttpRequest(true);
}

void RequestChannel::sendPending() {
    assertLoopThread(loop());
    sendHttpRequest(false);
}

void RequestChannel::setSession(std::string_view session) {
    assertLoopThread(loop());
    sessionQuery_ = "s=" + std::string(session);
}

void RequestChannel::setLink(std::string_view link) {
    assertLoopThread(loop());
    sessionQuery_ = "link=" + std::string(link);
}

void RequestChannel::setLeadingRequest(std::shared_ptr<NetworkRequest> request) {
    assertLoopThread(loop());
    leading_ = std::move(request);
}

void RequestChannel::setTrailingRequest(std::shared_ptr<NetworkRequest> request) {
    assertLoopThread(loop());
    trailing_ = std::move(request);
}

void RequestChannel::sendHttpRequest(bool force) {
    // An exchange in the transport holds no in-flight request when its batch had none to
    // send; it is waited for all the same, as it cannot be sent again before it ends.
    if (busy_ || awaitingResponse_ || !inFlight_.empty()) {
        spdlog::debug("Waiting for the processing of active requests before sending more");
        return;
    }
    const bool queued = !queue_.empty();
    if (!queued && !(force && (leading_ || trailing_))) {
        spdlog::debug("No more requests to send");
        return;
    }
    if (leading_ && !leading_->isFinished()) {
        spdlog::debug(queued ? "Waiting for the processing of the leading request" : "No more requests to send");
        return;
    }
    if (trailing_ && !trailing_->isFinished()) {
        spdlog::debug(queued ? "Waiting for the processing of the trailing request" : "No more requests to send");
        return;
    }
    exchange_->mappedBody.clear();
    exchange_->listener = this;
    // Requests without a message are finished only once the batch is out: their listeners
    // may come back to the channel, which must not meet a batch half built.
    std::vector<std::shared_ptr<NetworkRequest>> unsendable;
    if (leading_) {
        spdlog::debug("Adding leading request {}", leading_->getTypeName());
        addToBatch(leading_, unsendable);
    }
    for (std::size_t n = 0; n < kMaxBatchRequests && !queue_.empty(); ++n) {
        auto request = std::move(queue_.front());
        queue_.pop_front();
        addToBatch(request, unsendable);
    }
    if (trailing_) {
        spdlog::debug("Adding trailing request {}", trailing_->getTypeName());
        addToBatch(trailing_, unsendable);
    }
    if (!inFlight_.empty()) {
        cursor_ = 0;
        spdlog::debug("[req] Sending {} requests", inFlight_.size());
        exchange_->url = batchUrl();
        exchange_->pin = deploymentSettings().apiPin;
        awaitingResponse_ = true;
        transport_->send(exchange_.get());
    }
    for (const auto& request : unsendable) request->finishWithError(kWrongParameters);
    // A batch of nothing but unsendable requests went nowhere: the queue goes on.
    if (inFlight_.empty() && !awaitingResponse_ && !queue_.empty()) sendHttpRequest(false);
}

void RequestChannel::addToBatch(const std::shared_ptr<NetworkRequest>& request,
                                std::vector<std::shared_ptr<NetworkRequest>>& unsendable) {
    const auto message = request->getMessage();
    if (!message || message->getSize() == 0) {
        // Nothing to send (a request queued twice, a crash report never prepared): sending
        // the batch without it would hand its neighbours' responses to the wrong requests.
        spdlog::error("[req]{}: Request without message", request->getTypeName());
        unsendable.push_back(request);
        return;
    }
    if (message->getSize() % 8 != 0)
        spdlog::error("Wrong data alignment for request {}", request->getTypeName());
    exchange_->mappedBody.insert(exchange_->mappedBody.end(), message->getData(), message->getData() + message->getSize());
    inFlight_.push_back(request);
}

std::string RequestChannel::batchUrl() const {
    std::string url = baseUrl_;
    if (!sessionQuery_.empty()) {
        url += "?" + sessionQuery_;
        if (!fixedQuery_.empty()) url += "&" + fixedQuery_;
    } else if (!fixedQuery_.empty()) {
        url += "?" + fixedQuery_;
    }
    return url;
}

void RequestChannel::onHttpRequestFinished(HttpRequest* request) {
    assertLoopThread(loop());
    if (request != exchange_.get()) {
        spdlog::debug("[req] HTTP request received after reset");
        sendHttpRequest(false);
        return;
    }
    awaitingResponse_ = false;
    // Listeners called from here may re-enter the channel (a finished trailing request asks
    // for the next batch, a processed one may reset it); no batch goes out, and the response
    // buffer is not touched by anyone else, until this batch is wound up.
    busy_ = true;
    const auto status = request->status.load();
    Error unanswered = kUnknownError;
    if (status == 200) {
        readResponses();
        spdlog::debug("[req] Finished {} requests. Pending: {}", inFlight_.size(), queue_.size());
    } else if (status == -1) {
        spdlog::debug("[req] HTTP request cancelled");
        unanswered = kCancelled;
    } else {
        spdlog::error("[req] HTTP request error ({})", status);
        unanswered = kForbidden;
        if (refused_) {
            refused_();
        }
    }
    failUnanswered(unanswered);
    // Let go, not emptied: clear() would keep the whole batch's mapping for the next one.
    exchange_->mappedBody = MappedBytes();
    // Emptied without sizing it for the body just read: a large answer's size must not stay
    // reserved while the channel waits for its next batch (a link session, whose whole tree
    // came in one answer, may send none for a long while).
    exchange_->response.setExpectedSize(0);
    busy_ = false;
    sendHttpRequest(false);
}

std::size_t RequestChannel::getIdleResponseStorage() const {
    return exchange_ && !awaitingResponse_ ? exchange_->response.getStorageSize() : 0;
}

void RequestChannel::readResponses() {
    // A reset from a processed notification empties the in-flight list: it is read afresh.
    auto& buffer = exchange_->response;
    while (cursor_ < inFlight_.size() && buffer.getSize() > 0) {
        auto request = inFlight_[cursor_];
        if (!request->processData(buffer)) break;
        ++cursor_;
        request->notifyProcessed();
    }
}

void RequestChannel::failUnanswered(Error error) {
    std::vector<std::shared_ptr<NetworkRequest>> unanswered;
    if (cursor_ < inFlight_.size())
        unanswered.assign(inFlight_.begin() + static_cast<std::ptrdiff_t>(cursor_), inFlight_.end());
    inFlight_.clear();
    cursor_ = 0;
    for (const auto& request : unanswered) {
        if (!request->isFinished())
            spdlog::warn("[req]{}: No usable response: {}", request->getTypeName(), error.getName());
        request->finishWithError(error);
    }
}

void RequestChannel::reset() {
    assertLoopThread(loop());
    spdlog::debug("[req] Stopping request channel");
    sessionQuery_.clear();
    auto queued = std::move(queue_);
    queue_.clear();
    if (awaitingResponse_) {
        // The cancelled exchange still reports back, recognised by its address and ignored;
        // the transport's close callback, after that report, frees it.
        transport_->close(std::exchange(exchange_, newExchange()));
        awaitingResponse_ = false;
    }
    leading_.reset();
    trailing_.reset();
    failUnanswered(kForbidden);
    for (const auto& request : queued) request->finishWithError(kForbidden);
}

}  // namespace velmora
