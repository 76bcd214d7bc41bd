/*
 * Implements the base request's lifetime. The request holds its kind and action data, reports to
 * an optional listener, and finishes only once.
 */
#include "request/request.h"

#include "request/request_listener.h"
#include "velmora/mutable_action_data.h"

namespace velmora {

Request::Request(RequestKind kind, std::shared_ptr<MutableActionData> actionData)
    : kind_(kind), actionData_(std::move(actionData)) {}

Request::~Request() = default;

void Request::applyResults(ApiManager&) { notifyFinished(); }

bool Request::isFinished() const { return finished_; }

std::string_view Request::getTypeName() const { return requestWire(kind_).typeName; }

void Request::notifyProcessed() {
    if (listener_ != nullptr) listener_->processed(shared_from_this());
}

void Request::notifyFinished() {
    // The flag is set before the listener is called, so a listener that finishes the request again
    // does nothing.
    if (finished_) return;
    finished_ = true;
    if (listener_ != nullptr) listener_->finished(shared_from_this());
}

// The check goes through the virtual isFinished, so an override of it also decides whether the
// error is stored.
void Request::finishWithError(Error error) {
    if (isFinished()) return;
    if (actionData_) actionData_->setError(error);
    notifyFinished();
}

std::int32_t Request::getActionId() const { return actionData_ ? actionData_->getId() : 0; }

}  // namespace velmora
