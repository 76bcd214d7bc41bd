#pragma once
#include <cstdint>
#include <memory>
#include <string>

#include "transfer/transfer_action_base.h"

namespace velmora {

class ZipModule;

// The common part of the two ZIP downloads: the open archive, the ZIP operations under way, and
// the appending of each record's plain chunks to the open entry. A chunk counts as taken by the
// download only once it is in the entry, so the download asks for more no faster than the
// archive takes it. A failed append ends the record with error kIoError; closing an archive whose
// entry failed fails the action with 18. The archive appears at its name only when it was
// closed whole (see ZipModule); a failed or cancelled download aborts it.
class ZipTransferActionBase : public TransferActionBase {
public:
    ZipTransferActionBase(TransferManager& manager, std::shared_ptr<MutableActionData> action,
                          ActionListener* callerListener);

    // Appends the chunk to the record's entry; `taken` reports once it is written.
    void onTransferData(std::shared_ptr<MutableTransferData> transfer,
                        std::function<void(bool ok)> taken) override;

protected:
    ZipModule& zip() const;
    // The name of the record's entry.
    virtual std::string entryOf(const std::shared_ptr<MutableTransferData>& transfer) = 0;
    // Opens the record's entry, sized for its ZIP64 fields.
    void openEntry(const std::shared_ptr<MutableTransferData>& transfer);
    // Opens text 5 + ".zip"; `opened` runs with the archive id once it is open. A failed open
    // finishes the action with error kIoError (it never becomes an archive id); an open that
    // returns after the action finished is aborted, so no empty archive stays open.
    void openArchive(std::function<void()> opened);
    // A ZIP operation whose result only counts as a failure when negative.
    void zipStep(std::int32_t result);
    // Closes (or aborts) the archive, once; then finishes the action (error kIoError when the close
    // failed or an entry failed and the action has no error yet) and tries to stop.
    void closeArchive(bool abort, const char* finishedLine);
    // Whether the archive is open and not being closed yet.
    bool archiveOpen() const { return archiveId_ > 0 && !closing_; }

    std::int64_t pendingZip_ = 0;
    std::int32_t archiveId_ = 0;
    bool archiveFailed_ = false;
    // The close or abort of the archive has been asked for.
    bool closing_ = false;
};

}  // namespace velmora
