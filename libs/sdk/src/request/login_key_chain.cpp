/*
 * Unlocks a session's keys one at a time through the crypto manager's callbacks, then installs
 * them as a login. unlock checks the master key and uses it to decrypt the account key. The
 * account key decrypts the fingerprint key and the account private key, the master key decrypts
 * the user private key, and the user private key decrypts the session. One shared ChainState
 * carries the inputs and results along the chain. Any failed step calls done with null, and when
 * the state is released, SessionKeys' destructor wipes the keys decrypted so far.
 */
#include "request/login_key_chain.h"

#include "api/api_manager.h"
#include "cloud/key_wipe.h"
#include "crypto/crypto_manager.h"
#include "request/account_reading.h"
#include "request/manager_lifetime.h"
#include "velmora/log_site.h"
#include "velmora/mutable_action_data.h"

namespace velmora {
namespace {

// The master, account and fingerprint keys must be exactly 32 bytes; the private keys only need to
// be nonempty.
constexpr std::size_t kLoginKeyLength = 32;

// What one run of the chain holds: the protected inputs (which the crypto manager reads until
// it calls back) and the keys obtained so far.
struct ChainState {
    // The crypto manager is given pointers into this state, so every callback captures the shared
    // state to keep those pointers valid until it runs.
    ProtectedSessionKeys protectedKeys;
    std::unique_ptr<SessionKeys> keys = std::make_unique<SessionKeys>();
    LoginKeyChain::Done done;
    CryptoManager* crypto = nullptr;

