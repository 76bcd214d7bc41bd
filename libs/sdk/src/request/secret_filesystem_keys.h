#pragma once
#include <memory>
#include <vector>

#include "cloud/cloud.h"

namespace velmora {

// Opens a secret folder's file system with a secret key that is already decrypted. The node
// cache takes the key by value or as an owned buffer, depending on its version.
template <class CloudType>
void addSecretFilesystemWithSecretKey(CloudType& cloud, std::shared_ptr<FilesystemData> filesystem,
                                      std::vector<std::uint8_t> secretKey, Cloud::BoolDone done) {
    if constexpr (requires {
                      cloud.addSecretFilesystemUsingSecretKey(
                          filesystem, std::make_unique<std::vector<std::uint8_t>>(), done);
                  }) {
        cloud.addSecretFilesystemUsingSecretKey(
            std::move(filesystem),
            std::make_unique<std::vector<std::uint8_t>>(std::move(secretKey)), std::move(done));
    } else {
        cloud.addSecretFilesystemUsingSecretKey(std::move(filesystem), std::move(secretKey),
                                                std::move(done));
    }
}

}  // namespace velmora
