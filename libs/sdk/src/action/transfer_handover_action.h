#pragma once
#include <cstdint>
#include <functional>
#include <memory>

#include "action/action_processor.h"
#include "velmora/action_listener.h"
#include "velmora/action_type.h"

namespace velmora {

class Cloud;
class MutableNodeData;
struct ShareLink;

// The common part of the actions that prepare a transfer and hand it to a manager (the
// transfer, streaming or metadata manager): one fixed type that needs no session, the ways a
// run ends, and the listener through which the manager reports on the action. The manager's
// progress and error reports are passed on to the caller as the type's `Reports` says; its
// finish always ends the action.
//
// Threads: the SDK loop, where the managers, the cache and the file layer call back.
class TransferHandoverAction : public ActionProcessor, public ActionListener {
public:
    enum class Reports { kFinishOnly, kProgress, kProgressAndErrors };

    TransferHandoverAction(ApiManager* manager, TaskManager* taskManager, ActionListener* listener,
                           ActionType type, Reports reports);

    std::int32_t getType() const override { return type_; }
    const char* getName() const override { return actionTypeName(type_); }
    bool requiresSession(const Action&) override { return false; }

    void onActionProgress(std::shared_ptr<ActionData> action) override;
    void onActionError(std::shared_ptr<ActionData> action) override;
    void onActionFinish(std::shared_ptr<ActionData> action) override;

protected:
    Cloud& cloud() const;
    // Stores `error`, then reports processed (unless `processed` says it was) and finish.
    void fail(const Action& action, Error error, bool processed = false);
    // Runs `next` with the cached node `id`; ends the action with error kNotFound when it is
    // unknown.
    void withNode(const Action& action, std::uint64_t id,
                  std::function<void(std::shared_ptr<MutableNodeData>)> next);
    // A local target that ends in "/" or "\" names a folder: the node's name is appended to
    // it. False, and text 5 unchanged, when that name could leave the folder ("", ".", "..",
    // or a name holding "/", "\" or NUL).
    static bool completeTargetPath(MutableActionData& action, const MutableNodeData& node);
    // Node, crypto scheme and key of the action from `node`.
    static void takeNode(MutableActionData& action, const std::shared_ptr<MutableNodeData>& node);
    // Public handle, key and node type (number 1) of a share link into the action.
    static void takeLink(MutableActionData& action, const ShareLink& link);
    // Hands the action to the transfer manager with this object as its listener.
    void handToTransferManager(const Action& action);

private:
    static Action mutableOf(const std::shared_ptr<ActionData>& action);

    const std::int32_t type_;
    const Reports reports_;
};

}  // namespace velmora
