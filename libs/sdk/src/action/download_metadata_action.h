#pragma once
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "action/metadata_transfer_action.h"

namespace velmora {

// DOWNLOAD_METADATA (32): downloads the metadata blob number 1 of node id 2, or of the metadata
// token text 3, decrypts it and writes it to the local file text 5, through the metadata manager.
// Error kWrongParameters for a token that does not read or a key that is not 32 bytes, kNotFound
// for an unknown node or no blob under that number; the download's error otherwise.
class DownloadMetadataAction final : public MetadataTransferAction {
public:
    // What a metadata token carries (URL-safe Base64 of: the entry count n, n entries of 10
    // bytes as a node's metadata holds them, the crypto scheme, the node key).
    struct Token {
        std::vector<std::uint8_t> entries;
        std::uint8_t scheme = 0;
        std::vector<std::uint8_t> key;
    };
    // None when the text decodes to nothing, is shorter than its entries say or holds no key.
    static std::optional<Token> readToken(std::string_view text);

    DownloadMetadataAction(ApiManager* manager, TaskManager* taskManager,
                           ActionListener* listener);
    void process(const Action& action) override;
    bool checkParameters(const Action& action) override;
};

}  // namespace velmora
