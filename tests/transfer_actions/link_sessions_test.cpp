// The service side of share links, through the real request classes over TLS: a node gets a
// public handle, a login with it opens a link session that sees only the link's subtree, its
// files download inside the session, and a public handle answers without any session.
#include <gtest/gtest.h>

#include <algorithm>

#include "crypto/cryptopp_base64.h"
#include "database/mutable_node_data.h"
#include "request/add_nodes_request.h"
#include "request/create_link_request.h"
#include "request/download_request.h"
#include "request/get_nodes_request.h"
#include "request/link_key.h"
#include "request/login_link_request.h"
#include "request/logout_link_request.h"
#include "transfer_action_fixture.h"
#include "velmora/error.h"

namespace velmora::test {
namespace {

using Bytes = std::vector<std::uint8_t>;

std::string urlSafe(const Bytes& bytes) { return CryptoppBase64().encodeUrlSafeText(bytes.data(), bytes.size()); }

class LinkSessionsTest : public TransferActionFixture {
protected:
    void SetUp() override {
        TransferActionFixture::SetUp();
        deploymentSettings().webUrl = "https://web.velmora.test";
    }

    // What CREATE_LINK sends for a folder: a copy of its tree under the shared-folders root,
    // its root a link root (type 45) and its folders under fresh keys; the copy's id.
    std::uint64_t shareFolder(std::uint64_t id) {
        const auto shared = rootOfType(kNodeSharedFolders);
        auto list = a->call<std::shared_ptr<Cloud::NodeList>>(
            [&](Cloud& c, auto done) { c.shareNode(id, shared, done); });
        if (!list) return 0;
        auto encrypted = a->call<std::shared_ptr<EncryptedNodeList>>(
            [&](Cloud& c, auto done) { c.encryptNodeList(list, done); });
        if (!encrypted) return 0;
        auto action = std::make_shared<MutableActionData>(ActionType::CREATE_LINK);
        action->setNodeId3(shared);
        auto request = std::make_shared<AddNodesRequest>(action, encrypted, a->manager().getClientId());
        a->send(request);
        EXPECT_TRUE(action->getError().isSuccess()) << action->getErrorName();
        return request->getNodes() && !request->getNodes()->empty() ? request->getNodes()->front()->getId() : 0;
    }

    // CREATE_LINK's request for `id` as `a` knows it: text 3 the handle, text 7 the link.
    std::shared_ptr<MutableActionData> createLink(std::uint64_t id) {
        auto action = std::make_shared<MutableActionData>(ActionType::CREATE_LINK);
        action->setNodeId2(id);
        action->setNode(nodeOf(*a, id));
        a->send(std::make_shared<CreateLinkRequest>(action));
        return action;
    }

    // LOGIN_LINK's request for the handle and key texts of a link.
    std::shared_ptr<MutableActionData> login(CloudClient& client, std::int32_t mode, const std::string& handle,
                                             const Bytes& key, const std::function<void(MutableActionData&)>& more = {}) {
        auto action = std::make_shared<MutableActionData>(ActionType::LOGIN_LINK);
        action->setMode(mode);
        action->setKeyMaterial(key_slot::kFullHash, decodeLinkText(handle));
        action->setKeyMaterial(key_slot::kLinkKey, key);
        if (more) more(*action);
        client.send(std::make_shared<LoginLinkRequest>(action));
        return action;
    }

    std::shared_ptr<MutableActionData> listing(CloudClient& client, std::uint64_t parent, std::uint64_t node) {
        auto action = std::make_shared<MutableActionData>(ActionType::GET_NODES);
        action->setNodeId3(parent);
        action->setNodeId2(node);
        client.send(std::make_shared<GetNodesRequest>(action));
        return action;
    }

    // A download link request for `node`, inside the link session `session` when not empty.
    std::shared_ptr<MutableActionData> downloadLink(CloudClient& client, std::uint64_t node,
                                                    const std::string& session) {
        auto action = std::make_shared<MutableActionData>(ActionType::DOWNLOAD);
        action->setNodeId2(node);
        if (!session.empty()) action->setText4(session);
        client.send(std::make_shared<DownloadRequest>(action));
        return action;
    }

    std::shared_ptr<MutableActionData> publicDownload(CloudClient& client, std::int32_t type, const Bytes& handle) {
        auto action = std::make_shared<MutableActionData>(ActionType::GET_LINK_INFO);
        action->setNumber1(type);
        action->setKeyMaterial(key_slot::kUserPublicKey, handle);
        client.send(std::make_shared<DownloadRequest>(action));
        return action;
    }

