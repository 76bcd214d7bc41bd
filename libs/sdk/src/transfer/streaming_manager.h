#pragma once
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "loop/lifetime_guard.h"
#include "transfer/streaming_block_cache.h"
#include "transfer/streaming_channel.h"
#include "transfer/streaming_connection.h"
#include "velmora/action_listener.h"

namespace velmora {

class TransferCrypto;
class ApiManager;
class CryptoManager;
class FilesystemModule;
class HttpModule;
class MutableActionData;
class SQLiteDatabase;

// Serves streaming reads of cloud files: each read (the STREAM action's data) fills its bytes
// with the file's bytes from its start offset up to its 64-bit value 3, through the channel of
// the file as the read names it (see StreamingChannel::Key). The fetched 1 MiB blocks of all
// channels share one least-recently-used cache of kCacheBytes; channels with nothing
// outstanding are kept for their cached link, at most kIdleChannels of them, the least recently
// used released first (with their blocks).
//
// Action data of a read: node id 2, or number 1 not 0 with the share link's public handle (key
// material 12); text 4, the session, when set; the crypto scheme and the node key (key material
// 1); start offset and value 3, the end (exclusive). The read finishes on the action's listener
// exactly once, on the SDK loop: its bytes filled, or with an Error: 15 ("Range not
// satisfiable") for a negative offset, a start past the end (both at once, inline) or an end
// past the file's size (once the link answer gave the size); the link request's error when the
// link could not be had; a block fetch's error (18 for I/O); 16 when the manager is reset or
// deleted first. An empty range finishes at once, inline, with no request.
//
// Threads: SDK loop only (ApiManager::getLoop); no lock. Owned by the API manager.
class StreamingManager : public ActionListener {
public:
    static constexpr std::size_t kCacheBytes = 64 * 1048576;
    static constexpr std::size_t kIdleChannels = 8;

    // None is owned; all outlive the manager ("[stman] Initializing streaming manager"): the
    // destructor hands the requests of its processors to the transport's close. The
    // store is kept and never opened.
    StreamingManager(HttpModule* transport, CryptoManager* cryptoManager, SQLiteDatabase* database,
                     FilesystemModule* filesystem, ApiManager* manager);
    ~StreamingManager() override;
    StreamingManager(const StreamingManager&) = delete;
    StreamingManager& operator=(const StreamingManager&) = delete;

    // Starts one read; `listener` (not owned) hears its finish and must outlive it.
    void processStreaming(std::shared_ptr<MutableActionData> action, ActionListener* listener);
    // Finishes every outstanding read with error kCancelled and stops its fetches; drops the cache
    // and the idle channels.
    void reset();

    // A read finished: reported to its listener, which is then forgotten; an unknown action
    // logs "[stman][{}] Action not found" and is dropped.
    void onActionFinish(std::shared_ptr<ActionData> action) override;

    // Takes a connection that ended or was stopped, perhaps inside its own report: deleted with
    // the next loop pass, its requests handed to the transport's close.
    void retire(std::unique_ptr<StreamingConnection> connection);

    ApiManager* getApiManager() const { return manager_; }
    // The node crypto of every read of this manager.
    TransferCrypto& getNodeCrypto() const { return *nodeCrypto_; }
    StreamingBlockCache& blockCache() { return cache_; }
    std::size_t channelCount() const { return channels_.size(); }

private:
    void finishAtOnce(const std::shared_ptr<MutableActionData>& action, Error error);
    // Posted: a channel may be idle inside its own call, so it is never released there.
    void scheduleRelease();
    void releaseIdleChannels();

    HttpModule* const transport_;
    CryptoManager* const cryptoManager_;
    SQLiteDatabase* const database_;
    FilesystemModule* const filesystem_;
    ApiManager* const manager_;
    // Before the channels, whose connections use it until they go.
    std::unique_ptr<TransferCrypto> nodeCrypto_;
    std::map<std::shared_ptr<ActionData>, ActionListener*> listeners_;
    std::map<StreamingChannel::Key, std::unique_ptr<StreamingChannel>> channels_;
    // Channels by last use, for releasing the least recently used idle ones.
    std::map<StreamingChannel*, std::uint64_t> lastUse_;
    std::uint64_t useCounter_ = 0;
    std::uint64_t nextSerial_ = 1;
    StreamingBlockCache cache_{kCacheBytes};
    bool releaseScheduled_ = false;
    // Last, so that every callback's token ends before the members above go.
    LifetimeGuard guard_;
};

}  // namespace velmora
