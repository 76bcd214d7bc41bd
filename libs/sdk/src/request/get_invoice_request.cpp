#include "request/get_invoice_request.h"

#include <fmt/format.h>

#include "GetInvoiceMessage_generated.h"
#include "GetInvoiceResponse_generated.h"
#include "api/api_manager.h"
#include "filesystem/libuv_filesystem.h"
#include "request/account_reading.h"
#include "velmora/log_site.h"

namespace velmora {
namespace {
constexpr const char* kSite = "velmora::GetInvoiceRequest::applyResults";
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
    document_ = bytesOf(response->pdfData());
    return true;
}

void GetInvoiceRequest::applyResults(ApiManager& manager) {
    auto action = getActionData();
    if (!action->getError().isSuccess()) {
        notifyFinished();
        return;
    }
    const std::string target = action->getText5String();
    if (target.empty() || document_.size() > UINT32_MAX) {
        logAt(kSite, spdlog::level::err, "Unable to write the invoice");
        finishWithError(kIoError);
        return;
    }
    // Named after the request so that two downloads to one target do not share it.
    const std::string temporary =
        fmt::format("{}.{}-{}.part", target, manager.getClientId(), static_cast<const void*>(this));
    auto self = std::static_pointer_cast<GetInvoiceRequest>(shared_from_this());
    LibuvFilesystem* filesystem = manager.getFilesystem();
    auto fail = [self, filesystem, temporary] {
        logAt(kSite, spdlog::level::err, "Unable to write the invoice");
        filesystem->remove(temporary, [self](bool) { self->finishWithError(kIoError); });
    };
    filesystem->writeFile(temporary, document_.data(), static_cast<std::uint32_t>(document_.size()),
                          [self, filesystem, temporary, target, fail](bool written) {
                              if (!written) return fail();
                              filesystem->rename(temporary, target, [self, fail](bool renamed) {
                                  if (!renamed) return fail();
                                  self->notifyFinished();
                              });
                          });
}

}  // namespace velmora
