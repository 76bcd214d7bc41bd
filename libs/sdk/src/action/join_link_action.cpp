/*
 * Handles the three join-link modes, chosen by node id 1 and text 7. Invite makes an access key,
 * wraps the session's account key under it and sends a link-creation request. Check splits a link
 * into handle and key and sends a check request. Join wraps the link's access key under the
 * joining user's key and sends a join request. Each KeyChainAction step runs the next from its own
 * callback. Shared NewAccountKeys objects, captured by the continuations, keep every input and
 * output alive until the last callback.
 */
#include "action/join_link_action.h"

#include <string_view>

#include "action/new_account_keys.h"
#include "api/api_manager.h"
#include "crypto/crypto_manager.h"
#include "request/check_join_link_request.h"
#include "request/create_join_link_request.h"
#include "request/join_account_request.h"
#include "request/link_key.h"
#include "velmora/log_site.h"

namespace velmora {
namespace {

// The handle starts right after the first occurrence of this segment.
constexpr std::string_view kJoinPath = "/join/";
// The byte size a decoded access key must have in join; any other size is refused before any key
// work starts.
constexpr std::size_t kAccessKeyLength = 32;

// Null and empty texts both count as missing.
bool isFilled(const char* text) {
    return text != nullptr && *text != '\0';
}

}  // namespace

JoinLinkAction::JoinLinkAction(ApiManager* manager, TaskManager* taskManager,
                               ActionListener* listener)
    : KeyChainAction(manager, taskManager, listener, ActionType::JOIN_LINK,
                     SessionRule::kRequired) {}

bool JoinLinkAction::checkParameters(const Action& action) {
    // With no node id 1, invite and check both pass only when text 1 is non-empty; text 7 is not
    // examined here.
    if (action->getNodeId1() == 0)
        return isFilled(action->getText1());
    // Joining needs the access key text taken from the checked link.
    if (!isFilled(action->getText7()))
        return false;
    // A new user's keys come from its address and password: without both there is nothing to
    // make them from.
    return action->getText3() == nullptr ||
           (isFilled(action->getText1()) && isFilled(action->getText2()));
}

// Joining an account (node id 1 set) needs a session unless a new user signs up with a
// registration id (text 3); without node id 1, checking a link (text 7) needs none and creating
// an invitation does.
bool JoinLinkAction::requiresSession(const Action& action) {
    // Joining as the logged-in user (no text 3) needs a session.
    if (action->getNodeId1() != 0) {
        return action->getText3() == nullptr;
    }
    return action->getText7() == nullptr;
}

void JoinLinkAction::process(const Action& action) {
    // Node id 1 takes precedence over text 7, the same selection that requiresSession makes.
    if (action->getNodeId1() != 0) {
        join(action);
    } else if (action->getText7() == nullptr) {
        invite(action);
    } else {
        check(action);
    }
}

void JoinLinkAction::invite(const Action& action) {
    // A fresh key that becomes the link's secret; if none can be made, the action ends before
    // anything is sent.
    auto accessKey = crypto().generateKey();
    if (!accessKey) {
        fail(action, kCryptographicError);
        return;
    }
    auto keys = std::make_shared<NewAccountKeys>();
    // Here accountKey is the key being wrapped, and userKey, holding the access key, is the key
    // that wraps it.
    keys->accountKey = getManager()->getAccountKey();
    keys->userKey = std::move(*accessKey);
    wrapKey(action, &keys->accountKey, &keys->userKey, &keys->wrappedAccountKey,
            [this, action, keys] {
                // The link is made from the clear access key when the answer arrives.
                action->setKeyMaterial(key_slot::kKey, keys->userKey);
                action->setKeyMaterial(key_slot::kWrappedAccountKey, keys->wrappedAccountKey);
                // The request is built from the action only after both key slots are filled.
                sendRequest(action, std::make_shared<CreateJoinLinkRequest>(action));
            });
}

void JoinLinkAction::check(const Action& action) {
    const std::string_view link = action->getText7();
    const auto path = link.find(kJoinPath);
    // The text after the first "/join/". Example: ".../join/abc#def" gives "abc#def", whose handle
    // text is "abc" and key text "def". A link without the segment leaves an empty rest, which the
    // '#' test refuses.
    const std::string_view rest =
        path == std::string_view::npos ? std::string_view() : link.substr(path + kJoinPath.size());
    const auto hash = rest.find('#');
    // '#' must be present, with at least one handle character before it.
    if (hash == std::string_view::npos || hash == 0) {
        logAt("velmora::JoinLinkAction::check", spdlog::level::warn,
              "[action][JOIN_LINK] Not a join link");
        fail(action, kWrongParameters);
        return;
    }
    auto handle = decodeLinkText(rest.substr(0, hash));
    auto key = decodeLinkText(rest.substr(hash + 1));
    // Either part decoding to nothing makes the link unusable; both cases fail and log in the same
    // way.
    if (handle.empty() || key.empty()) {
        logAt("velmora::JoinLinkAction::check", spdlog::level::warn,
              "[action][JOIN_LINK] Not a join link");
        fail(action, kWrongParameters);
        return;
    }
    // The handle and key travel to the check request in key slots.
    action->setKeyMaterial(key_slot::kPublicHandle, std::move(handle));
    action->setKeyMaterial(key_slot::kKey, std::move(key));
    sendRequest(action, std::make_shared<CheckJoinLinkRequest>(action));
}

void JoinLinkAction::join(const Action& action) {
    auto keys = std::make_shared<NewAccountKeys>();
    // The checked link's access key: it goes out only wrapped under the joining user's key.
    keys->accountKey = decodeLinkText(action->getText7String());
    // Example: a key text decoding to 16 bytes fails here with "Wrong size: 16", before any
    // session key is read.
    if (keys->accountKey.size() != kAccessKeyLength) {
        logAt("velmora::JoinLinkAction::join", spdlog::level::warn,
              "[action][JOIN_LINK] Invalid access key. Wrong size: {}", keys->accountKey.size());
        fail(action, kWrongParameters);
        return;
    }
    // Deferred so both join paths share it: an existing user runs it at once, and a new user runs
    // it after makeUserKeys has filled userKey.
    auto wrapAccess = [this, action, keys] {
        wrapKey(action, &keys->accountKey, &keys->userKey, &keys->wrappedAccountKey,
                [this, action, keys] {
                    // Only what the message carries and what opens the answer: no clear key
                    // goes into the action.
                    const std::pair<int, const Bytes*> sent[] = {
                        {key_slot::kWrappedAccountKey, &keys->wrappedAccountKey},
                        {key_slot::kAuthenticationKey, &keys->auth},
                        {key_slot::kPasswordKey, &keys->passwordKey},
                        {key_slot::kWrappedUserKey, &keys->wrappedUserKey},
                        {key_slot::kUserPublicKey, &keys->userPublicKey},
                        {key_slot::kEncryptedUserPrivateKey, &keys->encryptedUserPrivateKey},
                    };
                    // Empty slots are skipped. An existing user fills only the wrapped account
                    // key, so the five new-user slots stay unset, and userPrivateKey is never put
                    // in the action.
                    for (const auto& [slot, key] : sent) {
                        if (!key->empty())
                            action->setKeyMaterial(slot, *key);
                    }
                    sendRequest(action, std::make_shared<JoinAccountRequest>(action));
                });
    };
    if (action->getText3() == nullptr) {
        // The logged-in user's master key wraps the access key.
        keys->userKey = getManager()->getMasterKey();
        wrapAccess();
        return;
    }
    // A new user's userKey does not exist yet, so the wrapping waits for the key chain.
    makeUserKeys(action, keys, wrapAccess);
}

void JoinLinkAction::makeUserKeys(const Action& action, Keys keys, Next next) {
    logStep(spdlog::level::info, "[joa] Generating main user keys");
    // The order is required: the password key from this step wraps the user key, and the user key
    // made after the RSA pair encrypts the private key.
    deriveKeys(action, &keys->auth, &keys->passwordKey, [this, action, keys, next] {
        logStep(spdlog::level::info, "[joa] Main user keys ready");
        logStep(spdlog::level::info, "[joa] Generating RSA keys");
        generateRsaKey(
            action, &keys->userPublicKey, &keys->userPrivateKey, [this, action, keys, next] {
                logStep(spdlog::level::debug, "[joa] User RSA keys ready (1 / 2)");
                logStep(spdlog::level::info, "[joa] RSA keys ready");
                // A fresh user key, made between RSA generation and its wrapping.
                keys->userKey = *crypto().generateKey();
                logStep(spdlog::level::info, "[joa] Encrypting keys");
                wrapKey(action, &keys->userKey, &keys->passwordKey, &keys->wrappedUserKey,
                        [this, action, keys, next] {
                            logStep(spdlog::level::debug, "[joa] User key ready (2 / 2)");
                            // This is the last step; next runs only if every earlier step stored a
                            // result, because a failed step ends the action instead of calling on.
                            encryptRsaKey(action, &keys->userPrivateKey, &keys->userKey,
                                          &keys->encryptedUserPrivateKey, [next] {
                                              logStep(spdlog::level::info, "[joa] Keys ready");
                                              next();
                                          });
                        });
            });
    });
}

}  // namespace velmora
