/*
 * The session-free utility actions share UtilityAction, whose fail() stores an error and then
 * reports processed and finish. The crash report reads its whole file through a chain of
 * callbacks: stat, size limit, open, read, close, validation, then the request. Destroy sends a
 * local request, log event sends a network request, and the proxy actions call the API manager
 * directly. Every asynchronous step is wrapped in guard(), so a callback that arrives after the
 * action object is gone does nothing.
 */
#include "action/utils_action.h"

#include <cstring>

#include "api/api_manager.h"
#include "filesystem/libuv_filesystem.h"
#include "request/destroy_request.h"
#include "request/log_event_request.h"
#include "request/crash_report_request.h"
#include "request/request_catalogue.h"

namespace velmora {
namespace {

// Size prefix, root offset and file identifier: the shortest buffer whose identifier can be read.
constexpr std::size_t kReportHeader = 12;

// Set and test take the same four inputs.
bool proxyInputsUsable(const ActionProcessor::Action& action) {
    // The no-proxy flag alone is enough; otherwise a proxy address must be given.
    return action->getText3() != nullptr || action->getNumber1() != 0;
}

}  // namespace

UtilityAction::UtilityAction(ApiManager* manager, TaskManager* taskManager, ActionListener* listener,
                             ActionType type)
    : ActionProcessor(manager, taskManager, listener),
      ActionRequestListener(this),
      type_(static_cast<std::int32_t>(type)) {}

// Processed comes before finish, so a failure still keeps the one-of-each order of reports.
void UtilityAction::fail(const Action& action, Error error) {
    action->setError(error);
    notifyProcessed(action);
    notifyFinish(action);
}

CrashReportAction::CrashReportAction(ApiManager* manager, TaskManager* taskManager, ActionListener* listener)
    : UtilityAction(manager, taskManager, listener, ActionType::CRASH_REPORT) {}

bool CrashReportAction::checkParameters(const Action& action) { return action->getText5() != nullptr; }

bool CrashReportAction::isValidReport(const std::vector<std::uint8_t>& report) {
    // Too short to hold an identifier: refused before anything past the end is looked at.
    if (report.size() < kReportHeader) return false;
    std::uint32_t length = 0;
    std::int32_t root = 0;
    std::memcpy(&length, report.data(), sizeof length);  // little-endian, as flatbuffers
    std::memcpy(&root, report.data() + 4, sizeof root);
    // The prefix counts the bytes after itself. Example: a 100-byte buffer needs a length of 96.
    if (static_cast<std::uint64_t>(length) + 4 != report.size()) return false;
    // The identifier sits at offset 8, after the length prefix and the root offset.
    if (std::memcmp(report.data() + 8, "CRRM", 4) != 0) return false;
    // The root offset is counted from byte 4 and must land inside the buffer. Example: with 100
    // bytes, the root may be 1 to 95.
    if (root <= 0 || static_cast<std::uint64_t>(root) + 4 >= report.size()) return false;
    // The full verifier runs last, only on buffers that passed the cheap header checks.
    return requestWire(RequestKind::CrashReport).message->verify(report.data(), report.size());
}

void CrashReportAction::process(const Action& action) {
    const std::string path = action->getText5String();
    FilesystemModule& fs = *getManager()->getFilesystem();
    // The path is captured by value because the stat callback runs after process has returned.
    fs.stat(path, guard().wrap([this, &fs, action, path](std::int32_t, std::int64_t,
                                                         std::uint64_t size, bool ok) {
        if (!ok)
            return fail(action, kNotFound);
        // The limit is checked before reading, so at most kMaximumSize bytes are ever read into
        // memory.
        if (size > kMaximumSize)
            return fail(action, kWrongParameters);
        fs.openReadAccess(path, guard().wrap([this, action, size](std::unique_ptr<File> opened) {
            if (!opened)
                return fail(action, kNotFound);
            // Shared ownership lets both the read callback and the close callback keep the file
            // alive.
            std::shared_ptr<File> file = std::move(opened);
            file->read(
                0, static_cast<std::uint32_t>(size),
                guard().wrap([this, action, file](std::unique_ptr<std::vector<std::uint8_t>> data) {
                    // The read result is held in a shared pointer so the copyable close callback
                    // can carry it.
                    auto report = std::make_shared<decltype(data)>(std::move(data));
                    // The result is judged only after the close, so the file is closed on every
                    // path, failures included; the close's own result is ignored.
                    file->close(guard().wrap([this, action, file, report](bool) {
                        // A null read result means the read failed.
                        if (!*report)
                            return fail(action, kIoError);
                        if (!isValidReport(**report))
                            return fail(action, kWrongParameters);
                        // The bytes are moved into the key slot, not copied.
                        action->setKeyMaterial(key_slot::kCrashReport, std::move(**report));
                        sendRequest(action, std::make_shared<CrashReportRequest>(action));
                    }));
                }));
        }));
    }));
}

DestroyAction::DestroyAction(ApiManager* manager, TaskManager* taskManager, ActionListener* listener)
    : UtilityAction(manager, taskManager, listener, ActionType::DESTROY) {}

void DestroyAction::process(const Action& action) {
    sendLocalRequest(action, std::make_shared<DestroyRequest>(action));
}

LogEventAction::LogEventAction(ApiManager* manager, TaskManager* taskManager, ActionListener* listener)
    : UtilityAction(manager, taskManager, listener, ActionType::LOG_EVENT) {}

bool LogEventAction::checkParameters(const Action& action) {
    // Both ends are inclusive: 4000 and 8999 are accepted, 3999 and 9000 are refused.
    return action->getNumber1() >= 4000 && action->getNumber1() <= 8999;
}

void LogEventAction::process(const Action& action) {
    sendRequest(action, std::make_shared<LogEventRequest>(action));
}

SetProxyAction::SetProxyAction(ApiManager* manager, TaskManager* taskManager, ActionListener* listener)
    : UtilityAction(manager, taskManager, listener, ActionType::SET_PROXY) {}

bool SetProxyAction::checkParameters(const Action& action) { return proxyInputsUsable(action); }

void SetProxyAction::process(const Action& action) {
    // A nonzero number 1 means no proxy, whatever text 3 holds.
    getManager()->setProxy(action->getNumber1() != 0, action->getText3String(), action->getText1(),
                           action->getText2());
    // The setting takes effect at once, so both reports follow directly.
    notifyProcessed(action);
    notifyFinish(action);
}

TestProxyAction::TestProxyAction(ApiManager* manager, TaskManager* taskManager, ActionListener* listener)
    : UtilityAction(manager, taskManager, listener, ActionType::TEST_PROXY) {}

bool TestProxyAction::checkParameters(const Action& action) { return proxyInputsUsable(action); }

void TestProxyAction::process(const Action& action) {
    // Processed is reported before the test request; finish comes only with its answer.
    notifyProcessed(action);
    getManager()->testProxy(action->getNumber1() != 0, action->getText3String(), action->getText1(),
                            action->getText2(),
                            guard().wrap([this, action](bool ok, std::vector<std::uint8_t>) {
                                // Every failure becomes kNotFound, and the response body is
                                // ignored.
                                if (!ok)
                                    action->setError(kNotFound);
                                notifyFinish(action);
                            }));
}

}  // namespace velmora
