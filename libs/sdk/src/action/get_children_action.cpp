/*
 * Lists a folder's children from the cache, first loading one level from the service when the
 * folder is not full. process finds the parent, which also becomes the node. A full folder is
 * listed at once; otherwise a nodes request is sent and finished continues into list. list chooses
 * the cache query by the filter in number 1 and passes the order code in number 3 through.
 */
#include "action/get_children_action.h"

#include "api/api_manager.h"
#include "cloud/cloud.h"
#include "database/mutable_node_data.h"
#include "request/get_nodes_request.h"

namespace velmora {
namespace {
// These are the values of number 1; checkParameters accepts only this range.
enum Filter : std::int32_t { kAllChildren = 0, kFilesOnly = 1, kAllButFiles = 2 };
// Order codes are accepted from -kMaxOrderCode to kMaxOrderCode, that is -6 through 6.
constexpr std::int32_t kMaxOrderCode = 6;
}  // namespace

GetChildrenAction::GetChildrenAction(ApiManager* manager, TaskManager* taskManager,
                                     ActionListener* listener)
    : CloudNodeAction(manager, taskManager, listener, ActionType::GET_CHILDREN) {}

bool GetChildrenAction::checkParameters(const Action& action) {
    const std::int32_t filter = action->getNumber1();
    const std::int32_t order = action->getNumber3();
    return action->getNodeId3() != 0 && filter >= kAllChildren && filter <= kAllButFiles &&
           order >= -kMaxOrderCode && order <= kMaxOrderCode;
}

void GetChildrenAction::process(const Action& action) {
    cloud().getNodeById(action->getNodeId3(), guard().wrap([this, action](Cloud::NodePtr parent) {
        if (!parent) {
            fail(action, kNotFound);
            return;
        }
        action->setNode(parent);
        if (!parent->isFolder()) {
            fail(action, kWrongParameters);
            return;
        }
        // A full folder needs no request, so the processed notice is given here before listing.
        if (parent->isFull()) {
            notifyProcessed(action);
            list(action);
            return;
        }
        action->setFileSize(1);  // the level count of the load
        sendRequest(action, std::make_shared<GetNodesRequest>(action));
    }));
}

void GetChildrenAction::finished(std::shared_ptr<Request> request) {
    auto action = request->getActionData();
    if (!action) {
        return;
    }
    if (!action->getError().isSuccess()) {
        notifyFinish(action);
        return;
    }
    list(action);
}

void GetChildrenAction::list(const Action& action) {
    auto listed = guard().wrap([this, action](std::shared_ptr<Cloud::NodeList> children) {
        if (!children) {
            action->setError(kUnknownError);
        } else {
            action->setNodes(asNodeList(children));
        }
        notifyFinish(action);
    });
    const std::uint64_t parent = action->getNodeId3();
    const std::int32_t order = action->getNumber3();
    switch (action->getNumber1()) {
        case kAllChildren:
            cloud().getChildNodes(parent, order, listed);
            return;
        case kFilesOnly:
            cloud().getChildFiles(parent, order, listed);
            return;
        case kAllButFiles:
            cloud().getChildFolders(parent, order, listed);
            return;
        // checkParameters already bounds number 1, so this branch only ends the action with
        // kUnknownError if it is reached some other way.
        default:
            action->setError(kUnknownError);
            notifyFinish(action);
    }
}

}  // namespace velmora
