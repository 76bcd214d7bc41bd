/*
 * Lets a processor finish its actions through the requests it sends. The send helpers raise
 * processed and hand the request to the API manager with this listener, whose finished then raises
 * the action's finish.
 */
#include "action/action_request_listener.h"

#include "action/action_processor.h"
#include "api/api_manager.h"
#include "request/network_request.h"
#include "request/request.h"

namespace velmora {

void ActionRequestListener::finished(std::shared_ptr<Request> request) {
    // A request without action data has no action to finish.
    if (auto action = request->getActionData()) {
        processor_.notifyFinish(action);
    }
}

void ActionRequestListener::sendRequest(const std::shared_ptr<MutableActionData>& action,
                                        std::shared_ptr<NetworkRequest> request) {
    // Processed is raised before sending, so it is queued ahead of any finish the request
    // triggers, however fast the request answers.
    processor_.notifyProcessed(action);
    processor_.getManager()->sendRequest(std::move(request), this);
}

void ActionRequestListener::sendLocalRequest(const std::shared_ptr<MutableActionData>& action,
                                             std::shared_ptr<Request> request) {
    processor_.notifyProcessed(action);
    processor_.getManager()->sendLocalRequest(std::move(request), this);
}

}  // namespace velmora