    std::uint64_t rootOfType(std::int8_t type) {
        for (const auto& node : cloud.nodes()) {
            if (node.type == type && node.parent == 0) return node.handle;
        }
        return 0;
    }
};

TEST_F(LinkSessionsTest, AFolderLinkSessionSeesOnlyItsSubtreeAndDownloadsItsFiles) {
    const auto tree = uploadSampleTree();
    ASSERT_NE(tree, 0u);
    const auto outside = add(*a, drive, "private");

    // The account's own folder opens no link session (its keys derive from the account's file
    // system key); its share-link copy does.
    const auto copy = shareFolder(tree);
    ASSERT_NE(copy, 0u);
    auto created = createLink(copy);
    ASSERT_TRUE(created->getError().isSuccess()) << created->getErrorName();
    const std::string link = created->getText7String();
    ASSERT_EQ(link.rfind("https://web.velmora.test/folder/", 0), 0u) << link;
    const std::string handle = created->getText3String();
    EXPECT_EQ(handle.size(), 22u);
    EXPECT_EQ(link.substr(link.find("/folder/") + 8, 22), handle);
    // Asked again, the node keeps its handle.
    EXPECT_EQ(createLink(copy)->getText3String(), handle);

    CloudClient visitor("session-visitor", master, fingerprintKey);
    const Bytes key = decodeLinkText(link.substr(link.find('#') + 1));
    auto session = login(visitor, kNodeFolder, handle, key);
    ASSERT_TRUE(session->getError().isSuccess()) << session->getErrorName();
    EXPECT_EQ(session->getText5String(), "tree");
    const std::string sessionText = session->getText4String();
    ASSERT_EQ(cloud.links().sessions().size(), 1u);
    EXPECT_EQ(cloud.links().sessions()[0].text, sessionText);
    EXPECT_EQ(cloud.links().sessions()[0].node, copy);
    EXPECT_EQ(visitor.manager().getSession(), sessionText);

    // The session's account is the link's subtree, its node a root.
    auto whole = std::make_shared<MutableActionData>(ActionType::GET_NODES);
    whole->setNumber2(1);
    visitor.send(std::make_shared<GetNodesRequest>(whole));
    ASSERT_TRUE(whole->getError().isSuccess()) << whole->getErrorName();
    ASSERT_TRUE(whole->getNode());
    EXPECT_EQ(whole->getNode()->getId(), copy);
    EXPECT_EQ(whole->getNode()->getType(), kNodeLinkRoot);
    EXPECT_EQ(std::string(whole->getNode()->getName()), "tree");
    EXPECT_EQ(cloud.endpoint.messages().back().query.find("link=" + sessionText) != std::string::npos, true);
    auto children = std::make_shared<MutableActionData>(ActionType::GET_CHILDREN);
    children->setNodeId3(copy);
    children->setNodeId2(copy);
    EXPECT_EQ(visitor.execute(children).back(), "finish");
    ASSERT_TRUE(children->getNodes());
    std::vector<std::string> names;
    for (const auto& child : *children->getNodes()) names.push_back(child->getName());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"big.bin", "empty", "nested", "zero", "Ünïcödé ✓"}));

    // Nothing outside the subtree answers inside the session, by listing or by download.
    EXPECT_EQ(listing(visitor, 0, outside)->getError().getCode(), kNotFound);
    EXPECT_EQ(listing(visitor, drive, 0)->getError().getCode(), kNotFound);
    EXPECT_EQ(listing(visitor, tree, 0)->getError().getCode(), kNotFound);
    EXPECT_TRUE(listing(visitor, copy, 0)->getError().isSuccess());
    const auto big = childOf(visitor, copy, "big.bin");
    ASSERT_TRUE(big);
    const auto original = childOf(*a, tree, "big.bin");
    ASSERT_TRUE(original);
    EXPECT_EQ(downloadLink(*b, drive, sessionText)->getError().getCode(), kNotFound);
    EXPECT_EQ(downloadLink(*b, original->getId(), sessionText)->getError().getCode(), kNotFound);
    EXPECT_EQ(downloadLink(*b, big->getId(), "not-a-session")->getError().getCode(), kSessionNotValid);
    // A file of the subtree downloads inside the session, from the account's device or the visitor.
    for (CloudClient* client : {b.get(), &visitor}) {
        auto inside = downloadLink(*client, big->getId(), client == &visitor ? "" : sessionText);
        ASSERT_TRUE(inside->getError().isSuccess()) << inside->getErrorName();
        EXPECT_EQ(inside->getNumber8(), 3 * 1048576 + 5);
        EXPECT_NE(inside->getText3String().find("/storage/dl/"), std::string::npos);
    }

    // The public handle answers without a session: the node's encrypted attributes and type.
    auto info = publicDownload(*b, kNodeFolder, decodeLinkText(handle));
    ASSERT_TRUE(info->getError().isSuccess()) << info->getErrorName();
    EXPECT_EQ(info->getNumber1(), kNodeLinkRoot);
    EXPECT_EQ(info->getNumber8(), 0);
    for (const auto& node : cloud.nodes()) {
        if (node.handle != copy) continue;
        ASSERT_TRUE(info->getKeyMaterial(key_slot::kAttributes));
        EXPECT_EQ(*info->getKeyMaterial(key_slot::kAttributes), *node.attributes);
    }

    // Logging out ends the session on the service; a folder is no record, so no record link.
    auto logout = std::make_shared<MutableActionData>(ActionType::LOGOUT_LINK);
    visitor.send(std::make_shared<LogoutLinkRequest>(logout, visitor.manager().getClientId()));
    EXPECT_EQ(logout->getError().getCode(), kUnknownError);
    EXPECT_EQ(logout->getText3String(), handle);
    EXPECT_TRUE(cloud.links().sessions().empty());
    EXPECT_EQ(downloadLink(*b, big->getId(), sessionText)->getError().getCode(), kSessionNotValid);
}

