// Accounts and sessions end to end: an API manager creates a user, logs in with the password, a
// session text and the recovery key, changes the password and logs out, against the loopback
// cloud over TLS. What the service receives is checked for every secret of the key hierarchy.
#include <gtest/gtest.h>

#include <algorithm>

#include "CreateAccountMessage_generated.h"
#include "account_fixture.h"
#include "crypto/cryptopp_base64.h"
#include "request/account_info_request.h"
#include "request/create_account_request.h"
#include "request/verify_email_request.h"
#include "request/change_password_request.h"
#include "request/forgot_password_request.h"
#include "request/login_request.h"
#include "request/logout_request.h"
#include "request/manage_2fa_request.h"
#include "request/new_session_request.h"
#include "request/session_info_request.h"
#include "request/user_info_request.h"
#include "support/log_capture.h"
#include "velmora/account_info_data.h"
#include "velmora/permission_info_data.h"
#include "velmora/session_info_data.h"
#include "velmora/user_info_data.h"

namespace velmora::test {
namespace {

using Bytes = std::vector<std::uint8_t>;

// An empty needle counts as not found, so an empty secret can never fail every line or message.
bool holds(const std::string& haystack, const std::string& needle) {
    return !needle.empty() && haystack.find(needle) != std::string::npos;
}

bool holds(const Bytes& haystack, const Bytes& needle) {
    return !needle.empty() && std::search(haystack.begin(), haystack.end(), needle.begin(), needle.end()) != haystack.end();
}

// The secret in every form it could travel in: raw, standard and URL-safe Base64.
std::vector<Bytes> formsOf(const Bytes& secret) {
    CryptoppBase64 base64;
    const auto standard = base64.encodeText(secret.data(), secret.size());
    const auto urlSafe = base64.encodeUrlSafeText(secret.data(), secret.size());
    return {secret, Bytes(standard.begin(), standard.end()), Bytes(urlSafe.begin(), urlSafe.end())};
}

class AccountRequestsTest : public AccountFixture {
protected:
    // Fails for every message the service received that carries one of `keys`' secrets.
    void expectNoSecretSent(const AccountKeys& keys) {
        const auto messages = cloud.endpoint.messages();
        // Without messages the secret checks below would pass vacuously.
        ASSERT_FALSE(messages.empty());
        for (const auto& message : messages) {
            for (const auto& [name, secret] : keys.secrets()) {
                for (const auto& form : formsOf(secret)) {
                    EXPECT_FALSE(holds(message.bytes, form)) << name << " sent in " << message.identifier;
                    // The query is text, so each form is turned into a string for the search.
                    EXPECT_FALSE(holds(message.query, std::string(form.begin(), form.end())))
                        << name << " in the query of " << message.identifier;
                }
            }
        }
    }
};

TEST_F(AccountRequestsTest, CreatedUserLogsInWithPasswordSessionTextAndRecoveryKeyWithoutSendingASecret) {
    AccountClient client;
    LogCapture logs;
    // A mixed-case address; the lookup below uses the same spelling.
    const auto keys = AccountKeys::make(client, "Ada@Example.com", "correct horse");
    const auto created = createUser(client, keys);
    // createUser leaves the client logged in, so the user id is set before any login.
    ASSERT_NE(client.userId(), 0u);
    const auto stored = accounts.user("Ada@Example.com");
    ASSERT_TRUE(stored);
    EXPECT_EQ(client.userId(), stored->id);
    EXPECT_EQ(client.masterKey(), keys.masterKey);
    // The session text: the session string the manager uses, then the master key in 43
    // characters.
    const std::string createdText = created->getText4String();
    // e.g. a session string of n characters gives a text of n + 43: the master key is 32 bytes, as
    // the 31-byte case below shows, and 32 bytes in unpadded Base64 take ceil(256 / 6) = 43
    // characters.
    ASSERT_EQ(createdText.size(), client.session().size() + 43);
    EXPECT_EQ(createdText.substr(0, client.session().size()), client.session());

    auto logout = std::make_shared<MutableActionData>(0);
    client.send(std::make_shared<LogoutRequest>(logout));
    EXPECT_TRUE(logout->getError().isSuccess());
    // Logout clears both the user id and the session string.
    EXPECT_EQ(client.userId(), 0u);
    EXPECT_EQ(client.session(), "");

    const auto loggedIn = login(client, keys);
    ASSERT_TRUE(loggedIn->getError().isSuccess()) << loggedIn->getError().getCode();
    EXPECT_EQ(client.userId(), stored->id);
    EXPECT_EQ(client.accountId(), stored->mainAccount);
    // The login action reports the user's main account in its first node id.
    EXPECT_EQ(loggedIn->getNodeId1(), stored->mainAccount);
    const std::string sessionText = loggedIn->getText4String();
    ASSERT_EQ(sessionText.size(), client.session().size() + 43);

    // A second client resumes with the session text alone: the message carries only the
    // session string, and the master key comes back from the text's end.
    AccountClient resumed;
    // Only text 4 is set: no e-mail, keys or numbers.
    auto resume = std::make_shared<MutableActionData>(0);
    resume->setText4(sessionText);
    resumed.send(std::make_shared<LoginRequest>(resume));
    ASSERT_TRUE(resume->getError().isSuccess()) << resume->getError().getCode();
    EXPECT_EQ(resumed.masterKey(), keys.masterKey);
    EXPECT_EQ(resumed.session(), client.session());
    EXPECT_EQ(resume->getText4String(), sessionText);
    const auto sent = cloud.endpoint.messages();
    const auto last = std::find_if(sent.rbegin(), sent.rend(), [](const auto& m) { return m.identifier == "LOIM"; });
    ASSERT_NE(last, sent.rend());
    // Only the latest LOIM message is checked, the one this resume sent; the 43-character key part
    // must not be in it.
    EXPECT_FALSE(holds(last->bytes, Bytes(sessionText.end() - 43, sessionText.end())));

    // Recovery: the recovery id goes to the server, the recovery key (the master key) stays.
    auto forgot = std::make_shared<MutableActionData>(0);
    forgot->setText1(keys.email);
    client.send(std::make_shared<ForgotPasswordRequest>(forgot));
    ASSERT_TRUE(forgot->getError().isSuccess());
    // Text 3 holds the recovery id the server returned; it is sent back with the recovery login.
    ASSERT_NE(forgot->getText3(), nullptr);
    AccountClient recovering;
    auto recovery = std::make_shared<MutableActionData>(0);
    recovery->setText1(keys.email);
    recovery->setText3(forgot->getText3String());
    // The recovery key is the master key in URL-safe Base64, passed in text 2, where signUp puts
    // the password.
    recovery->setText2(CryptoppBase64().encodeUrlSafeText(keys.masterKey.data(), keys.masterKey.size()));
    recovery->setNumber1(-1);
    recovery->setNumber3(-1);
    recovering.send(std::make_shared<LoginRequest>(recovery));
    ASSERT_TRUE(recovery->getError().isSuccess()) << recovery->getError().getCode();
    EXPECT_EQ(recovering.userId(), stored->id);

    // A new password: the old one stops working, the new one opens the same master key.
    const auto renewed = AccountKeys::make(recovering, keys.email, "battery staple");
    auto change = std::make_shared<MutableActionData>(0);
    // The existing master key is wrapped under the new password key, so every key below the master
    // key stays as it was.
    change->setKeyMaterial(key_slot::kWrappedUserKey, recovering.wrapKey(keys.masterKey, renewed.passwordKey));
    change->setKeyMaterial(key_slot::kAuthenticationKey, renewed.auth);
    recovering.send(std::make_shared<ChangePasswordRequest>(change));
    ASSERT_TRUE(change->getError().isSuccess());
    AccountClient later;
    // The old password's auth key no longer matches, so the login is refused and no user is set.
    EXPECT_EQ(login(later, keys)->getError().getCode(), kForbidden);
    EXPECT_EQ(later.userId(), 0u);
    EXPECT_TRUE(login(later, renewed)->getError().isSuccess());
    EXPECT_EQ(later.masterKey(), keys.masterKey);

    expectNoSecretSent(keys);
    AccountKeys renewedSecrets = renewed;
    // renewed's own master and account keys were never used, so they are replaced by the real ones
    // before its secrets are checked.
    renewedSecrets.masterKey = keys.masterKey;
    renewedSecrets.accountKey = keys.accountKey;
    expectNoSecretSent(renewedSecrets);
    // The session texts are local secrets: no log line holds one, nor the key part alone; the
    // batch URLs show the session redacted.
    const auto lines = logs.lines();
    // At least one redacted batch URL must be logged, so the checks below cannot pass only because
    // nothing was logged.
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const auto& l) { return holds(l.text, "s=[redacted]"); }));
    for (const auto& line : lines) {
        EXPECT_FALSE(holds(line.text, sessionText)) << line.text;
        // The key part alone catches a line that holds the master key without the session prefix.
        EXPECT_FALSE(holds(line.text, sessionText.substr(sessionText.size() - 43))) << line.text;
        // The session string after "s=" would be an unredacted batch URL.
        EXPECT_FALSE(holds(line.text, "s=" + client.session())) << line.text;
    }
}

