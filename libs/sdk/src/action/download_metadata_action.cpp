/*
 * Resolves which metadata blob to download and starts the link request for it. The entries come
 * either from a metadata token, which readToken splits into entries, scheme and key, or from a
 * cached node's metadata. In both cases the number wanted is looked up among them, and the blob id
 * found goes to node id 3 before requestLink.
 */
#include "action/download_metadata_action.h"

#include "crypto/cryptopp_base64.h"
#include "database/mutable_node_data.h"

namespace velmora {

std::optional<DownloadMetadataAction::Token> DownloadMetadataAction::readToken(
    std::string_view text) {
    const auto bytes = CryptoppBase64().decodeUrlSafeText(text);
    // Empty decoded bytes leave no count byte to read.
    if (bytes.empty()) return std::nullopt;
    const std::size_t count = bytes[0];
    // The layout is a count byte, count entries, a scheme byte, then the key; for example, count 2
    // gives keyAt = 1 + 2 × entry size + 1, with the scheme just before it.
    const std::size_t keyAt = 1 + count * NodeData::kMetadataEntrySize + 1;
    // Requiring the size to exceed keyAt demands at least one key byte after the scheme.
    if (bytes.size() <= keyAt) return std::nullopt;
    Token token;
    token.entries.assign(bytes.begin() + 1, bytes.begin() + static_cast<std::ptrdiff_t>(keyAt - 1));
    token.scheme = bytes[keyAt - 1];
    token.key.assign(bytes.begin() + static_cast<std::ptrdiff_t>(keyAt), bytes.end());
    return token;
}

DownloadMetadataAction::DownloadMetadataAction(ApiManager* manager, TaskManager* taskManager,
                                               ActionListener* listener)
    : MetadataTransferAction(manager, taskManager, listener, ActionType::DOWNLOAD_METADATA) {}

bool DownloadMetadataAction::checkParameters(const Action& action) {
    return MetadataTransferAction::checkParameters(action) &&
           (action->getNodeId2() != 0 || action->getText3() != nullptr);
}

void DownloadMetadataAction::process(const Action& action) {
    // Only the low byte of number 1 is used as the metadata number.
    const auto wanted = static_cast<std::uint8_t>(action->getNumber1());
    if (action->getText3()) {
        const auto token = readToken(action->getText3String());
        if (!token) {
            fail(action, Error(kWrongParameters));
            return;
        }
        // The token's entries read as a node's metadata does.
        MutableNodeData entries;
        entries.setMetadata(token->entries.data(), token->entries.size());
        if (!entries.hasMetadataValue(wanted)) {
            fail(action, Error(kNotFound));
            return;
        }
        // The token path has no node, so the scheme and key the link request needs are taken from
        // the token.
        action->setNodeId3(entries.getMetadataValue(wanted));
        action->setCryptoScheme(token->scheme);
        action->setKeyMaterial(key_slot::kKey, token->key);
        requestLink(action);
        return;
    }
    withNode(action, action->getNodeId2(),
             [this, action, wanted](std::shared_ptr<MutableNodeData> node) {
                 if (!node->hasMetadataValue(wanted)) {
                     // The node is set even on failure, so the caller sees which node lacked the
                     // blob.
                     action->setNode(node);
                     fail(action, Error(kNotFound));
                     return;
                 }
                 takeNode(*action, node);
                 action->setNodeId3(node->getMetadataValue(wanted));
                 requestLink(action);
             });
}

}  // namespace velmora
