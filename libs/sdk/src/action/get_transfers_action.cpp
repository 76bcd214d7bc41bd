/*
 * Answers a transfer-list query by reading the transfer manager's lists for the chosen kind and
 * status filter. The result is stored in the action before it is answered. For both kinds, uploads
 * and downloads are merged into one list. A single-kind list with every action is reordered so
 * that its running transfers lead.
 */
#include "action/get_transfers_action.h"

#include <algorithm>

#include "transfer/transfer_kind.h"
#include "transfer/transfer_manager.h"
#include "velmora/transfer_data.h"

namespace velmora {

GetTransfersAction::GetTransfersAction(ApiManager* manager, TaskManager* taskManager,
                                       ActionListener* listener)
    : TransferQueueAction(manager, taskManager, listener, ActionType::GET_TRANSFERS) {}

bool GetTransfersAction::checkParameters(const Action& action) {
    // The filter must lie in 0 to kUnfinishedActions.
    return isKindChoice(action->getNumber3()) && action->getNumber1() >= 0 &&
           action->getNumber1() <= kUnfinishedActions;
}

void GetTransfersAction::process(const Action& action) {
    const auto kind = action->getNumber3();
    const auto filter = action->getNumber1();
    std::shared_ptr<SharedList<ActionData>> list;
    if (kind == kBothKinds) {
        list = transfers().getTransfers(kUpload, filter);
        auto downloads = transfers().getTransfers(kDownload, filter);
        // With no uploads, an empty list still receives the downloads, so the answer carries a
        // list.
        if (!list) list = std::make_shared<SharedList<ActionData>>();
        if (downloads) list->insert(list->end(), downloads->begin(), downloads->end());
    } else {
        list = transfers().getTransfers(kind, filter);
        if (list && filter == kAllActions) {
            auto running = std::find_if(list->begin(), list->end(), [](const auto& item) {
                return item->getNumber2() != kTransferFinished;
            });
            // Example: [F1, F2, R1, R2], where F is finished, becomes [F2, F1, R1, R2] here and
            // then [R1, R2, F2, F1]. With no finished lead, running is begin and nothing moves.
            // With all finished, the whole list is reversed.
            std::reverse(list->begin(), running);
            std::rotate(list->begin(), running, list->end());
        }
    }
    action->setTransfers(std::move(list));
    answer(action);
}

}  // namespace velmora