TEST_F(AccountRequestsTest, WhatAccountCreationSendsOpensUnderPythonCryptography) {
    AccountClient client;
    // The password holds spaces and dots; the oracle command passes it between single quotes.
    const auto keys = AccountKeys::make(client, "Grace@Example.com", "n0 pl4ce like 127.0.0.1");
    createUser(client, keys);
    const std::string output = openCreationWithOracle(keys.email, keys.password);
    // The oracle prints the master key, the account key and the fingerprint key it unwrapped.
    auto hexOf = [](const Bytes& bytes) {
        static const char* digits = "0123456789abcdef";
        std::string text;
        for (std::uint8_t b : bytes) text += {digits[b >> 4], digits[b & 15]};
        return text;
    };
    // Three hex keys separated by single spaces on one line; the trailing newline is part of the
    // script's output.
    EXPECT_EQ(output, "ok " + hexOf(keys.masterKey) + " " + hexOf(keys.accountKey) + " " +
                          hexOf(keys.fingerprintKey) + "\n");
}

TEST_F(AccountRequestsTest, SessionsAccountAndUserInformation) {
    AccountClient client;
    const auto keys = AccountKeys::make(client, "linus@example.com", "pw");
    createUser(client, keys);
    const auto user = accounts.user("linus@example.com");
    ASSERT_TRUE(user);

    auto info = std::make_shared<MutableActionData>(0);
    // Text 1 is expected to be overwritten with the account's e-mail when the answer carries one.
    info->setText1("kept when the answer has none");
    client.send(std::make_shared<AccountInfoRequest>(info));
    ASSERT_TRUE(info->getError().isSuccess());
    ASSERT_TRUE(info->getAccountInfo());
    EXPECT_EQ(info->getNodeId1(), user->mainAccount);
    EXPECT_EQ(info->getNodeId2(), user->mainAccount);
    // 0x1'0000'0005 is 2^32 + 5: Number3 keeps only the low 32 bits, 5, while the account info
    // keeps the full value.
    EXPECT_EQ(info->getNumber3(), 5);  // the low 32 bits of a creation time past 2^32 - 1
    EXPECT_EQ(info->getAccountInfo()->getCtime(), 0x1'0000'0005LL);
    EXPECT_EQ(info->getNumber4(), 1LL << 40);
    EXPECT_EQ(info->getText1String(), "linus@example.com");
    ASSERT_EQ(info->getUsers()->size(), 1u);
    EXPECT_EQ(info->getUsers()->front()->getId(), user->id);

    auto byEmail = std::make_shared<MutableActionData>(0);
    byEmail->setText1("linus@example.com");
    client.send(std::make_shared<UserInfoRequest>(byEmail));
    ASSERT_TRUE(byEmail->getError().isSuccess());
    ASSERT_TRUE(byEmail->getUserInfo());
    EXPECT_EQ(byEmail->getUserInfo()->getFirstName(), std::string("Ada"));
    EXPECT_EQ(byEmail->getUserId(), user->id);
    EXPECT_EQ(*byEmail->getKeyMaterial(key_slot::kUserPublicKey), keys.publicKey);
    // The user info answer is expected to fill the plain private key slot with the encrypted
    // private key, as the service stores it.
    EXPECT_EQ(*byEmail->getKeyMaterial(key_slot::kPlainUserPrivateKey), keys.encryptedPrivateKey);

    auto fork = std::make_shared<MutableActionData>(0);
    const std::string before = client.session();
    client.send(std::make_shared<NewSessionRequest>(fork));
    ASSERT_TRUE(fork->getError().isSuccess()) << fork->getError().getCode();
    const std::string forked = fork->getText4String();
    ASSERT_GT(forked.size(), 43u);
    // The forked session differs from the manager's but belongs to the same user on the service.
    EXPECT_NE(forked.substr(0, forked.size() - 43), before);
    EXPECT_EQ(accounts.sessionUser(forked.substr(0, forked.size() - 43)), user->id);
    EXPECT_EQ(client.session(), before);  // the manager keeps its own session
    // The fork's second node id text has 8 characters, while the session handles below have 11.
    EXPECT_EQ(fork->getNodeId2Text().size(), 8u);

    auto sessions = std::make_shared<MutableActionData>(0);
    client.send(std::make_shared<SessionInfoRequest>(sessions));
    ASSERT_TRUE(sessions->getError().isSuccess());
    EXPECT_EQ(sessions->getNodeId2Text().size(), 11u);
    ASSERT_TRUE(sessions->getActiveSessions());
    // Two active sessions: the one created with the account and the forked one.
    EXPECT_EQ(sessions->getActiveSessions()->size(), 2u);
    EXPECT_TRUE(sessions->getInactiveSessions()->empty());
    for (const auto& session : *sessions->getActiveSessions()) EXPECT_EQ(std::string(session->getHandle()).size(), 11u);

    auto enable = std::make_shared<MutableActionData>(0);
    // Number1 picks the operation: 1 starts enabling and returns the otpauth URL in text 3, and 2
    // confirms with the code in Number3.
    enable->setNumber1(1);
    enable->setNumber3(-1);
    client.send(std::make_shared<Manage2faRequest>(enable));
    EXPECT_EQ(enable->getText3String(), "otpauth://totp/Velmora:linus@example.com");
    auto confirm = std::make_shared<MutableActionData>(0);
    confirm->setNumber1(2);
    confirm->setNumber3(123456);
    client.send(std::make_shared<Manage2faRequest>(confirm));
    EXPECT_TRUE(confirm->getError().isSuccess());
    EXPECT_EQ(confirm->getText3(), nullptr);  // the URL of other operations is ignored
    // The confirmation is recorded on the stored user in the loopback service.
    EXPECT_EQ(accounts.user("linus@example.com")->multiFactorAuth, 1);
}

