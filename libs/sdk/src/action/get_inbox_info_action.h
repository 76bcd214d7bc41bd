#pragma once
#include "action/cloud_node_action.h"

namespace velmora {

// GET_INBOX_INFO (67): reads the inbox behind the inbox link text 7 without a session. The node
// (kNodeInbox) carries the inbox's decrypted name when the link holds its key, no name when it
// holds none; the answer (with the inbox's public key) is kept by the API manager under the link
// text for the link login that files a record into the inbox. Error kWrongParameters for a link of
// another form, kCryptographicError when the key does not open the inbox's attributes.
class GetInboxInfoAction final : public CloudNodeAction {
public:
    GetInboxInfoAction(ApiManager* manager, TaskManager* taskManager, ActionListener* listener);
    void process(const Action& action) override;
    bool checkParameters(const Action& action) override { return action->getText7() != nullptr; }
    bool requiresSession(const Action&) override { return false; }
    void finished(std::shared_ptr<Request> request) override;
};

}  // namespace velmora
