/*
 * Streams a byte range of a file into the action. The source is loaded into the action from either
 * a file link or a cached node. Processed is then reported, and the action goes to the streaming
 * manager with this object as its listener. Because the type reports kFinishOnly, only the
 * manager's finish reaches the caller.
 */
#include "action/stream_action.h"

#include "action/share_link.h"
#include "api/api_manager.h"
#include "database/mutable_node_data.h"
#include "transfer/streaming_manager.h"

namespace velmora {

StreamAction::StreamAction(ApiManager* manager, TaskManager* taskManager,
                           ActionListener* listener)
    : TransferHandoverAction(manager, taskManager, listener, ActionType::STREAM,
                             Reports::kFinishOnly) {}

bool StreamAction::checkParameters(const Action& action) {
    // Either a node id or a link text is enough to pass the check.
    return action->getNodeId2() != 0 || action->getText7() != nullptr;
}

void StreamAction::process(const Action& action) {
    // When both are given, the link in text 7 wins and node id 2 is ignored.
    if (action->getText7()) {
        // Only the "/file/" form is accepted, so a folder link fails with kWrongParameters.
        const auto link = parseShareLink(action->getText7String(), "/file/");
        if (!link) {
            fail(action, Error(kWrongParameters));
            return;
        }
        takeLink(*action, *link);
        stream(action);
        return;
    }
    withNode(action, action->getNodeId2(), [this, action](std::shared_ptr<MutableNodeData> node) {
        takeNode(*action, node);
        stream(action);
    });
}

// Processed is reported here, before the hand-off, because the streaming manager's report that
// reaches the caller is only the finish.
void StreamAction::stream(const Action& action) {
    notifyProcessed(action);
    getManager()->getStreamingManager()->processStreaming(action, this);
}

}  // namespace velmora
