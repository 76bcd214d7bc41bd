#pragma once
#include <memory>
#include <string>
#include <vector>

#include "account_client.h"

namespace velmora::test {

// The key hierarchy a create-account action prepares for a new user with one account, in the
// clear and protected, made with a client's crypto manager. The two RSA key pairs are made once
// per process and shared by every user of the tests (key generation is slow under sanitizers).
struct AccountKeys {
    using Bytes = std::vector<std::uint8_t>;

    std::string email, password;
    Bytes auth, passwordKey;                     // the two password-derived keys
    Bytes masterKey, wrappedMasterKey;           // wrapped under the password key
    Bytes publicKey, privateKey, encryptedPrivateKey;  // encrypted under the master key
    Bytes accountKey, wrappedAccountKey;               // wrapped under the master key
    Bytes accountPublicKey, accountPrivateKey, encryptedAccountPrivateKey;  // under the account key
    Bytes fingerprintKey, wrappedFingerprintKey;                           // under the account key

    static AccountKeys make(AccountClient& client, const std::string& email, const std::string& password);

    // A create-account action in the new-user form (registration id and names as given).
    std::shared_ptr<MutableActionData> createAccountAction(const std::string& registrationId) const;
    // A credential login action.
    std::shared_ptr<MutableActionData> loginAction() const;
    // Every secret of the hierarchy with its name: what must never reach the service.
    std::vector<std::pair<std::string, Bytes>> secrets() const;
};

}  // namespace velmora::test
