/*
 * Uploads one record's local file. attach clears what an earlier attempt left and opens and hashes
 * the file. hashed then takes one of three paths: a file with a hash is held in the owner's
 * UploadsInFlight (or waits for the upload holding the same content) and looked up in the node
 * cache, then on the service by fingerprint; a found node is copied and created as the new file.
 * An empty file with no hash goes straight to sending; any other file with no hash, or one with no
 * match, asks for an upload link. Any doubt goes through retryTransfer, which resets the attempt's
 * state and reschedules.
 */
#include "transfer/upload_transfer_processor.h"

#include "api/api_manager.h"
#include "cloud/cloud.h"
#include "database/mutable_node_data.h"
#include "database/mutable_transfer_data.h"
#include "filesystem/file.h"
#include "filesystem/filesystem_module.h"
#include "integrity/file_signature.h"
#include "loop/loop.h"
#include "request/request.h"
#include "transfer/node_creation.h"
#include "transfer/transfer_crypto.h"
#include "transfer/transfer_kind.h"
#include "transfer/transfer_listener.h"
#include "transfer/transfer_manager.h"
#include "transfer/transfer_queue.h"
#include "velmora/log_site.h"

namespace velmora {
namespace {
constexpr const char* kUploadTransferProcessorSite = "velmora::UploadTransferProcessor";
}  // namespace

// Example: "docs/a/report.txt" gives "report.txt"; a path with no slash is returned whole; a path
// ending in "/" gives an empty name.
std::string UploadTransferProcessor::baseName(const std::string& path) {
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Null on either side gives false, even when both are null, so an absent hash never counts as a
// match.
bool UploadTransferProcessor::sameBytes(const std::vector<std::uint8_t>* a,
                                        const std::vector<std::uint8_t>* b) {
    return a && b && *a == *b;
}

UploadTransferProcessor::UploadTransferProcessor(HttpModule* http, CryptoManager* crypto,
                                                 TransferCrypto* nodeCrypto,
                                                 FilesystemModule* filesystem,
                                                 TransferManager* owner, ApiManager* manager)
    : TransferProcessor(kUpload, http, crypto, nodeCrypto, filesystem, owner, manager) {}

// The reset comes first because an earlier attempt of this processor may still hold content, a
// token, a final stat or spare bodies. The end offset is the size in the record; the hash pass
// then checks that size.
void UploadTransferProcessor::attach() {
    letGo(nullptr);
    token_.clear();
    finalStat_ = FinalStat{};
    spareBodies_.clear();
    transfer_->setEndOffset(transfer_->getSize());
    openAndHash([this](std::vector<std::uint8_t> full, std::vector<std::uint8_t> sparse,
                       std::uint64_t size, std::int64_t mtime) {
        // Example: the record says 100 bytes and the hash pass read 120; metadataFailed(true, 120)
        // takes 120 into the record and restarts.
        if (static_cast<std::int64_t>(size) != transfer_->getSize()) {
            metadataFailed(true, size);
            return;
        }
        hashed(std::move(full), std::move(sparse), size, mtime);
    });
}

void UploadTransferProcessor::openAndHash(HashedFile then) {
    const auto path = transfer_->getFile();
    // The hash is read through the file the upload then reads: one open, and one round trip
    // to the file-system loop for both.
    filesystem_->openReadAccessAndHash(
        path,
        inAttempt(
            [this, path, then = std::move(then)](
                std::unique_ptr<File> file, std::vector<std::uint8_t> full,
                std::vector<std::uint8_t> sparse, std::uint64_t size, std::int64_t mtime, bool ok) {
                if (!acceptOpenedFile(std::move(file), path)) {
                    return;
                }
                logHashed(mtime, size, ok);
                // A failed hash pass keeps the record's size (ok is false) and restarts through a
                // new stat.
                if (!ok) {
                    metadataFailed(false, size);
                    return;
                }
                then(std::move(full), std::move(sparse), size, mtime);
            },
            [this](std::unique_ptr<File> file, auto&&, auto&&, std::uint64_t size,
                   std::int64_t mtime, bool ok) {
                if (file) {
                    logHashed(mtime, size, ok);
                }
                // This second handler gets the same result and only logs it and drops the handle;
                // the pipeline does not go on.
                dropOpenedFile(std::move(file));
            }));
}

void UploadTransferProcessor::metadataFailed(bool ok, std::uint64_t size) {
    logAt(kUploadTransferProcessorSite, spdlog::level::err,
          "Error getting metadata for {} (success: {}, size: {} | {})", transfer_->getFile(), ok,
          size, transfer_->getSize());
    // The size and end offset are only taken when the hash pass succeeded, so the restarted
    // attempt reads to the new end.
    if (ok) {
        transfer_->setSize(static_cast<std::int64_t>(size));
        transfer_->setEndOffset(static_cast<std::int64_t>(size));
    }
    restatAndRetry();
}

void UploadTransferProcessor::logHashed(std::int64_t mtime, std::uint64_t size, bool ok) const {
    logAt(kUploadTransferProcessorSite, spdlog::level::debug,
          "Metadata for {}: mtime = {} size = {} success = {}",
          transfer_ ? transfer_->getFile() : std::string(), mtime, size, ok);
}

void UploadTransferProcessor::hashed(std::vector<std::uint8_t> fullHash,
                                     std::vector<std::uint8_t> sparseHash, std::uint64_t size,
                                     std::int64_t mtime) {
    // Empty vectors become absent hashes in the record. Later steps choose the identical path or
    // the similar path by whether getFullHash is null.
    transfer_->setFullHash(fullHash.empty() ? nullptr : &fullHash);
    transfer_->setSparseHash(sparseHash.empty() ? nullptr : &sparseHash);
    localModificationTime_ = mtime;
    if (!fullHash.empty() || !sparseHash.empty()) {
        holdOrWait();
        return;
    }
    // With no hash and zero bytes, no lookup or link is asked for: the signature starts at size 0
    // and the requests go out directly.
    if (size == 0) {
        logAt(kUploadTransferProcessorSite, spdlog::level::debug, "Zero-byte file: {}",
              transfer_->getFile());
        startSignature(0);
        transfer_->setModificationTime(mtime);
        sendNextRequests();
        return;
    }
    logAt(kUploadTransferProcessorSite, spdlog::level::err, "No local hash available for: {}",
          transfer_->getFile());
    requestLink();
}

// Every caller reaches this only with at least one hash in the record, so when the full hash is
// absent, the sparse hash read below exists.
void UploadTransferProcessor::holdOrWait() {
    if (!owner_) {
        lookUp();
        return;
    }
    const auto* full = transfer_->getFullHash();
    UploadsInFlight::Content content;
    // The content key is the full hash with mtime 0, or the sparse hash with the local mtime. Two
    // files with equal sparse hashes but different mtimes are therefore different contents and
    // never wait for each other.
    content.full = full != nullptr;
    content.hash = full ? *full : *transfer_->getSparseHash();
    content.size = static_cast<std::uint64_t>(transfer_->getSize());
    content.mtime = full ? 0 : localModificationTime_;
    waiting_ = owner_->getUploadsInFlight().claim(
        content, inAttempt([this](std::shared_ptr<MutableNodeData> node) {
            waiting_ = 0;
            waited(std::move(node));
        }));
    // A nonzero ticket means another upload holds this content. Zero means this attempt now holds
    // it: held_ keeps it so letGo can end it with the node made.
    if (waiting_ != 0) {
        logAt(kUploadTransferProcessorSite, spdlog::level::debug,
              "Waiting for an upload of the same content: {}", transfer_->getFile());
        return;
    }
    held_ = std::move(content);
    lookUp();
}

void UploadTransferProcessor::waited(std::shared_ptr<MutableNodeData> node) {
    // The wait may have lasted another file's whole upload, and the file may have been saved
    // again meanwhile (or replaced, or removed): it is opened and hashed anew and checked as
    // after sending. A changed file goes on with its new content, which may wait or be reused
    // in turn.
    closeFile();
    openAndHash([this, node = std::move(node)](std::vector<std::uint8_t> full,
                                               std::vector<std::uint8_t> sparse,
                                               std::uint64_t size, std::int64_t mtime) {
        // The hashed mtime is the one taken before the wait, so any save during the wait shows up
        // here.
        if (!unchangedSinceHashed(localModificationTime_, true, mtime, size,
                                  full.empty() ? nullptr : &full,
                                  sparse.empty() ? nullptr : &sparse)) {
            // The changed content replaces the record's hashes, and holdOrWait may then hold it or
            // wait again.
            hashed(std::move(full), std::move(sparse), size, mtime);
            return;
        }
        // The node comes from the service's answer to the other upload: it is reused only when
        // it holds this file's content; otherwise, as when that upload made none, this one goes
        // on.
        if (node && holdsThisContent(*node)) {
            lookedUp(node, transfer_->getFullHash() != nullptr);
            return;
        }
        // When that upload made no usable node, this attempt tries to hold the content itself. It
        // may wait again if a third upload took it first.
        holdOrWait();
    });
}

void UploadTransferProcessor::letGo(std::shared_ptr<MutableNodeData> made) {
    if (!owner_) return;
    auto& inFlight = owner_->getUploadsInFlight();
    inFlight.withdraw(waiting_);
    waiting_ = 0;
    // held_ is emptied before end is called, so a second letGo ends nothing twice.
    if (held_) {
        auto content = std::move(*held_);
        held_.reset();
        inFlight.end(content, std::move(made));
    }
}

void UploadTransferProcessor::detached() {
    // Ending with no node lets any upload waiting on this content go on by itself.
    letGo(nullptr);
}

bool UploadTransferProcessor::holdsThisContent(const MutableNodeData& node) const {
    // The size must always match. A full hash decides alone; otherwise the sparse hash and the
    // local mtime must both match.
    if (node.getSize() != transfer_->getSize()) return false;
    if (const auto* full = transfer_->getFullHash()) return sameBytes(node.getFullHash(), full);
    return sameBytes(node.getSparseHash(), transfer_->getSparseHash()) &&
           node.getMtime() == localModificationTime_;
}

void UploadTransferProcessor::lookUp() {
    Cloud* cloud = manager_->getCloud();
    const auto size = static_cast<std::uint64_t>(transfer_->getSize());
    // The bool passed on records which lookup ran; lookedUp and the fingerprint request use it to
    // pick the matching hash.
    if (const auto* full = transfer_->getFullHash()) {
        cloud->getIdenticalNode(*full, size,
                                inAttempt([this](auto node) { lookedUp(std::move(node), true); }));
        return;
    }
    cloud->getSimilarNode(*transfer_->getSparseHash(), size,
                          static_cast<std::uint64_t>(localModificationTime_),
                          inAttempt([this](auto node) { lookedUp(std::move(node), false); }));
}

void UploadTransferProcessor::lookedUp(std::shared_ptr<MutableNodeData> node, bool identical) {
    const char* kindText = identical ? "Identical node" : "Similar file";
    if (node) {
        logAt(kUploadTransferProcessorSite, spdlog::level::debug, "{} found for {}", kindText,
              transfer_->getFile());
        addFoundExistingNode(node);
        return;
    }
    logAt(kUploadTransferProcessorSite, spdlog::level::debug, "{} not found for {}", kindText,
          transfer_->getFile());
    // The fingerprint is made from the same hash the cache lookup used. A null fingerprint falls
    // back to the upload link.
    const auto* hash = identical ? transfer_->getFullHash() : transfer_->getSparseHash();
    nodeCrypto_->hashFingerprint(
        *hash, inAttempt([this, identical](std::unique_ptr<std::vector<std::uint8_t>> fp) {
            if (!fp) {
                requestLink();
                return;
            }
            sendApiRequest(fingerprintRequest(transfer_, std::move(*fp), identical),
                           [this](const Request& request) {
                               fingerprintAnswered(fingerprintAnswer(request));
                           });
        }));
}

void UploadTransferProcessor::addFoundExistingNode(const std::shared_ptr<MutableNodeData>& node) {
    // The found node is copied, so the cached node keeps its own name and mtime. Only the copy
    // takes the local file's name.
    auto copy = std::make_shared<MutableNodeData>(*node);
    copy->setName(baseName(transfer_->getFile()));
    // Only a full-hash match takes the local mtime; a sparse match already requires the mtimes to
    // be equal.
    if (transfer_->getFullHash()) {
        copy->setMtime(localModificationTime_);
    }
    createNodes(
        fileNodeCreation(copy),
        [this, attempt = attempt()](bool encrypted) {
            // Returning false stops the creation. The upload link is asked for instead.
            if (!encrypted) {
                logAt(kUploadTransferProcessorSite, spdlog::level::err,
                      "Unable to encrypt node for {}", transfer_->getFile());
                requestLink();
                return false;
            }
            const auto size = transfer_->getSize();
            transfer_->setProgress(size);
            if (auto* listener = transfer_->getListener())
                listener->onTransferProgress(transfer_);
            // The listener call may end this attempt. Then false stops the creation instead of
            // creating a node for a stale attempt.
            if (!current(attempt))
                return false;
            transfer_->setProgress(size);
            return true;
        },
        [this](NodeAnswer created) { nodeAdded(std::move(created)); });
}

NodeCreation UploadTransferProcessor::fileNodeCreation(std::shared_ptr<MutableNodeData> node) const {
    // The node's parent and the creation's parent are both the record's folder, and the list
    // always holds exactly this one node.
    node->setParent(transfer_->getNodeId());
    NodeCreation creation;
    creation.nodes = std::make_shared<TransferCrypto::NodeList>(1, std::move(node));
    creation.parent = transfer_->getNodeId();
    creation.clientId = manager_->getClientId();
    creation.record = transfer_;
    return creation;
}

void UploadTransferProcessor::startSignature(std::uint64_t size) {
    attemptSignature_ = std::make_shared<FileSignature>();
    attemptSignature_->initialize(size);
}

void UploadTransferProcessor::requestLink() {
    // The signature is sized from the record, which metadataFailed or restatAndRetry may have
    // updated since the last attempt.
    startSignature(static_cast<std::uint64_t>(transfer_->getSize()));
    transfer_->setModificationTime(localModificationTime_);
    sendApiRequest(uploadLinkRequest(transfer_), [this](const Request& request) {
        uploadLinkAnswered(linkAnswer(request));
    });
}

void UploadTransferProcessor::uploadLinkAnswered(TransferLinkAnswer answer) {
    // A link that came back is stored even when the answer also carries an error; either failure
    // still restarts the upload.
    if (answer.link) transfer_->setTransferLink(*answer.link);
    if (!answer.error.isSuccess() || !answer.link) {
        logAt(kUploadTransferProcessorSite, spdlog::level::err,
              "Upload link not received for {} (error {})", transfer_->getFile(),
              answer.error.getCode());
        retryTransfer();
        return;
    }
    sendNextRequests();
}

void UploadTransferProcessor::fingerprintAnswered(FingerprintAnswer answer) {
    const auto& node = answer.node;
    // Decided as in lookedUp: the full hash when present, so the fingerprint answer is checked
    // against the hash that was sent.
    const bool identical = transfer_->getFullHash() != nullptr;
    // The service picks the node; only its decrypted hash (and size) shows that it holds
    // this file's content, and a copy of it becomes the new node.
    const bool found = answer.error.isSuccess() && node && holdsThisContent(*node);
    logAt(kUploadTransferProcessorSite, spdlog::level::debug, "{} node {} on server",
          identical ? "Identical" : "Similar", found ? "found" : "not found");
    if (found) {
        addFoundExistingNode(node);
    } else {
        requestLink();
    }
}

void UploadTransferProcessor::restatAndRetry() {
    auto stat = inAttempt([this] {
        filesystem_->stat(transfer_->getFile(), inAttempt([this](std::int32_t, std::int64_t,
                                                                 std::uint64_t size, bool ok) {
                              // A failed stat keeps the old size, and the upload still retries.
                              if (ok) {
                                  transfer_->setSize(static_cast<std::int64_t>(size));
                                  transfer_->setEndOffset(static_cast<std::int64_t>(size));
                              }
                              retryTransfer();
                          }));
    });
    // When the attempt holds a file, the stat runs only after its close comes back. The shared_ptr
    // captured in the close callback keeps the File alive until then.
    if (!file_) {
        stat();
        return;
    }
    std::shared_ptr<File> file(std::move(file_));
    file->close([file, stat](bool) mutable { stat(); });
}

void UploadTransferProcessor::closeFile() {
    if (file_) {
        std::shared_ptr<File> file(std::move(file_));
        // The close is not awaited; the captured pointer keeps the File alive until its callback
        // runs.
        file->close([file](bool) {});
    }
}

void UploadTransferProcessor::retryTransfer() {
    // Waiting out the retry, this upload stores nothing: others of its content go on.
    letGo(nullptr);
    // Requests are cancelled and a new attempt begins before the fields are reset. All per-attempt
    // state (token, final stat, offsets, link, chunks) starts over from offset 0.
    cancelRequests();
    newAttempt();
    completed_ = 0;
    done_ = 0;
    token_.clear();
    finalStat_ = FinalStat{};
    closeFile();
    transfer_->setProgress(0);
    transfer_->setNextOffset(0);
    transfer_->clearTransferLink();
    transfer_->chunks().clear();
    const auto retries = transfer_->getRetryCount();
    // The retry count is only read here. Example: at 89 the record goes to retrying with the
    // current time; at 90 it finishes with an I/O error.
    if (retries < kMaxRetries) {
        logAt(kUploadTransferProcessorSite, spdlog::level::warn, "[{}] Retrying... n: {}",
              transfer_->getFile(), retries);
        transfer_->setStatus(kTransferRetrying);
        transfer_->setRetryTime(transferClockSeconds());
        if (auto* listener = transfer_->getListener()) listener->onTransferError(transfer_);
        // Only an idle processor asks to be scheduled; a busy one is not asked twice.
        if (isIdle()) requestSchedule();
        return;
    }
    finishTransfer(Error(kIoError),
                   "[trproc] Transfer finished with error. Retries limit was exceded.");
}

}  // namespace velmora
