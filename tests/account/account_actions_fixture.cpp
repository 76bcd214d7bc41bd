/*
 * Action-level helpers for the account tests. run makes a MutableActionData, lets the caller fill
 * it, passes it to AccountClient::execute and checks the notification order; signUp and logIn are
 * built on run. expectNoneSent and received read the messages the loopback cloud endpoint
 * recorded, which the fixture shares with every client of the test. waitFor polls a condition from
 * the test thread until it holds or a fixed bound passes.
 */
#include "account_actions_fixture.h"

#include <algorithm>
#include <chrono>
#include <thread>

#include "crypto/cryptopp_base64.h"

namespace velmora::test {

std::shared_ptr<MutableActionData> AccountActionsFixture::run(AccountClient& client,
                                                              ActionType type, const Fill& fill) {
    // The action is shared so the caller can still read the error and results the execution wrote
    // after run returns.
    auto action = std::make_shared<MutableActionData>(type);
    // An empty Fill, the header's default, leaves an action that carries only its type.
    if (fill)
        fill(*action);
    // The whole sequence is compared, not just the last note, so a missing "processed" or a
    // repeated "start" fails here with the action's type name. The action is returned either way
    // so the caller can inspect its error.
    EXPECT_EQ(client.execute(action), (std::vector<std::string>{"start", "processed", "finish"}))
        << action->getTypeName();
    return action;
}

std::shared_ptr<MutableActionData> AccountActionsFixture::signUp(AccountClient& client,
                                                                 const std::string& email,
                                                                 const std::string& password) {
    // Verification comes first because its third text is the registration id that creation must
    // carry. The names given here match the ones set on creation.
    auto verify = run(client, ActionType::VERIFY_EMAIL, [&](MutableActionData& a) {
        a.setText1(email);
        a.setText5("Ada");
        a.setText6("Lovelace");
    });
    // An EXPECT, not an ASSERT: a failed verification still lets creation run, so creation's own
    // error is reported too.
    EXPECT_TRUE(verify->getError().isSuccess()) << verify->getErrorName();
    return run(client, ActionType::CREATE_ACCOUNT, [&](MutableActionData& a) {
        a.setText1(email);
        a.setText2(password);
        a.setText3(verify->getText3String());
        a.setText5("Ada");
        a.setText6("Lovelace");
        // No key material is set, so the creation action has to make every key itself.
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

void AccountActionsFixture::expectNoneSent(
    const std::vector<std::pair<std::string, std::vector<std::uint8_t>>>& secrets) const {
    using Bytes = std::vector<std::uint8_t>;
    // std::search finds an empty needle at the start of any haystack, so without this guard an
    // empty secret would count as sent in every message.
    auto holds = [](const Bytes& haystack, const Bytes& needle) {
        return !needle.empty() && std::search(haystack.begin(), haystack.end(), needle.begin(),
                                              needle.end()) != haystack.end();
    };
    CryptoppBase64 base64;
    for (const auto& message : cloud.endpoint.messages()) {
        // The query is recorded as text; copying it into bytes lets the same search cover both the
        // body and the query.
        const Bytes query(message.query.begin(), message.query.end());
        for (const auto& [name, secret] : secrets) {
            const auto standard = base64.encodeText(secret.data(), secret.size());
            const auto urlSafe = base64.encodeUrlSafeText(secret.data(), secret.size());
            // Each secret is searched in three forms: raw, standard Base64 and URL-safe Base64.
            // The two alphabets differ only in '+' and '/' against '-' and '_', so a leak could
            // match one form and not the other.
            for (const Bytes& form : {secret, Bytes(standard.begin(), standard.end()),
                                      Bytes(urlSafe.begin(), urlSafe.end())}) {
                EXPECT_FALSE(holds(message.bytes, form))
                    << name << " sent in " << message.identifier;
                EXPECT_FALSE(holds(query, form))
                    << name << " in the query of " << message.identifier;
            }
        }
    }
}

bool AccountActionsFixture::waitFor(const std::function<bool()>& condition) {
    // The condition is checked before the first sleep, so one that already holds returns true at
    // once.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (!condition()) {
        // False is returned only after a failed check made past the 120-second deadline; a
        // condition that holds at that check still returns true.
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        // 20 ms between checks allows about 6000 checks within the bound.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

// Counts over every recorded message, so two messages with the same identifier count as two.
std::size_t AccountActionsFixture::received(const std::string& identifier) const {
    std::size_t count = 0;
    for (const auto& message : cloud.endpoint.messages())
        count += message.identifier == identifier ? 1 : 0;
    return count;
}

}  // namespace velmora::test
