/*
 * Makes every key a new account needs as one chain of asynchronous steps, each callback starting
 * the next, then sends them. A sign-up (text 3 set) derives the password keys, makes a user RSA
 * pair and a user key, then an account pair. A further account makes only the account pair and
 * reuses the session's master key and user private key. Both paths then run protectAccountKeys and
 * send. send prepares the encrypted root list under the account key, then stores the keys on the
 * action and sends the create request.
 */
#include "action/create_account_action.h"

#include "action/new_account_keys.h"
#include "api/api_manager.h"
#include "cloud/cloud.h"
#include "crypto/crypto_manager.h"
#include "request/create_account_request.h"
#include "velmora/log_site.h"

namespace velmora {
namespace {


}  // namespace

CreateAccountAction::CreateAccountAction(ApiManager* manager, TaskManager* taskManager,
                                         ActionListener* listener)
    : KeyChainAction(manager, taskManager, listener, ActionType::CREATE_ACCOUNT,
                     SessionRule::kRequired) {}

bool CreateAccountAction::checkParameters(const Action& action) {
    // Without text 3 any parameters pass; with it texts 5, 6, 1 and 2 must be set and PIN number 1
    // must be non-zero, so a sign-up with PIN 0 is rejected.
    return action->getText3() == nullptr ||
           (action->getText5() != nullptr && action->getText6() != nullptr &&
            action->getText1() != nullptr && action->getText2() != nullptr &&
            action->getNumber1() != 0);
}

// A sign-up that carries its registration id (text 3) needs no session; any other creation does.
bool CreateAccountAction::requiresSession(const Action& action) {
    return action->getText3() == nullptr;
}

void CreateAccountAction::process(const Action& action) {
    // One key set per run, shared by every callback through the captured pointer, so it lives
    // until the last step has used it.
    auto keys = std::make_shared<NewAccountKeys>();
    if (action->getText3() != nullptr) {
        createUser(action, std::move(keys));
    } else {
        createFurtherAccount(action, std::move(keys));
    }
}

void CreateAccountAction::createUser(const Action& action, Keys keys) {
    logStep(spdlog::level::info, "[cra] Generating main user keys");
    // The password key comes first because the user key is wrapped under it later; the two RSA
    // pairs are made one after the other, the user's before the account's.
    deriveKeys(action, &keys->auth, &keys->passwordKey, [this, action, keys] {
        logStep(spdlog::level::info, "[cra] Main user keys ready");
        logStep(spdlog::level::info, "[cra] Generating RSA keys");
        generateRsaKey(action, &keys->userPublicKey, &keys->userPrivateKey, [this, action, keys] {
            logStep(spdlog::level::debug, "[cra] User RSA key ready (1 / 2)");
            generateRsaKey(
                action, &keys->accountPublicKey, &keys->accountPrivateKey, [this, action, keys] {
                    logStep(spdlog::level::debug, "[cra] Account RSA key ready (2 / 2)");
                    logStep(spdlog::level::info, "[cra] RSA keys ready");
                    keys->userKey = *crypto().generateKey();
                    logStep(spdlog::level::info, "[cra] Encrypting keys");
                    // The user key, made just before, is wrapped under the password key;
                    // protectAccountKeys then wraps the account key under this same user key.
                    wrapKey(action, &keys->userKey, &keys->passwordKey, &keys->wrappedUserKey,
                            [this, action, keys] {
                                logStep(spdlog::level::debug, "[cra] User key ready (1 / 5)");
                                // `true` selects the five-step numbering and the extra encryption
                                // of the user's private key.
                                protectAccountKeys(action, keys, true,
                                                   [this, action, keys] { send(action, keys); });
                            });
                });
        });
    });
}

void CreateAccountAction::createFurtherAccount(const Action& action, Keys keys) {
    logStep(spdlog::level::info, "[cra] Generating RSA keys");
    generateRsaKey(action, &keys->accountPublicKey, &keys->accountPrivateKey, [this, action, keys] {
        logStep(spdlog::level::debug, "[cra] Account RSA key ready (1 / 1)");
        logStep(spdlog::level::info, "[cra] RSA keys ready");
        // The user's own keys stay as they are: only the account's are new.
        keys->userKey = getManager()->getMasterKey();
        keys->userPrivateKey = getManager()->getUserPrivateKey();
        logStep(spdlog::level::info, "[cra] Encrypting keys");
        protectAccountKeys(action, keys, false, [this, action, keys] {
            // Text 1 gets the session's address before sending, since a further account is created
            // without an e-mail input of its own.
            action->setText1(getManager()->getEmail());
            send(action, keys);
        });
    });
}

void CreateAccountAction::protectAccountKeys(const Action& action, Keys keys, bool newUser,
                                             Next next) {
    // The log lines count the protected keys: five for a new user, three for an account.
    const char* const accountReady =
        newUser ? "[cra] Account key ready (2 / 5)" : "[cra] Account key ready (1 / 3)";
    const char* const privateReady = newUser ? "[cra] Account private key ready (4 / 5)"
                                             : "[cra] Account private key ready (2 / 3)";
    const char* const fingerprintReady = newUser ? "[cra] Account fingerprint key ready (5 / 5)"
                                                 : "[cra] Account fingerprint key ready (3 / 3)";
    // The account key is new on both paths; at the first wrap below it goes under `userKey`, which
    // for a further account is the session's master key.
    keys->accountKey = *crypto().generateKey();
    // Declared first but run last: it encrypts the account's private key under the account key,
    // then makes the fingerprint key and wraps it under the account key too.
    auto fingerprint = [this, action, keys, privateReady, fingerprintReady, next] {
        encryptRsaKey(action, &keys->accountPrivateKey, &keys->accountKey,
                      &keys->encryptedAccountPrivateKey,
                      [this, action, keys, privateReady, fingerprintReady, next] {
                          logStep(spdlog::level::debug, privateReady);
                          keys->fingerprintKey = *crypto().generateKey();
                          wrapKey(action, &keys->fingerprintKey, &keys->accountKey,
                                  &keys->wrappedFingerprintKey, [fingerprintReady, next] {
                                      logStep(spdlog::level::debug, fingerprintReady);
                                      logStep(spdlog::level::info, "[cra] Keys ready");
                                      next();
                                  });
                      });
    };
    wrapKey(action, &keys->accountKey, &keys->userKey, &keys->wrappedAccountKey,
            [this, action, keys, newUser, accountReady, fingerprint] {
                logStep(spdlog::level::debug, accountReady);
                // A further account does not encrypt the user's private key again, so its steps
                // are numbered 1 to 3 and go straight on to the fingerprint step.
                if (!newUser) {
                    fingerprint();
                    return;
                }
                encryptRsaKey(action, &keys->userPrivateKey, &keys->userKey,
                              &keys->encryptedUserPrivateKey, [fingerprint] {
                                  logStep(spdlog::level::debug,
                                          "[cra] User private key ready (3 / 5)");
                                  fingerprint();
                              });
            });
}

void CreateAccountAction::send(const Action& action, Keys keys) {
    // An empty coupon text 7 is cleared, as in the coupons action; an unset one stays unset.
    if (action->getText7() != nullptr && *action->getText7() == '\0')
        action->clearText(7);
    logStep(spdlog::level::debug, "[cra] Preparing root nodes");
    getManager()->getCloud()->createRootNodeList(
        keys->accountKey,
        guard().wrap([this, action, keys](std::shared_ptr<Cloud::EncryptedNodeList> roots) {
            // Without root nodes the action fails before the keys are stored, so the clear keys
            // never enter the action on this path.
            if (!roots) {
                logAt("velmora::CreateAccountAction::send", spdlog::level::err,
                      "[cra] Unable to prepare the root nodes");
                fail(action, kCryptographicError);
                return;
            }
            // The clear keys enter the action only for the request that installs them: the
            // request's finish takes them out again, whatever its outcome.
            keys->store(*action);
            logStep(spdlog::level::debug, "[cra] Root nodes ready");
            // The encrypted roots move into the request, which travels with the action holding the
            // stored keys.
            sendRequest(action, std::make_shared<CreateAccountRequest>(action, std::move(roots)));
        }));
}

}  // namespace velmora
