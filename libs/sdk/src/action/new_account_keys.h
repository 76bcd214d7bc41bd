#pragma once
#include <cstdint>
#include <vector>

namespace velmora {

class MutableActionData;

// The keys that a new user or a new account gets, clear and protected, as the key steps of an
// account creation or a join make them; only the protected and public ones are ever sent. The
// clear keys are wiped when the object goes.
struct NewAccountKeys {
    using Bytes = std::vector<std::uint8_t>;

    NewAccountKeys() = default;
    NewAccountKeys(const NewAccountKeys&) = delete;
    NewAccountKeys& operator=(const NewAccountKeys&) = delete;
    ~NewAccountKeys();

    // Puts every key that was made into its request slot of `action` (empty ones are skipped).
    void store(MutableActionData& action) const;

    Bytes auth, passwordKey;        // derived from e-mail and password
    Bytes userKey, wrappedUserKey;  // under the password key
    Bytes userPublicKey, userPrivateKey, encryptedUserPrivateKey;           // under the user key
    Bytes accountKey, wrappedAccountKey;                                    // under the user key
    Bytes accountPublicKey, accountPrivateKey, encryptedAccountPrivateKey;  // under the account key
    Bytes fingerprintKey, wrappedFingerprintKey;                            // under the account key
};

}  // namespace velmora
