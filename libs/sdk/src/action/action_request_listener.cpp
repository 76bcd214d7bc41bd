#include "action/action_request_listener.h"

#include "action/action_processor.h"
#include "request/request.h"

namespace velmora {

void ActionRequestListener::finished(std::shared_ptr<Request> request) {
    // A request without action data has no action to finish.
    if (auto action = request->getActionData()) {
        processor_.notifyFinish(action);
    }
}

}  // namespace velmora
