// Account creation, logins, sessions and two-factor settings through the actions, against the
// loopback cloud over TLS: every key is made by the actions, and what the service receives is
// checked for every clear secret.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <tuple>

#include "CreateAccountMessage_generated.h"
#include "LoginMessage_generated.h"
#include "account_actions_fixture.h"
#include "cloud/cache_file_name.h"
#include "crypto/cryptopp_base64.h"
#include "support/loopback_https_service.h"
#include "velmora/session_info_data.h"

namespace velmora::test {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Produces lowercase hex, two digits per byte (for example {0xab, 0x01} gives "ab01"), in the form
// the oracle prints.
std::string hexOf(const Bytes& bytes) {
    static const char* digits = "0123456789abcdef";
    std::string text;
    for (std::uint8_t b : bytes)
        text += {digits[b >> 4], digits[b & 15]};
    return text;
}

class SessionActionsTest : public AccountActionsFixture {
protected:
    // Counts top-level nodes of type 7. The contacts-root test expects exactly one after its
    // login.
    int contactsRoots() const {
        const auto nodes = cloud.nodes();
        return static_cast<int>(std::count_if(nodes.begin(), nodes.end(), [](const auto& node) {
            return node.parent == 0 && node.type == 7;
        }));
    }

    // What the last login message carried: (auth, session, recovery id) present.
    std::tuple<bool, bool, bool> lastLoginFields() const {
        const auto messages = cloud.endpoint.messages();
        // Searching from the end picks the most recent login message ("LOIM").
        const auto login = std::find_if(messages.rbegin(), messages.rend(),
                                        [](const auto& m) { return m.identifier == "LOIM"; });
        // If no login was sent, the result is the value-initialised tuple: all three flags false.
        if (login == messages.rend())
            return {};
        const auto* sent = flatbuffers::GetSizePrefixedRoot<LoginMessage>(login->bytes.data());
        return {sent->auth() != nullptr, sent->session() != nullptr, sent->recoveryId() != nullptr};
    }

