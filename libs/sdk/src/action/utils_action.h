#pragma once
#include <memory>

#include "action/action_processor.h"
#include "action/action_request_listener.h"
#include "action/update_action.h"
#include "velmora/action_type.h"

namespace velmora {

// The utility operations: small actions that need no session. Each follows the common protocol
// (start, checkParameters, process, then exactly one processed and one finish); the ones that
// send a request finish when it does, with the Error the request stored.
// Threads: the SDK loop.

// A processor of one fixed type that needs no session; the base of the utility actions.
class UtilityAction : public ActionProcessor, public ActionRequestListener {
public:
    UtilityAction(ApiManager* manager, TaskManager* taskManager, ActionListener* listener, ActionType type);

    std::int32_t getType() const override { return type_; }
    const char* getName() const override { return actionTypeName(type_); }
    bool requiresSession(const Action&) override { return false; }

protected:
    // Stores `error`, then reports processed and finish.
    void fail(const Action& action, Error error);

private:
    const std::int32_t type_;
};

// CRASH_REPORT (82): sends the crash report file named by text 5 (at most 32708 bytes, a
// size-prefixed "CRRM" crash report that passes the verifier). Error kNotFound when the file is
// missing or cannot be opened, kIoError when it cannot be read, kWrongParameters when it is too
// large or not a valid report. The file is left as it is.
class CrashReportAction final : public UtilityAction {
public:
    static constexpr std::uint64_t kMaximumSize = 32708;

    CrashReportAction(ApiManager* manager, TaskManager* taskManager, ActionListener* listener);
    void process(const Action& action) override;
    bool checkParameters(const Action& action) override;

    // Whether `report` is a whole size-prefixed "CRRM" crash report: length prefix equal to the
    // rest, at least prefix, root offset and identifier long, a root offset inside it, and a
    // table the verifier accepts (depth 64, at most 1000000 tables).
    static bool isValidReport(const std::vector<std::uint8_t>& report);
};

// DESTROY (87): resets the API manager's session state through the execution manager's order of
// requests, before the facade goes away. Always succeeds.
class DestroyAction final : public UtilityAction {
public:
    DestroyAction(ApiManager* manager, TaskManager* taskManager, ActionListener* listener);
    void process(const Action& action) override;
    bool checkParameters(const Action&) override { return true; }
};

// LOG_EVENT (23): sends event number 1 (4000 to 8999) with the text 3 to the service.
class LogEventAction final : public UtilityAction {
public:
    LogEventAction(ApiManager* manager, TaskManager* taskManager, ActionListener* listener);
    void process(const Action& action) override;
    bool checkParameters(const Action& action) override;
};

// SET_PROXY (25): number 1 not 0 removes the proxy; otherwise text 3 is the proxy address, with
// text 1 and text 2 as user name and password when both are given. Finishes at once with 0; the
// transport applies the setting before its next request.
class SetProxyAction final : public UtilityAction {
public:
    SetProxyAction(ApiManager* manager, TaskManager* taskManager, ActionListener* listener);
    void process(const Action& action) override;
    bool checkParameters(const Action& action) override;
};

// TEST_PROXY (24): as SET_PROXY, but only tries one request to the API through that proxy on a
// transport of its own: 0 when it is answered with status 200, otherwise Error kNotFound. The SDK's
// own proxy setting does not change.
class TestProxyAction final : public UtilityAction {
public:
    TestProxyAction(ApiManager* manager, TaskManager* taskManager, ActionListener* listener);
    void process(const Action& action) override;
    bool checkParameters(const Action& action) override;
};

}  // namespace velmora
