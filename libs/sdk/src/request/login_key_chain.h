#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace velmora {

class ApiManager;
class CryptoManager;
class MutableActionData;

// The keys of a session in the form the server keeps them: the account key and the account
// fingerprint key wrapped, the two RSA private keys encrypted, and the session string
// encrypted to the user's RSA key (empty when the caller already holds the session string).
struct ProtectedSessionKeys {
    std::vector<std::uint8_t> accountKey;
    std::vector<std::uint8_t> fingerprintKey;
    std::vector<std::uint8_t> accountPrivateKey;
    std::vector<std::uint8_t> userPrivateKey;
    std::vector<std::uint8_t> session;
};

// The clear keys of a session, wiped when the object goes.
struct SessionKeys {
    SessionKeys() = default;
    SessionKeys(const SessionKeys&) = delete;
    SessionKeys& operator=(const SessionKeys&) = delete;
    ~SessionKeys();

    std::vector<std::uint8_t> masterKey;
    std::vector<std::uint8_t> accountKey;
    std::vector<std::uint8_t> fingerprintKey;
    std::vector<std::uint8_t> accountPrivateKey;
    std::vector<std::uint8_t> userPrivateKey;
    std::string session;  // the session string, when it was decrypted here
};

// The key chain that every login form (credential, session text, account join) walks: from
// the master key to the account key, the account fingerprint key, the account private key and
// the user private key, then (when given) the session string. Each key is checked as it
// arrives; a missing or wrongly sized key ends the chain with its line ("Invalid master key.
// Wrong size: {}" and the like, error level) and no keys at all.
//
// Threads: the SDK loop; `done` runs on it exactly once (null on failure).
class LoginKeyChain {
public:
    using Done = std::function<void(std::unique_ptr<SessionKeys> keys)>;

    static void unlock(CryptoManager& crypto, std::vector<std::uint8_t> masterKey,
                       ProtectedSessionKeys protectedKeys, Done done);

    // Checks a master key's length; logs "Invalid master key. Wrong size: {}" when it is not 32.
    static bool checkMasterKey(const std::vector<std::uint8_t>& masterKey);
    // The same checks over keys that are already clear (an account creation's).
    static bool checkKeys(const SessionKeys& keys);

    // Installs the unlocked session on the manager (after resetting the previous state when
    // `resetFirst`), writing the session text into text 4 when `writeSessionText`, then calls
    // `done`. The keys are wiped once the manager has its copies.
    static void install(ApiManager& manager, std::shared_ptr<MutableActionData> action,
                        std::string email, std::string session, std::shared_ptr<SessionKeys> keys,
                        std::uint64_t userId, std::uint64_t accountId, bool resetFirst,
                        bool writeSessionText, std::function<void()> done);
};

}  // namespace velmora
