#pragma once
#include <cstdint>
#include <deque>
#include <memory>

#include "request/network_request.h"
#include "request/node_message_conversion.h"
#include "request/request_listener.h"

namespace velmora {

class ApiManager;

// Leads every batch once an account is active: fetches the changes made to the account since
// the cache's account status and replays them on the cache, one after another, through the
// node change requests they are answers of; or, when the server has too many changes pending,
// replaces the cache with a full copy of the account.
//
// The status that ends the batch may only move as far as the changes applied: isComplete() is
// false after a failed or unanswered request, a server error or a change run cut short (the
// next batch then asks again from the old status). A change of a kind this client does not
// know, or one that fails verification or processing, is logged as an error and passed over:
// asking again would bring the same bytes back. A run cut short more than a few batches in a
// row, and a cache file that missed a batch, make the next batch ask for a full copy. A full
// copy without any node is an error: the cache is kept as it is.
//
// Reused for every batch; starts finished so that the first batch can send it.
class GetEventsRequest : public NetworkRequest, public RequestListener {
public:
    explicit GetEventsRequest(ApiManager* owner);

    // Re-arms the request for another batch and builds its message.
    std::unique_ptr<ByteArray> getMessage() override;
    bool processFlatbuffer(const std::uint8_t* data, std::size_t length) override;
    void applyResults(ApiManager& manager) override;
    // Once the backup scheduler is ready (initialised here on the first batch of an account and
    // after a full copy), events 7 (after a full copy) and 8 tell the listeners.
    void notifyFinished() override;
    // A replayed change has been applied; the next follows.
    void finished(std::shared_ptr<Request> request) override;

    bool isComplete() const { return processed_ && error_ == 0 && !dropped_; }
    std::int32_t getError() const { return error_; }
    std::uint64_t getAccountStatus() const { return accountStatus_; }
    bool isFull() const { return full_; }
    // The next batch asks for the whole account instead of the changes past the cache's
    // status; cleared once a full copy has been written to the cache.
    void requestFullReload() { reloadWanted_ = true; }
    bool isFullReloadWanted() const { return reloadWanted_; }
    // Changes of the last answer read and waiting to be applied.
    std::size_t getExternalEventCount() const { return externalEvents_.size(); }

private:
    void readRun(const flatbuffers::Vector<std::uint8_t>& run);
    void reload(ApiManager& manager);
    void applyNext();
    // Counts the batches in a row whose run was cut short; past a few, asks for a full copy.
    void countHeldRun();

    ApiManager* const owner_;
    std::int32_t error_ = 0;
    std::uint64_t accountStatus_ = 0;
    bool full_ = false;
    bool processed_ = false;
    bool dropped_ = false;
    bool reloadWanted_ = false;
    int heldRuns_ = 0;
    std::shared_ptr<EncryptedNodeList> nodes_;
    std::shared_ptr<FilesystemList> filesystems_;
    std::deque<std::shared_ptr<NetworkRequest>> externalEvents_;
};

}  // namespace velmora
