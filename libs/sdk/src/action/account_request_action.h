#pragma once
#include <cstdint>
#include <memory>

#include "action/action_processor.h"
#include "action/action_request_listener.h"
#include "action/session_rule.h"
#include "velmora/action_type.h"

namespace velmora {

class NetworkRequest;

// The common part of the account, session, contact and billing actions that ask the server:
// one fixed type, its session rule, and the ways a run ends. Most of them send one request built
// from the action data, whose answer stores the Error and the results; the request's finish
// then ends the action. Those give `makeRequest`; actions with steps of their own override
// `process` and end through `fail`, `succeed` or a request of their own.
//
// Threads: the SDK loop, where requests and the crypto manager call back.
class AccountRequestAction : public ActionProcessor, public ActionRequestListener {
public:
    AccountRequestAction(ApiManager* manager, TaskManager* taskManager, ActionListener* listener,
                         ActionType type, SessionRule session);

    // Sends `makeRequest`'s request; a null one (inputs it cannot use) ends with Error
    // kWrongParameters.
    void process(const Action& action) override;
    std::int32_t getType() const override { return type_; }
    const char* getName() const override { return actionTypeName(type_); }
    // Most actions use whatever they are given: the request leaves out what is unset.
    bool checkParameters(const Action&) override { return true; }
    bool requiresSession(const Action&) override { return session_ == SessionRule::kRequired; }

protected:
    // The one request of the action, built from its data.
    virtual std::shared_ptr<NetworkRequest> makeRequest(const Action& action);
    // Stores `error`, then reports processed and finish: a run that ends before sending.
    void fail(const Action& action, Error error);
    // Reports processed and finish with the action's results as they stand.
    void succeed(const Action& action);
    // Lower-cases text 1 by ASCII rules, whatever the locale: addresses go out in one form.
    static void lowerText1(MutableActionData& action);

private:
    const std::int32_t type_;
    const SessionRule session_;
};

}  // namespace velmora
