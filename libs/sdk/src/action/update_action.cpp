/*
 * Runs the update action by mode. `checkParameters` requires each mode's inputs. Publish mode runs
 * locally through UpdatePublisher. Every other mode sends an UpdateRequest whose end comes back to
 * `finished`. Check mode then fills in the version and change log, while download and install
 * modes run UpdateInstaller. `services` gives both helpers the API manager's modules as callbacks.
 */
#include "action/update_action.h"

#include "action/update_installer.h"
#include "action/update_publisher.h"
#include "api/api_manager.h"
#include "crypto/crypto_manager.h"
#include "filesystem/libuv_filesystem.h"
#include "request/update_request.h"
#include "velmora/action_type.h"

namespace velmora {
namespace {

// These are the accepted values of 64-bit value 3.
enum Mode : std::int64_t { kPublishMode = 1, kCheckMode = 2, kDownloadMode = 3, kInstallMode = 4 };

}  // namespace

UpdateAction::UpdateAction(ApiManager* manager, TaskManager* taskManager, ActionListener* listener)
    : ActionProcessor(manager, taskManager, listener), ActionRequestListener(this) {}

std::int32_t UpdateAction::getType() const { return static_cast<std::int32_t>(ActionType::UPDATE); }

const char* UpdateAction::getName() const { return actionTypeName(ActionType::UPDATE); }

bool UpdateAction::requiresSession(const Action&) { return false; }

// Every mode needs text 5 and a nonzero number 1. For example, mode 2 with text 5, number 1 = 3,
// text 3 and text 4 passes; without text 4 it fails.
bool UpdateAction::checkParameters(const Action& action) {
    const auto& a = *action;
    const bool asks = a.getText5() != nullptr && a.getNumber1() != 0;
    switch (a.getValue3()) {  // a mode with any of its upper 32 bits set is none of these
        case kPublishMode:
            return asks && a.getText7() != nullptr && a.getText3() != nullptr &&
                   a.getKeyMaterial(key_slot::kKeyBuffer) != nullptr;
        case kCheckMode:
            return asks && a.getText3() != nullptr && a.getText4() != nullptr;
        case kDownloadMode:
        case kInstallMode:
            return asks && a.getText7() != nullptr && a.getText1() != nullptr &&
                   a.getText3() != nullptr && a.getText4() != nullptr;
        default:
            return false;
    }
}

// Publish mode never sends a request; the other modes continue in `finished`.
void UpdateAction::process(const Action& action) {
    if (action->getValue3() == kPublishMode) {
        publish(action);
        return;
    }
    sendRequest(action, std::make_shared<UpdateRequest>(action));
}

void UpdateAction::finished(std::shared_ptr<Request> request) {
    const Action action = request->getActionData();
    auto update = std::dynamic_pointer_cast<UpdateRequest>(request);
    // Without action data there is nobody to report to, so the run stops silently.
    if (!action) return;
    // A failed request, or a request that is not an UpdateRequest, ends the action here. The
    // second case gets kUnknownError.
    if (!action->getError().isSuccess() || !update) {
        if (!update) action->setError(kUnknownError);
        notifyFinish(action);
        return;
    }
    // The answer replaces the request's inputs: number 1 goes from the asked version to the newest
    // one, and text 3 from the platform to the change log.
    if (action->getValue3() == kCheckMode) {
        action->setNumber1(static_cast<std::int32_t>(update->getVersion()));
        action->setText3(update->getChangelog());
        notifyFinish(action);
        return;
    }
    // Download and install share the installer; the flag is true only in mode 4, which moves the
    // files into place.
    auto installer = std::make_shared<UpdateInstaller>(services());
    // The run holds the request (and with it the list) and the installer until it ends.
    installer->run(update->getDescription(), action->getText7String(), action->getText1String(),
                   action->getValue3() == kInstallMode,
                   guard().wrap([this, action, update, installer](Error error) {
                       action->setError(error);
                       notifyFinish(action);
                   }));
}

// Builds the release description from the action's texts and number 1. When the publisher calls
// back, the action ends with processed and then finish.
void UpdateAction::publish(const Action& action) {
    UpdateDescription release;
    release.app = action->getText2String();
    release.version = static_cast<std::uint32_t>(action->getNumber1());
    release.platform = action->getText4String();
    release.changelog = action->getText1String();
    release.updateUrl = action->getText5String();
    // `checkParameters` guarantees the key buffer in publish mode, so this dereference has a
    // value. The copy is shared so that it outlives this call.
    auto key = std::make_shared<const UpdateServices::Bytes>(*action->getKeyMaterial(key_slot::kKeyBuffer));
    auto publisher = std::make_shared<UpdatePublisher>(services());
    // The run holds the publisher until it ends.
    publisher->publish(action->getText7String(), std::move(release), std::move(key),
                       action->getText3String(),
                       guard().wrap([this, action, publisher](Error error) {
                           action->setError(error);
                           notifyProcessed(action);
                           notifyFinish(action);
                       }));
}

// Wraps the API manager's file system, crypto manager and downloader as plain callbacks, so the
// installer and publisher need no processor.
UpdateServices UpdateAction::services() const {
    ApiManager* manager = getManager();
    CryptoManager* crypto = manager->getCryptoManager();
    UpdateServices s;
    // The manager's modules outlive this processor, so its guard tells when they may be used.
    s.alive = guard().token();
    s.filesystem = manager->getFilesystem();
    // Only the crypto manager pointer is captured, and the call is forwarded as it is.
    s.hashUpdateFile = [crypto](std::shared_ptr<const UpdateServices::Bytes> data,
                                UpdateServices::BytesCallback done) {
        crypto->hashUpdateFile(std::move(data), std::move(done));
    };
    s.signUpdate = [crypto](std::shared_ptr<const UpdateServices::Bytes> data,
                            std::shared_ptr<const UpdateServices::Bytes> key,
                            UpdateServices::BytesCallback done) {
        // The crypto manager reads both until it calls back; the callback keeps them alive.
        crypto->signUpdate(*data, *key, [data, key, done](std::unique_ptr<UpdateServices::Bytes> signature) {
            done(std::move(signature));
        });
    };
    // Captures the API manager pointer and forwards the URL and callback to its downloader.
    s.downloadFile = [manager](const std::string& url, UpdateServices::DownloadCallback done) {
        manager->downloadFile(url, std::move(done));
    };
    return s;
}

}  // namespace velmora
