#include "action/move_node_action.h"

#include "api/api_manager.h"
#include "cloud/cloud.h"
#include "database/mutable_node_data.h"
#include "request/move_node_request.h"
#include "velmora/log_site.h"

namespace velmora {

MoveNodeAction::MoveNodeAction(ApiManager* manager, TaskManager* taskManager,
                               ActionListener* listener)
    : CloudNodeAction(manager, taskManager, listener, ActionType::MOVE_NODE) {}

bool MoveNodeAction::checkParameters(const Action& action) {
    return action->getNodeId2() != 0 && action->getNodeId3() != 0 &&
           action->getNodeId2() != action->getNodeId3();
}

void MoveNodeAction::process(const Action& action) {
    withChangeableNode(action, [this, action](Cloud::NodePtr node) {
        if (node->getParent() == action->getNodeId3()) {
            fail(action, kForbidden);
            return;
        }
        action->setNode(node);
        cloud().getNodeById(action->getNodeId3(), [this, action, node](Cloud::NodePtr parent) {
            if (!parent) {
                fail(action, kNotFound);
                return;
            }
            whenOutside(action, node->getId(), parent->getId(), [this, action, node, parent] {
                cloud().encryptChildKey(
                    node, parent,
                    [this, action](std::uint64_t filesystem, std::unique_ptr<Cloud::Bytes> key) {
                        if (!key) {
                            logAt("velmora::MoveNodeAction::process", spdlog::level::err,
                                  "Unable to encrypt child key");
                            fail(action, kCryptographicError);
                            return;
                        }
                        action->setMode(static_cast<std::int64_t>(filesystem));
                        action->setKeyMaterial(key_slot::kChildKey, std::move(*key));
                        sendRequest(action, std::make_shared<MoveNodeRequest>(
                                                action, getManager()->getClientId()));
                    });
            });
        });
    });
}

}  // namespace velmora