TEST_F(AccountRequestsTest, ALogoutRefusedByTheServerStillEndsTheLocalSession) {
    AccountClient client;
    createUser(client, AccountKeys::make(client, "refused@example.com", "pw"));
    ASSERT_NE(client.userId(), 0u);
    // Only the next LOOM message fails with the busy error.
    accounts.failNext("LOOM", kServerIsBusy);
    auto logout = std::make_shared<MutableActionData>(0);
    client.send(std::make_shared<LogoutRequest>(logout));
    EXPECT_EQ(logout->getError().getCode(), kServerIsBusy);
    // The local session ends even though the server refused the logout.
    EXPECT_EQ(client.userId(), 0u);
    EXPECT_EQ(client.session(), "");
}

// Every login form refuses a key chain with a missing or wrongly sized key: error 4, its line,
// and no session installed.
TEST_F(AccountRequestsTest, EveryLoginFormRefusesABrokenKeyChain) {
    AccountClient owner;
    const auto keys = AccountKeys::make(owner, "chain@example.com", "pw");
    createUser(owner, keys);
    auto forgot = std::make_shared<MutableActionData>(0);
    forgot->setText1(keys.email);
    owner.send(std::make_shared<ForgotPasswordRequest>(forgot));
    CryptoppBase64 base64;
    // One byte shorter than the master key, hence 31 bytes.
    const Bytes shortKey(keys.masterKey.begin(), keys.masterKey.end() - 1);
    // 32 bytes of 0x5a: the right size, but not the user's key.
    const Bytes wrongKey(32, 0x5a);
    struct Case {
        const char* name;
        std::function<void(MutableActionData&)> prepare;
        const char* line;
    };
    const Case cases[] = {
        {"wrong password key",
         [&](MutableActionData& a) {
             a.setText1(keys.email);
             a.setKeyMaterial(key_slot::kAuthenticationKey, keys.auth);
             // A wrong password key cannot open the wrapped master key, which is logged as size 0.
             a.setKeyMaterial(key_slot::kPasswordKey, wrongKey);
         },
         "Invalid master key. Wrong size: 0"},
        {"recovery key of 31 bytes",
         [&](MutableActionData& a) {
             a.setText1(keys.email);
             a.setText3(forgot->getText3String());
             a.setText2(base64.encodeUrlSafeText(shortKey.data(), shortKey.size()));
         },
         "Invalid master key. Wrong size: 31"},
        {"session text with another master key",
         [&](MutableActionData& a) {
             // The session string is valid, so the master key decodes and the failure shows only
             // at the account key.
             a.setText4(owner.session() + base64.encodeUrlSafeText(wrongKey.data(), wrongKey.size()));
         },
         "Invalid account key"},
        {"session text whose key part is short",
         [&](MutableActionData& a) { a.setText4(owner.session() + std::string(43, '*')); },
         "Invalid master key. Wrong size: 0"},
    };
    for (const auto& c : cases) {
        // Each case gets a fresh client and log capture, so a session or log line left by one case
        // cannot satisfy the next.
        AccountClient client;
        LogCapture logs;
        auto action = std::make_shared<MutableActionData>(0);
        // The same numbers as loginAction; prepare then adds what the case needs.
        action->setNumber1(-1);
        action->setNumber3(-1);
        c.prepare(*action);
        client.send(std::make_shared<LoginRequest>(action));
        EXPECT_EQ(action->getError().getCode(), kCryptographicError) << c.name;
        EXPECT_TRUE(logs.contains(spdlog::level::err, c.line)) << c.name;
        EXPECT_EQ(client.userId(), 0u) << c.name;
        EXPECT_EQ(client.session(), "") << c.name;
        // No master key is kept after a refused key chain.
        EXPECT_TRUE(client.masterKey().empty()) << c.name;
    }
}

