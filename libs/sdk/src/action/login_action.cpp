/*
 * Runs a login in one of three forms and, after the answer, may create the account's contacts
 * root. process sends a session-text or recovery login directly. For credentials it first derives
 * the authentication value and password key into the action. finished receives both the login
 * answer and the answer of the root upload it may send, telling them apart by request kind.
 */
#include "action/login_action.h"

#include <cstring>

#include "api/api_manager.h"
#include "cloud/cloud.h"
#include "database/encrypted_node_data.h"
#include "request/add_nodes_request.h"
#include "request/login_request.h"
#include "velmora/log_site.h"
#include "velmora/node_data.h"

namespace velmora {
namespace {
// A session text carries the session id before a 43-character key text.
constexpr std::size_t kShortestSessionText = 44;
}  // namespace

LoginAction::LoginAction(ApiManager* manager, TaskManager* taskManager, ActionListener* listener)
    : KeyChainAction(manager, taskManager, listener, ActionType::LOGIN, SessionRule::kNotRequired) {
}

bool LoginAction::checkParameters(const Action& action) {
    // Both text 1 and text 2 must be non-null; empty texts still count here.
    const bool credentials = action->getText1() != nullptr && action->getText2() != nullptr;
    if (action->getText3() == nullptr && credentials)
        return true;
    // Example: a 44-character text 4 passes; a 43-character one falls through to the recovery
    // test.
    if (action->getText4() != nullptr && std::strlen(action->getText4()) >= kShortestSessionText) {
        return true;
    }
    // A recovery needs text 3, both credential texts and a non-zero number 1.
    return action->getNumber1() != 0 && credentials && action->getText3() != nullptr;
}

void LoginAction::process(const Action& action) {
    // Text 4 or text 3 selects a form that needs no derived keys, so nothing is derived; text 3
    // with credentials still takes this branch.
    if (action->getText4() != nullptr || action->getText3() != nullptr) {
        sendRequest(action, std::make_shared<LoginRequest>(action));
        return;
    }
    // The shared pair keeps the derive step's outputs alive until its callback.
    auto keys = std::make_shared<std::pair<Bytes, Bytes>>();
    deriveKeys(action, &keys->first, &keys->second, [this, action, keys] {
        action->setKeyMaterial(key_slot::kAuthenticationKey, keys->first);
        action->setKeyMaterial(key_slot::kPasswordKey, std::move(keys->second));
        sendRequest(action, std::make_shared<LoginRequest>(action));
    });
}

void LoginAction::finished(std::shared_ptr<Request> request) {
    auto action = request->getActionData();
    if (!action)
        return;
    // The AddNodesRequest sent from createContactsRoot answers here with its own action data; it
    // is logged at most, never passed to the listener.
    if (request->getKind() == RequestKind::AddNodes) {
        // The contacts root of an earlier login: the caller has long heard of that login.
        if (!action->getError().isSuccess()) {
            logAt("velmora::LoginAction::finished", spdlog::level::warn,
                  "[action][LOGIN] The contacts root was not created: error {}",
                  action->getError().getCode());
        }
        return;
    }
    // The password key has opened the answer's keys (or never will): the caller gets no copy.
    forgetClearKeys(*action);
    // The answer stores the account's data version in number 3.
    if (!action->getError().isSuccess() || action->getNumber3() != 0) {
        // Failed logins and accounts with a non-zero data version finish at once.
        notifyFinish(action);
        return;
    }
    // At data version 0, the caller's notification waits until the root node has been made.
    createContactsRoot(action);
}

void LoginAction::createContactsRoot(const Action& action) {
    getManager()->getCloud()->createRootNode(
        getManager()->getAccountKey(), kNodeContacts,
        guard().wrap([this, action](std::shared_ptr<EncryptedNodeData> root) {
            // The upload carries a fresh LOGIN action data with this action as handler, so its
            // answer reaches the AddNodes branch of finished.
            if (root) {
                auto rootAction = std::make_shared<MutableActionData>(ActionType::LOGIN);
                auto nodes =
                    std::make_shared<EncryptedNodeList>(EncryptedNodeList{std::move(root)});
                getManager()->sendRequest(
                    std::make_shared<AddNodesRequest>(rootAction, std::move(nodes),
                                                      getManager()->getClientId()),
                    this);
            } else {
                logAt("velmora::LoginAction::createContactsRoot", spdlog::level::err,
                      "[action][LOGIN] Unable to create the contacts root");
            }
            // The caller is notified whether or not the root could be made, without waiting for
            // the upload's answer.
            notifyFinish(action);
        }));
}

}  // namespace velmora
