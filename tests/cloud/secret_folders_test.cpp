// Secret folders through the API manager against the loopback cloud: created, closed, opened
// with the right and a wrong password, given a new password, exported and opened by the
// exported key on a second device, deleted. python3-cryptography opens a node's name inside
// the folder from what the service stores, only with the keys derived from name and password.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "action/manage_secrets_action.h"
#include "cloud_client.h"
#include "cloud_fixture.h"
#include "database/mutable_node_data.h"
#include "support/command_output.h"
#include "support/hex.h"
#include "velmora/node_data.h"

namespace velmora::test {
namespace {

using Op = ManageSecretsAction::Operation;

class SecretFoldersTest : public CloudFixture {
protected:
    // MANAGE_SECRETS `operation` with name, password, node and exported text where given.
    std::shared_ptr<MutableActionData> secrets(CloudClient& client, std::int32_t operation,
                                               const char* password = nullptr,
                                               std::uint64_t node = 0,
                                               const char* exported = nullptr) {
        return run(client, ActionType::MANAGE_SECRETS, [&](MutableActionData& a) {
            a.setNumber1(operation);
            if (password != nullptr) {
                a.setText5(kName);
                a.setText2(password);
            }
            if (node != 0) a.setNodeId2(node);
            if (exported != nullptr) a.setText3(exported);
        });
    }

    std::vector<std::uint64_t> openSecrets(CloudClient& client) {
        auto listed = secrets(client, Op::kList);
        EXPECT_TRUE(listed->getError().isSuccess());
        std::vector<std::uint64_t> ids;
        const auto nodes = listed->getNodes();
        for (const auto& node : *nodes) ids.push_back(node->getId());
        return ids;
    }

    // The name of `id` in the client's cache, empty when it is not there.
    std::string cachedName(CloudClient& client, std::uint64_t id) {
        auto node = client.call<std::shared_ptr<MutableNodeData>>(
            [&](Cloud& c, auto done) { c.getNodeById(id, done); });
        return node ? node->getName() : "";
    }

    void loadAccount(CloudClient& client) {
        auto loaded = run(client, ActionType::GET_NODES, [](MutableActionData&) {});
        ASSERT_TRUE(loaded->getError().isSuccess());
    }

