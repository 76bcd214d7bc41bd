#include "account_fixture.h"

#include "request/create_account_request.h"
#include "request/login_request.h"
#include "request/verify_email_request.h"

namespace velmora::test {

void AccountFixture::SetUp() {
    CurlHttp::initialize();
    deployment_ = std::make_unique<LoopbackDeployment>(cloud, kWebUrl);
}

void AccountFixture::TearDown() { deployment_.reset(); }

std::shared_ptr<MutableActionData> AccountFixture::createUser(AccountClient& client, const AccountKeys& keys) {
    auto verify = std::make_shared<MutableActionData>(0);
    verify->setText1(keys.email);
    verify->setText5("Ada");
    verify->setText6("Lovelace");
    client.send(std::make_shared<VerifyEmailRequest>(verify));
    EXPECT_TRUE(verify->getError().isSuccess()) << verify->getError().getCode();
    auto create = keys.createAccountAction(verify->getText3String());
    client.send(std::make_shared<CreateAccountRequest>(create, std::make_shared<EncryptedNodeList>()));
    EXPECT_TRUE(create->getError().isSuccess()) << create->getError().getCode();
    return create;
}

std::shared_ptr<MutableActionData> AccountFixture::login(AccountClient& client, const AccountKeys& keys) {
    auto action = keys.loginAction();
    client.send(std::make_shared<LoginRequest>(action));
    return action;
}

}  // namespace velmora::test
