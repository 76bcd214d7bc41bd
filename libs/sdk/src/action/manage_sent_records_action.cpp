/*
 * Stores a sent record link under a contact. Once the contacts root and the contact are resolved,
 * the link is cut after "/record/" into a handle and a key. Both are decoded, and a nameless
 * record node carrying them is added under the contact.
 */
#include "action/manage_sent_records_action.h"

#include <string>
#include <string_view>

#include "cloud/key_wipe.h"
#include "database/mutable_node_data.h"
#include "request/link_key.h"

namespace velmora {
namespace {
constexpr std::string_view kRecordPath = "/record/";
constexpr std::size_t kRecordHandleLength = 22;
// The handle, "#" and at least two key characters.
constexpr std::size_t kShortestRest = kRecordHandleLength + 3;
}  // namespace

ManageSentRecordsAction::ManageSentRecordsAction(ApiManager* manager, TaskManager* taskManager,
                                                 ActionListener* listener)
    : ContactNodeAction(manager, taskManager, listener, ActionType::MANAGE_SENT_RECORDS) {}

bool ManageSentRecordsAction::checkParameters(const Action& action) {
    return action->getNodeId2() != 0 && action->getText7() != nullptr;
}

void ManageSentRecordsAction::process(const Action& action) {
    withContactsRoot(action, [this, action](auto) {
        withNodeOfType(action, kNodeContact, [this, action](auto contact) {
            const std::string link = action->getText7String();
            const auto path = link.find(kRecordPath);
            // A link without "/record/" yields an empty rest, which the length test below rejects.
            const std::string rest =
                path == std::string::npos ? std::string() : link.substr(path + kRecordPath.size());
            // The rest must be at least 25 characters, with its first "#" exactly at index 22. A
            // 22-character handle, "#" and "ab" pass; a 21-character handle, or a rest with no "#"
            // at all, fails.
            if (rest.size() < kShortestRest || rest.find('#') != kRecordHandleLength) {
                fail(action, kUnknownError);
                return;
            }
            const auto handle = decodeLinkText(rest.substr(0, kRecordHandleLength));
            auto key = decodeLinkText(rest.substr(kRecordHandleLength + 1));
            auto record = std::make_shared<MutableNodeData>();
            record->setType(kNodeRecord);
            // A sent record has no name; an empty one marks its attributes as this client's
            // own, which the cache requires of every node it sends.
            record->setName("");
            record->setPubhandle(handle.data(), handle.size());
            record->setKey(key.data(), key.size());
            // The decoded key buffer is wiped right after setKey, before the node is added.
            wipeKey(&key);
            add(action, contact->getId(), std::move(record));
        });
    });
}

}  // namespace velmora
