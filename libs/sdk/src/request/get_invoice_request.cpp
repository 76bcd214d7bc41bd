/*
 * Fetches an invoice by the id held in the mode field and keeps the returned document's bytes.
 * applyResults writes those bytes through a part file beside the path in text 5. The steps are
 * chained through callbacks: prepare, then write, then commit, or discard if the write failed. Any
 * failed step ends the request with kIoError, and only a successful commit finishes it normally.
 */
#include "request/get_invoice_request.h"

#include "GetInvoiceMessage_generated.h"
#include "GetInvoiceResponse_generated.h"
#include "api/api_manager.h"
#include "filesystem/libuv_filesystem.h"
#include "filesystem/part_file.h"
#include "request/account_reading.h"
#include "request/manager_lifetime.h"
#include "velmora/log_site.h"

namespace velmora {
namespace {
// The same site name is used by every log line in this file.
constexpr const char* kGetInvoiceRequestSite = "velmora::GetInvoiceRequest::applyResults";
}  // namespace

GetInvoiceRequest::GetInvoiceRequest(std::shared_ptr<MutableActionData> actionData)
    : NetworkRequest(RequestKind::GetInvoice, std::move(actionData)) {
    flatbuffers::FlatBufferBuilder fbb;
    GetInvoiceMessageBuilder message(fbb);
    message.add_invoiceId(static_cast<std::uint64_t>(getActionData()->getMode()));
    setMessage(fbb, message.Finish().Union());
}

bool GetInvoiceRequest::processFlatbuffer(const std::uint8_t* data, std::size_t) {
    const auto* response = responseRoot<GetInvoiceResponse>(data);
    if (response->error() != kSuccess) {
        storeError(response->error());
        return true;
    }
    // document_ holds the bytes until applyResults writes them; nothing touches the disk here.
    document_ = bytesOf(response->pdfData());
    return true;
}

void GetInvoiceRequest::applyResults(ApiManager& manager) {
    auto action = getActionData();
    // A server error already stored by processFlatbuffer finishes the request without touching the
    // file system.
    if (!action->getError().isSuccess()) {
        notifyFinished();
        return;
    }
    const std::string target = action->getText5String();
    // The write takes a 32-bit length, so a larger document is refused before any file is made:
    // 5,000,000,000 bytes exceeds 4,294,967,295.
    if (target.empty() || document_.size() > UINT32_MAX) {
        logAt(kGetInvoiceRequestSite, spdlog::level::err, "Unable to write the invoice");
        finishWithError(kIoError);
        return;
    }
    auto self = std::static_pointer_cast<GetInvoiceRequest>(shared_from_this());
    LibuvFilesystem* filesystem = manager.getFilesystem();
    auto part = PartFile::beside(target);
    part->prepare(*filesystem, whileManagerLives(manager, [self, part](ApiManager& owner,
                                                                       bool made) {
        LibuvFilesystem* files = owner.getFilesystem();
        // A single failure handler is shared by the prepare, write and commit steps.
        auto fail = [self] {
            logAt(kGetInvoiceRequestSite, spdlog::level::err, "Unable to write the invoice");
            self->finishWithError(kIoError);
        };
        if (!made)
            return fail();
        part->write(
            *files, self->document_.data(),
            static_cast<std::uint32_t>(self->document_.size()),
            whileManagerLives(owner, [self, part, fail](ApiManager& live, bool written) {
                LibuvFilesystem* writtenFiles = live.getFilesystem();
                if (!written) {
                    // After a failed write the part file is discarded first; the discard's own
                    // result is ignored and the request fails either way.
                    part->discard(*writtenFiles, [fail](bool) { fail(); });
                    return;
                }
                // Commit moves the part file over the target; only a successful move finishes the
                // request without error.
                part->commit(*writtenFiles, [self, fail](bool moved) {
                    if (!moved)
                        return fail();
                    self->notifyFinished();
                });
            }));
    }));
}

}  // namespace velmora
