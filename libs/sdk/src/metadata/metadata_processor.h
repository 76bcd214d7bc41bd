#pragma once
#include <cstdint>
#include <memory>

#include "http/http_listener.h"
#include "http/http_request.h"
#include "loop/lifetime_guard.h"
#include "velmora/error.h"
#include "velmora/speed_meter.h"

namespace velmora {

class CryptoManager;
class FilesystemModule;
class HttpModule;
class MetadataManager;
class MutableTransferData;

// Moves one node metadata blob as a whole: one HTTP request to the record's transfer link (no
// range), the blob encrypted as one piece with the node key (nonce, AES-256-GCM ciphertext,
// tag), read from or written to the local file in one operation. No chunks, no retries, no
// hash. Subclasses give the direction: UploadMetadataProcessor, DownloadMetadataProcessor.
//
// Every record it takes reaches the record listener's onTransferFinish exactly once: with error
// kSuccess, or with the failure's Error (kIoError for a local read or write and for an HTTP answer
// outside 2xx, kCryptographicError for encryption or decryption). Steps answered after the record
// was taken away (cancel) are dropped.
//
// Threads: SDK loop only; the modules post their answers there. Owned by the metadata manager.
// Lifetime: destroy it while the HTTP module lives (its network loop running or stopped): its
// request goes through HttpModule::close, which frees it once the transport is done with it.
class MetadataProcessor : public HttpListener {
public:
    // None is owned; all outlive the processor.
    MetadataProcessor(std::int32_t kind, HttpModule* http, CryptoManager* crypto,
                      FilesystemModule* filesystem, MetadataManager* manager);
    ~MetadataProcessor() override;
    MetadataProcessor(const MetadataProcessor&) = delete;
    MetadataProcessor& operator=(const MetadataProcessor&) = delete;

    std::int32_t getKind() const { return kind_; }
    // Takes the record (status 3, "[trproc] Transfer activated") and starts it.
    void setTransfer(std::shared_ptr<MutableTransferData> transfer);
    const std::shared_ptr<MutableTransferData>& getTransfer() const { return transfer_; }
    // Holds no record and no request is under way.
    bool isFree() const { return !transfer_ && !request_->busy; }
    // Lets go of the record without reporting it and cancels its request.
    void cancel();

    void onHttpRequestProgress(HttpRequest* request, std::uint32_t downloaded,
                               std::uint32_t uploaded, std::uint32_t downloadedNow,
                               std::uint32_t uploadedNow) override;

protected:
    void sendNextRequests();
    // Starts the record's one request.
    virtual void sendNextRequest(HttpRequest* request) = 0;
    // Sends the prepared request to the record's transfer link.
    void send(std::vector<std::uint8_t> body);
    // The request ended; false (after finishing the record with error kIoError) when it failed or
    // belongs to a record that is gone. Marks the request idle.
    bool acceptAnswer(HttpRequest* request);
    // Whether an asynchronous step of `attempt` still belongs to the current record.
    bool current(std::uint64_t attempt) const { return transfer_ && attempt == attempt_; }
    // The answer of an asynchronous step begun now: runs `body` with the answer while the
    // processor lives and the record it began for is still current; `over` (or nothing) once
    // that record is done with; nothing once the processor is gone.
    template <class Body, class Over = LifetimeGuard::Ignore>
    auto inAttempt(Body body, Over over = {}) const {
        return guard_.wrapTurn([this, attempt = attempt_] { return current(attempt); },
                               std::move(body), std::move(over));
    }
    // Reports the record: finished with `error` (0: success), detached first.
    void finish(Error error);
    void addProgress(std::int64_t bytes);

    const std::int32_t kind_;
    HttpModule* const http_;
    CryptoManager* const crypto_;
    FilesystemModule* const filesystem_;
    MetadataManager* const manager_;
    // Made once and reused; handed to the transport's close when the processor goes.
    std::unique_ptr<HttpRequest> request_;
    SpeedMeter speed_{1};
    std::shared_ptr<MutableTransferData> transfer_;

private:
    std::uint64_t attempt_ = 0;

protected:
    // Last, so that every callback's token ends before the members above go.
    LifetimeGuard guard_;
};

}  // namespace velmora
