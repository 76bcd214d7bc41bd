/*
 * Fixture helpers that make one change at a time to an account's tree, as the node actions would.
 * Each helper reads and encrypts nodes through the client's Cloud on its SDK loop. It then fills a
 * MutableActionData with ids and key material and sends the matching request with
 * CloudClient::send, which blocks until the request finishes. Results are read back from the
 * finished action: its error and, for adds and moves, its node. Tests first seed the account and
 * run loadAccount on each client, then make changes and read caches, account status or captured
 * log lines.
 */
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>

#include "cloud_client.h"
#include "cloud_fixture.h"
#include "crypto/crypto_manager.h"
#include "database/mutable_node_data.h"
#include "request/add_nodes_request.h"
#include "request/delete_node_request.h"
#include "request/get_nodes_request.h"
#include "request/move_node_request.h"
#include "request/rename_node_request.h"
#include "support/test_signal.h"

namespace velmora::test {

// Devices of one account on the loopback cloud that change nodes through the request classes,
// as the node actions do, and read their caches on their SDK loops.
class CloudDevicesTest : public CloudFixture {
protected:
    // The whole-account listing that makes the account active on `client`.
    void loadAccount(CloudClient& client) {
        // Neither node id is set, which asks for the whole account rather than one folder or node.
        auto action = std::make_shared<MutableActionData>(0);
        client.send(std::make_shared<GetNodesRequest>(action));
        ASSERT_TRUE(action->getError().isSuccess()) << action->getError().getCode();
        // The account state is polled on the SDK loop rather than read once after the request
        // finishes.
        ASSERT_TRUE(client.eventually([&] { return client.manager().getAccountState() != 0; }));
    }

    // A new account seeded by `a`, then active on both clients.
    void loadBoth(CloudClient& a, CloudClient& b) {
        // The account is seeded once through `a`; both clients then load the same account.
        seedAccount(a);
        loadAccount(a);
        loadAccount(b);
    }

    std::shared_ptr<MutableNodeData> cached(CloudClient& client, std::uint64_t id) {
        // Null when the node is not in the cache, or when the call gives up; tests use a null
        // result to mean the node is absent.
        return client.call<std::shared_ptr<MutableNodeData>>(
            [&](Cloud& c, auto done) { c.getNodeById(id, done); });
    }

    std::uint64_t addFolder(CloudClient& client, std::uint64_t parent, const std::string& name) {
        // A folder carries no content hash, and its size is 0.
        return addNode(client, parent, name, kNodeFolder, {}, 0);
    }

    // A file or folder of `size` whose content hashes to `contentHash` (none when empty); its
    // new id. `keyedFingerprint` receives the fingerprint the client keyed from the hash.
    std::uint64_t addNode(CloudClient& client, std::uint64_t parent, const std::string& name,
                          std::int32_t type, const Bytes& contentHash, std::int64_t size,
                          Bytes* keyedFingerprint = nullptr) {
        auto node = std::make_shared<MutableNodeData>();
        node->setType(type);
        node->setParent(parent);
        node->setName(name);
        node->setSize(size);
        // With an empty hash no full hash is set, so the encrypted node carries no fingerprint to
        // copy out.
        if (!contentHash.empty()) node->setFullHash(contentHash.data(), contentHash.size());
        auto encrypted = client.call<std::shared_ptr<EncryptedNodeData>>(
            [&](Cloud& c, auto done) { c.encryptNode(node, done); });
        EXPECT_TRUE(encrypted) << name;
        // A returned id of 0 means failure. Tests multiply several ids and compare the product
        // with 0, checking every add at once.
        if (!encrypted) return 0;
        // The fingerprint is copied only when the caller asked for it and the encryption produced
        // one.
        if (keyedFingerprint != nullptr && encrypted->getEncryptedFingerprint() != nullptr) {
            *keyedFingerprint = *encrypted->getEncryptedFingerprint();
        }
        auto action = std::make_shared<MutableActionData>(0);
        // The parent goes in nodeId3 for an add, while the node itself is identified by nodeId2 in
        // rename, move and delete.
        action->setNodeId3(parent);
        client.send(std::make_shared<AddNodesRequest>(
            action, std::make_shared<EncryptedNodeList>(EncryptedNodeList{encrypted}),
            client.manager().getClientId()));
        EXPECT_TRUE(action->getError().isSuccess()) << name;
        // 0 when the answer put no node on the action.
        return action->getNode() ? action->getNode()->getId() : 0;
    }

