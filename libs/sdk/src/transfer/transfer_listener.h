#pragma once
#include <functional>
#include <memory>

namespace velmora {

class MutableTransferData;

// Hears a transfer processor's reports on one transfer record. Calls arrive on the SDK loop;
// every operation does nothing by default.
class TransferListener {
public:
    virtual ~TransferListener() = default;
    // The record was attached to a processor and is active.
    virtual void onTransferStart(std::shared_ptr<MutableTransferData> transfer) { (void)transfer; }
    // Progress or speed changed; for a read into memory, a chunk of plain data is in the
    // record's buffer.
    virtual void onTransferProgress(std::shared_ptr<MutableTransferData> transfer) {
        (void)transfer;
    }
    // A read into memory: the record's buffer holds the next chunk of plain data, in file
    // order. The listener takes it (or leaves it there) and calls `taken` exactly once when it
    // is done with it, false when it could not use it (the transfer then fails with "I/O
    // error"). The processor counts the chunk complete, and requests chunks past it, only after
    // `taken`, so a listener that passes the data on asynchronously holds the download back
    // instead of letting chunks pile up. By default the data goes to onTransferProgress and is
    // taken at once.
    virtual void onTransferData(std::shared_ptr<MutableTransferData> transfer,
                                std::function<void(bool ok)> taken) {
        onTransferProgress(std::move(transfer));
        taken(true);
    }
    // An upload entered the retrying status; the record is offered again later.
    virtual void onTransferError(std::shared_ptr<MutableTransferData> transfer) { (void)transfer; }
    // The record reached the finished status, with its error set on failure; it has already
    // been detached from its processor.
    virtual void onTransferFinish(std::shared_ptr<MutableTransferData> transfer) {
        (void)transfer;
    }
};

}  // namespace velmora
