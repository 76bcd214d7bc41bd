#pragma once
#include <cstdint>
#include <memory>
#include <string>

#include "transfer/transfer_action_base.h"

namespace velmora {

class ZipModule;

// The common part of the two ZIP downloads: the open archive, the ZIP operations under way, and
// the appending of each record's plain chunks to the open entry. A failed append ends the
// record with error 18; closing an archive whose entry failed fails the action with 18.
class ZipTransferActionBase : public TransferActionBase {
public:
    ZipTransferActionBase(TransferManager& manager, std::shared_ptr<MutableActionData> action,
                          ActionListener* callerListener);

protected:
    ZipModule& zip() const;
    // Opens text 5 + ".zip"; `opened` runs with the archive id once it is open. A failed open
    // finishes the action with error 18 (it never becomes an archive id); an open that returns
    // after the action finished is aborted, so no empty archive stays open.
    void openArchive(std::function<void()> opened);
    // Appends the record's buffered plain bytes to the open entry and empties the buffer.
    void writeData(const std::shared_ptr<MutableTransferData>& transfer, const std::string& entry);
    // A ZIP operation whose result only counts as a failure when negative.
    void zipStep(std::int32_t result);
    // Closes (or aborts) the archive; then finishes the action (error 18 when the close failed
    // or an entry failed and the action has no error yet) and tries to stop.
    void closeArchive(bool abort, const char* finishedLine);

    std::int64_t pendingZip_ = 0;
    std::int32_t archiveId_ = 0;
    bool archiveFailed_ = false;
};

}  // namespace velmora
