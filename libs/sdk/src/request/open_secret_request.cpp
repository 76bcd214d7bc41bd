/*
 * Opens a secret folder in two phases. The constructor picks what identifies the folder.
 * processFlatbuffer checks the answer and converts it into filesystem_ and nodes_. applyResults
 * hands the file system to the cloud and, once it is added, adds the nodes, making the first added
 * node the action's node. Every path ends in notifyFinished or finishWithError.
 */
#include "request/open_secret_request.h"

#include "OpenSecretMessage_generated.h"
#include "OpenSecretResponse_generated.h"
#include "api/api_manager.h"
#include "cloud/cloud.h"
#include "database/encrypted_node_data.h"
#include "database/filesystem_data.h"
#include "request/node_change_event.h"
#include "velmora/log_site.h"

namespace velmora {
namespace {
constexpr const char* kOpenSecretRequestSite = "velmora::OpenSecretRequest::applyResults";
}  // namespace

OpenSecretRequest::OpenSecretRequest(std::shared_ptr<MutableActionData> actionData)
    : NetworkRequest(RequestKind::OpenSecret, std::move(actionData)) {
    const auto& action = *getActionData();
    flatbuffers::FlatBufferBuilder fbb;
    // The authentication value takes precedence; the root node id is sent only when it is absent.
    const auto* auth = action.getKeyMaterial(15);
    // The vector is created before the builder opens the table, as FlatBuffers requires.
    const auto authOffset = auth ? fbb.CreateVector(*auth) : 0;
    OpenSecretMessageBuilder message(fbb);
    if (auth) {
        message.add_auth(authOffset);
    } else {
        message.add_node(action.getNodeId2());
    }
    setMessage(fbb, message.Finish().Union());
}

bool OpenSecretRequest::processFlatbuffer(const std::uint8_t* data, std::size_t) {
    const auto* response = responseRoot<OpenSecretResponse>(data);
    if (response->error() != kSuccess) {
        storeError(response->error());
        return true;
    }
    // applyResults calls front() on nodes_, so an empty node vector is refused here rather than
    // dereferenced later.
    if (response->filesystem() == nullptr || response->nodes() == nullptr ||
        response->nodes()->size() == 0) {
        logAt("velmora::OpenSecretRequest::processFlatbuffer", spdlog::level::err,
              "Secret folder answer without its file system or nodes");
        getActionData()->setError(kUnknownError);
        return true;
    }
    filesystem_ = getFilesystem(*response->filesystem());
    nodes_ = getEncryptedNodes(response->nodes());
    return true;
}

void OpenSecretRequest::applyResults(ApiManager& manager) {
    auto action = getActionData();
    // A server error or a refused answer leaves filesystem_ and nodes_ unset, so nothing past this
    // point may run.
    if (!action->getError().isSuccess()) {
        notifyFinished();
        return;
    }
    auto self = std::static_pointer_cast<OpenSecretRequest>(shared_from_this());
    Cloud* cloud = manager.getCloud();
    // Both file-system paths below share this callback, so the nodes are added only after the file
    // system has been.
    auto opened = [self, cloud, action](bool added) {
        if (!added) {
            logAt(kOpenSecretRequestSite, spdlog::level::err,
                  "Unexpected error decrypting filesystem");
            self->finishWithError(kCryptographicError);
            return;
        }
        // The first node of the answer is taken as the folder's root and is named from the
        // action's text 5 before it is added.
        self->nodes_->front()->setName(nameAsText(action->getText5String()));
        cloud->addNodes(self->nodes_, [self, action](auto added) {
            if (!added || added->empty()) {
                logAt(kOpenSecretRequestSite, spdlog::level::err,
                      "Unexpected error decrypting nodes");
                self->finishWithError(kCryptographicError);
                return;
            }
            action->setNode(added->front());
            self->notifyFinished();
        });
    };
    // Key material 14 wins over 6. Without either, an empty secret key is passed and the cloud's
    // callback decides the outcome.
    if (const auto* key = action->getKeyMaterial(14)) {
        cloud->addSecretFilesystem(filesystem_, *key, opened);
        return;
    }
    const auto* secret = action->getKeyMaterial(6);
    cloud->addSecretFilesystemUsingSecretKey(
        filesystem_,
        std::make_unique<std::vector<std::uint8_t>>(secret ? *secret : std::vector<std::uint8_t>()),
        opened);
}

}  // namespace velmora
