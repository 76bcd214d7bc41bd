#pragma once
#include "action/metadata_transfer_action.h"

namespace velmora {

// UPLOAD_METADATA (31): encrypts the local file text 5 with the key of node id 2 and attaches it to
// that node as its metadata entry number 1: the blob is uploaded through the metadata manager, then
// registered with the node. Error kNotFound for an unknown node or an unreadable file,
// kWrongParameters for a node key that is not 32 bytes; the upload's or the service's error
// otherwise.
class UploadMetadataAction final : public MetadataTransferAction {
public:
    static constexpr std::int64_t kSealOverhead = 28;  // nonce and tag of the encrypted blob

    UploadMetadataAction(ApiManager* manager, TaskManager* taskManager, ActionListener* listener);
    void process(const Action& action) override;
    bool checkParameters(const Action& action) override;
    // The link's answer starts the upload; the registration's answer ends the action.
    void finished(std::shared_ptr<Request> request) override;
    // The blob is uploaded: it is registered with the node.
    void onActionFinish(std::shared_ptr<ActionData> action) override;
};

}  // namespace velmora