    // Failure passes null, and the keys already held stay in the state until its last owner
    // releases it.
    void fail() { done(nullptr); }
};

bool checkKey(const std::unique_ptr<CryptoBytes>& key, const char* name) {
    if (key == nullptr) {
        logAt("velmora::checkKey", spdlog::level::err, "Invalid {}", name);
        return false;
    }
    if (key->size() != kLoginKeyLength) {
        logAt("velmora::checkKey", spdlog::level::err, "Invalid {}. Wrong size: {}", name,
              key->size());
        // A key of the wrong size is wiped before it is dropped; a null key has nothing to wipe.
        wipeKey(key);
        return false;
    }
    return true;
}

bool checkPrivateKey(const std::unique_ptr<CryptoBytes>& key, const char* name) {
    if (key == nullptr || key->empty()) {
        logAt("velmora::checkPrivateKey", spdlog::level::err, "Invalid {}", name);
        return false;
    }
    return true;
}

void decryptSession(std::shared_ptr<ChainState> state) {
    // An empty protected session ends the chain successfully, with the session text left empty.
    if (state->protectedKeys.session.empty()) return state->done(std::move(state->keys));
    state->crypto->decryptSession(&state->protectedKeys.session, &state->keys->userPrivateKey,
                                  [state](std::string session) {
                                      if (session.empty()) {
                                          logAt("velmora::decryptSession", spdlog::level::err,
                                                "Invalid session");
                                          return state->fail();
                                      }
                                      state->keys->session = std::move(session);
                                      state->done(std::move(state->keys));
                                  });
}

void decryptUserPrivateKey(std::shared_ptr<ChainState> state) {
    // The user private key is wrapped with the master key, unlike the account private key, which
    // uses the account key.
    state->crypto->decryptRsaKey(&state->protectedKeys.userPrivateKey, &state->keys->masterKey,
                                 [state](std::unique_ptr<CryptoBytes> key) {
                                     if (!checkPrivateKey(key, "private key")) return state->fail();
                                     state->keys->userPrivateKey = std::move(*key);
                                     decryptSession(state);
                                 });
}

void decryptAccountPrivateKey(std::shared_ptr<ChainState> state) {
    state->crypto->decryptRsaKey(&state->protectedKeys.accountPrivateKey, &state->keys->accountKey,
                                 [state](std::unique_ptr<CryptoBytes> key) {
                                     if (!checkPrivateKey(key, "account private key")) return state->fail();
                                     state->keys->accountPrivateKey = std::move(*key);
                                     decryptUserPrivateKey(state);
                                 });
}

void decryptFingerprintKey(std::shared_ptr<ChainState> state) {
    state->crypto->decryptKey(&state->protectedKeys.fingerprintKey, &state->keys->accountKey,
                              [state](std::unique_ptr<CryptoBytes> key) {
                                  if (!checkKey(key, "fingerprint key")) return state->fail();
                                  state->keys->fingerprintKey = std::move(*key);
                                  decryptAccountPrivateKey(state);
                              });
}

}  // namespace

// Only the byte keys are wiped; the session string is not.
SessionKeys::~SessionKeys() {
    wipeKey(&masterKey);
    wipeKey(&accountKey);
    wipeKey(&fingerprintKey);
    wipeKey(&accountPrivateKey);
    wipeKey(&userPrivateKey);
}

bool LoginKeyChain::checkMasterKey(const std::vector<std::uint8_t>& masterKey) {
    if (masterKey.size() == kLoginKeyLength)
        return true;
    logAt("velmora::LoginKeyChain::checkMasterKey", spdlog::level::err,
          "Invalid master key. Wrong size: {}", masterKey.size());
    return false;
}

bool LoginKeyChain::checkKeys(const SessionKeys& keys) {
    auto sized = [](const std::vector<std::uint8_t>& key, const char* name) {
        if (key.size() == kLoginKeyLength)
            return true;
        logAt("velmora::LoginKeyChain::checkKeys", spdlog::level::err, "Invalid {}. Wrong size: {}",
              name, key.size());
        return false;
    };
    auto present = [](const std::vector<std::uint8_t>& key, const char* name) {
        if (!key.empty()) return true;
        logAt("velmora::LoginKeyChain::checkKeys", spdlog::level::err, "Invalid {}", name);
        return false;
    };
    // The checks short-circuit, so only the first bad key is logged.
    return checkMasterKey(keys.masterKey) && sized(keys.accountKey, "account key") &&
           sized(keys.fingerprintKey, "fingerprint key") &&
           present(keys.accountPrivateKey, "account private key") &&
           present(keys.userPrivateKey, "private key");
}

void LoginKeyChain::unlock(CryptoManager& crypto, std::vector<std::uint8_t> masterKey,
                           ProtectedSessionKeys protectedKeys, Done done) {
    if (!checkMasterKey(masterKey)) {
        // A rejected master key is wiped, and done is called before any decryption starts.
        wipeKey(&masterKey);
        return done(nullptr);
    }
    auto state = std::make_shared<ChainState>();
    state->protectedKeys = std::move(protectedKeys);
    state->keys->masterKey = std::move(masterKey);
    state->done = std::move(done);
    state->crypto = &crypto;
    // The account key comes first because the next two steps decrypt with it.
    crypto.decryptKey(&state->protectedKeys.accountKey, &state->keys->masterKey,
                      [state](std::unique_ptr<CryptoBytes> key) {
                          if (!checkKey(key, "account key")) return state->fail();
                          state->keys->accountKey = std::move(*key);
                          decryptFingerprintKey(state);
                      });
}

void LoginKeyChain::install(ApiManager& manager, std::shared_ptr<MutableActionData> action,
                            std::string email, std::string session,
                            std::shared_ptr<SessionKeys> keys, std::uint64_t userId,
                            std::uint64_t accountId, bool resetFirst, bool writeSessionText,
                            std::function<void()> done) {
    auto login = [action, email = std::move(email), session = std::move(session), keys, userId,
                  accountId, writeSessionText, done = std::move(done)](ApiManager& owner) {
        // The session text is built from the session and master key before the manager receives
        // them.
        if (writeSessionText)
            action->setText4(sessionText(session, keys->masterKey));
        owner.login(email, session, keys->masterKey, keys->userPrivateKey, keys->accountKey,
                    keys->fingerprintKey, keys->accountPrivateKey, userId, accountId,
                    [keys, done] { done(); });
    };
    if (resetFirst) {
        // With resetFirst, the login runs only from the reset's callback; otherwise it runs at
        // once.
        manager.reset(whileManagerLives(manager, std::move(login)));
    } else {
        login(manager);
    }
}

}  // namespace velmora
