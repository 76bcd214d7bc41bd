#pragma once
#include <memory>
#include <string>
#include <vector>

#include "support/clear_key_watch.h"
#include "support/loopback_link_service.h"
#include "transfer_action_fixture.h"

namespace velmora::test {

// The owner of an account ("a", with an RSA key pair whose public half the service hands out
// with inbox links) and a stranger without an account, on the loopback cloud with its link
// sessions, records and file storage. Every message the service receives is searched for the
// clear keys the test registers.
class LinkFixture : public TransferActionFixture {
protected:
    void SetUp() override;
    void TearDown() override;

    // An action of `type` filled by `fill`, run by `client` to its finish: start, processed,
    // progress reports if any, finish.
    std::shared_ptr<MutableActionData> act(CloudClient& client, ActionType type, const Fill& fill);
    // GET_NODES in the client's session: a link session's node becomes its cache's link node.
    void loadTree(CloudClient& client);
    // The link node of the client's cache.
    std::shared_ptr<MutableNodeData> linkNode(CloudClient& client);
    // The service's copy of a node, when it has one.
    std::optional<LoopbackCloudService::Node> serviceCopy(std::uint64_t id) const;
    // A local file of `size` patterned bytes.
    std::string localFile(const std::string& name, std::size_t size, int seed);
    // DOWNLOAD of a node the client knows (key included) into `path`, through the transfer
    // manager; the action's error.
    Error download(CloudClient& client, const std::shared_ptr<NodeData>& node, const std::string& path);
    // The owner's private key opens `wrapped` (a key wrapped to the owner's public key).
    Bytes unwrapForOwner(const Bytes& wrapped);

    LoopbackLinkService& links = cloud.links();
    ClearKeyWatch keys{cloud.endpoint};
    std::unique_ptr<CloudClient> stranger;
    Bytes ownerPublicKey;
    Bytes ownerPrivateKey;
};

}  // namespace velmora::test
