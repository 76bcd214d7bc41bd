/*
 * Ends an upload after its last chunk. closed checks that a token arrived. A final stat of the
 * local file is then compared with the recorded mtime and size and with the hashes the attempt's
 * signature gathered. Only a file found unchanged becomes a new file node through createNodes; a
 * changed one is retried. finalStat_ records whether the stat was asked, has arrived and is
 * awaited, so verify runs from whichever of closed or the stat answer comes last.
 */
#include "transfer/upload_transfer_processor.h"

#include "database/mutable_node_data.h"
#include "database/mutable_transfer_data.h"
#include "filesystem/filesystem_module.h"
#include "integrity/file_signature.h"
#include "transfer/node_creation.h"
#include "velmora/log_site.h"
#include "velmora/mutable_action_data.h"

namespace velmora {
namespace {
constexpr const char* kUploadCompletionSite = "velmora::UploadTransferProcessor";
}  // namespace

// The end of an upload: the token, the check that the file did not change while it was read,
// and the new node.

void UploadTransferProcessor::closed() {
    // Every chunk is read.
    spareBodies_.clear();
    // An empty file sends no chunk, so no token is expected and any held one is dropped.
    if (transfer_->getSize() == 0) {
        token_.clear();
    } else if (token_.empty()) {
        logAt(kUploadCompletionSite, spdlog::level::err, "Upload token not received");
        restatAndRetry();
        return;
    }
    logAt(kUploadCompletionSite, spdlog::level::debug,
          "Upload finished. Verifying integrity");
    // The stat may already be under way, started when the last chunk answer completed every byte.
    if (!finalStat_.asked) {
        startFinalStat();
    }
    if (finalStat_.arrived) {
        verify(finalStat_.mtime, finalStat_.size, finalStat_.ok);
    } else {
        finalStat_.awaited = true;
    }
}

void UploadTransferProcessor::startFinalStat() {
    // Resetting clears any earlier result and the awaited flag before asking again.
    finalStat_ = FinalStat{};
    finalStat_.asked = true;
    filesystem_->stat(transfer_->getFile(),
                      inAttempt([this](std::int32_t, std::int64_t mtime, std::uint64_t size,
                                       bool ok) {
                          finalStat_.arrived = true;
                          finalStat_.mtime = mtime;
                          finalStat_.size = size;
                          finalStat_.ok = ok;
                          // closed is already waiting for this answer, so verification runs here.
                          if (finalStat_.awaited) {
                              finalStat_.awaited = false;
                              verify(mtime, size, ok);
                          }
                      }));
}

bool UploadTransferProcessor::unchangedSinceHashed(std::int64_t hashedMtime, bool ok,
                                                   std::int64_t mtime, std::uint64_t size,
                                                   const std::vector<std::uint8_t>* full,
                                                   const std::vector<std::uint8_t>* sparse) {
    // fullMissing only reaches the log; a hash missing on either side never counts as a
    // difference.
    const bool fullMissing = transfer_->getSize() != 0 && !full && !sparse;
    const bool fullDiffers = full && transfer_->getFullHash() &&
                             !sameBytes(full, transfer_->getFullHash());
    const bool sparseDiffers = sparse && transfer_->getSparseHash() &&
                               !sameBytes(sparse, transfer_->getSparseHash());
    if (ok && mtime == hashedMtime && static_cast<std::int64_t>(size) == transfer_->getSize() &&
        !fullDiffers && !sparseDiffers) {
        return true;
    }
    logAt(kUploadCompletionSite, spdlog::level::err,
          "File modified during upload (success: {}, mtime: {} | {}, size: {} | {}, hash: {} | "
          "{} | {}) {}",
          ok, mtime, hashedMtime, size, transfer_->getSize(), fullMissing, sparseDiffers,
          fullDiffers, transfer_->getFile());
    // With a good stat the record takes the file's current size as both size and end offset; a
    // file grown from 1000 to 1500 bytes is retried as 1500.
    if (ok) {
        transfer_->setSize(static_cast<std::int64_t>(size));
        transfer_->setEndOffset(static_cast<std::int64_t>(size));
    }
    return false;
}

void UploadTransferProcessor::verify(std::int64_t mtime, std::uint64_t size, bool ok) {
    const auto* signatureFull = attemptSignature_ ? attemptSignature_->getFullHash() : nullptr;
    const auto* signatureSparse = attemptSignature_ ? attemptSignature_->getSparseHash() : nullptr;
    if (!unchangedSinceHashed(transfer_->getModificationTime(), ok, mtime, size, signatureFull,
                              signatureSparse)) {
        retryTransfer();
        return;
    }
    logAt(kUploadCompletionSite, spdlog::level::debug, "Integrity checks passed OK");
    auto node = std::make_shared<MutableNodeData>();
    node->setType(kNodeFile);
    node->setName(baseName(transfer_->getFile()));
    node->setMtime(transfer_->getModificationTime());
    node->setSize(transfer_->getSize());
    if (const auto* key = transfer_->getKey()) node->setKey(key->data(), key->size());
    // The full hash is preferred; the sparse one is stored only when there is no full hash.
    if (signatureFull) {
        logAt(kUploadCompletionSite, spdlog::level::debug,
              "Setting full hash for new file {}", transfer_->getFile());
        node->setFullHash(signatureFull->data(), signatureFull->size());
    } else if (signatureSparse) {
        logAt(kUploadCompletionSite, spdlog::level::debug,
              "Setting sparse hash for new file {}", transfer_->getFile());
        node->setSparseHash(signatureSparse->data(), signatureSparse->size());
    }
    auto creation = fileNodeCreation(node);
    // The creation holds a pointer to the token member rather than a copy.
    creation.uploadToken = &token_;
    createNodes(
        creation,
        [this](bool encrypted) {
            // An encryption failure ends the transfer with a cryptographic error; the flag is
            // returned either way.
            if (!encrypted) {
                logAt(kUploadCompletionSite, spdlog::level::err,
                      "Error encrypting node metadata after upload for {}", transfer_->getFile());
                finishWithError(Error(kCryptographicError));
            }
            return encrypted;
        },
        [this](NodeAnswer created) { nodeAdded(std::move(created)); });
}

void UploadTransferProcessor::nodeAdded(NodeAnswer created) {
    letGo(created.error.isSuccess() ? created.mutableNode() : nullptr);
    auto transfer = transfer_;
    transfer->setError(created.error);
    // The owning action receives the node only when it is mutable action data and the answer named
    // a node.
    if (auto owner = std::dynamic_pointer_cast<MutableActionData>(transfer->getAction())) {
        if (created.node) owner->setNode(created.node);
    }
    finishTransfer(created.error, "[trproc] Transfer finished");
}

}  // namespace velmora