TEST_F(AccountRequestsTest, InvoicingTroubleDoesNotStopCreationOrLogin) {
    // Set before the client exists, so verification, creation and login all meet the warning.
    accounts.setWarning(kInvoicingProblem);
    AccountClient client;
    const auto keys = AccountKeys::make(client, "late.payer@example.com", "pw");
    auto verify = std::make_shared<MutableActionData>(0);
    verify->setText1(keys.email);
    client.send(std::make_shared<VerifyEmailRequest>(verify));
    auto create = keys.createAccountAction(verify->getText3String());
    client.send(std::make_shared<CreateAccountRequest>(create, std::make_shared<EncryptedNodeList>()));
    // The warning is reported as the action's error code, yet the creation still completes and
    // logs the client in.
    EXPECT_EQ(create->getError().getCode(), kInvoicingProblem);
    EXPECT_NE(client.userId(), 0u);
    // A session text is still produced, longer than the 43-character key part alone.
    EXPECT_GT(create->getText4String().size(), 43u);
    AccountClient other;
    const auto loggedIn = login(other, keys);
    EXPECT_EQ(loggedIn->getError().getCode(), kInvoicingProblem);
    EXPECT_EQ(other.userId(), client.userId());
    EXPECT_EQ(other.masterKey(), keys.masterKey);
}

