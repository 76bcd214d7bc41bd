#pragma once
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
    // An upload entered the retrying status; the record is offered again later.
    virtual void onTransferError(std::shared_ptr<MutableTransferData> transfer) { (void)transfer; }
    // The record reached the finished status, with its error set on failure; it has already
    // been detached from its processor.
    virtual void onTransferFinish(std::shared_ptr<MutableTransferData> transfer) {
        (void)transfer;
    }
};

}  // namespace velmora
