#include "action/account_action.h"

namespace velmora {

// A sign-up that carries its registration id (text 3) needs no session; any other creation does.
bool CreateAccountAction::requiresSession(const Action& action) {
    return action->getText3() == nullptr;
}

// Choosing a subscription (number 1 non-zero) needs a session; listing the options does not.
bool SubscriptionOptionsAction::requiresSession(const Action& action) {
    return action->getNumber1() != 0;
}

// Joining an account (node id 1 set) needs a session unless a new user signs up with a
// registration id (text 3); without node id 1, checking a link (text 7) needs none and creating
// an invitation does.
bool JoinLinkAction::requiresSession(const Action& action) {
    if (action->getNodeId1() != 0) {
        return action->getText3() == nullptr;
    }
    return action->getText7() == nullptr;
}

}  // namespace velmora
