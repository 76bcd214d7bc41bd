/*
 * Holds the shared steps of the actions that prepare a transfer and hand it to a manager. It looks
 * up nodes, copies node or link data into the action, and completes folder targets. It also ends
 * failed runs, and it filters the manager's reports according to `reports_` before passing them to
 * the caller.
 */
#include "action/transfer_handover_action.h"

#include "action/share_link.h"
#include "api/api_manager.h"
#include "cloud/cloud.h"
#include "database/mutable_node_data.h"
#include "transfer/safe_node_name.h"
#include "transfer/transfer_manager.h"
#include "velmora/log_site.h"

namespace velmora {

TransferHandoverAction::TransferHandoverAction(ApiManager* manager, TaskManager* taskManager,
                                               ActionListener* listener, ActionType type,
                                               Reports reports)
    : ActionProcessor(manager, taskManager, listener),
      type_(static_cast<std::int32_t>(type)),
      reports_(reports) {}

Cloud& TransferHandoverAction::cloud() const {
    return *getManager()->getCloud();
}

// The `processed` flag lets a caller that has already reported processed end the run without
// reporting it a second time.
void TransferHandoverAction::fail(const Action& action, Error error, bool processed) {
    action->setError(error);
    if (!processed) notifyProcessed(action);
    notifyFinish(action);
}

// `next` runs only for a node that exists in the cache; an unknown id ends the action with
// kNotFound and never calls it.
void TransferHandoverAction::withNode(const Action& action, std::uint64_t id,
                                      std::function<void(std::shared_ptr<MutableNodeData>)> next) {
    cloud().getNodeById(id,
                        guard().wrap([this, action, next = std::move(next)](Cloud::NodePtr node) {
                            if (!node) {
                                fail(action, Error(kNotFound));
                                return;
                            }
                            next(std::move(node));
                        }));
}

// For example, text 5 "/tmp/out/" with the node name "a.txt" becomes "/tmp/out/a.txt". An empty
// target or "/tmp/out" is left as it is and returns true.
bool TransferHandoverAction::completeTargetPath(MutableActionData& action,
                                                const MutableNodeData& node) {
    const std::string target = action.getText5String();
    // The emptiness test comes first, so `back()` is never called on an empty string.
    if (target.empty() || (target.back() != '/' && target.back() != '\\')) return true;
    const char* name = node.getName();
    if (!isSafeNodeName(name)) {
        logAt("velmora::TransferHandoverAction::completeTargetPath", spdlog::level::err,
              "[action][{}] Node name unusable as a local file name", action.getTypeName());
        return false;
    }
    action.setText5(target + name);
    return true;
}

void TransferHandoverAction::takeNode(MutableActionData& action,
                                      const std::shared_ptr<MutableNodeData>& node) {
    action.setNode(node);
    action.setCryptoScheme(node->getScheme());
    // A node without a key clears the key slot, so the action does not carry a key left over from
    // earlier data.
    if (const auto* key = node->getKey()) {
        action.setKeyMaterial(key_slot::kKey, *key);
    } else {
        action.clearKeyMaterial(key_slot::kKey);
    }
}

// The handle and key are stored as decoded bytes, and number 1 gets 20 or 21 from the link's type.
void TransferHandoverAction::takeLink(MutableActionData& action, const ShareLink& link) {
    action.setKeyMaterial(key_slot::kPublicHandle, link.handle);
    action.setKeyMaterial(key_slot::kKey, link.key);
    action.setNumber1(link.type);
}

void TransferHandoverAction::handToTransferManager(const Action& action) {
    getManager()->getTransferManager()->processTransferAction(action, this);
}

// Reports about action data that is not MutableActionData give null here and are dropped by the
// three report handlers.
TransferHandoverAction::Action TransferHandoverAction::mutableOf(
    const std::shared_ptr<ActionData>& action) {
    return std::dynamic_pointer_cast<MutableActionData>(action);
}

// Progress passes for kProgress and kProgressAndErrors and is dropped for kFinishOnly.
void TransferHandoverAction::onActionProgress(std::shared_ptr<ActionData> action) {
    if (reports_ == Reports::kFinishOnly) return;
    if (auto run = mutableOf(action)) notifyProgress(run);
}

// Errors pass only for kProgressAndErrors.
void TransferHandoverAction::onActionError(std::shared_ptr<ActionData> action) {
    if (reports_ != Reports::kProgressAndErrors) return;
    if (auto run = mutableOf(action)) notifyError(run);
}

// Finish passes for every `Reports` value, so the manager's finish always ends the action.
void TransferHandoverAction::onActionFinish(std::shared_ptr<ActionData> action) {
    if (auto run = mutableOf(action)) notifyFinish(run);
}

}  // namespace velmora