    static constexpr const char* kName = "Vault";
    static constexpr const char* kPassword = "correct horse";
    static constexpr const char* kNewPassword = "battery staple";
};

TEST_F(SecretFoldersTest, LifeOfASecretFolder) {
    CloudClient a("session-a", master, fingerprintKey);
    CloudClient b("session-b", master, fingerprintKey);
    seedAccount(a);
    loadAccount(a);
    loadAccount(b);
    EXPECT_TRUE(openSecrets(a).empty());

    auto created = secrets(a, Op::kCreate, kPassword);
    ASSERT_TRUE(created->getError().isSuccess()) << created->getErrorName();
    ASSERT_TRUE(created->getNode());
    const std::uint64_t root = created->getNode()->getId();
    EXPECT_EQ(created->getNode()->getType(), kNodeSecretRoot);
    for (int slot : {14, 15, 9, 6}) EXPECT_FALSE(created->getKeyMaterial(slot)) << slot;
    EXPECT_EQ(openSecrets(a), std::vector<std::uint64_t>{root});

    const std::uint64_t hidden = add(a, root, "hidden");
    ASSERT_NE(hidden, 0u);

    // What the service keeps opens with the derived keys only.
    const auto stored = cloud.nodes();
    const auto node = std::find_if(stored.begin(), stored.end(), [&](const auto& n) { return n.handle == hidden; });
    const auto rootNode = std::find_if(stored.begin(), stored.end(), [&](const auto& n) { return n.handle == root; });
    ASSERT_TRUE(node != stored.end() && rootNode != stored.end());
    const auto filesystems = cloud.filesystems();
    const auto filesystem = std::find_if(filesystems.begin(), filesystems.end(),
                                         [&](const auto& f) { return f.handle == rootNode->filesystem; });
    ASSERT_TRUE(filesystem != filesystems.end() && filesystem->nodekey && node->nodekey && node->attributes);
    const std::string oracle = commandOutput(
        "/usr/bin/python3 " VELMORA_TEST_SOURCE_DIR "/tests/cloud/secret_names.py '" + std::string(kName) +
        "' '" + kPassword + "' " + hexOf(*filesystem->nodekey) + " " + hexOf(*node->nodekey) + " " +
        hexOf(*node->attributes) + " " + hexOf(Bytes{'h', 'i', 'd', 'd', 'e', 'n'}) + " " + hexOf(master));
    EXPECT_EQ(oracle, "derived: ok\nwrong password: refused\nother key: refused\n");

    struct Step {
        const char* name;
        std::int32_t operation;
        const char* password;
        bool opened;  // afterwards
    };
    const Step steps[] = {
        {"close", Op::kClose, nullptr, false},
        {"wrong password", Op::kOpen, "horse correct", false},
        {"right password", Op::kOpen, kPassword, true},
        {"new password", Op::kChangePassword, kNewPassword, true},
        {"close again", Op::kClose, nullptr, false},
        {"old password", Op::kOpen, kPassword, false},
        {"new password opens", Op::kOpen, kNewPassword, true},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        const bool needsNode = step.operation == Op::kClose || step.operation == Op::kChangePassword;
        auto done = secrets(a, step.operation, step.password, needsNode ? root : 0);
        // A wrong password is the server's answer, passed on.
        EXPECT_EQ(done->getError().isSuccess(), step.opened || step.operation == Op::kClose);
        EXPECT_EQ(openSecrets(a), step.opened ? std::vector<std::uint64_t>{root} : std::vector<std::uint64_t>{});
        EXPECT_EQ(cachedName(a, hidden), step.opened ? "hidden" : "");
    }

    // The exported key opens the folder without its password, on the other device too.
    auto exported = secrets(a, Op::kExport, nullptr, root);
    ASSERT_TRUE(exported->getError().isSuccess());
    const std::string text = exported->getText3String();
    const std::size_t hash = text.find('#');
    ASSERT_NE(hash, std::string::npos);
    EXPECT_EQ(text.substr(0, hash), exported->getNodeId2Text());
    EXPECT_EQ(text.size() - hash - 1, 43u);  // 32 bytes, URL-safe Base64 without padding
    for (CloudClient* client : {&a, &b}) {
        secrets(*client, Op::kClose, nullptr, root);
        auto opened = secrets(*client, Op::kOpenExported, nullptr, 0, text.c_str());
        EXPECT_TRUE(opened->getError().isSuccess()) << opened->getErrorName();
        EXPECT_EQ(cachedName(*client, hidden), "hidden");
    }
    // Without "#" the whole text is handle and key alike: nothing opens.
    auto garbled = secrets(b, Op::kOpenExported, nullptr, 0, text.substr(0, hash).c_str());
    EXPECT_FALSE(garbled->getError().isSuccess());

    // A node inside goes to the folder's root key, not to the recycle bin: deleted for good.
    const std::uint64_t trashId = add(a, root, "trash");
    ASSERT_NE(trashId, 0u);
    auto binned = run(a, ActionType::DELETE_NODE, [&](MutableActionData& x) {
        x.setNodeId2(trashId);
        x.setNumber3(1);
    });
    EXPECT_TRUE(binned->getError().isSuccess()) << binned->getErrorName();
    EXPECT_EQ(cachedName(a, trashId), "");
    const auto left = cloud.nodes();
    EXPECT_TRUE(std::none_of(left.begin(), left.end(), [&](const auto& n) { return n.handle == trashId; }));

    auto deleted = secrets(a, Op::kDelete, nullptr, root);
    ASSERT_TRUE(deleted->getError().isSuccess()) << deleted->getErrorName();
    EXPECT_TRUE(openSecrets(a).empty());
    EXPECT_EQ(cachedName(a, hidden), "");

    // Neither the exported key nor a password ever reaches the log.
    const std::string key = text.substr(hash + 1);
    for (const auto& line : log.lines()) {
        for (const std::string& secret : {key, std::string(kPassword), std::string(kNewPassword)}) {
            EXPECT_EQ(line.text.find(secret), std::string::npos) << line.text;
        }
    }
}

TEST_F(SecretFoldersTest, RefusedRuns) {
    CloudClient a("session-a", master, fingerprintKey);
    seedAccount(a);
    loadAccount(a);
    struct Case {
        const char* name;
        std::int32_t operation;
        const char* password;
        std::uint64_t node;
        std::int32_t error;
    };
    const Case cases[] = {
        {"close a folder that is not open", Op::kClose, nullptr, 4242, kNotFound},
        {"new password of a folder that is not open", Op::kChangePassword, kNewPassword, 4242, kNotFound},
        {"export a folder that is not open", Op::kExport, nullptr, 4242, kNotFound},
        {"delete a folder that is not open", Op::kDelete, nullptr, 4242, kNotFound},
        {"unknown operation", 9, kPassword, 4242, kWrongParameters},
        {"create without a password", Op::kCreate, nullptr, 0, kWrongParameters},
        {"close without a node", Op::kClose, nullptr, 0, kWrongParameters},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        log.clear();
        auto done = secrets(a, c.operation, c.password, c.node);
        EXPECT_EQ(done->getError().getCode(), c.error) << done->getErrorName();
        // Refused before any key is derived.
        EXPECT_FALSE(log.contains(spdlog::level::debug, "Deriving secret keys"));
    }
}

}  // namespace
}  // namespace velmora::test
