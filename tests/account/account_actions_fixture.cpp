#include "account_actions_fixture.h"

#include <chrono>
#include <thread>

namespace velmora::test {

std::shared_ptr<MutableActionData> AccountActionsFixture::run(AccountClient& client,
                                                              ActionType type, const Fill& fill) {
    auto action = std::make_shared<MutableActionData>(type);
    if (fill)
        fill(*action);
    EXPECT_EQ(client.execute(action), (std::vector<std::string>{"start", "processed", "finish"}))
        << action->getTypeName();
    return action;
}

std::shared_ptr<MutableActionData> AccountActionsFixture::signUp(AccountClient& client,
                                                                 const std::string& email,
                                                                 const std::string& password) {
    auto verify = run(client, ActionType::VERIFY_EMAIL, [&](MutableActionData& a) {
        a.setText1(email);
        a.setText5("Ada");
        a.setText6("Lovelace");
    });
    EXPECT_TRUE(verify->getError().isSuccess()) << verify->getErrorName();
    return run(client, ActionType::CREATE_ACCOUNT, [&](MutableActionData& a) {
        a.setText1(email);
        a.setText2(password);
        a.setText3(verify->getText3String());
        a.setText5("Ada");
        a.setText6("Lovelace");
        a.setNumber1(1234);
    });
}

std::shared_ptr<MutableActionData> AccountActionsFixture::logIn(AccountClient& client,
                                                                const std::string& email,
                                                                const std::string& password) {
    return run(client, ActionType::LOGIN, [&](MutableActionData& a) {
        a.setText1(email);
        a.setText2(password);
    });
}

bool AccountActionsFixture::waitFor(const std::function<bool()>& condition) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

std::size_t AccountActionsFixture::received(const std::string& identifier) const {
    std::size_t count = 0;
    for (const auto& message : cloud.endpoint.messages())
        count += message.identifier == identifier ? 1 : 0;
    return count;
}

}  // namespace velmora::test
