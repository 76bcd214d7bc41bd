/*
 * Sends a crash report that is already prepared as the raw request message, and reads back only
 * the error code.
 */
#include "request/crash_report_request.h"

#include "CrashReportResponse_generated.h"

namespace velmora {

CrashReportRequest::CrashReportRequest(std::shared_ptr<MutableActionData> actionData)
    : NetworkRequest(RequestKind::CrashReport, std::move(actionData)) {
    // With nothing in the crash-report slot, no message is set.
    if (const auto* report = getActionData()->getKeyMaterial(key_slot::kCrashReport)) setMessage(*report);
}

bool CrashReportRequest::processFlatbuffer(const std::uint8_t* data, std::size_t) {
    return processErrorOnly<CrashReportResponse>(data);
}

}  // namespace velmora
