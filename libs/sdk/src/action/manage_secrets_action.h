#pragma once
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "action/cloud_node_action.h"

namespace velmora {

class Base64;

// MANAGE_SECRETS (95): the password-protected folders. Number 1 is the operation: 1 lists the open
// ones; 2 creates one named text 5 with the password text 2; 3 opens one by name and password; 4
// closes the open one node id 2 (locally, nothing is sent); 5 gives it the new password text 2
// (text 5 its name); 6 exports its key into text 3 as "<handle>#<key>"; 7 opens one with such an
// exported text; 8 deletes it. The keys derived from name and password, the secret key and the
// wrapped forms live only in the run's action data and are dropped from it before the action
// finishes; the exported text is handed to the caller and never logged. Error kNotFound when the
// named secret is not open (4, 5, 6, 8), kCryptographicError when a key cannot be derived or
// wrapped, and otherwise what the server answers (a wrong password included).
class ManageSecretsAction final : public CloudNodeAction {
public:
    enum Operation : std::int32_t {
        kList = 1,
        kCreate = 2,
        kOpen = 3,
        kClose = 4,
        kChangePassword = 5,
        kExport = 6,
        kOpenExported = 7,
        kDelete = 8,
    };

    ManageSecretsAction(ApiManager* manager, TaskManager* taskManager, ActionListener* listener);
    ~ManageSecretsAction() override;
    void process(const Action& action) override;
    bool checkParameters(const Action& action) override;
    // Drops the run's keys, then finishes the action.
    void finished(std::shared_ptr<Request> request) override;

private:
    // Derives the two keys of name and password into the action data, then runs `next`.
    void derive(const Action& action, std::function<void()> next);
    // Wraps the secret key under the derived password key into the action data, then `next`.
    void wrapSecretKey(const Action& action, std::shared_ptr<std::vector<std::uint8_t>> secretKey,
                       std::function<void()> next);
    void create(const Action& action);
    void changePassword(const Action& action);
    void exportKey(const Action& action);
    void openExported(const Action& action);
    // Ends a run that failed before or instead of its request.
    void failWith(const Action& action, Error error);

    // Used on the SDK loop only.
    const std::unique_ptr<Base64> base64_;
};

}  // namespace velmora
