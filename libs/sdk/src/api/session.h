#pragma once
#include <cstdint>
#include <string>

#include "cloud/key_wipe.h"

namespace velmora {

// The session one API manager holds: who is logged in, how, and the clear keys the session
// works with. Each key is named after what it is; the numbers the wire format and the action
// data give them appear only where those are read or written.
//
// Every key wipes its bytes whenever it lets them go: when the session ends, when a new login
// replaces it and when the session is destroyed.
//
// Threads: read and written on the SDK loop only.
struct Session {
    // What a session may do is decided from its kind, never from the keys it happens to hold:
    // none, an account's (login, account creation, join) or a share link's.
    enum class Kind { kNone, kAccount, kLink };

    Kind kind = Kind::kNone;
    // The session id, or the link id of a link session; empty when logged out.
    std::string id;
    std::string email;
    std::uint64_t userId = 0;
    std::uint64_t accountId = 0;
    std::uint64_t accountState = 0;

    // The user's master key (unwraps the user's private key; never leaves the device).
    KeyBytes masterKey;
    KeyBytes userPrivateKey;
    KeyBytes accountPrivateKey;
    // The key of a link session's node.
    KeyBytes linkKey;
    // The account's key, with which the cache encrypts and decrypts the account's nodes.
    KeyBytes accountKey;
    KeyBytes accountFingerprintKey;

    // Wipes every key.
    void wipeKeys() {
        masterKey.clear();
        userPrivateKey.clear();
        accountPrivateKey.clear();
        linkKey.clear();
        accountKey.clear();
        accountFingerprintKey.clear();
    }
    // A logout or a reset: the keys are wiped and the session is gone. The account id stays
    // until the next login replaces it.
    void end() {
        wipeKeys();
        userId = 0;
        accountState = 0;
        email.clear();
        id.clear();
        kind = Kind::kNone;
    }
};

}  // namespace velmora