    void rename(CloudClient& client, std::uint64_t id, const std::string& name) {
        auto cached = client.call<std::shared_ptr<MutableNodeData>>(
            [&](Cloud& c, auto done) { c.getNodeById(id, done); });
        ASSERT_TRUE(cached);
        // A copy is renamed, so the node object the cache handed back keeps its old name until the
        // rename comes back.
        auto renamed = std::make_shared<MutableNodeData>(*cached);
        renamed->setName(name);
        auto encrypted = client.call<std::shared_ptr<EncryptedNodeData>>(
            [&](Cloud& c, auto done) { c.encryptNode(renamed, done); });
        // ASSERT in a void helper returns only from the helper; the calling test keeps running
        // after the recorded failure.
        ASSERT_TRUE(encrypted && encrypted->getEncryptedAttributes());
        auto action = std::make_shared<MutableActionData>(0);
        action->setNodeId2(id);
        action->setKeyMaterial(5, *encrypted->getEncryptedAttributes());
        client.send(std::make_shared<RenameNodeRequest>(action, client.manager().getClientId()));
        ASSERT_TRUE(action->getError().isSuccess());
    }

    // The move's action once it has finished (null when it could not be sent).
    std::shared_ptr<MutableActionData> move(CloudClient& client, std::uint64_t id,
                                            std::uint64_t parentId) {
        auto node = client.call<std::shared_ptr<MutableNodeData>>(
            [&](Cloud& c, auto done) { c.getNodeById(id, done); });
        auto parent = client.call<std::shared_ptr<MutableNodeData>>(
            [&](Cloud& c, auto done) { c.getNodeById(parentId, done); });
        EXPECT_TRUE(node && parent);
        // Both the node and its new parent must be in this client's cache, since the child key is
        // wrapped from them.
        if (!node || !parent) return nullptr;
        std::uint64_t filesystem = 0;
        Bytes childKey;
        TestSignal wrapped;
        client.onLoop([&] {
            client.cloud().encryptChildKey(node, parent, [&](std::uint64_t fs, std::unique_ptr<Bytes> key) {
                filesystem = fs;
                if (key) childKey = *key;
                // The signal is set after both values are written, so the reads after the wait see
                // them.
                wrapped.set();
            });
        });
        // If no answer comes within 30 s, childKey stays empty and the move is not sent.
        EXPECT_TRUE(wrapped.wait(std::chrono::seconds(30)));
        EXPECT_FALSE(childKey.empty());
        if (childKey.empty()) return nullptr;
        auto action = std::make_shared<MutableActionData>(0);
        action->setNodeId2(id);
        // The destination is set here, but AMoveLeavesTheOldParentOnTheAction expects the finished
        // action to hold the old parent in this field.
        action->setNodeId3(parentId);
        // The filesystem the key was wrapped for travels in the action's mode field.
        action->setMode(static_cast<std::int64_t>(filesystem));
        action->setKeyMaterial(3, childKey);
        action->setNode(node);
        client.send(std::make_shared<MoveNodeRequest>(action, client.manager().getClientId()));
        EXPECT_TRUE(action->getError().isSuccess());
        return action;
    }

    void remove(CloudClient& client, std::uint64_t id) {
        auto action = std::make_shared<MutableActionData>(0);
        action->setNodeId2(id);
        client.send(std::make_shared<DeleteNodeRequest>(action, client.manager().getClientId()));
        ASSERT_TRUE(action->getError().isSuccess());
    }

    // Whether a line of this level that contains `part` was written.
    bool loggedPart(spdlog::level::level_enum level, const std::string& part) const {
        for (const auto& line : log.lines()) {
            // Matches a substring of the line text at exactly this level; other levels are
            // ignored.
            if (line.level == level && line.text.find(part) != std::string::npos) return true;
        }
        return false;
    }

    // The account status the client's cache holds, read on its SDK loop.
    std::uint64_t statusOf(CloudClient& client) {
        std::uint64_t status = 0;
        // Stays 0 when the loop gives up.
        client.onLoop([&] { status = client.cloud().getAccountStatus(); });
        return status;
    }
};

}  // namespace velmora::test
