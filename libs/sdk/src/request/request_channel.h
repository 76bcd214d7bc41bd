#pragma once
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "http/http_listener.h"
#include "velmora/error.h"

namespace velmora {

class HttpModule;
struct HttpRequest;
class Loop;
class NetworkRequest;

// Batches network requests into HTTPS POST exchanges with the API endpoint. A batch carries,
// in this order, the leading request (if any), up to 100 queued requests and the trailing
// request (if any), each as its size-prefixed message; the response body carries one
// size-prefixed response per request in the same order, which each request reads, verifies and
// processes. One batch is outstanding at a time.
//
// Every request handed to the channel finishes exactly once, or is processed: a request without a
// message to send finishes with error kWrongParameters and the batch goes without it; a request
// whose response is missing, short, truncated or corrupt finishes with error kUnknownError; a batch
// refused by the server (400, 403, 404) fails its requests with error kForbidden, logs the owner
// out and publishes kEventApiBatchFailed; a batch cancelled other than by reset finishes its
// requests with error kCancelled; reset fails everything it holds with error kForbidden. Requests
// that were processed finish through their own applyResults.
//
// Threads: every operation runs on the API manager's loop (asserted in debug builds), where the
// HTTP module delivers its completions. The channel must be destroyed only when no exchange is
// in the transport (the API manager destroys the transport first). An exchange given up by
// reset is closed through the transport, which frees it once nothing holds it any more.
class RequestChannel : public HttpListener {
public:
    static constexpr std::size_t kMaxBatchRequests = 100;

    // Runs when the server refuses a batch, after the batch's log line and before its requests
    // fail: the session's owner logs out and publishes kEventApiBatchFailed.
    using Refused = std::function<void()>;

    // `loop` is the SDK loop (may be null: nothing is asserted); `refused` may be empty;
    // `transport` sends the batches. `baseUrl` is the HTTPS address of the API endpoint;
    // `fixedQuery` ("a=...") goes on every URL.
    RequestChannel(Loop* loop, Refused refused, HttpModule* transport, std::string baseUrl,
                   std::string fixedQuery);
    ~RequestChannel() override;

    RequestChannel(const RequestChannel&) = delete;
    RequestChannel& operator=(const RequestChannel&) = delete;

    // Queues `request` and sends when the channel is idle.
    void addRequest(std::shared_ptr<NetworkRequest> request);
    // Sends a batch even when nothing is queued, so that the leading and trailing requests go.
    void forceSend();
    // Sends what is queued, if anything and if idle.
    void sendPending();

    // The session query of later batches: "s=" + session text, or "link=" + link id.
    void setSession(std::string_view session);
    void setLink(std::string_view link);
    void setLeadingRequest(std::shared_ptr<NetworkRequest> request);
    void setTrailingRequest(std::shared_ptr<NetworkRequest> request);

    // Stops the channel: fails every unanswered in-flight and every queued request with error
    // 2, cancels the exchange in the transport, drops the leading and trailing requests and the
    // session query. A completion of the cancelled exchange arriving later changes nothing.
    void reset();

    void onHttpRequestFinished(HttpRequest* request) override;

    std::size_t getQueuedCount() const { return queue_.size(); }
    std::size_t getInFlightCount() const { return inFlight_.size(); }
    // Bytes the response buffer keeps reserved while no batch is out.
    std::size_t getIdleResponseStorage() const;

private:
    void sendHttpRequest(bool force);
    // The SDK loop the channel runs on (null without an owner).
    Loop* loop() const;
    // Appends the request's message to the batch, or the request to `unsendable` when it has
    // no message to send.
    void addToBatch(const std::shared_ptr<NetworkRequest>& request,
                    std::vector<std::shared_ptr<NetworkRequest>>& unsendable);
    std::string batchUrl() const;
    // Reads the responses of a 200 batch, in order, until one is missing or unusable.
    void readResponses();
    // Takes the in-flight requests past the cursor out of the channel and finishes them.
    void failUnanswered(Error error);
    std::unique_ptr<HttpRequest> newExchange();

    Loop* const loop_;
    const Refused refused_;
    HttpModule* const transport_;
    const std::string baseUrl_;
    const std::string fixedQuery_;
    std::string sessionQuery_;

    // The exchange of the current batch. Reset replaces it, so that a completion of the
    // cancelled exchange can never be taken for the next batch's.
    std::unique_ptr<HttpRequest> exchange_;
    bool awaitingResponse_ = false;
    bool busy_ = false;  // a finished batch is being wound up

    std::deque<std::shared_ptr<NetworkRequest>> queue_;
    std::vector<std::shared_ptr<NetworkRequest>> inFlight_;
    std::size_t cursor_ = 0;
    std::shared_ptr<NetworkRequest> leading_;
    std::shared_ptr<NetworkRequest> trailing_;
};

}  // namespace velmora
