#pragma once
#include <memory>

#include "action/action_request_listener.h"
#include "action/transfer_handover_action.h"

namespace velmora {

// The common part of UPLOAD_METADATA and DOWNLOAD_METADATA: inputs usable when text 5 is set
// and number 1 (the metadata key) is 0 to 2; the blob's link is asked for, and the answer hands
// the blob to the metadata manager (or ends the action with the request's error).
class MetadataTransferAction : public TransferHandoverAction, public ActionRequestListener {
public:
    static constexpr std::size_t kKeySize = 32;
    static constexpr std::int32_t kMetadataKeys = 3;

    MetadataTransferAction(ApiManager* manager, TaskManager* taskManager,
                           ActionListener* listener, ActionType type);
    bool checkParameters(const Action& action) override;
    void finished(std::shared_ptr<Request> request) override;

protected:
    // Sends the link request once the action's key is a node key: any other length would
    // leave the blob unreadable, so it ends the action with error kWrongParameters.
    void requestLink(const Action& action);
};

}  // namespace velmora