    // The key material the manager holds, read on its loop.
    static Bytes managerKey(AccountClient& client, int which) {
        Bytes key;
        // which == 2 reads getKeyMaterial2 and any other value reads getKeyMaterial5. The tests
        // label these the private key and the account key.
        client.onLoop([&] {
            key = which == 2 ? client.manager().getKeyMaterial2()
                             : client.manager().getKeyMaterial5();
        });
        return key;
    }
};

TEST_F(SessionActionsTest, AnAccountMadeByTheActionsLogsInEveryWayWithoutSendingASecret) {
    const std::string email = "ada@example.com";
    const std::string password = "correct horse";
    AccountClient client;
    // The actions make every key here; the test supplies only the address and the password.
    const auto created = signUp(client, email, password);
    ASSERT_TRUE(created->getError().isSuccess()) << created->getErrorName();
    ASSERT_NE(client.userId(), 0u);
    // The session holds the clear keys now; the action hands none back.
    for (int slot : {key_slot::kPlainUserKey, key_slot::kAccountKey, key_slot::kPlainUserPrivateKey,
                     key_slot::kPlainAccountPrivateKey, key_slot::kFingerprintKey,
                     key_slot::kPasswordKey, key_slot::kAuthenticationKey}) {
        EXPECT_EQ(created->getKeyMaterial(slot), nullptr) << slot;
    }
    const Bytes master = client.masterKey();
    ASSERT_EQ(master.size(), 32u);

    // What the creation sent opens, under python3-cryptography, to the keys the session holds.
    const auto messages = cloud.endpoint.messages();
    // The first creation message ("CRAM") is the one that made this account.
    const auto create = std::find_if(messages.begin(), messages.end(),
                                     [](const auto& m) { return m.identifier == "CRAM"; });
    ASSERT_NE(create, messages.end());
    const auto* sent = flatbuffers::GetSizePrefixedRoot<CreateAccountMessage>(create->bytes.data());
    EXPECT_EQ(sent->coupon(), nullptr);  // no coupon given, none sent
    ASSERT_NE(sent->nodes(), nullptr);
    EXPECT_EQ(sent->nodes()->size(), 6u);  // the new account's roots, the contacts root among them
    // The oracle prints "ok ", the master key in hex, a space and the account key in hex. The
    // prefix compared is 3 + 64 + 1 + 64 = 132 characters, which fits two 32-byte keys.
    const std::string output = openCreationWithOracle(email, password);
    EXPECT_EQ(output.substr(0, 3 + 64 + 1 + 64),
              "ok " + hexOf(master) + " " + hexOf(managerKey(client, 5)));

    EXPECT_EQ(run(client, ActionType::CURRENT_EMAIL)->getText1String(), email);
    const auto recovery = run(client, ActionType::RECOVERY_KEY)->getText3String();
    // Asking twice gives the same recovery key, and it decodes to the master key itself.
    EXPECT_EQ(run(client, ActionType::RECOVERY_KEY)->getText3String(), recovery);
    EXPECT_EQ(CryptoppBase64().decodeUrlSafeText(recovery), master);

    // Logged out, the session's actions are refused without a message.
    EXPECT_TRUE(run(client, ActionType::LOGOUT)->getError().isSuccess());
    EXPECT_TRUE(client.session().empty());
    // The message count is taken here so that the forbidden actions below are shown to send
    // nothing.
    const auto sentBefore = cloud.endpoint.messages().size();
    EXPECT_EQ(run(client, ActionType::CURRENT_EMAIL)->getError().getCode(), kForbidden);
    EXPECT_EQ(run(client, ActionType::ACCOUNT_INFO)->getError().getCode(), kForbidden);
    EXPECT_EQ(cloud.endpoint.messages().size(), sentBefore);

    // A wrong password opens nothing; the right one opens the same keys. The account has its
    // contacts root, so the login adds none.
    EXPECT_EQ(logIn(client, email, "wrong horse")->getError().getCode(), kForbidden);
    EXPECT_TRUE(client.session().empty());
    const auto login = logIn(client, email, password);
    ASSERT_TRUE(login->getError().isSuccess()) << login->getErrorName();
    EXPECT_EQ(login->getKeyMaterial(key_slot::kPasswordKey), nullptr);  // not handed back
    EXPECT_EQ(client.masterKey(), master);
    // No "ADNM" was received, because the created account already has its contacts root.
    EXPECT_EQ(received("ADNM"), 0u);
    // A password login sends auth only: no session and no recovery id.
    EXPECT_EQ(lastLoginFields(), std::make_tuple(true, false, false));

    // A second device: a new session's text logs in there without any password.
    const auto second = run(client, ActionType::NEW_SESSION);
    ASSERT_TRUE(second->getError().isSuccess());
    AccountClient device;
    // The second device gives only the session text in text4 and ends up with the same user and
    // master key; the login sends the session field alone.
    const auto resumed = run(device, ActionType::LOGIN,
                             [&](MutableActionData& a) { a.setText4(second->getText4String()); });
    ASSERT_TRUE(resumed->getError().isSuccess()) << resumed->getErrorName();
    EXPECT_EQ(lastLoginFields(), std::make_tuple(false, true, false));
    EXPECT_EQ(device.userId(), client.userId());
    EXPECT_EQ(device.masterKey(), master);
    const auto sessions = run(device, ActionType::SESSION_INFO);
    ASSERT_TRUE(sessions->getError().isSuccess());

    // The recovery: the id the service mails, then the recovery key, which stays here.
    const auto forgot = run(device, ActionType::FORGOT_PASSWORD,
                            [](MutableActionData& a) { a.setText1("ADA@Example.com"); });
    ASSERT_TRUE(forgot->getError().isSuccess()) << forgot->getErrorName();
    EXPECT_EQ(forgot->getText1String(), email);
    AccountClient rescued;
    // A recovery login needs the address, the recovery key, the id and a PIN in number1. The input
    // test shows that leaving out the PIN is refused.
    const auto recovered = run(rescued, ActionType::LOGIN, [&](MutableActionData& a) {
        a.setText1(email);
        a.setText2(recovery);
        a.setText3(forgot->getText3String());
        a.setNumber1(1234);
    });
    ASSERT_TRUE(recovered->getError().isSuccess()) << recovered->getErrorName();
    EXPECT_EQ(lastLoginFields(), std::make_tuple(false, false, true));
    EXPECT_EQ(rescued.masterKey(), master);

    // A new password re-wraps the same user key: the old one stops working, the new one opens it.
    const std::string newPassword = "battery staple";
    // Only the new password is given; the session already holds the user key to re-wrap.
    ASSERT_TRUE(run(client, ActionType::CHANGE_PASSWORD,
                    [&](MutableActionData& a) { a.setText2(newPassword); })
                    ->getError()
                    .isSuccess());
    ASSERT_TRUE(run(client, ActionType::LOGOUT)->getError().isSuccess());
    EXPECT_EQ(logIn(client, email, password)->getError().getCode(), kForbidden);
    ASSERT_TRUE(logIn(client, email, newPassword)->getError().isSuccess());
    EXPECT_EQ(client.masterKey(), master);

    // Both password keys are derived locally, so their bytes can be searched for in what was sent.
    const auto oldKeys = client.deriveUserKeys(email, password);
    const auto newKeys = client.deriveUserKeys(email, newPassword);
    // None of these clear secrets may appear in any message the service received.
    expectNoneSent({{"password", Bytes(password.begin(), password.end())},
                    {"new password", Bytes(newPassword.begin(), newPassword.end())},
                    {"password key", oldKeys.second},
                    {"new password key", newKeys.second},
                    {"master key", master},
                    {"account key", managerKey(client, 5)},
                    {"private key", managerKey(client, 2)}});
}

TEST_F(SessionActionsTest, ALoginOfAnAccountWithoutContactsRootCreatesItOnce) {
    AccountClient client;
    const auto keys = AccountKeys::make(client, "late@example.com", "pw");
    // The test then relies on this user having no contacts root until it logs in.
    createUser(client, keys);
    // Until a login made it, contacts have nowhere to go.
    const auto early = run(client, ActionType::MANAGE_CONTACTS, [](MutableActionData& a) {
        a.setNodeId1(77);
        a.setText5("Nobody");
    });
    EXPECT_EQ(early->getError().getCode(), kNotFound);
    EXPECT_EQ(received("ADNM"), 0u);

    ASSERT_TRUE(run(client, ActionType::LOGOUT)->getError().isSuccess());
    ASSERT_TRUE(logIn(client, keys.email, keys.password)->getError().isSuccess());
    // The login finished without waiting for the root; it arrives at the service once.
    ASSERT_TRUE(waitFor([&] { return contactsRoots() == 1; }));
    const auto messages = cloud.endpoint.messages();
    const auto add = std::find_if(messages.begin(), messages.end(),
                                  [](const auto& m) { return m.identifier == "ADNM"; });
    ASSERT_NE(add, messages.end());
    EXPECT_EQ(received("ADNM"), 1u);

    ASSERT_TRUE(run(client, ActionType::LOGOUT)->getError().isSuccess());
    ASSERT_TRUE(logIn(client, keys.email, keys.password)->getError().isSuccess());
    // A second login finds the root and sends no further "ADNM".
    EXPECT_EQ(received("ADNM"), 1u);
    EXPECT_EQ(contactsRoots(), 1);
}

TEST_F(SessionActionsTest, InputsAndSessionRulesAreCheckedBeforeAnythingIsSent) {
    AccountClient client;
    // The self-test needs no session.
    EXPECT_TRUE(run(client, ActionType::TEST)->getError().isSuccess());
    // Every case below must fail before sending, so the message count must stay the same.
    const auto sentBefore = cloud.endpoint.messages().size();
    const struct {
        const char* name;
        ActionType type;
        Fill fill;
        std::int32_t error;
    } cases[] = {
        {"login with a short session text", ActionType::LOGIN,
         [](MutableActionData& a) { a.setText4(std::string(43, 'a')); }, kWrongParameters},
        {"recovery login without PIN", ActionType::LOGIN,
         [](MutableActionData& a) {
             a.setText1("a@example.com");
             a.setText2("key");
             a.setText3("id");
         },
         kWrongParameters},
        {"sign-up with PIN 0", ActionType::CREATE_ACCOUNT,
         [](MutableActionData& a) {
             a.setText1("a@example.com");
             a.setText2("pw");
             a.setText3("reg");
             a.setText5("A");
             a.setText6("B");
         },
         kWrongParameters},
        {"further account while logged out", ActionType::CREATE_ACCOUNT, {}, kForbidden},
        {"two-factor operation 4", ActionType::MANAGE_2FA,
         [](MutableActionData& a) { a.setNumber1(4); }, kWrongParameters},
        {"verify without names", ActionType::VERIFY_EMAIL,
         [](MutableActionData& a) { a.setText1("a@example.com"); }, kWrongParameters},
        {"join as a new user without password", ActionType::JOIN_LINK,
         [](MutableActionData& a) {
             a.setNodeId1(5);
             a.setText7("AAAA");
             a.setText3("reg");
             a.setText1("a@example.com");
         },
         kWrongParameters},
        {"invitation while logged out", ActionType::JOIN_LINK,
         [](MutableActionData& a) { a.setText1("a@example.com"); }, kForbidden},
        {"subscription choice while logged out", ActionType::SUBSCRIPTION_OPTIONS,
         [](MutableActionData& a) { a.setNumber1(2); }, kForbidden},
        {"payment method 3 without name", ActionType::ADD_PAYMENT_METHOD,
         [](MutableActionData& a) {
             a.setNumber1(3);
             a.setText3("tok");
         },
         kWrongParameters},
        {"invoice without target", ActionType::GET_INVOICE,
         [](MutableActionData& a) { a.setValue3(31); }, kWrongParameters},
        {"coupon operation 3", ActionType::COUPONS, [](MutableActionData& a) { a.setNumber3(3); },
         kWrongParameters},
        {"default account 0", ActionType::DEFAULT_ACCOUNT, {}, kWrongParameters},
    };
    // Each case runs on the same logged-out client.
    for (const auto& c : cases) {
        EXPECT_EQ(run(client, c.type, c.fill)->getError().getCode(), c.error) << c.name;
    }
    EXPECT_EQ(cloud.endpoint.messages().size(), sentBefore);
}

TEST_F(SessionActionsTest, TwoFactorIsSwitchedOnAndOff) {
    AccountClient client;
    const auto keys = AccountKeys::make(client, "careful@example.com", "pw");
    createUser(client, keys);
    const auto setup =
        run(client, ActionType::MANAGE_2FA, [](MutableActionData& a) { a.setNumber1(1); });
    ASSERT_TRUE(setup->getError().isSuccess());
    // Operation 1 returns an otpauth URI naming the service and the account's address.
    EXPECT_EQ(setup->getText3String(), "otpauth://totp/Velmora:careful@example.com");
    const struct {
        std::int32_t operation, code, error, loginFlag;
    } steps[] = {{2, 111111, kForbidden, 0}, {2, 123456, kSuccess, 1}, {3, 123456, kSuccess, 0}};
    for (const auto& s : steps) {
        const auto change = run(client, ActionType::MANAGE_2FA, [&](MutableActionData& a) {
            a.setNumber1(s.operation);
            a.setNumber3(s.code);
        });
        EXPECT_EQ(change->getError().getCode(), s.error) << s.operation << " " << s.code;
        // Logging out and in after each step reads the flag the service now reports on login.
        ASSERT_TRUE(run(client, ActionType::LOGOUT)->getError().isSuccess());
        const auto login = logIn(client, keys.email, keys.password);
        ASSERT_TRUE(login->getError().isSuccess());
        EXPECT_EQ(login->getNumber1(), s.loginFlag) << s.operation << " " << s.code;
    }
}

TEST_F(SessionActionsTest, ABatchRefusedWith403LogsOutOnce) {
    AccountClient client;
    createUser(client, AccountKeys::make(client, "refused@example.com", "pw"));
    // The cache file name is derived from the client's folder and its session.
    const std::string cache = cloudCacheFileName(client.folder(), client.session());
    // Waiting until the file exists makes its later removal observable.
    ASSERT_TRUE(waitFor([&] { return std::filesystem::exists(cache); })) << cache;
    // From now on /api answers 403, so the next batch is refused.
    cloud.service.script("/api", {faults::status(403)});
    const auto refused = run(client, ActionType::ACCOUNT_INFO);
    EXPECT_EQ(refused->getError().getCode(), kForbidden);
    // The session is cleared by the time the refused action returns, while the cache removal and
    // the event follow later.
    EXPECT_TRUE(client.session().empty());
    // The cache file goes, and the logout is told once, as the reset runs on.
    EXPECT_TRUE(waitFor([&] { return !std::filesystem::exists(cache); }));
    const auto loggedOut = [&] {
        const auto events = client.eventTypes();
        // Counts events of type 6, which this test treats as the logout notice.
        return std::count(events.begin(), events.end(), 6);
    };
    EXPECT_TRUE(waitFor([&] { return loggedOut() > 0; }));
    // After the notice arrives, the count must be exactly one; a second notice for the same
    // refusal would fail here.
    EXPECT_EQ(loggedOut(), 1);
    // Later actions are refused without a message.
    EXPECT_EQ(run(client, ActionType::SESSION_INFO)->getError().getCode(), kForbidden);
}

}  // namespace
}  // namespace velmora::test

