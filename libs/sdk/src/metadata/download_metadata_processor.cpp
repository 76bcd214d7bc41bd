/*
 * Fetches, decrypts and stores one metadata blob per transfer record. sendNextRequest picks the
 * path by size. onHttpRequestFinished decrypts the answer with the record's scheme and shared key.
 * write() then chains prepare, write and commit on a PartFile beside the target, with each
 * callback wrapped by inAttempt. Errors and the alternate inAttempt callbacks all end in the
 * unwritten lambda and discard().
 */
#include "metadata/download_metadata_processor.h"

#include "crypto/crypto_manager.h"
#include "database/mutable_transfer_data.h"
#include "filesystem/filesystem_module.h"
#include "filesystem/part_file.h"
#include "transfer/transfer_kind.h"
#include "velmora/log_site.h"

namespace velmora {
namespace {
constexpr const char* kDownloadMetadataProcessorSite = "velmora::DownloadMetadataProcessor";
}  // namespace

DownloadMetadataProcessor::DownloadMetadataProcessor(HttpModule* http, CryptoManager* crypto,
                                                     FilesystemModule* filesystem,
                                                     MetadataManager* manager)
    : MetadataProcessor(kDownload, http, crypto, filesystem, manager) {}

// The request argument is unused. A size of 0 sends nothing and writes an empty file, which
// finishes with success and adds 0 progress.
void DownloadMetadataProcessor::sendNextRequest(HttpRequest* request) {
    (void)request;
    logAt(kDownloadMetadataProcessorSite, spdlog::level::debug,
          "[trproc] Starting download request for metadata of size {}", transfer_->getSize());
    if (transfer_->getSize() == 0) {
        write(std::make_shared<const std::vector<std::uint8_t>>());
        return;
    }
    if (transfer_->getSize() < 0) {
        // A size past 2^63 bytes: no blob is that large, and no bound could hold its answer.
        logAt(kDownloadMetadataProcessorSite, spdlog::level::err,
              "[trproc] Metadata size {} is not a size", transfer_->getSize());
        finish(Error(kUnknownError));
        return;
    }
    send({});
}

void DownloadMetadataProcessor::onHttpRequestFinished(HttpRequest* request) {
    if (!acceptAnswer(request)) return;
    // The decrypt callback captures blob and key without reading them: decryptMetadata gets only
    // raw pointers into both, and the captures keep them alive until it answers.
    auto blob = std::make_shared<std::vector<std::uint8_t>>(request->response.takeUnread());
    logAt(kDownloadMetadataProcessorSite, spdlog::level::debug,
          "[trproc] Download request finished for metadata with {} bytes received", blob->size());
    auto key = transfer_->shareKey();
    crypto_->decryptMetadata(transfer_->getScheme(), blob->data(), blob->size(), key.get(),
                             inAttempt([this, blob, key](std::unique_ptr<CryptoBytes> plain) {
                                 if (!plain) {
                                     logAt(kDownloadMetadataProcessorSite, spdlog::level::err,
                                           "[trproc] Unable to decrypt metadata");
                                     // A null plaintext means decryption failed, so nothing is
                                     // written and no part file is made.
                                     finish(Error(kCryptographicError));
                                     return;
                                 }
                                 logAt(kDownloadMetadataProcessorSite, spdlog::level::debug,
                                       "[trproc] Decrypted metadata");
                                 write(std::shared_ptr<const CryptoBytes>(std::move(plain)));
                             }));
}

void DownloadMetadataProcessor::write(std::shared_ptr<const std::vector<std::uint8_t>> plain) {
    // An empty vector's data() may be null, so an empty write gets this byte's address with a
    // length of 0.
    static const std::uint8_t kNothing = 0;
    const auto target = transfer_->getFile();
    auto part = PartFile::beside(target);
    // A failed write may have left part of the file; a cancelled one must not be moved into
    // place.
    auto unwritten = [this, part, target](bool ok, bool current) {
        if (!ok) {
            logAt(kDownloadMetadataProcessorSite, spdlog::level::err,
                  "[trproc] Unable to write metadata to {}", target);
        }
        discard(part, !ok && current);
    };
    // Prepare, write and commit run in that order, each started from the previous step's success
    // callback, so the target is replaced only after the whole blob was written.
    part->prepare(
        *filesystem_,
        inAttempt(
            [this, plain, part, target, unwritten](bool made) {
                if (!made) {
                    unwritten(false, true);
                    return;
                }
                part->write(
                    *filesystem_, plain->empty() ? &kNothing : plain->data(),
                    static_cast<std::uint32_t>(plain->size()),
                    inAttempt(
                        [this, plain, part, target, unwritten](bool ok) {
                            if (!ok) {
                                unwritten(ok, true);
                                return;
                            }
                            part->commit(
                                *filesystem_, inAttempt([this, plain, target](bool renamed) {
                                    if (!renamed) {
                                        logAt(kDownloadMetadataProcessorSite, spdlog::level::err,
                                              "[trproc] Unable to move metadata to {}", target);
                                        finish(Error(kIoError));
                                        return;
                                    }
                                    logAt(kDownloadMetadataProcessorSite, spdlog::level::debug,
                                          "[trproc] Metadata written to file");
                                    // Progress is added once, as the whole plaintext size, just
                                    // before success; a 4096-byte plaintext adds 4096.
                                    addProgress(static_cast<std::int64_t>(plain->size()));
                                    finish(Error(kSuccess));
                                }));
                        },
                        [unwritten](bool ok) { unwritten(ok, false); }));
            },
            [unwritten](bool made) {
                // Here a part file exists only when made is true, so only then is it removed;
                // nothing finishes either way.
                if (made)
                    unwritten(true, false);
            }));
}

// The result of the removal is ignored: with failed set, the record finishes with kIoError whether
// or not the part file could be removed.
void DownloadMetadataProcessor::discard(const std::shared_ptr<PartFile>& part, bool failed) {
    part->discard(*filesystem_, inAttempt([this, failed](bool) {
        if (failed)
            finish(Error(kIoError));
    }));
}

}  // namespace velmora