TEST_F(LinkSessionsTest, RefusalsAndUnknownHandlesReachTheRequests) {
    const auto folder = add(*a, drive, "shared");
    ASSERT_TRUE(caughtUp(*b));
    auto created = createLink(folder);
    ASSERT_TRUE(created->getError().isSuccess()) << created->getErrorName();
    const std::string handle = created->getText3String();
    const std::string link = created->getText7String();
    const Bytes key = decodeLinkText(link.substr(link.find('#') + 1));
    CloudClient visitor("session-visitor", master, fingerprintKey);

    cloud.links().refuseNext("CRLM", 8);
    EXPECT_EQ(createLink(folder)->getError().getCode(), 8);
    cloud.links().refuseNext("LILM", 11);
    EXPECT_EQ(login(visitor, kNodeFolder, handle, key)->getError().getCode(), 11);
    // A handle nobody made, and a wrong key for a real one (the service cannot tell; the
    // client's decryption does).
    EXPECT_EQ(login(visitor, kNodeFolder, "AAAAAAAAAAAAAAAAAAAAAA", key)->getError().getCode(), kNotFound);
    Bytes wrong = key;
    wrong[0] ^= 1;
    EXPECT_EQ(login(visitor, kNodeFolder, handle, wrong)->getError().getCode(), kCryptographicError);
    EXPECT_TRUE(visitor.manager().getSession() == "session-visitor");
    cloud.links().refuseNext("DOWM", 14);
    EXPECT_EQ(publicDownload(*b, kNodeFolder, decodeLinkText(handle))->getError().getCode(), 14);
    EXPECT_EQ(publicDownload(*b, kNodeFolder, Bytes(16, 7))->getError().getCode(), kNotFound);

    ASSERT_TRUE(login(visitor, kNodeFolder, handle, key)->getError().isSuccess());
    cloud.links().refuseNext("GENM", 11);
    EXPECT_EQ(listing(visitor, folder, 0)->getError().getCode(), 11);
    EXPECT_TRUE(listing(visitor, folder, 0)->getError().isSuccess());
    cloud.links().refuseNext("LOLM", 12);
    auto logout = std::make_shared<MutableActionData>(ActionType::LOGOUT_LINK);
    visitor.send(std::make_shared<LogoutLinkRequest>(logout, 0));
    EXPECT_EQ(logout->getError().getCode(), 12);
    EXPECT_EQ(cloud.links().answered("LOLM"), 1u);
}

