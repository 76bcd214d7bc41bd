/*
 * Drives share links through client `a`. shareFolder has the cloud copy a folder under the
 * shared-folders root, encrypts that copy and sends it as an AddNodesRequest. createLink sends a
 * CreateLinkRequest for a node, and linkTo chains the two to return the link text. rootOfType
 * scans the fixture's cloud nodes, and linkDownload only builds a DOWNLOAD action for a caller to
 * start.
 */
#include "link_fixture.h"

#include "config/deployment_settings.h"
#include "database/encrypted_node_data.h"
#include "request/add_nodes_request.h"
#include "request/create_link_request.h"

namespace velmora::test {

void LinkFixture::SetUp() {
    TransferActionFixture::SetUp();
    // Links that createLink builds take their web address from this setting.
    deploymentSettings().webUrl = kWebUrl;
}

std::uint64_t LinkFixture::shareFolder(std::uint64_t id) {
    const auto shared = rootOfType(kNodeSharedFolders);
    auto list = a->call<std::shared_ptr<Cloud::NodeList>>([&](Cloud& c, auto done) { c.shareNode(id, shared, done); });
    // A failure at either step returns 0, which linkTo's EXPECT_NE reports.
    if (!list) return 0;
    auto encrypted =
        a->call<std::shared_ptr<EncryptedNodeList>>([&](Cloud& c, auto done) { c.encryptNodeList(list, done); });
    if (!encrypted) return 0;
    auto action = std::make_shared<MutableActionData>(ActionType::CREATE_LINK);
    action->setNodeId3(shared);
    auto request = std::make_shared<AddNodesRequest>(action, encrypted, a->manager().getClientId());
    a->send(request);
    // A failed send is reported here but not stopped; the node check below still decides the
    // result.
    EXPECT_TRUE(action->getError().isSuccess()) << action->getErrorName();
    const auto nodes = request->getNodes();
    // The id returned is that of the first node the request got back.
    return nodes && !nodes->empty() ? nodes->front()->getId() : 0;
}

std::shared_ptr<MutableActionData> LinkFixture::createLink(std::uint64_t id) {
    auto action = std::make_shared<MutableActionData>(ActionType::CREATE_LINK);
    action->setNodeId2(id);
    action->setNode(nodeOf(*a, id));
    a->send(std::make_shared<CreateLinkRequest>(action));
    return action;
}

std::uint64_t LinkFixture::rootOfType(std::int8_t type) {
    for (const auto& node : cloud.nodes()) {
        // Only parentless nodes count, and the first match wins.
        if (node.type == type && node.parent == 0) return node.handle;
    }
    return 0;
}

std::string LinkFixture::linkTo(std::uint64_t folder) {
    const auto copy = shareFolder(folder);
    EXPECT_NE(copy, 0u);
    auto created = createLink(copy);
    // Failures are recorded, but the link text is still returned.
    EXPECT_TRUE(created->getError().isSuccess()) << created->getErrorName();
    return created->getText7String();
}

std::shared_ptr<MutableActionData> LinkFixture::linkDownload(const std::string& link, const std::string& path) {
    auto action = std::make_shared<MutableActionData>(ActionType::DOWNLOAD);
    action->setText7(link);
    // Number 1 marks the download's source as a link root.
    action->setNumber1(kNodeLinkRoot);
    action->setText5(path);
    return action;
}

}  // namespace velmora::test
