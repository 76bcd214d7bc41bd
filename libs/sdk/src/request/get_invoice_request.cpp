#include "request/get_invoice_request.h"

#include <fmt/format.h>

#include <atomic>

#include "GetInvoiceMessage_generated.h"
#include "GetInvoiceResponse_generated.h"
#include "api/api_manager.h"
#include "filesystem/libuv_filesystem.h"
#include "request/account_reading.h"
#include "velmora/log_site.h"

namespace velmora {
namespace {
constexpr const char* kGetInvoiceRequestSite = "velmora::GetInvoiceRequest::applyResults";

// A short name in the target's folder, so that the rename replaces the target in one step and a
// target name near the file system's length limit still leaves room for it. The manager's random
// client id and a count of this process keep two downloads from sharing it.
std::string temporaryName(const std::string& target, std::uint64_t clientId) {
    static std::atomic<std::uint32_t> count{0};
    const auto slash = target.find_last_of('/');
    const std::string folder = slash == std::string::npos ? std::string() : target.substr(0, slash + 1);
    return fmt::format("{}.inv{:06x}{:x}", folder, (clientId >> 8) & 0xffffff, ++count);
}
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
        logAt(kGetInvoiceRequestSite, spdlog::level::err, "Unable to write the invoice");
        finishWithError(kIoError);
        return;
    }
    const std::string temporary = temporaryName(target, manager.getClientId());
    auto self = std::static_pointer_cast<GetInvoiceRequest>(shared_from_this());
    LibuvFilesystem* filesystem = manager.getFilesystem();
    auto fail = [self, filesystem, temporary] {
        logAt(kGetInvoiceRequestSite, spdlog::level::err, "Unable to write the invoice");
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
