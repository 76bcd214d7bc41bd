/*
 * Builds the AccountKeys hierarchy with a client's crypto manager and turns it into create-account
 * and login actions. make derives the password keys and then generates each key and wraps it under
 * the one above it: master under the password key, account under master, fingerprint under
 * account. The two RSA private keys are encrypted under the master and account keys, and their
 * pairs come from rsaPair's process-wide cache. The action builders copy this material into key
 * slots; secrets lists what must stay off the wire.
 */
#include "account_keys.h"

#include <gtest/gtest.h>

#include <mutex>

#include "support/test_signal.h"
#include "velmora/action_type.h"

namespace velmora::test {
namespace {

using Bytes = AccountKeys::Bytes;

// Returns pair number index, generating pairs in order until there are enough. make asks for 0 and
// 1, so every AccountKeys in the process shares the same two pairs.
std::pair<Bytes, Bytes> rsaPair(AccountClient& client, int index) {
    static std::mutex mutex;
    static std::vector<std::pair<Bytes, Bytes>> pairs;
    // The static mutex is held during generation too, so two callers cannot both generate the same
    // index.
    std::lock_guard lock(mutex);
    while (static_cast<int>(pairs.size()) <= index) {
        TestSignal done;
        std::pair<Bytes, Bytes> pair;
        // Generation runs on the given client's loop, although the cached pair outlives that
        // client.
        client.onLoop([&] {
            client.manager().getCryptoManager()->generateRsaKey(
                [&](std::unique_ptr<CryptoBytes> publicKey, std::unique_ptr<CryptoBytes> privateKey) {
                    // Both keys are copied only when both arrived.
                    if (publicKey && privateKey) pair = {*publicKey, *privateKey};
                    done.set();
                });
        });
        // Two minutes rather than the client's usual bound, because RSA generation is the slow
        // step.
        EXPECT_TRUE(done.wait(std::chrono::minutes(2)));
        pairs.push_back(pair);
    }
    return pairs[index];
}

}  // namespace

AccountKeys AccountKeys::make(AccountClient& client, const std::string& email, const std::string& password) {
    AccountKeys keys;
    keys.email = email;
    keys.password = password;
    // auth is what gets sent to log in; passwordKey stays local and wraps the master key below.
    std::tie(keys.auth, keys.passwordKey) = client.deriveUserKeys(email, password);
    keys.masterKey = client.generateKey();
    keys.wrappedMasterKey = client.wrapKey(keys.masterKey, keys.passwordKey);
    // The order matters: each wrap or encryption needs its key already set, e.g. the account key
    // can be wrapped only once masterKey exists.
    std::tie(keys.publicKey, keys.privateKey) = rsaPair(client, 0);
    keys.encryptedPrivateKey = client.encryptRsaKey(keys.privateKey, keys.masterKey);
    keys.accountKey = client.generateKey();
    keys.wrappedAccountKey = client.wrapKey(keys.accountKey, keys.masterKey);
    std::tie(keys.accountPublicKey, keys.accountPrivateKey) = rsaPair(client, 1);
    keys.encryptedAccountPrivateKey = client.encryptRsaKey(keys.accountPrivateKey, keys.accountKey);
    keys.fingerprintKey = client.generateKey();
    keys.wrappedFingerprintKey = client.wrapKey(keys.fingerprintKey, keys.accountKey);
    return keys;
}

std::shared_ptr<MutableActionData> AccountKeys::createAccountAction(const std::string& registrationId) const {
    auto action = std::make_shared<MutableActionData>(0);
    action->setText1(email);
    action->setText3(registrationId);
    action->setText5("Ada");
    action->setText6("Lovelace");
    action->setNumber1(-1);
    // Both the protected forms meant for the service and the plain keys are set, so the action
    // carries every key the creation needs.
    action->setKeyMaterial(key_slot::kAuthenticationKey, auth);
    action->setKeyMaterial(key_slot::kWrappedUserKey, wrappedMasterKey);
    action->setKeyMaterial(key_slot::kUserPublicKey, publicKey);
    action->setKeyMaterial(key_slot::kEncryptedUserPrivateKey, encryptedPrivateKey);
    action->setKeyMaterial(key_slot::kWrappedAccountKey, wrappedAccountKey);
    action->setKeyMaterial(key_slot::kAccountPublicKey, accountPublicKey);
    action->setKeyMaterial(key_slot::kEncryptedAccountPrivateKey, encryptedAccountPrivateKey);
    action->setKeyMaterial(key_slot::kWrappedFingerprintKey, wrappedFingerprintKey);
    action->setKeyMaterial(key_slot::kPlainUserKey, masterKey);
    action->setKeyMaterial(key_slot::kAccountKey, accountKey);
    action->setKeyMaterial(key_slot::kPlainUserPrivateKey, privateKey);
    action->setKeyMaterial(key_slot::kPlainAccountPrivateKey, accountPrivateKey);
    action->setKeyMaterial(key_slot::kFingerprintKey, fingerprintKey);
    return action;
}

std::shared_ptr<MutableActionData> AccountKeys::loginAction() const {
    auto action = std::make_shared<MutableActionData>(0);
    action->setText1(email);
    action->setNumber1(-1);
    action->setNumber3(-1);
    // Only the auth key and password key are set. After a login the client holds the original
    // master key, so it comes from the service's answer, opened with the password key.
    action->setKeyMaterial(key_slot::kAuthenticationKey, auth);
    action->setKeyMaterial(key_slot::kPasswordKey, passwordKey);
    return action;
}

std::vector<std::pair<std::string, Bytes>> AccountKeys::secrets() const {
    // The password is checked as its raw bytes, like the other secrets.
    const std::string text(password);
    // Wrapped and encrypted forms and the public keys are left out, because they are meant to be
    // sent.
    return {{"password", Bytes(text.begin(), text.end())},
            {"password key", passwordKey},
            {"master key", masterKey},
            {"account key", accountKey},
            {"fingerprint key", fingerprintKey},
            {"private key", privateKey},
            {"account private key", accountPrivateKey}};
}

}  // namespace velmora::test
