/*
 * Opens a record link without a session. The link text must have the record form with a public
 * handle and a key. Its parts are stored on the action, and a record info request built from the
 * action does the rest.
 */
#include "action/get_record_info_action.h"

#include "action/link_text.h"
#include "request/record_info_request.h"
#include "velmora/node_data.h"

namespace velmora {

GetRecordInfoAction::GetRecordInfoAction(ApiManager* manager, TaskManager* taskManager,
                                         ActionListener* listener)
    : CloudNodeAction(manager, taskManager, listener, ActionType::GET_RECORD_INFO) {}

void GetRecordInfoAction::process(const Action& action) {
    // Parsing accepts only "/record/" links that carry both a public handle and a key; anything
    // else yields nothing.
    const auto link = LinkText::parse(action->getText7String(), "/record/",
                                      LinkText::Handle::kPublic, LinkText::Key::kRequired);
    if (!link) {
        fail(action, kWrongParameters);
        return;
    }
    // The readable handle text goes to text 3 beside the raw handle, so both forms stay on the
    // action.
    action->setText3(link->handleText);
    action->setKeyMaterial(key_slot::kPublicHandle, link->handle);
    action->setKeyMaterial(key_slot::kKey, link->key);
    // The node type is fixed to kNodeRecord rather than taken from the link.
    action->setNumber1(kNodeRecord);
    sendRequest(action, std::make_shared<RecordInfoRequest>(action));
}

}  // namespace velmora
