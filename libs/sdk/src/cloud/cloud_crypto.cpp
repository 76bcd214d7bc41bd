// The decrypting and encrypting half of the cache. Until it is built these stand-ins add,
// change or produce nothing and call back with the failure value.
#include "cloud/cloud.h"
#include "database/encrypted_node_data.h"
#include "database/filesystem_data.h"
#include "velmora/log_site.h"

namespace velmora {

void Cloud::addNodes(std::shared_ptr<EncryptedNodeList> nodes,
                     std::function<void(std::shared_ptr<PublicNodeList>)> done) {
    assertOnLoop();
    const std::size_t count = nodes ? nodes->size() : 0;
    logAt("velmora::Cloud::addNodes", spdlog::level::info, "Adding {} nodes", count);
    logAt("velmora::Cloud::addNodes", spdlog::level::info, "Addition of {} nodes finished", count);
    deliver(done, std::make_shared<PublicNodeList>());
}

void Cloud::addNode(std::shared_ptr<EncryptedNodeData> /*node*/, NodeDone done) {
    assertOnLoop();
    deliver(done, NodePtr());
}

void Cloud::addFilesystems(std::shared_ptr<FilesystemList> /*filesystems*/, Done done) {
    assertOnLoop();
    deliver(done);
}

void Cloud::moveNode(std::uint64_t /*id*/, std::uint64_t /*parentId*/,
                     std::uint64_t /*filesystemId*/, NodeDone done) {
    assertOnLoop();
    deliver(done, NodePtr());
}

void Cloud::changeNodeMetadata(std::uint64_t id, const std::uint8_t* /*data*/, std::size_t /*size*/,
                               NodeDone done) {
    assertOnLoop();
    logAt("velmora::Cloud::changeNodeMetadata", spdlog::level::debug,
          "[cloud] Node not found in changeNodeMetadata {}", id);
    deliver(done, NodePtr());
}

void Cloud::encryptNode(NodePtr /*node*/,
                        std::function<void(std::shared_ptr<EncryptedNodeData>)> done) {
    assertOnLoop();
    deliver(done, std::shared_ptr<EncryptedNodeData>());
}

void Cloud::decryptAttributes(std::uint8_t /*scheme*/, Bytes /*encryptedAttributes*/,
                              NodePtr /*node*/, BoolDone done) {
    assertOnLoop();
    deliver(done, false);
}

void Cloud::decryptPublicNodes(std::shared_ptr<EncryptedNodeList> /*nodes*/, Bytes /*parentKey*/,
                               std::function<void(std::shared_ptr<PublicNodeList>)> done) {
    assertOnLoop();
    deliver(done, std::shared_ptr<PublicNodeList>());
}

void Cloud::addSecretFilesystem(std::shared_ptr<FilesystemData> /*filesystem*/, Bytes /*key*/,
                                BoolDone done) {
    assertOnLoop();
    deliver(done, false);
}

void Cloud::addSecretFilesystemUsingSecretKey(std::shared_ptr<FilesystemData> filesystem,
                                              Bytes /*secretKey*/, BoolDone done) {
    assertOnLoop();
    logAt("velmora::Cloud::addSecretFilesystemUsingSecretKey", spdlog::level::debug,
          "Error setting up filesystem of type {}", filesystem ? filesystem->getType() : -1);
    deliver(done, false);
}

}  // namespace velmora
