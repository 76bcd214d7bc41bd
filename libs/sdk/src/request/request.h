#pragma once
#include <cstdint>
#include <memory>
#include <string_view>

#include "request/request_catalogue.h"
#include "velmora/error.h"

namespace velmora {

class ApiManager;
class MutableActionData;
class RequestListener;

// Base of every API request. A request serves one action (or none: the events and status
// requests, and requests replayed from server events), tells its listener when its response
// has been read and when it has finished, and finishes exactly once.
//
// Ownership: requests are always held by shared pointer (they hand one to their listener).
// Threads: every operation runs on the API manager's loop.
class Request : public std::enable_shared_from_this<Request> {
public:
    Request(RequestKind kind, std::shared_ptr<MutableActionData> actionData);
    Request(const Request&) = delete;
    Request& operator=(const Request&) = delete;
    virtual ~Request();

    // Applies the read response to the SDK's state. Called once, after `processed`, by the
    // execution manager. Every path ends in notifyFinished, directly or from a completion
    // callback. The default only finishes.
    virtual void applyResults(ApiManager& manager);
    virtual bool isFinished() const;
    // The request's plain name, used in every log line about it ("Test", "Update").
    virtual std::string_view getTypeName() const;
    // Tells the listener, if any, that the response has been read.
    virtual void notifyProcessed();
    // Finishes the request: the first call sets the finished flag and tells the listener; any
    // later call does nothing.
    virtual void notifyFinished();

    // Stores `error` in the action data (when there is one) and finishes, unless the request
    // has finished already, in which case nothing changes.
    void finishWithError(Error error);
    std::shared_ptr<MutableActionData> getActionData() const { return actionData_; }
    // The action's sequence number, 0 without action data.
    std::int32_t getActionId() const;
    // Not owned; may be null.
    void setListener(RequestListener* listener) { listener_ = listener; }
    RequestKind getKind() const { return kind_; }

protected:
    // Makes a reused request (leading, trailing) finishable again.
    void clearFinished() { finished_ = false; }
    // Lets a request start out finished, so that the channel can send it the first time.
    void setFinished() { finished_ = true; }
    RequestListener* getListener() const { return listener_; }

private:
    const RequestKind kind_;
    const std::shared_ptr<MutableActionData> actionData_;
    RequestListener* listener_ = nullptr;
    bool finished_ = false;
};

}  // namespace velmora
