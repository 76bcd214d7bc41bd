#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "account_fixture.h"
#include "velmora/action_type.h"

namespace velmora::test {

// The account fixture driven through actions, as an application drives the SDK.
class AccountActionsFixture : public AccountFixture {
protected:
    using Fill = std::function<void(MutableActionData&)>;

    // Runs an action of `type` filled by `fill` through the client's API manager; it must end
    // with start, processed, then finish.
    std::shared_ptr<MutableActionData> run(AccountClient& client, ActionType type,
                                           const Fill& fill = {});
    // VERIFY_EMAIL then CREATE_ACCOUNT (PIN 1234, every key made by the action); the creation.
    std::shared_ptr<MutableActionData> signUp(AccountClient& client, const std::string& email,
                                              const std::string& password);
    // A password LOGIN action.
    std::shared_ptr<MutableActionData> logIn(AccountClient& client, const std::string& email,
                                             const std::string& password);
    // Fails for every message received that carries one of `secrets`, raw or in either Base64
    // alphabet, in its bytes or in its batch's query.
    void expectNoneSent(
        const std::vector<std::pair<std::string, std::vector<std::uint8_t>>>& secrets) const;
    // Polls `condition` (bounded) until it holds.
    static bool waitFor(const std::function<bool()>& condition);
    // How many messages with `identifier` the service has received.
    std::size_t received(const std::string& identifier) const;
};

}  // namespace velmora::test
