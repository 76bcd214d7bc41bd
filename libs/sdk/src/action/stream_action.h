#pragma once
#include "action/transfer_handover_action.h"

namespace velmora {

// STREAM (29): reads the bytes from the start offset up to 64-bit value 3 (exclusive) of node id 2,
// or of the file link text 7, into the action's bytes, through the streaming manager. Error
// kNotFound for an unknown node, kWrongParameters for a link that is not a file link; the streaming
// manager's error otherwise (15 for a range outside the file).
class StreamAction final : public TransferHandoverAction {
public:
    StreamAction(ApiManager* manager, TaskManager* taskManager, ActionListener* listener);
    void process(const Action& action) override;
    bool checkParameters(const Action& action) override;

private:
    void stream(const Action& action);
};

}  // namespace velmora
