/*
 * Uploads one metadata blob in three asynchronous steps on the SDK loop: the filesystem module
 * reads the record's local file, the crypto manager encrypts it with the record's key, and send()
 * posts the result to the transfer link, whose answer returns through onHttpRequestFinished. Each
 * step's callback is wrapped by inAttempt, so an answer that arrives after cancel() or finish() is
 * dropped instead of touching whichever record the processor holds next.
 */
#include "metadata/upload_metadata_processor.h"

#include "crypto/crypto_manager.h"
#include "database/mutable_transfer_data.h"
#include "filesystem/filesystem_module.h"
#include "transfer/transfer_kind.h"
#include "velmora/log_site.h"

namespace velmora {
namespace {
constexpr const char* kUploadMetadataProcessorSite = "velmora::UploadMetadataProcessor";
}  // namespace

UploadMetadataProcessor::UploadMetadataProcessor(HttpModule* http, CryptoManager* crypto,
                                                 FilesystemModule* filesystem,
                                                 MetadataManager* manager)
    : MetadataProcessor(kUpload, http, crypto, filesystem, manager) {}

void UploadMetadataProcessor::sendNextRequest(HttpRequest* request) {
    (void)request;
    logAt(kUploadMetadataProcessorSite, spdlog::level::debug, "[trproc] Starting metadata upload");
    filesystem_->readFile(transfer_->getFile(),
                          inAttempt([this](std::unique_ptr<std::vector<std::uint8_t>> data) {
                              encrypt(std::move(data));
                          }));
}

void UploadMetadataProcessor::encrypt(std::unique_ptr<std::vector<std::uint8_t>> plain) {
    // A null buffer is how the read reports failure.
    if (!plain) {
        logAt(kUploadMetadataProcessorSite, spdlog::level::err,
              "[trproc] Unable to read metadata from {}", transfer_->getFile());
        finish(Error(kIoError));
        return;
    }
    logAt(kUploadMetadataProcessorSite, spdlog::level::debug,
          "[trproc] Metadata read from file ({} bytes)", plain->size());
    if (plain->empty()) {
        // The blob encryption gives nothing for no data: there is no blob to upload.
        logAt(kUploadMetadataProcessorSite, spdlog::level::err, "[trproc] Empty metadata blob");
        finish(Error(kWrongParameters));
        return;
    }
    // The record's size is the plaintext's; the uploaded body, with what encryption adds, is
    // larger.
    transfer_->setSize(static_cast<std::int64_t>(plain->size()));
    // encryptMetadata gets raw pointers, so the buffer and the key are captured by the callback to
    // stay alive until it answers.
    std::shared_ptr<std::vector<std::uint8_t>> held(std::move(plain));
    auto key = transfer_->shareKey();
    crypto_->encryptMetadata(transfer_->getScheme(), held->data(), held->size(), key.get(),
                             inAttempt([this, held, key](std::unique_ptr<CryptoBytes> blob) {
                                 if (!blob) {
                                     logAt(kUploadMetadataProcessorSite, spdlog::level::err,
                                           "[trproc] Unable to encrypt metadata");
                                     finish(Error(kCryptographicError));
                                     return;
                                 }
                                 logAt(kUploadMetadataProcessorSite, spdlog::level::debug,
                                       "[trproc] Metadata encrypted");
                                 send(std::move(*blob));
                             }));
}

void UploadMetadataProcessor::onHttpRequestFinished(HttpRequest* request) {
    logAt(kUploadMetadataProcessorSite, spdlog::level::debug,
          "[trproc] Metadata upload finished with {} bytes received", request->response.getSize());
    // Read before acceptAnswer, which may finish the record; progress counts the encrypted body,
    // so it exceeds the size set in encrypt().
    const auto sent = static_cast<std::int64_t>(request->body.size());
    if (!acceptAnswer(request)) return;
    addProgress(sent);
    // Whatever the server answered becomes the token; an empty answer still finishes with success
    // and leaves no token.
    auto token = request->response.takeUnread();
    if (!token.empty()) transfer_->setToken(token.data(), token.size());
    finish(Error(kSuccess));
}

}  // namespace velmora
