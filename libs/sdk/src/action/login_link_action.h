#pragma once
#include <memory>

#include "action/cloud_node_action.h"
#include "action/link_text.h"

namespace velmora {

// LOGIN_LINK (68): opens a link session for the link text 7, tried in this order:
// - "/inbox/" (a link read by GET_INBOX_INFO before, else Error kNotFound): files a new record into
//   the inbox. The record gets a fresh key, its attributes are encrypted under it and the key is
//   wrapped to the inbox's RSA public key (checked first; Error kCryptographicError when it is no
//   such key), so only the inbox's owner can open it; the clear key stays here as the session's
//   key.
// - "/record/", "/new-record/" and "/folder/": the handle authenticates the login, the key
//   opens the link's node.
// The request resets the account session and installs the link session; text 5 receives the
// node's name and text 4 the session text (for an inbox, the new record's link). A link that no
// form accepts ends with Error kWrongParameters.
class LoginLinkAction final : public CloudNodeAction {
public:
    LoginLinkAction(ApiManager* manager, TaskManager* taskManager, ActionListener* listener);
    void process(const Action& action) override;
    bool checkParameters(const Action& action) override { return action->getText7() != nullptr; }
    bool requiresSession(const Action&) override { return false; }

private:
    void loginToInbox(const Action& action, const LinkText::Parts& link);
    void loginWithKey(const Action& action, const LinkText::Parts& link, std::int32_t mode);
};

}  // namespace velmora
