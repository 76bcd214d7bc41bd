/*
 * Starts a download record and opens its destination. attach drops the previous record's state,
 * then either uses the link the record carries (decrypting the action's attributes first when no
 * hash is known) or asks the service for a link; downloadLinkAnswered checks that answer against
 * the record and goes on to decryptAttributes. That stores the expected full hash and calls open,
 * which checks the range in runnable, then either starts a read into memory or prepares and opens
 * a PartFile beside the target before sending chunk requests. Each asynchronous step is wrapped
 * with inAttempt, so a step of a record already let go only cleans up.
 */
#include "transfer/download_transfer_processor.h"

#include "api/api_manager.h"
#include "database/mutable_node_data.h"
#include "database/mutable_transfer_data.h"
#include "filesystem/file.h"
#include "filesystem/filesystem_module.h"
#include "filesystem/part_file.h"
#include "loop/loop.h"
#include "request/request.h"
#include "transfer/transfer_crypto.h"
#include "transfer/transfer_kind.h"
#include "transfer/transfer_listener.h"
#include "velmora/log_site.h"
#include "velmora/mutable_action_data.h"

namespace velmora {
namespace {
constexpr const char* kDownloadTransferProcessorSite = "velmora::DownloadTransferProcessor";
}  // namespace

DownloadTransferProcessor::DownloadTransferProcessor(HttpModule* http, CryptoManager* crypto,
                                                 TransferCrypto* nodeCrypto,
                                                 FilesystemModule* filesystem,
                                                 TransferManager* owner, ApiManager* manager)
    : TransferProcessor(kDownload, http, crypto, nodeCrypto, filesystem, owner, manager) {}

bool DownloadTransferProcessor::wholeFile() const {
    // For example, start 0 and end 1048576 of a 3 MiB file is not whole, so no signature is kept
    // and the hash check has nothing to compare.
    return transfer_->getStartOffset() == 0 && transfer_->getEndOffset() == transfer_->getSize();
}

void DownloadTransferProcessor::attach() {
    // The reorder map, spare buffers and hand-over flag belong to one record and are dropped
    // before the next one starts.
    reorder_.clear();
    spareBuffers_.clear();
    handingOver_ = false;
    // Both positions start at the range's first byte: for a range starting at 2097152, that is the
    // first chunk requested and the first to be completed.
    nextInOrder_ = transfer_->getStartOffset();
    transfer_->setNextOffset(transfer_->getStartOffset());
    if (transfer_->getTransferLink()) {
        // A record that arrives with its link (a file-link download) still needs the expected
        // hash, from the attributes its action carries, or corrupt data would pass unchecked.
        auto action = std::dynamic_pointer_cast<MutableActionData>(transfer_->getAction());
        const auto* attributes =
            action ? action->getKeyMaterial(key_slot::kAttributes) : nullptr;
        if (attributes && !transfer_->getFullHash()) {
            decryptAttributes(attributes);
            return;
        }
        // Without attributes, or with a hash already set, there is nothing to learn before
        // opening.
        open();
        return;
    }
    sendApiRequest(downloadLinkRequest(transfer_), [this](const Request& request) {
        downloadLinkAnswered(linkAnswer(request));
    });
}

void DownloadTransferProcessor::downloadLinkAnswered(TransferLinkAnswer answer) {
    // The link is stored even with an error answer; only a success that names a link goes on.
    if (answer.link) transfer_->setTransferLink(*answer.link);
    if (!answer.error.isSuccess() || !answer.link) {
        logAt(kDownloadTransferProcessorSite, spdlog::level::err,
              "Download link not received (error {})", answer.error.getCode());
        // A success without a link still fails, as kUnknownError.
        finishWithError(answer.error.isSuccess() ? Error(kUnknownError) : answer.error);
        return;
    }
    // The record holds the size of the node it was made from: an answer that names another
    // size would switch the hash check off (a partial range) or cut the file short.
    if (answer.size != transfer_->getSize()) {
        logAt(kDownloadTransferProcessorSite, spdlog::level::err,
              "Download size {} differs from the node's size {}", answer.size,
              transfer_->getSize());
        finishWithError(Error(kUnknownError));
        return;
    }
    // An end of 0 is taken as the file's end: start 0 with a 5000-byte node gives range 0 to 5000,
    // which wholeFile then accepts.
    if (transfer_->getEndOffset() == 0) {
        transfer_->setEndOffset(transfer_->getSize());
    }
    decryptAttributes(answer.attributes ? &*answer.attributes : nullptr);
}

void DownloadTransferProcessor::decryptAttributes(const std::vector<std::uint8_t>* attributes) {
    // A bare file node made from the record's key and scheme, only to receive the decrypted
    // attributes; its full hash is all that is kept.
    auto node = std::make_shared<MutableNodeData>();
    node->setType(kNodeFile);
    if (const auto* key = transfer_->getKey()) node->setKey(key->data(), key->size());
    node->setScheme(transfer_->getScheme());
    // The callback owns this copy, so the bytes stay alive for the asynchronous decryption
    // whatever becomes of the caller's argument.
    auto copy = std::make_shared<std::vector<std::uint8_t>>(
        attributes ? *attributes : std::vector<std::uint8_t>());
    nodeCrypto_->decryptAttributes(
        transfer_->getScheme(), attributes ? copy.get() : nullptr, node,
        inAttempt(
            [this, attempt = attempt(), node, copy](bool ok) {
                if (!ok) {
                    logAt(kDownloadTransferProcessorSite, spdlog::level::err,
                          "Error decrypting attributes");
                    finishWithError(Error(kCryptographicError));
                    return;
                }
                transfer_->setFullHash(node->getFullHash());
                if (auto* listener = transfer_->getListener())
                    listener->onTransferProgress(transfer_);
                // Opens only while this attempt is still current; when the record is already
                // finished the second callback runs instead and only logs.
                if (current(attempt))
                    open();
            },
            [](bool) {
                logAt(kDownloadTransferProcessorSite, spdlog::level::debug,
                      "Transfer already finished");
            }));
}

bool DownloadTransferProcessor::runnable() {
    const auto size = transfer_->getSize();
    const auto start = transfer_->getStartOffset();
    const auto end = transfer_->getEndOffset();
    // For example, size 0 with a hash fails here, while size 0 without one passes with the range 0
    // to 0.
    if (size < 0 || (size == 0 && transfer_->getFullHash())) {
        // An empty file has no hash: one that has a hash is not empty.
        logAt(kDownloadTransferProcessorSite, spdlog::level::err, "Corrupt transfer data (size {})",
              size);
        finishWithError(Error(kUnknownError));
        return false;
    }
    if (start < 0 || end < start || end > size) {
        // Such a range could never complete: the processor would wait for it for ever.
        logAt(kDownloadTransferProcessorSite, spdlog::level::err,
              "Range {}-{} is not within the file's {} bytes", start, end, size);
        finishWithError(Error(kRangeNotSatisfiable));
        return false;
    }
    return true;
}

void DownloadTransferProcessor::open() {
    if (!runnable()) return;
    // An empty file path marks a read into memory: no PartFile is made and the chunks go to the
    // listener.
    if (transfer_->getFile().empty()) {
        // A whole file read into memory (a ZIP entry) is checked against the node's hash as a
        // file is.
        signature_.reset();
        if (wholeFile()) signature_.initialize(static_cast<std::uint64_t>(transfer_->getSize()));
        startTransfer();
        return;
    }
    // A new PartFile for each open; the target stays as it was until the transfer concludes.
    part_ = PartFile::beside(transfer_->getFile());
    part_->prepare(
        *filesystem_,
        inAttempt(
            [this, part = part_](bool made) {
                // A part file that could not be made goes to acceptOpenedFile with no file, the
                // same way as a failed open.
                if (!made) {
                    acceptOpenedFile(nullptr, part->path());
                    return;
                }
                part->open(
                    *filesystem_, kReadWriteAccess,
                    inAttempt(
                        [this, part](std::unique_ptr<File> file) {
                            // A part that was made but cannot be opened is discarded, so no
                            // temporary file is left beside the target.
                            if (!file)
                                part->discard(*filesystem_, {});
                            if (!acceptOpenedFile(std::move(file), part->path()))
                                return;
                            // The signature starts fresh for each opened file, so data hashed for
                            // an earlier attempt is not counted again.
                            signature_.reset();
                            if (wholeFile())
                                signature_.initialize(
                                    static_cast<std::uint64_t>(transfer_->getSize()));
                            sendNextRequests();
                        },
                        [](std::unique_ptr<File> file) { dropOpenedFile(std::move(file)); }));
            },
            // A record let go while its file was being made: nothing will write it.
            [this, part = part_](bool made) {
                if (made)
                    part->discard(*filesystem_, {});
            }));
}

}  // namespace velmora
