#pragma once
#include <memory>

#include "transfer/transfer_action_base.h"

namespace velmora {

// Moves exactly one file: the upload of text 5 under the folder node id 3 (UPLOAD and
// UPLOAD_TO_RECORD), or the download of node id 2, or of a file share link, to text 5. The
// record's error becomes the action's.
class SingleTransferAction : public TransferActionBase {
public:
    SingleTransferAction(TransferManager& manager, std::shared_ptr<MutableActionData> action,
                         ActionListener* callerListener);
    ~SingleTransferAction() override;

    void onTransferStart(std::shared_ptr<MutableTransferData> transfer) override;
    void onTransferProgress(std::shared_ptr<MutableTransferData> transfer) override;
    void onTransferFinish(std::shared_ptr<MutableTransferData> transfer) override;
    void cancel() override;
};

}  // namespace velmora
