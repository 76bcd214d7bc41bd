#pragma once
#include <array>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <vector>

#include "transfer/transfer_kind.h"
#include "transfer/transfer_listener.h"

namespace velmora {

class ActionData;
class ActionListener;
class CryptoManager;
class FilesystemModule;
class HttpModule;
class MetadataProcessor;
class MutableActionData;
class SQLiteDatabase;

// Runs the node metadata uploads (UPLOAD_METADATA) and downloads (DOWNLOAD_METADATA): one
// transfer record per action, queued per direction and handed to the first free processor of a
// fixed pool (kPoolSize per direction), so at most that many blobs of a direction move at once.
//
// Action data: text 5, the local file; node id 3 (upload) or node id 2 (download); the file size (a
// download's blob size, from the link answer); the crypto scheme and the 32-byte node key (key
// material 1); text 3, the transfer link. The action finishes exactly once on its listener, on the
// SDK loop, with the record's error copied into it (0 on success; an upload's token is in the
// record, MutableActionData::getTransfer). An action without a 32-byte key or without a link
// finishes at once, inline, with error kWrongParameters and is not queued. Records leave the
// manager when they finish.
//
// Threads: SDK loop only; no lock. Owned by the API manager.
class MetadataManager : public TransferListener {
public:
    static constexpr std::size_t kPoolSize = 10;

    // None is owned; all outlive the manager ("[trman] Initializing transfer manager"): the
    // destructor hands the requests of its processors to the transport's close. The
    // store is kept and never opened.
    MetadataManager(HttpModule* transport, CryptoManager* cryptoManager, SQLiteDatabase* database,
                    FilesystemModule* filesystem);
    ~MetadataManager() override;
    MetadataManager(const MetadataManager&) = delete;
    MetadataManager& operator=(const MetadataManager&) = delete;

    // Queues the action's transfer; `listener` (not owned) hears its finish.
    void processTransfer(std::shared_ptr<MutableActionData> action, ActionListener* listener);
    // Hands the oldest pending record of `kind` to a free processor, if both exist.
    void checkPendingTransfers(std::int32_t kind);
    // Finishes every pending and running transfer with error kCancelled.
    void reset();

    // A record finished: its action is reported to its listener, then the next one starts.
    void onTransferFinish(std::shared_ptr<MutableTransferData> transfer) override;

    std::size_t pendingCount(std::int32_t kind) const { return pending_[kind].size(); }

private:
    void finishAction(const std::shared_ptr<ActionData>& action);

    HttpModule* const transport_;
    CryptoManager* const cryptoManager_;
    SQLiteDatabase* const database_;
    FilesystemModule* const filesystem_;
    std::array<std::deque<std::shared_ptr<MutableTransferData>>, kTransferKindCount> pending_;
    std::array<std::vector<std::unique_ptr<MetadataProcessor>>, kTransferKindCount> processors_;
    std::map<std::shared_ptr<ActionData>, ActionListener*> listeners_;
};

}  // namespace velmora
