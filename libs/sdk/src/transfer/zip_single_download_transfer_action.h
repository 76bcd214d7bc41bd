#pragma once
#include <memory>
#include <string>

#include "transfer/zip_transfer_action_base.h"

namespace velmora {

// Downloads one cloud file (node id 2, or a file share link) into a new archive text 5 + ".zip"
// holding one entry named after the last part of text 5. A failed or cancelled download aborts
// the archive; a failed append or close fails the action with error kIoError.
class ZipSingleDownloadTransferAction : public ZipTransferActionBase {
public:
    ZipSingleDownloadTransferAction(TransferManager& manager,
                                    std::shared_ptr<MutableActionData> action,
                                    ActionListener* callerListener);
    ~ZipSingleDownloadTransferAction() override;

    void onTransferStart(std::shared_ptr<MutableTransferData> transfer) override;
    void onTransferProgress(std::shared_ptr<MutableTransferData> transfer) override;
    void onTransferFinish(std::shared_ptr<MutableTransferData> transfer) override;
    void cancel() override;
    std::int64_t pendingAsyncRequests() const override { return activeFiles_ + pendingZip_; }

private:
    void createRecord();
    std::string entryOf(const std::shared_ptr<MutableTransferData>&) override { return entryName_; }

    std::string entryName_;
};

}  // namespace velmora
