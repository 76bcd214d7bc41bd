#pragma once
#include "action/contact_node_action.h"

namespace velmora {

// MANAGE_SENT_RECORDS (98): keeps the record link in text 7 (".../record/" + 22-character handle +
// "#" + key of at least 2 characters) as a sent record under contact node id 2; Error kUnknownError
// for a link of another form.
class ManageSentRecordsAction final : public ContactNodeAction {
public:
    ManageSentRecordsAction(ApiManager* manager, TaskManager* taskManager,
                            ActionListener* listener);
    void process(const Action& action) override;
    bool checkParameters(const Action& action) override;
};

}  // namespace velmora