namespace velmora::test {
namespace {

TEST_F(SessionActionsTest, AFurtherAccountSendsOnlyAccountKeysWithTheSessionsAddress) {
    AccountClient client;
    const auto keys = AccountKeys::make(client, "founder@example.com", "pw");
    createUser(client, keys);
    // The first account id is kept to show that the new account replaces it in the session.
    const std::uint64_t firstAccount = client.accountId();
    const auto created = run(client, ActionType::CREATE_ACCOUNT, [](MutableActionData& a) {
        // text7 is sent as the coupon; the checks below find "WELCOME" in the message.
        a.setText7("WELCOME");
        a.setNumber2(3);
    });
    ASSERT_TRUE(created->getError().isSuccess()) << created->getErrorName();
    EXPECT_EQ(created->getText1String(), keys.email);
    EXPECT_NE(client.accountId(), firstAccount);
    // The user and its master key carry over to the new account.
    EXPECT_EQ(client.masterKey(), keys.masterKey);  // the user and its key stay

    const auto messages = cloud.endpoint.messages();
    // Searching from the end finds this second creation, not the first one.
    const auto create = std::find_if(messages.rbegin(), messages.rend(),
                                     [](const auto& m) { return m.identifier == "CRAM"; });
    ASSERT_NE(create, messages.rend());
    const auto* sent = flatbuffers::GetSizePrefixedRoot<CreateAccountMessage>(create->bytes.data());
    // A further account sends no auth, user key or private key, only a new account key and the
    // coupon.
    EXPECT_EQ(sent->auth(), nullptr);
    EXPECT_EQ(sent->userKey(), nullptr);
    EXPECT_EQ(sent->privateKey(), nullptr);
    ASSERT_NE(sent->coupon(), nullptr);
    EXPECT_EQ(sent->coupon()->str(), "WELCOME");
    ASSERT_NE(sent->accountKey(), nullptr);
    // The new account key is wrapped under the user's own key.
    const Bytes wrapped(sent->accountKey()->begin(), sent->accountKey()->end());
    // Wrapping the session's account key under the master key gives exactly the bytes that were
    // sent.
    EXPECT_EQ(client.wrapKey(managerKey(client, 5), keys.masterKey), wrapped);
}

}  // namespace
}  // namespace velmora::test

namespace velmora::test {
namespace {

// A client closed while its account's keys are being made goes away cleanly: nothing is sent
// and nothing runs on after it.
TEST_F(SessionActionsTest, AClientClosedWhileKeysAreMadeGoesAwayCleanly) {
    // The count is taken before the client exists, so any message from it would show.
    const auto sentBefore = cloud.endpoint.messages().size();
    {
        // The client lives only in this block; it is destroyed right after the action is posted.
        AccountClient client;
        auto create = std::make_shared<MutableActionData>(ActionType::CREATE_ACCOUNT);
        create->setText1("gone@example.com");
        create->setText2("pw");
        create->setText3("registration");
        create->setText5("Gone");
        create->setText6("Soon");
        // number1 is nonzero here, unlike the sign-up refused for PIN 0, so the action gets past
        // its input checks.
        create->setNumber1(1);
        // executeAction runs on the manager's loop; the client is then closed while the keys are
        // being made.
        client.onLoop([&] { client.manager().executeAction(create); });
    }
    // Destroying the client left nothing sent.
    EXPECT_EQ(cloud.endpoint.messages().size(), sentBefore);
}

}  // namespace
}  // namespace velmora::test
