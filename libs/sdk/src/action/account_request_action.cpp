/*
 * Runs the shared path of server-asking actions: process builds the subclass's request and sends
 * it, or ends the action at once through fail, which reuses succeed's notifications.
 */
#include "action/account_request_action.h"

#include "request/network_request.h"
#include "velmora/log_site.h"

namespace velmora {

AccountRequestAction::AccountRequestAction(ApiManager* manager, TaskManager* taskManager,
                                           ActionListener* listener, ActionType type,
                                           SessionRule session)
    : ActionProcessor(manager, taskManager, listener),
      ActionRequestListener(this),
      type_(static_cast<std::int32_t>(type)),
      session_(session) {}

void AccountRequestAction::process(const Action& action) {
    auto request = makeRequest(action);
    if (!request) {
        fail(action, kWrongParameters);
        return;
    }
    sendRequest(action, std::move(request));
}

// The base version only logs and returns null, so a subclass that neither overrides this nor
// overrides process ends every run with kWrongParameters.
std::shared_ptr<NetworkRequest> AccountRequestAction::makeRequest(const Action&) {
    logAt("velmora::AccountRequestAction::makeRequest", spdlog::level::err,
          "[action][{}] The action sends no request of its own", getName());
    return nullptr;
}

// The error is stored before notifyFinish runs, so the finish line it logs already shows that
// error.
void AccountRequestAction::fail(const Action& action, Error error) {
    action->setError(error);
    succeed(action);
}

// Processed must be posted before finish, because deliverFinish refuses an action that is not yet
// processed.
void AccountRequestAction::succeed(const Action& action) {
    notifyProcessed(action);
    notifyFinish(action);
}

void AccountRequestAction::lowerText1(MutableActionData& action) {
    std::string text = action.getText1String();
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    }
    action.setText1(text);
}

}  // namespace velmora
