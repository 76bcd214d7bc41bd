/*
 * Adds, renames and removes outboxes, which are inbox-link nodes kept under a contact. An add
 * checks the link's shape, refuses a link the contact already holds, and then stores a new node
 * with the decoded handle and optional key. A rename works on the outbox directly. A removal first
 * fetches the outbox's parent contact, because the remove helper takes it.
 */
#include "action/manage_outboxes_action.h"

#include <string>
#include <string_view>

#include "cloud/cloud.h"
#include "database/mutable_node_data.h"
#include "request/link_key.h"

namespace velmora {
namespace {
constexpr std::string_view kInboxPath = "/inbox/";
constexpr std::size_t kOutboxHandleLength = 22;
}  // namespace

ManageOutboxesAction::ManageOutboxesAction(ApiManager* manager, TaskManager* taskManager,
                                           ActionListener* listener)
    : ContactNodeAction(manager, taskManager, listener, ActionType::MANAGE_OUTBOXES) {}

bool ManageOutboxesAction::checkParameters(const Action& action) {
    // An add needs text 5 as the new outbox's name. A change without text 7 may leave text 5
    // unset, which process then treats as a removal.
    return action->getNodeId2() != 0 &&
           (action->getText7() == nullptr || action->getText5() != nullptr);
}

void ManageOutboxesAction::process(const Action& action) {
    withContactsRoot(action, [this, action](auto) {
        if (action->getText7() != nullptr) {
            withNodeOfType(action, kNodeContact,
                           [this, action](auto contact) { addOutbox(action, contact); });
        } else {
            withNodeOfType(action, kNodeInboxLink,
                           [this, action](auto outbox) { changeOutbox(action, outbox); });
        }
    });
}

void ManageOutboxesAction::addOutbox(const Action& action,
                                     std::shared_ptr<MutableNodeData> contact) {
    const std::string link = action->getText7String();
    const auto path = link.find(kInboxPath);
    // The inbox path must be present and followed by at least one character; a link ending right
    // at "/inbox/" is refused here.
    if (path == std::string::npos || path + kInboxPath.size() >= link.size()) {
        fail(action, kUnknownError);
        return;
    }
    const std::uint64_t contactId = contact->getId();
    unlessChild(
        action, contactId,
        [link](const MutableNodeData& child) { return child.getInboxLinkString() == link; },
        [this, action, link, path, contactId] {
            const std::string rest = link.substr(path + kInboxPath.size());
            const auto hash = rest.find('#');
            // The handle must be exactly 22 characters before any "#". A 30-character rest with
            // "#" at index 22 passes, while "#" at index 10 or a 21-character rest fails.
            if (rest.size() < kOutboxHandleLength ||
                (hash != std::string::npos && hash != kOutboxHandleLength)) {
                fail(action, kUnknownError);
                return;
            }
            const auto handle = decodeLinkText(rest.substr(0, kOutboxHandleLength));
            auto outbox = std::make_shared<MutableNodeData>();
            outbox->setType(kNodeInboxLink);
            outbox->setName(action->getText5String());
            outbox->setExtraData(handle.data(), handle.size());
            // A "#" with nothing after it leaves the outbox without a key rather than storing an
            // empty one.
            if (hash != std::string::npos && hash + 1 < rest.size()) {
                outbox->setInboxKey(decodeLinkText(rest.substr(hash + 1)));
            }
            add(action, contactId, std::move(outbox));
        });
}

void ManageOutboxesAction::changeOutbox(const Action& action,
                                        std::shared_ptr<MutableNodeData> outbox) {
    if (action->getText5() != nullptr) {
        rename(action, outbox);
        return;
    }
    cloud().getNodeById(outbox->getParent(),
                        guard().wrap([this, action, outbox](Cloud::NodePtr contact) {
                            // The contact is looked up through the outbox's parent id; when it is
                            // no longer found, nothing is removed.
                            if (!contact) {
                                fail(action, kNotFound);
                                return;
                            }
                            remove(action, outbox, std::move(contact));
                        }));
}

}  // namespace velmora
