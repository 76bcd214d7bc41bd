#pragma once
#include <memory>

namespace velmora {

class Request;

// Hears about the requests it is set on: an action, the API manager, the execution manager, a
// transfer processor. Calls arrive on the API manager's loop, synchronously from the request.
class RequestListener {
public:
    RequestListener() = default;
    RequestListener(const RequestListener&) = delete;
    RequestListener& operator=(const RequestListener&) = delete;
    virtual ~RequestListener() = default;

    // A request reports intermediate progress. Does nothing by default.
    virtual void updated(std::shared_ptr<Request> request);
    // The request's response was read; its results are ready to be applied. Logs by default.
    virtual void processed(std::shared_ptr<Request> request);
    // The request has finished, exactly once per request (with its error in its action data,
    // if it failed). Logs by default.
    virtual void finished(std::shared_ptr<Request> request);
};

}  // namespace velmora