TEST_F(AccountRequestsTest, AFurtherAccountReplacesTheSessionOfTheLoggedInUser) {
    AccountClient client;
    const auto keys = AccountKeys::make(client, "two.accounts@example.com", "pw");
    createUser(client, keys);
    const auto user = accounts.user(keys.email);
    const std::string firstSession = client.session();
    // A further account: new account keys, the logged-in user's master and private keys.
    const auto second = AccountKeys::make(client, keys.email, "pw");
    auto create = std::make_shared<MutableActionData>(0);
    create->setText1(keys.email);
    create->setNumber1(-1);
    // The new account key is wrapped under the existing master key, not under second's own master
    // key.
    create->setKeyMaterial(key_slot::kWrappedAccountKey, client.wrapKey(second.accountKey, keys.masterKey));
    create->setKeyMaterial(key_slot::kAccountPublicKey, second.accountPublicKey);
    create->setKeyMaterial(key_slot::kEncryptedAccountPrivateKey, second.encryptedAccountPrivateKey);
    create->setKeyMaterial(key_slot::kWrappedFingerprintKey, second.wrappedFingerprintKey);
    create->setKeyMaterial(key_slot::kPlainUserKey, client.masterKey());
    Bytes privateKey;
    // The user's current private key is read from the manager on the loop thread.
    client.onLoop([&] { privateKey = client.manager().getKeyMaterial2(); });
    create->setKeyMaterial(key_slot::kPlainUserPrivateKey, privateKey);
    create->setKeyMaterial(key_slot::kAccountKey, second.accountKey);
    create->setKeyMaterial(key_slot::kPlainAccountPrivateKey, second.accountPrivateKey);
    create->setKeyMaterial(key_slot::kFingerprintKey, second.fingerprintKey);
    client.send(std::make_shared<CreateAccountRequest>(create, std::make_shared<EncryptedNodeList>()));
    ASSERT_TRUE(create->getError().isSuccess()) << create->getError().getCode();
    EXPECT_EQ(client.userId(), user->id);
    EXPECT_NE(client.accountId(), user->mainAccount);
    EXPECT_TRUE(accounts.account(client.accountId()));
    // The session changes with the new account, while the user and the master key stay the same.
    EXPECT_NE(client.session(), firstSession);
    EXPECT_EQ(client.masterKey(), keys.masterKey);
}

}  // namespace
}  // namespace velmora::test
