#pragma once
#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "http/http_listener.h"
#include "integrity/file_signature.h"
#include "loop/lifetime_guard.h"
#include "request/request_listener.h"
#include "transfer/transfer_requests.h"
#include "velmora/error.h"
#include "velmora/speed_meter.h"

namespace velmora {

class ApiManager;
class CryptoManager;
class File;
class FilesystemModule;
class HttpModule;
class Loop;
class MutableActionData;
class MutableTransferData;
class NetworkRequest;
struct NodeCreation;
class TransferCrypto;
class TransferManager;
struct HttpRequest;
struct TransferChunk;

// Moves one transfer record (a file, or a byte range of a node) between the local side and the
// service's storage in encrypted 1 MiB chunks on the file's grid, over a pool of four HTTP
// requests made once and reused. A chunk request is a POST to the transfer link followed by
// "/first-last" (inclusive range); its body is the encrypted chunk for uploads, empty for
// downloads. Subclasses add the direction: UploadTransferProcessor, DownloadTransferProcessor.
//
// The processor reports on the record to the record's TransferListener; when it becomes idle it
// asks its owner (the transfer manager, may be null) to schedule again.
//
// Every asynchronous step (file, crypto, HTTP, API request) carries the attempt it belongs to;
// an answer of an earlier attempt (the record was detached, or an upload restarted) is logged
// and dropped, so late answers never touch the current record or its link.
//
// Threads: SDK loop only; the modules post their answers there. Owned by the transfer manager.
// Lifetime: destroy it while the HTTP module lives (its network loop running or stopped): its
// requests go through HttpModule::close, which frees each once the transport is done with it.
class TransferProcessor : public HttpListener, public RequestListener {
public:
    static constexpr int kPoolSize = 4;

    // None is owned; all outlive the processor. `owner` may be null.
    TransferProcessor(std::int32_t kind, HttpModule* http, CryptoManager* crypto,
                      TransferCrypto* nodeCrypto, FilesystemModule* filesystem,
                      TransferManager* owner, ApiManager* manager);
    ~TransferProcessor() override;

    std::int32_t getKind() const { return kind_; }
    // Attaches `transfer` (see attach) or, with null, detaches the current record.
    void setTransfer(std::shared_ptr<MutableTransferData> transfer);
    // Detaches `transfer` only when it is the record this processor runs; false otherwise.
    bool detachTransfer(const std::shared_ptr<MutableTransferData>& transfer);
    const std::shared_ptr<MutableTransferData>& getTransfer() const { return transfer_; }
    // No running record (or only a retrying one), no busy request and no open file.
    bool isIdle() const;
    // Cancels every busy request of the pool; their late finishes are dropped.
    void cancelRequests();

    void onHttpRequestProgress(HttpRequest* request, std::uint32_t downloaded,
                               std::uint32_t uploaded, std::uint32_t downloadedNow,
                               std::uint32_t uploadedNow) override;
    void finished(std::shared_ptr<Request> request) override;

protected:
    // Starts the record's work: the link, then the file.
    virtual void attach() = 0;
    // Prepares and sends the chunk that starts at `offset` on `request`; false when no further
    // chunk may follow in this pass.
    virtual bool sendNextRequest(HttpRequest* request, std::int64_t offset) = 0;
    // The file was closed after the last chunk.
    virtual void closed() = 0;
    // Asked as the file starts closing: what to do should the record be detached before the
    // close completes (nothing by default).
    virtual std::function<void()> closedAfterDetach() { return {}; }
    // The record was detached (finished, cancelled or let go): its attempt is over.
    virtual void detached() {}

    // The answer of the file open of the current attempt: keeps the handle and logs "[trproc]
    // Transfer activated" (true); or, when the open failed, finishes with "I/O error" (false).
    bool acceptOpenedFile(std::unique_ptr<File> file, const std::string& path);
    // The answer of a file open whose attempt is over: logged, and the file it opened aborted.
    static void dropOpenedFile(std::unique_ptr<File> file);
    // A read into memory: no file, straight to the chunks.
    void startTransfer();
    void sendNextRequests();
    HttpRequest* getIdleRequest();
    void updateProgress();
    // Closes the file (continuing in closed()) or finishes a read into memory; true when the
    // whole range is done.
    bool checkCompletion();
    // Finishes the record with `error` (0: success) and reports it.
    void finishTransfer(Error error, const char* line);
    void finishWithError(Error error);
    // Sends an API request for the current attempt; `answered` hears its finish while this
    // attempt is current (a finish of an earlier attempt logs "Transfer already finished").
    void sendApiRequest(std::shared_ptr<NetworkRequest> request,
                        std::function<void(const Request&)> answered);
    // The node creation step with this processor's attempt checks.
    void createNodes(const NodeCreation& creation, std::function<bool(bool)> encrypted,
                     std::function<void(NodeAnswer)> created);
    // Marks a finished chunk request idle; when the processor is then idle, asks the owner to
    // schedule (after a dropped answer).
    void releaseRequest(HttpRequest* request);
    void requestSchedule();
    // Prepares a chunk request for `chunk` with the pool's settings and sends it.
    void sendChunk(HttpRequest* request, std::shared_ptr<TransferChunk> chunk,
                   std::int64_t first, std::int64_t last, std::vector<std::uint8_t> body);

    // The SDK loop this processor runs on (null when it has no API manager, as in some tests).
    Loop* loop() const;

    // The current attempt; asynchronous steps compare their captured value with it.
    std::uint64_t attempt() const { return attempt_; }
    bool current(std::uint64_t attempt) const { return transfer_ && attempt == attempt_; }
    // Opens a new attempt: every answer of the previous ones is dropped.
    void newAttempt() { ++attempt_; }
    // The answer of an asynchronous step begun now: runs `body` with the answer while the
    // processor lives and this attempt is still current; once the attempt is over, `over` (to
    // log it and let go of what the answer holds) or nothing; once the processor is gone,
    // nothing.
    template <class Body, class Over = LifetimeGuard::Ignore>
    auto inAttempt(Body body, Over over = {}) const {
        return guard_.wrapTurn([this, attempt = attempt_] { return current(attempt); },
                               std::move(body), std::move(over));
    }

    const std::int32_t kind_;
    HttpModule* const http_;
    CryptoManager* const crypto_;
    // Node crypto (encrypting new nodes, attributes, fingerprints) goes through this only.
    TransferCrypto* const nodeCrypto_;
    FilesystemModule* const filesystem_;
    TransferManager* const owner_;
    ApiManager* const manager_;
    std::array<std::unique_ptr<HttpRequest>, kPoolSize> pool_;
    std::map<HttpRequest*, std::int64_t> inFlight_;
    SpeedMeter speed_{1};
    std::shared_ptr<MutableTransferData> transfer_;
    std::unique_ptr<File> file_;
    std::int64_t completed_ = 0;
    std::int64_t done_ = 0;
    FileSignature signature_;

private:
    void detach();
    std::uint64_t attempt_ = 0;
    // The attempt each API request in flight belongs to, and who hears its finish.
    struct ApiCall {
        std::uint64_t attempt;
        std::function<void(const Request&)> answered;
    };
    std::map<const Request*, ApiCall> apiRequests_;

protected:
    // Last, so that every callback's token ends before the members above go.
    LifetimeGuard guard_;
};

}  // namespace velmora
