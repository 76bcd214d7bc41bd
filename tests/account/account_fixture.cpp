/*
 * Builds the loopback deployment for each test and drives account creation and login at request
 * level. SetUp initializes curl and makes a LoopbackDeployment for the cloud at kWebUrl, which
 * TearDown destroys. createUser and login send request objects through AccountClient::send, which
 * waits for completion, so each action's error is final on return. openCreationWithOracle takes
 * the newest CRAM message the cloud recorded, writes its key fields in hex and runs a Python
 * script on them with the credentials, returning what the script printed.
 */
#include "account_fixture.h"

#include <algorithm>
#include <cstdio>

#include "CreateAccountMessage_generated.h"

#include "request/create_account_request.h"
#include "request/login_request.h"
#include "request/verify_email_request.h"

namespace velmora::test {

void AccountFixture::SetUp() {
    CurlHttp::initialize();
    // deployment_ lives until TearDown, so every client made in a test body sees the loopback
    // settings.
    deployment_ = std::make_unique<LoopbackDeployment>(cloud, kWebUrl);
}

void AccountFixture::TearDown() { deployment_.reset(); }

std::shared_ptr<MutableActionData> AccountFixture::createUser(AccountClient& client, const AccountKeys& keys) {
    auto verify = std::make_shared<MutableActionData>(0);
    verify->setText1(keys.email);
    verify->setText5("Ada");
    verify->setText6("Lovelace");
    // send waits for the finish, so the error and the registration id in text 3 are set when it
    // returns.
    client.send(std::make_shared<VerifyEmailRequest>(verify));
    EXPECT_TRUE(verify->getError().isSuccess()) << verify->getError().getCode();
    auto create = keys.createAccountAction(verify->getText3String());
    // An empty EncryptedNodeList: the user is created with no roots.
    client.send(std::make_shared<CreateAccountRequest>(create, std::make_shared<EncryptedNodeList>()));
    EXPECT_TRUE(create->getError().isSuccess()) << create->getError().getCode();
    return create;
}

std::shared_ptr<MutableActionData> AccountFixture::login(AccountClient& client, const AccountKeys& keys) {
    auto action = keys.loginAction();
    client.send(std::make_shared<LoginRequest>(action));
    return action;
}

std::string AccountFixture::openCreationWithOracle(const std::string& email, const std::string& password) const {
    const auto messages = cloud.endpoint.messages();
    // The search runs backwards so that the latest creation is chosen when a test made several
    // users.
    const auto create = std::find_if(messages.rbegin(), messages.rend(), [](const auto& m) { return m.identifier == "CRAM"; });
    if (create == messages.rend()) return "no account creation received";
    // The message bytes are a size-prefixed flatbuffer, so the root is read past the length
    // prefix.
    const auto* sent = flatbuffers::GetSizePrefixedRoot<CreateAccountMessage>(create->bytes.data());
    auto hex = [](const flatbuffers::Vector<std::uint8_t>* bytes) {
        static const char* digits = "0123456789abcdef";
        // An absent field becomes "-", so the script still gets one argument per field in a fixed
        // order.
        std::string text = "-";
        if (bytes == nullptr) return text;
        text.clear();
        // Two lowercase hex digits per byte, e.g. 0x5a gives "5a".
        for (std::uint8_t b : *bytes) text += {digits[b >> 4], digits[b & 15]};
        return text;
    };
    const std::string script = std::string(VELMORA_TEST_SOURCE_DIR) + "/tests/account/account_oracle.py";
    // 2>&1 folds the script's error output into what is returned, so its complaint reaches the
    // test message.
    const std::string command = "/usr/bin/python3 '" + script + "' '" + email + "' '" + password + "' " +
                                hex(sent->auth()) + " " + hex(sent->userKey()) + " " + hex(sent->publicKey()) +
                                " " + hex(sent->privateKey()) + " " + hex(sent->accountKey()) + " " +
                                hex(sent->accountPublicKey()) + " " + hex(sent->accountPrivateKey()) + " " +
                                hex(sent->accountFingerprintKey()) + " 2>&1";
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return "python3 did not start";
    std::string output;
    char buffer[256];
    while (fgets(buffer, sizeof buffer, pipe) != nullptr) output += buffer;
    const int status = pclose(pipe);
    // A nonzero exit adds the "failed: " prefix, so the result can never equal an expected "ok
    // ..." line.
    return status == 0 ? output : "failed: " + output;
}

}  // namespace velmora::test
