#pragma once
#include <functional>
#include <memory>
#include <vector>

#include "action/account_request_action.h"
#include "velmora/log_site.h"

namespace velmora {

class CryptoManager;

// The common part of the actions that make or re-protect keys before they send (account creation,
// joins, password changes, logins): crypto manager steps that each store their result and start the
// next step, strictly one after the other. A step that yields nothing ends the action with Error
// kCryptographicError ("[action][{name}] Unable to prepare the keys", error level) and nothing is
// sent. Every input of a step must stay alive until its callback: the callers keep them in the
// shared objects the continuations capture.
//
// Threads: the SDK loop; the crypto manager calls back on it.
class KeyChainAction : public AccountRequestAction {
public:
    using AccountRequestAction::AccountRequestAction;

    // The request has used the clear keys it needed (the session holds its own copies): they
    // leave the action data before the caller gets it back.
    void finished(std::shared_ptr<Request> request) override;

protected:
    using Bytes = std::vector<std::uint8_t>;
    using Next = std::function<void()>;

    CryptoManager& crypto() const;
    // The progress lines of the key steps ("[cra] Keys ready" and the like).
    static void logStep(spdlog::level::level_enum level, const char* text);
    // Both password keys of text 1 (e-mail) and text 2 (password): the authentication value
    // into `auth`, the password key into `passwordKey`.
    void deriveKeys(const Action& action, Bytes* auth, Bytes* passwordKey, Next next);
    // A new RSA key pair.
    void generateRsaKey(const Action& action, Bytes* publicKey, Bytes* privateKey, Next next);
    // `key` wrapped under `wrappingKey` (AES key wrap).
    void wrapKey(const Action& action, const Bytes* key, const Bytes* wrappingKey, Bytes* out,
                 Next next);
    // An RSA private key encrypted under `key`.
    void encryptRsaKey(const Action& action, const Bytes* privateKey, const Bytes* key, Bytes* out,
                       Next next);

    // Drops the clear keys, the password key and the authentication value (a credential as
    // good as the password) from the action's request slots.
    static void forgetClearKeys(MutableActionData& action);

private:
    // Takes a step's result into `out` and goes on, or ends the action.
    void take(const Action& action, std::unique_ptr<Bytes> result, Bytes* out, const Next& next);
    void failKeys(const Action& action);
};

}  // namespace velmora
