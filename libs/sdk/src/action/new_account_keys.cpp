/*
 * Wipes the clear keys when the object is destroyed, and copies each non-empty key into its
 * numbered slot of an action by pairing every member with its slot constant in one table.
 */
#include "action/new_account_keys.h"

#include "cloud/key_wipe.h"
#include "velmora/mutable_action_data.h"

namespace velmora {

NewAccountKeys::~NewAccountKeys() {
    // Only these six clear keys are wiped; the authentication value and the wrapped, encrypted and
    // public keys are left as they are.
    for (Bytes* key : {&passwordKey, &userKey, &userPrivateKey, &accountKey, &accountPrivateKey,
                       &fingerprintKey}) {
        wipeKey(key);
    }
}

void NewAccountKeys::store(MutableActionData& action) const {
    const std::pair<int, const Bytes*> slots[] = {
        {key_slot::kAuthenticationKey, &auth},
        {key_slot::kPasswordKey, &passwordKey},
        {key_slot::kPlainUserKey, &userKey},
        {key_slot::kWrappedUserKey, &wrappedUserKey},
        {key_slot::kUserPublicKey, &userPublicKey},
        {key_slot::kPlainUserPrivateKey, &userPrivateKey},
        {key_slot::kEncryptedUserPrivateKey, &encryptedUserPrivateKey},
        {key_slot::kAccountKey, &accountKey},
        {key_slot::kWrappedAccountKey, &wrappedAccountKey},
        {key_slot::kAccountPublicKey, &accountPublicKey},
        {key_slot::kPlainAccountPrivateKey, &accountPrivateKey},
        {key_slot::kEncryptedAccountPrivateKey, &encryptedAccountPrivateKey},
        {key_slot::kFingerprintKey, &fingerprintKey},
        {key_slot::kWrappedFingerprintKey, &wrappedFingerprintKey},
    };
    // Slots are filled in table order; an empty vector means the key was not made in this flow, so
    // its slot is left untouched.
    for (const auto& [slot, key] : slots) {
        if (!key->empty())
            action.setKeyMaterial(slot, *key);
    }
}

}  // namespace velmora