TEST_F(LinkSessionsTest, AnInboxLoginFilesItsNewRecordAndItsSessionOpensOnTheRecord) {
    const auto registerRoot = rootOfType(kNodeElectronicRegister);
    ASSERT_NE(registerRoot, 0u);
    const auto inbox = add(*a, registerRoot, "Tax office", kNodeInbox);
    ASSERT_NE(inbox, 0u);
    cloud.links().setTarget(inbox, "Tax office");
    cloud.links().setPublicKey(Bytes{0x30, 0x82, 1, 2});
    auto created = createLink(inbox);
    ASSERT_TRUE(created->getError().isSuccess()) << created->getErrorName();
    const std::string link = created->getText7String();
    ASSERT_EQ(link.rfind("https://web.velmora.test/inbox/", 0), 0u) << link;
    const Bytes inboxKey = decodeLinkText(link.substr(link.find('#') + 1));
    // The register's own link carries no key.
    auto registerLink = createLink(registerRoot);
    ASSERT_TRUE(registerLink->getError().isSuccess());
    EXPECT_EQ(registerLink->getText7String(), "https://web.velmora.test/inbox/" + registerLink->getText3String());

    // The new record as a client encrypts it: its attributes under its own key, that key wrapped.
    const Bytes recordKey(32, 0x5a);
    auto record = std::make_shared<MutableNodeData>();
    record->setType(kNodeRecord);
    record->setName("my submission");
    record->setKey(recordKey.data(), recordKey.size());
    auto encrypted = a->call<std::shared_ptr<EncryptedNodeData>>(
        [&](Cloud& c, auto done) { c.encryptPublicNode(record, Bytes(32, 0x11), done); });
    ASSERT_TRUE(encrypted);
    const Bytes wrapped(encrypted->getEncryptedChildKey()->begin(), encrypted->getEncryptedChildKey()->end());
    const Bytes attributes(encrypted->getEncryptedAttributes()->begin(), encrypted->getEncryptedAttributes()->end());

    CloudClient visitor("session-visitor", master, fingerprintKey);
    auto filing = login(visitor, kNodeInbox, created->getText3String(), inboxKey, [&](MutableActionData& action) {
        action.setNumber7(encrypted->getScheme());
        action.setKeyMaterial(key_slot::kShareKey, wrapped);
        action.setKeyMaterial(key_slot::kAttributes, attributes);
    });
    ASSERT_TRUE(filing->getError().isSuccess()) << filing->getErrorName();
    EXPECT_EQ(filing->getText5String(), "Tax office");
    ASSERT_TRUE(filing->getKeyMaterial(key_slot::kUserPublicKey));
    EXPECT_EQ(*filing->getKeyMaterial(key_slot::kUserPublicKey), (Bytes{0x30, 0x82, 1, 2}));
    const std::string newRecord = filing->getText4String();
    const std::string prefix = "https://web.velmora.test/new-record/";
    ASSERT_EQ(newRecord.rfind(prefix, 0), 0u) << newRecord;

    // The record is stored under the inbox as sent, and the owner's account hears of it.
    std::uint64_t filed = 0;
    for (const auto& node : cloud.nodes()) {
        if (node.type != kNodeRecord) continue;
        filed = node.handle;
        EXPECT_EQ(node.parent, inbox);
        EXPECT_EQ(node.childkey, wrapped);
        EXPECT_EQ(node.attributes, attributes);
    }
    ASSERT_NE(filed, 0u);
    ASSERT_EQ(cloud.links().sessions().size(), 1u);
    EXPECT_EQ(cloud.links().sessions()[0].node, filed);
    EXPECT_TRUE(caughtUp(*a));

    // The new-record link logs in to the record; its logout answers the record's public handle.
    const std::string rest = newRecord.substr(prefix.size());
    CloudClient later("session-later", master, fingerprintKey);
    auto reopened = login(later, kNodeRecord, rest.substr(0, rest.find('#')), recordKey);
    ASSERT_TRUE(reopened->getError().isSuccess()) << reopened->getErrorName();
    auto logout = std::make_shared<MutableActionData>(ActionType::LOGOUT_LINK);
    logout->setNode(record);
    later.send(std::make_shared<LogoutLinkRequest>(logout, 0));
    ASSERT_TRUE(logout->getError().isSuccess()) << logout->getErrorName();
    const std::string shared = logout->getText3String();
    EXPECT_EQ(shared.size(), 22u);
    EXPECT_NE(shared, rest.substr(0, rest.find('#')));
    EXPECT_EQ(logout->getText7String(), "https://web.velmora.test/record/" + shared + "#" + urlSafe(recordKey));
    // An inbox login without a record to file is refused.
    EXPECT_EQ(login(later, kNodeInbox, created->getText3String(), inboxKey)->getError().getCode(), kWrongParameters);
}

}  // namespace
}  // namespace velmora::test
