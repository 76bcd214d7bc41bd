#pragma once
#include <memory>

#include "action/action_request_listener.h"
#include "action/transfer_handover_action.h"

namespace velmora {

// DOWNLOAD (27): downloads node id 2, or the file or folder of the share link text 7, to the local
// path text 5, through the transfer manager. A target ending in "/" or "\" is a folder that
// receives the node under its own name; a name that could leave that folder is refused with error
// kWrongParameters. Text 5 is the only local path: nothing the service answers replaces it. A file
// link is verified like any other download: its attributes, decrypted with the link's key, give the
// content hash the data is checked against. Error kNotFound for an unknown node, kWrongParameters
// for a link of neither form, kCryptographicError when the link's attributes do not decrypt, the
// link request's error when the service refuses. Progress reaches the caller.
class DownloadAction final : public TransferHandoverAction, public ActionRequestListener {
public:
    DownloadAction(ApiManager* manager, TaskManager* taskManager, ActionListener* listener);
    void process(const Action& action) override;
    bool checkParameters(const Action& action) override;
    // The link's answer: its node is decrypted, then the transfer starts.
    void finished(std::shared_ptr<Request> request) override;

private:
    void downloadLink(const Action& action);
};

}  // namespace velmora
