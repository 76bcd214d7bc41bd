#include "transfer/upload_transfer_processor.h"

#include <span>

#include "api/api_manager.h"
#include "cloud/cloud.h"
#include "crypto/crypto_manager.h"
#include "database/encrypted_node_data.h"
#include "database/mutable_node_data.h"
#include "database/mutable_transfer_data.h"
#include "filesystem/file.h"
#include "filesystem/filesystem_module.h"
#include "http/http_request.h"
#include "integrity/file_signature.h"
#include "loop/loop.h"
#include "request/add_nodes_request.h"
#include "request/get_node_by_fingerprint_request.h"
#include "request/upload_request.h"
#include "transfer/transfer_kind.h"
#include "transfer/transfer_listener.h"
#include "transfer/transfer_queue.h"
#include "velmora/log_site.h"
#include "velmora/mutable_action_data.h"

namespace velmora {
namespace {
constexpr const char* kUploadTransferProcessorSite = "velmora::UploadTransferProcessor";
constexpr std::int32_t kGetNodeByFingerprintType = 12;
constexpr std::int32_t kAddNodesType = 14;
constexpr std::int32_t kUploadType = 26;

std::string baseName(const std::string& path) {
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::shared_ptr<MutableActionData> actionFor(std::int32_t type,
                                             const std::shared_ptr<MutableTransferData>& record) {
    auto action = std::make_shared<MutableActionData>(type);
    action->setTransfer(record);
    return action;
}

bool sameBytes(const std::vector<std::uint8_t>* a, const std::vector<std::uint8_t>* b) {
    return a && b && *a == *b;
}
}  // namespace

UploadTransferProcessor::UploadTransferProcessor(HttpModule* http, CryptoManager* crypto,
                                                 FilesystemModule* filesystem,
                                                 TransferManager* owner, ApiManager* manager)
    : TransferProcessor(kUpload, http, crypto, filesystem, owner, manager) {}

void UploadTransferProcessor::attach() {
    token_.clear();
    spareBodies_.clear();
    transfer_->setEndOffset(transfer_->getSize());
    const auto path = transfer_->getFile();
    filesystem_->openReadAccess(
        path,
        inAttempt(
            [this, path](std::unique_ptr<File> file) {
                if (!acceptOpenedFile(std::move(file), path)) {
                    return;
                }
                filesystem_->getFileHash(
                    path,
                    inAttempt(
                        [this](std::vector<std::uint8_t> full, std::vector<std::uint8_t> sparse,
                               std::uint64_t size, std::int64_t mtime, bool ok) {
                            logHashed(mtime, size, ok);
                            if (!ok || static_cast<std::int64_t>(size) != transfer_->getSize()) {
                                logAt(kUploadTransferProcessorSite, spdlog::level::err,
                                      "Error getting metadata for {} (success: {}, size: {} | {})",
                                      transfer_->getFile(), ok, size, transfer_->getSize());
                                if (ok) {
                                    transfer_->setSize(static_cast<std::int64_t>(size));
                                    transfer_->setEndOffset(static_cast<std::int64_t>(size));
                                }
                                restatAndRetry();
                                return;
                            }
                            hashed(std::move(full), std::move(sparse), size, mtime);
                        },
                        [this](auto&&, auto&&, std::uint64_t size, std::int64_t mtime, bool ok) {
                            logHashed(mtime, size, ok);
                            logAt(kUploadTransferProcessorSite, spdlog::level::debug,
                                  "Transfer already finished");
                        }));
            },
            [](std::unique_ptr<File> file) { dropOpenedFile(std::move(file)); }));
}

void UploadTransferProcessor::logHashed(std::int64_t mtime, std::uint64_t size, bool ok) const {
    logAt(kUploadTransferProcessorSite, spdlog::level::debug,
          "Metadata for {}: mtime = {} size = {} success = {}",
          transfer_ ? transfer_->getFile() : std::string(), mtime, size, ok);
}

void UploadTransferProcessor::hashed(std::vector<std::uint8_t> fullHash,
                                     std::vector<std::uint8_t> sparseHash, std::uint64_t size,
                                     std::int64_t mtime) {
    transfer_->setFullHash(fullHash.empty() ? nullptr : &fullHash);
    transfer_->setSparseHash(sparseHash.empty() ? nullptr : &sparseHash);
    localModificationTime_ = mtime;
    Cloud* cloud = manager_->getCloud();
    if (!fullHash.empty()) {
        cloud->getIdenticalNode(fullHash, size,
                                inAttempt([this](auto node) { lookedUp(std::move(node), true); }));
        return;
    }
    if (!sparseHash.empty()) {
        cloud->getSimilarNode(sparseHash, size, static_cast<std::uint64_t>(mtime),
                              inAttempt([this](auto node) { lookedUp(std::move(node), false); }));
        return;
    }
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
    const auto* hash = identical ? transfer_->getFullHash() : transfer_->getSparseHash();
    manager_->getCloud()->hashFingerprint(
        *hash, inAttempt([this, identical](std::unique_ptr<std::vector<std::uint8_t>> fp) {
            if (!fp) {
                requestLink();
                return;
            }
            auto action = actionFor(kGetNodeByFingerprintType, transfer_);
            action->setKeyMaterial(key_slot::kFingerprint, std::move(*fp));
            if (const char* link = transfer_->getTransferLink())
                action->setText3(link);
            if (!identical)
                action->setFileSize(transfer_->getSize());
            sendApiRequest(std::make_shared<GetNodeByFingerprintRequest>(action));
        }));
}

void UploadTransferProcessor::addFoundExistingNode(const std::shared_ptr<MutableNodeData>& node) {
    auto copy = std::make_shared<MutableNodeData>(*node);
    copy->setName(baseName(transfer_->getFile()));
    if (transfer_->getFullHash()) {
        copy->setMtime(localModificationTime_);
    }
    copy->setParent(transfer_->getNodeId());
    auto list = std::make_shared<Cloud::NodeList>();
    list->push_back(copy);
    manager_->getCloud()->encryptNodeList(
        list, inAttempt([this, attempt = attempt()](auto encrypted) {
            if (!encrypted || encrypted->empty()) {
                logAt(kUploadTransferProcessorSite, spdlog::level::err,
                      "Unable to encrypt node for {}", transfer_->getFile());
                requestLink();
                return;
            }
            const auto size = transfer_->getSize();
            transfer_->setProgress(size);
            if (auto* listener = transfer_->getListener())
                listener->onTransferProgress(transfer_);
            if (!current(attempt))
                return;
            transfer_->setProgress(size);
            auto action = actionFor(kAddNodesType, transfer_);
            action->setNodeId3(transfer_->getNodeId());
            sendApiRequest(std::make_shared<AddNodesRequest>(action, std::move(encrypted),
                                                             manager_->getClientId()));
        }));
}

void UploadTransferProcessor::startSignature(std::uint64_t size) {
    attemptSignature_ = std::make_shared<FileSignature>();
    attemptSignature_->initialize(size);
}

void UploadTransferProcessor::requestLink() {
    startSignature(static_cast<std::uint64_t>(transfer_->getSize()));
    transfer_->setModificationTime(localModificationTime_);
    auto action = actionFor(kUploadType, transfer_);
    action->setText5(transfer_->getFile());
    action->setNodeId3(transfer_->getNodeId());
    action->setFileSize(transfer_->getSize());
    sendApiRequest(std::make_shared<UploadRequest>(action));
}

void UploadTransferProcessor::requestFinished(MutableActionData& action, std::int32_t type) {
    if (type == kUploadType) {
        if (!action.getError().isSuccess() || !action.getText3()) {
            logAt(kUploadTransferProcessorSite, spdlog::level::err,
                  "Upload link not received for {} (error {})", transfer_->getFile(),
                  action.getError().getCode());
            retryTransfer();
            return;
        }
        sendNextRequests();
        return;
    }
    if (type == kGetNodeByFingerprintType) {
        auto node = std::dynamic_pointer_cast<MutableNodeData>(action.getNode());
        const bool identical = transfer_->getFullHash() != nullptr;
        // The service picks the node; only its decrypted hash (and size) shows that it holds
        // this file's content, and a copy of it becomes the new node.
        bool found = action.getError().isSuccess() && node &&
                     node->getSize() == transfer_->getSize();
        if (identical) {
            found = found && sameBytes(node->getFullHash(), transfer_->getFullHash());
        } else {
            found = found && sameBytes(node->getSparseHash(), transfer_->getSparseHash()) &&
                    node->getMtime() == localModificationTime_;
        }
        logAt(kUploadTransferProcessorSite, spdlog::level::debug, "{} node {} on server",
              identical ? "Identical" : "Similar", found ? "found" : "not found");
        if (found) {
            addFoundExistingNode(node);
        } else {
            requestLink();
        }
        return;
    }
    if (type == kAddNodesType) {
        auto transfer = transfer_;
        transfer->setError(action.getError());
        if (auto owner = std::dynamic_pointer_cast<MutableActionData>(transfer->getAction())) {
            if (action.getNode()) owner->setNode(action.getNode());
        }
        finishTransfer(action.getError(), "[trproc] Transfer finished");
    }
}

bool UploadTransferProcessor::sendNextRequest(HttpRequest* request, std::int64_t offset) {
    if (reading_) {
        logAt(kUploadTransferProcessorSite, spdlog::level::debug,
              "Waiting for a previous read to complete");
        return false;
    }
    if (!file_) {
        return false;
    }
    const auto end = chunkEnd(offset, transfer_->getSize());
    logAt(kUploadTransferProcessorSite, spdlog::level::debug,
          "[trproc] Starting upload request for chunk {}-{}", offset, end);
    request->busy = true;
    transfer_->setNextOffset(end);
    reading_ = true;
    read(request, offset, end);
    return false;
}

void UploadTransferProcessor::read(HttpRequest* request, std::int64_t offset, std::int64_t end) {
    std::unique_ptr<std::vector<std::uint8_t>> storage;
    if (!spareBodies_.empty()) {
        storage = std::move(spareBodies_.back());
        spareBodies_.pop_back();
    }
    file_->read(static_cast<std::uint64_t>(offset), static_cast<std::uint32_t>(end - offset),
                inAttempt(
                    [this, request, offset, end](std::unique_ptr<std::vector<std::uint8_t>> data) {
                        reading_ = false;
                        if (!data || static_cast<std::int64_t>(data->size()) != end - offset) {
                            logAt(kUploadTransferProcessorSite, spdlog::level::err,
                                  "Error reading data from {}", transfer_->getFile());
                            request->busy = false;
                            restatAndRetry();
                            return;
                        }
                        logAt(kUploadTransferProcessorSite, spdlog::level::debug,
                              "[trproc] Upload chunk {}-{} read from file", offset, end);
                        // The next read goes out first: the file loop reads it while this chunk is
                        // signed.
                        sendNextRequests();
                        // Signed on the crypto loop, which keeps the SDK loop free for the other
                        // chunks' answers. Reads finish one at a time in file order and that loop
                        // runs its work in order, so the signature takes the chunks in file order.
                        auto box = std::make_shared<std::unique_ptr<std::vector<std::uint8_t>>>(
                            std::move(data));
                        crypto_->runWork(
                            [signature = attemptSignature_, box] {
                                if (signature)
                                    signature->addData(std::span<const std::uint8_t>(
                                        (*box)->data(), (*box)->size()));
                            },
                            inAttempt([this, request, offset, end,
                                       box] { encrypt(request, offset, end, std::move(*box)); },
                                      [this, request] { dropChunk(request); }));
                    },
                    [this, request](auto&&) {
                        reading_ = false;
                        logAt(kUploadTransferProcessorSite, spdlog::level::debug,
                              "Upload already finished");
                        releaseRequest(request);
                        sendNextRequests();
                    }),
                std::move(storage));
}

void UploadTransferProcessor::dropChunk(HttpRequest* request) {
    logAt(kUploadTransferProcessorSite, spdlog::level::debug, "Upload already finished");
    releaseRequest(request);
}

void UploadTransferProcessor::encrypt(HttpRequest* request, std::int64_t offset, std::int64_t end,
                                      std::unique_ptr<std::vector<std::uint8_t>> data) {
    auto key = transfer_->shareKey();
    // Encrypted in the read buffer itself: the signature has taken its bytes already. A chunk
    // of an earlier attempt never reaches the current link.
    crypto_->encryptDataInPlace(
        transfer_->getScheme(), std::move(data), static_cast<std::uint64_t>(offset), key.get(),
        inAttempt(
            [this, request, offset, end,
             key](std::unique_ptr<std::vector<std::uint8_t>> encrypted) {
                if (!encrypted) {
                    request->busy = false;
                    finishWithError(Error(kCryptographicError));
                    return;
                }
                logAt(kUploadTransferProcessorSite, spdlog::level::debug,
                      "[trproc] Upload chunk {}-{} encrypted", offset, end);
                auto chunk = std::make_shared<TransferChunk>();
                chunk->offset = offset;
                chunk->size = end - offset;
                chunk->requestOffset = offset;
                sendChunk(request, chunk, offset, end - 1, std::move(*encrypted));
            },
            [this, request](auto&&) { dropChunk(request); }));
}

void UploadTransferProcessor::onHttpRequestFinished(HttpRequest* request) {
    assertLoopThread(loop());
    auto chunk = std::static_pointer_cast<TransferChunk>(request->userData);
    if (!chunk || !current(chunk->attempt)) {
        logAt(kUploadTransferProcessorSite, spdlog::level::debug, "Upload already finished");
        releaseRequest(request);
        return;
    }
    const auto end = chunk->offset + chunk->size;
    if (request->status != 200) {
        logAt(kUploadTransferProcessorSite, spdlog::level::err,
              "Upload of chunk {}-{} failed with status {}", chunk->offset, end,
              request->status.load());
        request->busy = false;
        request->userData.reset();
        retryTransfer();
        return;
    }
    std::vector<std::uint8_t> answer;
    const std::uint8_t* bytes = nullptr;
    while (std::size_t count = request->response.read(&bytes)) {
        answer.insert(answer.end(), bytes, bytes + count);
    }
    logAt(kUploadTransferProcessorSite, spdlog::level::debug,
          "[trproc] Upload request finished for chunk {}-{} with {} bytes received", chunk->offset,
          end, answer.size());
    // Only a successful answer can carry the token.
    if (!answer.empty()) {
        token_ = std::move(answer);
    }
    inFlight_.erase(request);
    done_ += static_cast<std::int64_t>(request->body.size());
    completed_ += static_cast<std::int64_t>(request->body.size());
    transfer_->chunks().erase(chunk->offset);
    updateProgress();
    request->busy = false;
    request->userData.reset();
    if (spareBodies_.size() < static_cast<std::size_t>(kPoolSize)) {
        spareBodies_.push_back(std::make_unique<std::vector<std::uint8_t>>(std::move(request->body)));
    }
    request->body = {};
    if (!current(chunk->attempt)) {
        return;
    }
    sendNextRequests();
    checkCompletion();
}

void UploadTransferProcessor::closed() {
    // Every chunk is read.
    spareBodies_.clear();
    if (transfer_->getSize() == 0) {
        token_.clear();
    } else if (token_.empty()) {
        logAt(kUploadTransferProcessorSite, spdlog::level::err, "Upload token not received");
        restatAndRetry();
        return;
    }
    logAt(kUploadTransferProcessorSite, spdlog::level::debug,
          "Upload finished. Verifying integrity");
    filesystem_->stat(transfer_->getFile(),
                      inAttempt([this](std::int32_t, std::int64_t mtime, std::uint64_t size,
                                       bool ok) { verify(mtime, size, ok); }));
}

void UploadTransferProcessor::verify(std::int64_t mtime, std::uint64_t size, bool ok) {
    const auto* signatureFull = attemptSignature_ ? attemptSignature_->getFullHash() : nullptr;
    const auto* signatureSparse = attemptSignature_ ? attemptSignature_->getSparseHash() : nullptr;
    const bool fullMissing = transfer_->getSize() != 0 && !signatureFull && !signatureSparse;
    const bool fullDiffers = signatureFull && transfer_->getFullHash() &&
                             !sameBytes(signatureFull, transfer_->getFullHash());
    const bool sparseDiffers = signatureSparse && transfer_->getSparseHash() &&
                               !sameBytes(signatureSparse, transfer_->getSparseHash());
    const bool pass = ok && mtime == transfer_->getModificationTime() &&
                      static_cast<std::int64_t>(size) == transfer_->getSize() && !fullDiffers &&
                      !sparseDiffers;
    if (!pass) {
        logAt(kUploadTransferProcessorSite, spdlog::level::err,
              "File modified during upload (success: {}, mtime: {} | {}, size: {} | {}, hash: {} | "
              "{} | {}) {}",
              ok, mtime, transfer_->getModificationTime(), size, transfer_->getSize(), fullMissing,
              sparseDiffers, fullDiffers, transfer_->getFile());
        if (ok) {
            transfer_->setSize(static_cast<std::int64_t>(size));
            transfer_->setEndOffset(static_cast<std::int64_t>(size));
        }
        retryTransfer();
        return;
    }
    logAt(kUploadTransferProcessorSite, spdlog::level::debug, "Integrity checks passed OK");
    auto node = std::make_shared<MutableNodeData>();
    node->setType(kNodeFile);
    node->setName(baseName(transfer_->getFile()));
    node->setMtime(transfer_->getModificationTime());
    node->setSize(transfer_->getSize());
    if (const auto* key = transfer_->getKey()) node->setKey(key->data(), key->size());
    if (signatureFull) {
        logAt(kUploadTransferProcessorSite, spdlog::level::debug,
              "Setting full hash for new file {}", transfer_->getFile());
        node->setFullHash(signatureFull->data(), signatureFull->size());
    } else if (signatureSparse) {
        logAt(kUploadTransferProcessorSite, spdlog::level::debug,
              "Setting sparse hash for new file {}", transfer_->getFile());
        node->setSparseHash(signatureSparse->data(), signatureSparse->size());
    }
    node->setParent(transfer_->getNodeId());
    auto list = std::make_shared<Cloud::NodeList>();
    list->push_back(node);
    manager_->getCloud()->encryptNodeList(
        list, inAttempt([this, list](auto encrypted) {
            if (!encrypted || encrypted->empty()) {
                logAt(kUploadTransferProcessorSite, spdlog::level::err,
                      "Error encrypting node metadata after upload for {}", transfer_->getFile());
                finishWithError(Error(kCryptographicError));
                return;
            }
            encrypted->front()->setUploadToken(token_.data(), token_.size());
            auto action = actionFor(kAddNodesType, transfer_);
            action->setNodeId3(transfer_->getNodeId());
            auto nodes = std::make_shared<NodeList>(list->begin(), list->end());
            action->setNodes(nodes);
            sendApiRequest(std::make_shared<AddNodesRequest>(action, std::move(encrypted),
                                                             manager_->getClientId()));
        }));
}

void UploadTransferProcessor::restatAndRetry() {
    auto stat = inAttempt([this] {
        filesystem_->stat(transfer_->getFile(), inAttempt([this](std::int32_t, std::int64_t,
                                                                 std::uint64_t size, bool ok) {
                              if (ok) {
                                  transfer_->setSize(static_cast<std::int64_t>(size));
                                  transfer_->setEndOffset(static_cast<std::int64_t>(size));
                              }
                              retryTransfer();
                          }));
    });
    if (!file_) {
        stat();
        return;
    }
    std::shared_ptr<File> file(std::move(file_));
    file->close([file, stat](bool) mutable { stat(); });
}

void UploadTransferProcessor::retryTransfer() {
    cancelRequests();
    newAttempt();
    completed_ = 0;
    done_ = 0;
    token_.clear();
    if (file_) {
        std::shared_ptr<File> file(std::move(file_));
        file->close([file](bool) {});
    }
    transfer_->setProgress(0);
    transfer_->setNextOffset(0);
    transfer_->clearTransferLink();
    transfer_->chunks().clear();
    const auto retries = transfer_->getRetryCount();
    if (retries < kMaxRetries) {
        logAt(kUploadTransferProcessorSite, spdlog::level::warn, "[{}] Retrying... n: {}",
              transfer_->getFile(), retries);
        transfer_->setStatus(kTransferRetrying);
        transfer_->setRetryTime(transferClockSeconds());
        if (auto* listener = transfer_->getListener()) listener->onTransferError(transfer_);
        if (isIdle()) requestSchedule();
        return;
    }
    finishTransfer(Error(kIoError),
                   "[trproc] Transfer finished with error. Retries limit was exceded.");
}

}  // namespace velmora
