#pragma once
#include <memory>

#include "action/action_processor.h"
#include "action/action_request_listener.h"
#include "action/update_services.h"

namespace velmora {

// UPDATE (83): brings an installed application up to its newest signed release, or one of the
// steps of that, chosen by 64-bit value 3 (the mode):
//   1 publish   scan text 7, sign the list with the key buffer, write it to text 3;
//   2 check     ask the service (text 5 application, number 1 version, text 3 platform, text 4
//               platform version); number 1 becomes the newest version, text 3 its change log;
//   3 download  ask, then make every listed file present with its hash in the installation
//               folder (text 1) or the download folder (text 7);
//   4 install   as 3, then move the new files into the installation folder, keeping the
//               previous versions in a staging folder and rolling back on failure.
// The Error is 0 when the mode's work is done; see UpdateInstaller and UpdatePublisher for the
// failures. Needs no session.
//
// Threads: the SDK loop. The processor keeps nothing of a run: the run lives in its
// continuations, which hold the action data and the request.
class UpdateAction final : public ActionProcessor, public ActionRequestListener {
public:
    UpdateAction(ApiManager* manager, TaskManager* taskManager, ActionListener* listener);

    void process(const Action& action) override;
    std::int32_t getType() const override;
    const char* getName() const override;
    bool checkParameters(const Action& action) override;
    bool requiresSession(const Action& action) override;

    // The update request's end: continues by mode.
    void finished(std::shared_ptr<Request> request) override;

private:
    // The file system, hash, signature and download of this processor's API manager.
    UpdateServices services() const;
    void publish(const Action& action);
};

}  // namespace velmora
