/*
 * Fetches nodes from the server and stores them in the cache, in one of two shapes chosen only by
 * the action's node ids 2 and 3. A node or folder load decodes the answer into encrypted nodes in
 * processFlatbuffer, and applyResults gives them to the cache and puts the first, plus the rest
 * for a folder, on the action. Any other load, including one by mode, keeps the answer's bytes and
 * its file systems instead. loadAccount then runs truncate, addFilesystems and takeNodes in that
 * order, each started from the previous one's callback, and ends or joins the cache transaction
 * before kEventAccountReady is published.
 */
#include "request/get_nodes_request.h"

#include <cstring>

#include "GetNodesMessage_generated.h"
#include "GetNodesResponse_generated.h"
#include "api/api_manager.h"
#include "backup/backup_manager.h"
#include "cloud/cloud.h"
#include "database/encrypted_node_data.h"
#include "database/mutable_node_data.h"
#include "event/mutable_event_data.h"
#include "platform/process_memory.h"
#include "request/manager_lifetime.h"
#include "velmora/log_site.h"

namespace velmora {
namespace {
constexpr const char* kGetNodesRequestSite = "velmora::GetNodesRequest";
}  // namespace

GetNodesRequest::GetNodesRequest(std::shared_ptr<MutableActionData> actionData)
    : NetworkRequest(RequestKind::GetNodes, std::move(actionData)) {
    const auto& action = *getActionData();
    flatbuffers::FlatBufferBuilder fbb;
    GetNodesMessageBuilder message(fbb);
    // The three shapes are exclusive and checked in order: a nonzero mode wins even when node id 3
    // or 2 is set, and a parent with levels wins over a single node.
    const auto mode = static_cast<std::uint32_t>(action.getNumber2());
    if (mode != 0) {
        message.add_mode(mode);
    } else if (action.getNodeId3() != 0) {
        message.add_parent(action.getNodeId3());
        message.add_levels(static_cast<std::uint32_t>(action.getNumber8()));
    } else {
        message.add_node(action.getNodeId2());
    }
    message.add_api(1);
    setMessage(fbb, message.Finish().Union());
}

// True only for the loads that have neither node id set, which is the same case in which
// processFlatbuffer takes the held response.
bool GetNodesRequest::keepsResponse() const {
    const auto& action = *getActionData();
    return action.getNodeId2() == 0 && action.getNodeId3() == 0;
}

bool GetNodesRequest::processFlatbuffer(const std::uint8_t* data, std::size_t length) {
    const auto* response = responseRoot<GetNodesResponse>(data);
    auto& action = *getActionData();
    if (response->error() != kSuccess) {
        storeError(response->error());
        return true;
    }
    // A missing node vector counts as zero nodes, and zero nodes fails below with kUnknownError.
    const std::size_t count = response->nodes() ? response->nodes()->size() : 0;
    if (action.getNodeId2() != 0 || action.getNodeId3() != 0) {
        logAt(kGetNodesRequestSite, spdlog::level::debug, "Received {} nodes", count);
    } else {
        // Only whole-account answers have their file systems read; loadAccount passes them to
        // addFilesystems.
        filesystems_ = getFilesystems(response->filesystems());
        logAt(kGetNodesRequestSite, spdlog::level::debug, "Received {} nodes in {} filesystems",
              count, filesystems_->size());
    }
    if (count == 0) {
        action.setError(kUnknownError);
        return true;
    }
    if (action.getNodeId2() != 0 || action.getNodeId3() != 0) {
        nodes_ = getEncryptedNodes(response->nodes());
        if (response->contacts() != nullptr) {
            auto contacts = getEncryptedNodes(response->contacts());
            // Contacts are appended after the listed nodes, so the first added node is still the
            // requested node or folder.
            nodes_->insert(nodes_->end(), contacts->begin(), contacts->end());
        }
    } else {
        // The storage the answer was verified in, handed over; a copy at an 8-byte boundary,
        // read in the framing it was verified in, only when none was handed over.
        auto answer = takeHeldResponse();
        if (!answer) {
            // (length + 7) / 8 rounds up to whole 8-byte units: 13 bytes gives 2, 16 gives 2 and
            // 17 gives 3.
            answer = std::make_shared<HeldResponse>((length + 7) / 8);
            std::memcpy(answer->data(), data, length);
            // data is pointed at the copy so that answerRoot_ points into storage that answer_
            // keeps alive after this call returns.
            data = reinterpret_cast<const std::uint8_t*>(answer->data());
        }
        answerRoot_ = responseRoot<GetNodesResponse>(data);
        answer_ = std::move(answer);
        // The total covers nodes then contacts; the maker in loadAccount uses the node count to
        // split one index range between the two vectors.
        answerNodes_ = count + (response->contacts() ? response->contacts()->size() : 0);
    }
    accountStatus_ = response->accountStatus();
    if (response->link() != nullptr) {
        link_ = response->link()->str();
    }
    return true;
}

void GetNodesRequest::applyResults(ApiManager& manager) {
    auto action = getActionData();
    if (!action->getError().isSuccess()) {
        notifyFinished();
        return;
    }
    auto self = std::static_pointer_cast<GetNodesRequest>(shared_from_this());
    Cloud* cloud = manager.getCloud();
    if (action->getNodeId3() != 0 || action->getNodeId2() != 0) {
        const bool folder = action->getNodeId3() != 0;
        cloud->addNodes(nodes_, [self, action, folder](auto added) {
            if (!added || added->empty()) {
                logAt(kGetNodesRequestSite, spdlog::level::err,
                      "Unexpected error decrypting nodes");
                self->finishWithError(kCryptographicError);
                return;
            }
            // The cache returns the added nodes in order, so the front is the node asked for or
            // the folder itself.
            action->setNode(added->front());
            if (folder) {
                auto children = std::make_shared<NodeList>(std::next(added->begin()), added->end());
                action->setNodes(children);
            }
            self->notifyFinished();
        });
        return;
    }
    // A failed decode never gets here, since the error check above has already finished the
    // request.
    loadAccount(manager);
}

void GetNodesRequest::loadAccount(ApiManager& manager) {
    auto self = std::static_pointer_cast<GetNodesRequest>(shared_from_this());
    Cloud* cloud = manager.getCloud();
    // Inside the batch's events transaction the load joins it; that transaction's status
    // request commits it.
    const bool joined = manager.isTransactionOpen();
    // Only a transaction opened here is ended here, with this answer's status and link.
    if (!joined) {
        manager.beginTransaction();
    }
    auto ready = [self, cloud](ApiManager& owner) {
        owner.getBackupManager()->initialize(whileManagerLives(owner, [self,
                                                                       cloud](ApiManager& live) {
            // A missing root leaves the action's node null rather than failing the load.
            auto root = cloud->getRoot(0);
            self->getActionData()->setNode(root ? std::make_shared<MutableNodeData>(*root)
                                                : nullptr);
            logAt(kGetNodesRequestSite, spdlog::level::debug,
                  "[action][{}] Cloud loaded from server. Peak Memory: {} MB Current Memory: {} MB",
                  self->getTypeName(), getPeakMemoryUsage() >> 20, getCurrentMemoryUsage() >> 20);
            live.onEvent(std::make_shared<MutableEventData>(kEventAccountReady));
            self->notifyFinished();
        }));
    };
    // The listing is the whole tree: what the cache holds beyond it was removed elsewhere.
    // It replaces the cache, as a full reload does, rather than only add to it.
    cloud->truncate(whileManagerLives(manager, [self, cloud, joined, ready](ApiManager& owner) {
        cloud->addFilesystems(
            self->filesystems_,
            whileManagerLives(owner, [self, cloud, joined, ready](ApiManager& filling, auto&&...) {
                const GetNodesResponse* root = self->answerRoot_;
                const auto* nodes = root->nodes();
                const std::size_t listed = nodes->size();
                // The maker holds the answer; the cache drops it once the last node is stored.
                auto make = [answer = self->answer_, root, listed](std::size_t index) {
                    // With 5 listed nodes, index 4 reads nodes()[4] and index 6 reads
                    // contacts()[1].
                    return index < listed ? getEncryptedNode(*root->nodes()->Get(index))
                                          : getEncryptedNode(*root->contacts()->Get(index - listed));
                };
                // From here only the maker keeps the answer alive, so the request holds no second
                // reference while the cache stores nodes.
                self->answer_.reset();
                self->answerRoot_ = nullptr;
                cloud->takeNodes(
                    self->answerNodes_, std::move(make),
                    whileManagerLives(filling, [self, joined, ready](ApiManager& live) {
                        if (joined) {
                            // In a joined transaction nothing is committed here, and the account
                            // is reported ready at once.
                            ready(live);
                            return;
                        }
                        live.endTransaction(self->accountStatus_, self->link_,
                                            whileManagerLives(live, ready));
                    }));
            }));
    }));
}

}  // namespace velmora
