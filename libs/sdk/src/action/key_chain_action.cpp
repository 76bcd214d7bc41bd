/*
 * Implements the shared key-preparation steps. Each helper starts one crypto manager operation
 * whose callback, wrapped by guard(), stores the result through the caller's pointer and then
 * calls next, or ends the action with a cryptographic error. finished strips the clear keys from
 * the action data before the listener is notified.
 */
#include "action/key_chain_action.h"

#include "api/api_manager.h"
#include "cloud/key_wipe.h"
#include "crypto/crypto_manager.h"
#include "request/request.h"
#include "velmora/log_site.h"

namespace velmora {

CryptoManager& KeyChainAction::crypto() const {
    return *getManager()->getCryptoManager();
}

void KeyChainAction::finished(std::shared_ptr<Request> request) {
    if (auto action = request->getActionData()) {
        // Wiping comes before notifyFinish, so the caller never receives these slots.
        forgetClearKeys(*action);
        notifyFinish(action);
    }
}

void KeyChainAction::forgetClearKeys(MutableActionData& action) {
    // Only these slots are cleared; any other slot, such as a wrapped key or a public key, stays
    // in the action.
    for (int slot : {key_slot::kPlainUserKey, key_slot::kAccountKey, key_slot::kPlainUserPrivateKey,
                     key_slot::kPlainAccountPrivateKey, key_slot::kFingerprintKey,
                     key_slot::kPasswordKey, key_slot::kAuthenticationKey}) {
        action.clearKeyMaterial(slot);
    }
}

void KeyChainAction::logStep(spdlog::level::level_enum level, const char* text) {
    logAt("velmora::KeyChainAction", level, "{}", text);
}

void KeyChainAction::deriveKeys(const Action& action, Bytes* auth, Bytes* passwordKey, Next next) {
    crypto().deriveUserKeys(
        action->getText1(), action->getText2(),
        guard().wrap([this, action, auth, passwordKey, next](std::unique_ptr<CryptoBytes> first,
                                                             std::unique_ptr<CryptoBytes> second) {
            // A step with either part missing fails; the second part is passed to wipeKey before
            // the failure.
            if (!first || !second) {
                wipeKey(second);
                failKeys(action);
                return;
            }
            *auth = std::move(*first);
            *passwordKey = std::move(*second);
            next();
        }));
}

void KeyChainAction::generateRsaKey(const Action& action, Bytes* publicKey, Bytes* privateKey,
                                    Next next) {
    crypto().generateRsaKey(guard().wrap(
        [this, action, publicKey, privateKey, next](std::unique_ptr<CryptoBytes> publicPart,
                                                    std::unique_ptr<CryptoBytes> privatePart) {
            // Likewise, the private half is passed to wipeKey when the pair is incomplete.
            if (!publicPart || !privatePart) {
                wipeKey(privatePart);
                failKeys(action);
                return;
            }
            *publicKey = std::move(*publicPart);
            *privateKey = std::move(*privatePart);
            next();
        }));
}

void KeyChainAction::wrapKey(const Action& action, const Bytes* key, const Bytes* wrappingKey,
                             Bytes* out, Next next) {
    crypto().encryptKey(
        key, wrappingKey,
        guard().wrap([this, action, out, next](std::unique_ptr<CryptoBytes> wrapped) {
            // wrapKey and encryptRsaKey share take for the null check and the hand-off to out.
            take(action, std::move(wrapped), out, next);
        }));
}

void KeyChainAction::encryptRsaKey(const Action& action, const Bytes* privateKey, const Bytes* key,
                                   Bytes* out, Next next) {
    crypto().encryptRsaKey(
        privateKey, key,
        guard().wrap([this, action, out, next](std::unique_ptr<CryptoBytes> encrypted) {
            take(action, std::move(encrypted), out, next);
        }));
}

void KeyChainAction::take(const Action& action, std::unique_ptr<Bytes> result, Bytes* out,
                          const Next& next) {
    // A null result fails the action, and next is never called, which stops the whole chain.
    if (!result) {
        failKeys(action);
        return;
    }
    *out = std::move(*result);
    next();
}

void KeyChainAction::failKeys(const Action& action) {
    logAt("velmora::KeyChainAction", spdlog::level::err, "[action][{}] Unable to prepare the keys",
          getName());
    // Every step failure is reported as kCryptographicError under the action's name.
    fail(action, kCryptographicError);
}

}  // namespace velmora
