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
// It reports what the answer showed to BatchSync, which decides what the batch may claim and
// when the whole account is asked for: isComplete() is false after a failed or unanswered
// request, a server error or a change run cut short. A change of a kind this client does not
// know, or one that fails verification or processing, is logged as an error and passed over:
// asking again would bring the same bytes back. A full copy without any node is an error: the
// cache is kept as it is.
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
    // Changes of the last answer read and waiting to be applied.
    std::size_t getExternalEventCount() const { return externalEvents_.size(); }

private:
    void readRun(const flatbuffers::Vector<std::uint8_t>& run);
    void reload(ApiManager& manager);
    void applyNext();

    ApiManager* const owner_;
    std::int32_t error_ = 0;
    std::uint64_t accountStatus_ = 0;
    bool full_ = false;
    bool processed_ = false;
    bool dropped_ = false;
    std::shared_ptr<EncryptedNodeList> nodes_;
    std::shared_ptr<FilesystemList> filesystems_;
    std::deque<std::shared_ptr<NetworkRequest>> externalEvents_;
};

}  // namespace velmora
