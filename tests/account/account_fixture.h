#pragma once
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "account_client.h"
#include "account_keys.h"
#include "http/curl_http.h"
#include "support/loopback_account_service.h"
#include "support/loopback_billing_service.h"
#include "support/loopback_cloud_service.h"
#include "support/loopback_deployment.h"

namespace velmora::test {

// The loopback cloud with its account and billing sides, and the deployment settings that point
// clients at it over TLS.
class AccountFixture : public ::testing::Test {
protected:
    static constexpr const char* kWebUrl = "https://web.velmora.test";

    void SetUp() override;
    void TearDown() override;

    // Registers `keys`' user (verify e-mail, then create account with no roots) from `client`,
    // which ends logged in; the create-account action.
    std::shared_ptr<MutableActionData> createUser(AccountClient& client, const AccountKeys& keys);
    // A credential login of `keys`' user; the login action.
    std::shared_ptr<MutableActionData> login(AccountClient& client, const AccountKeys& keys);

    // What python3-cryptography (account_oracle.py) opens from the last account creation the
    // service received: "ok MASTER ACCOUNT FINGERPRINT" in hex, or its complaint.
    std::string openCreationWithOracle(const std::string& email, const std::string& password) const;

    LoopbackCloudService cloud;
    LoopbackAccountService accounts{cloud};
    LoopbackBillingService billing{cloud, accounts};

private:
    std::unique_ptr<LoopbackDeployment> deployment_;
};

}  // namespace velmora::test
