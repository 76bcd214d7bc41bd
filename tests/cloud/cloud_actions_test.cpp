// The node actions run through the API manager of one device against the loopback cloud: each
// result is read from the action, and again from a second device's cache once its events have
// replayed the change.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "cloud_client.h"
#include "cloud_fixture.h"
#include "database/mutable_node_data.h"
#include "request/add_nodes_request.h"
#include "request/move_node_request.h"
#include "request/rename_node_request.h"
#include "support/temp_folder.h"
#include "velmora/node_data.h"

namespace velmora::test {
namespace {

// Helpers for starting clients on one shared account and for reading the client's cache, the
// service's tree and action results.
class CloudActionsTest : public CloudFixture {
protected:
    // GET_NODES: the whole account is requested the first time and makes the account active.
    void loadAccount(CloudClient& client) {
        // Success also needs the returned node to be the cloud drive. The manager's account state
        // turns non-zero only some time after the action, so it is polled with eventually.
        auto action = run(client, ActionType::GET_NODES, [](MutableActionData&) {});
        ASSERT_TRUE(action->getError().isSuccess()) << action->getErrorName();
        ASSERT_TRUE(action->getNode());
        EXPECT_EQ(action->getNode()->getType(), kNodeCloudDrive);
        ASSERT_TRUE(client.eventually([&] { return client.manager().getAccountState() != 0; }));
    }

    // The first client to start seeds the account; each then loads it.
    void start(CloudClient& client) {
        // The service's account is seeded once, by the first client to start. Every later client
        // only loads it, so all clients share one tree.
        if (cloud.rootIds().empty()) seedAccount(client);
        loadAccount(client);
    }

    std::shared_ptr<MutableNodeData> cached(CloudClient& client, std::uint64_t id) {
        // call waits for the Cloud's callback. A null result means the node is not in this
        // client's cache.
        return client.call<std::shared_ptr<MutableNodeData>>(
            [&](Cloud& c, auto done) { c.getNodeById(id, done); });
    }

    // Folders "first", "second" and "third", each in the one before, under `parent`; their ids.
    std::vector<std::uint64_t> threeLevels(CloudClient& client, std::uint64_t parent) {
        // Each folder goes under the one made before it, and the first under parent. A failed add
        // is reported, and the loop still goes on.
        std::vector<std::uint64_t> ids;
        for (const char* name : {"first", "second", "third"}) {
            ids.push_back(add(client, ids.empty() ? parent : ids.back(), name));
            EXPECT_NE(ids.back(), 0u) << name;
        }
        return ids;
    }

    // The node and its subtree leave the client's cache (not the service).
    void forget(CloudClient& client, std::uint64_t id) {
        // removeNode's callback carries no value, so the lambda reports true once it runs. The
        // node must then be missing from the cache.
        ASSERT_TRUE(client.call<bool>([&](Cloud& c, auto done) { c.removeNode(id, [done] { done(true); }); }));
        ASSERT_FALSE(cached(client, id));
    }

    std::string pathOf(CloudClient& client, std::uint64_t id) {
        auto action = run(client, ActionType::GET_PATH, [&](MutableActionData& a) { a.setNodeId2(id); });
        // Any error gives an empty path, so a comparison with an expected path fails with a
        // readable value.
        return action->getError().isSuccess() ? action->getText3String() : std::string();
    }

    // The names below a node in the service's tree, depth first, children in id order.
    std::vector<std::string> serviceSubtree(std::uint64_t id) {
        // Each entry is the node's type written as a number, not its name. Children appear in the
        // order cloud.nodes() lists them. A node that is its own parent is skipped, so a root
        // cannot recurse into itself.
        const auto nodes = cloud.nodes();
        std::vector<std::string> names;
        std::function<void(std::uint64_t)> below = [&](std::uint64_t parent) {
            for (const auto& node : nodes) {
                if (node.parent != parent || node.handle == parent) continue;
                names.push_back(std::to_string(node.type));
                below(node.handle);
            }
        };
        below(id);
        return names;
    }

    std::vector<std::string> childNames(const ActionData& action) {
        std::vector<std::string> names;
        const auto nodes = action.getNodes();
        // The action must carry a node list. The names are sorted, so comparisons ignore the order
        // of the listing.
        for (const auto& node : *nodes) names.push_back(node->getName());
        std::sort(names.begin(), names.end());
        return names;
    }
};

// Sends a folder whose attributes do not open straight to the service, bypassing the actions:
// every cache that receives it keeps it without a name of its own.
std::uint64_t sendGarbled(CloudClient& client, std::uint64_t parent, const std::string& name) {
    // The node is encrypted through the client's Cloud, and then the last byte of its attributes
    // is altered. The request is sent directly, so no action rejects it on the way. The function
    // returns 0 if encryption or the add fails.
    auto node = std::make_shared<MutableNodeData>();
    node->setType(kNodeFolder);
    node->setParent(parent);
    node->setName(name);
    auto encrypted = client.call<std::shared_ptr<EncryptedNodeData>>(
        [&](Cloud& c, auto done) { c.encryptNode(node, done); });
    EXPECT_TRUE(encrypted && encrypted->getEncryptedAttributes());
    if (!encrypted) return 0;
    auto attributes = *encrypted->getEncryptedAttributes();
    attributes.back() ^= 1;  // the tag no longer verifies
    encrypted->setEncryptedAttributes(attributes.data(), attributes.size());
    auto action = std::make_shared<MutableActionData>(0);
    action->setNodeId3(parent);
    // The parent goes in node id 3, and the request carries the manager's client id.
    client.send(std::make_shared<AddNodesRequest>(
        action, std::make_shared<EncryptedNodeList>(EncryptedNodeList{encrypted}),
        client.manager().getClientId()));
    return action->getNode() ? action->getNode()->getId() : 0;
}

// Every action that would re-encrypt or send a node whose attributes never decrypted must fail
// with kCryptographicError before reaching the service. This includes a copy of a folder that
// holds such a node.
TEST_F(CloudActionsTest, ANodeThatNeverDecryptedIsNeverSentBack) {
    CloudClient a("session-a", master, fingerprintKey);
    start(a);
    const std::uint64_t drive = cloud.rootIds().at(0);
    const std::uint64_t target = add(a, drive, "target");
    const std::uint64_t holder = add(a, drive, "holder");
    const std::uint64_t opaque = sendGarbled(a, drive, "opaque");
    const std::uint64_t inside = sendGarbled(a, holder, "inside");
    // The product is zero when any factor is zero, so this one check requires each of the four
    // adds to have succeeded.
    ASSERT_NE(target * holder * opaque * inside, 0u);
    auto node = cached(a, opaque);
    ASSERT_TRUE(node);
    // Without a name of its own, the cached node shows that its attributes did not open.
    ASSERT_FALSE(node->hasOwnName());
    // Taken before the cases. An equal value afterwards means the service saw no change.
    const std::uint64_t status = cloud.accountStatus();

    struct Case {
        const char* name;
        ActionType type;
        Fill fill;
    };
    const Case cases[] = {
        {"rename", ActionType::RENAME_NODE, [&](auto& x) { x.setNodeId2(opaque); x.setText5("named"); }},
        {"move", ActionType::MOVE_NODE, [&](auto& x) { x.setNodeId2(opaque); x.setNodeId3(target); }},
        {"copy", ActionType::COPY_NODE, [&](auto& x) { x.setNodeId2(opaque); x.setNodeId3(target); }},
        {"copy of its folder", ActionType::COPY_NODE, [&](auto& x) { x.setNodeId2(holder); x.setNodeId3(target); }},
        {"move to the bin", ActionType::DELETE_NODE, [&](auto& x) { x.setNodeId2(opaque); x.setNumber3(1); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto action = run(a, c.type, c.fill);
        EXPECT_EQ(action->getError().getCode(), kCryptographicError) << action->getErrorName();
    }
    EXPECT_EQ(cloud.accountStatus(), status) << "something was sent";
}

TEST_F(CloudActionsTest, AParentLoopFromTheServerIsReportedAsSuch) {
    CloudClient a("session-a", master, fingerprintKey);
    start(a);
    const std::uint64_t drive = cloud.rootIds().at(0);
    const std::uint64_t upper = add(a, drive, "upper");
    const std::uint64_t lower = add(a, upper, "lower");
    const std::uint64_t other = add(a, drive, "other");
    ASSERT_NE(upper * lower * other, 0u);
    // A faulty service accepts "upper" under its own child, and the cache follows its answer.
    cloud.acceptParentLoops(true);
    auto looped = std::make_shared<MutableActionData>(0);
    looped->setNodeId2(upper);
    looped->setNodeId3(lower);
    a.send(std::make_shared<MoveNodeRequest>(looped, a.manager().getClientId()));
    ASSERT_TRUE(looped->getError().isSuccess());
    const std::uint64_t status = cloud.accountStatus();

    struct Case {
        const char* name;
        ActionType type;
        Fill fill;
    };
    // Each of these actions walks the parent chain from "lower", meets the cycle, and returns
    // kLoopDetected without sending anything.
    const Case cases[] = {
        {"move into the loop", ActionType::MOVE_NODE, [&](auto& x) { x.setNodeId2(other); x.setNodeId3(lower); }},
        {"copy into the loop", ActionType::COPY_NODE, [&](auto& x) { x.setNodeId2(other); x.setNodeId3(lower); }},
        {"delete inside the loop", ActionType::DELETE_NODE, [&](auto& x) { x.setNodeId2(lower); x.setNumber3(1); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto action = run(a, c.type, c.fill);
        EXPECT_EQ(action->getError().getCode(), kLoopDetected) << action->getErrorName();
    }
    EXPECT_EQ(cloud.accountStatus(), status) << "something was sent";
}

// One ADD_NODES call sends a top folder, 8 folders under it and 5 files in each of those. Copying
// the top must reproduce all of it, which the second device sees once it has caught up.
TEST_F(CloudActionsTest, ATreeAddedInOneListIsCopiedWhole) {
    CloudClient a("session-a", master, fingerprintKey);
    CloudClient b("session-b", master, fingerprintKey);
    start(a);
    start(b);
    const std::uint64_t drive = cloud.rootIds().at(0);
    const std::uint64_t target = add(a, drive, "target");
    // A top folder, 8 subfolders with odd names, 5 files in each: parents named by the ids the
    // list gives them, which the service replaces.
    auto list = std::make_shared<NodeList>();
    // The ids here are chosen by the test. Parents refer to these ids, and the service replaces
    // them with its own.
    auto node = [&](std::uint64_t id, std::uint64_t parent, const std::string& name, std::int32_t type) {
        auto made = std::make_shared<MutableNodeData>();
        made->setId(id);
        made->setParent(parent);
        made->setName(name);
        made->setType(type);
        list->push_back(made);
    };
    // The top is 900, the folders are 901 to 908, and each file is 1000 + 10·f + i. Folder 3, for
    // example, gets files 1030 to 1034, so no two ids collide.
    node(900, 0, "top", kNodeFolder);
    // The names include "..", slashes, spaces, non-ASCII text, a format specifier and a backslash,
    // all of which must pass through unchanged.
    const char* odd[] = {"..", "/", "ünï cødé", "a/b", " ", "日本", "%s", "x\\y"};
    for (std::uint64_t f = 0; f < 8; ++f) {
        node(901 + f, 900, odd[f], kNodeFolder);
        for (std::uint64_t i = 0; i < 5; ++i) {
            node(1000 + f * 10 + i, 901 + f, "file " + std::to_string(i), kNodeFile);
        }
    }
    // Node id 3 is the destination. The node returned is the top of the added tree.
    auto added = run(a, ActionType::ADD_NODES, [&](auto& x) {
        x.setNodes(list);
        x.setNodeId3(drive);
    });
    ASSERT_TRUE(added->getError().isSuccess()) << added->getErrorName();
    const std::uint64_t top = added->getNode()->getId();

    auto copied = run(a, ActionType::COPY_NODE, [&](auto& x) { x.setNodeId2(top); x.setNodeId3(target); });
    ASSERT_TRUE(copied->getError().isSuccess()) << copied->getErrorName();
    const std::uint64_t copy = copied->getNode()->getId();

    // Both devices catch up before sameTree compares their caches.
    ASSERT_TRUE(caughtUp(b));
    ASSERT_TRUE(caughtUp(a));
    sameTree(a, b);
    // The original and the copy are both listed from device b, down to the files.
    for (std::uint64_t root : {top, copy}) {
        auto folders = run(b, ActionType::GET_CHILDREN, [&](auto& x) { x.setNodeId3(root); });
        ASSERT_TRUE(folders->getError().isSuccess());
        auto names = childNames(*folders);
        // Sorted like childNames, so the two lists compare element by element.
        std::vector<std::string> expected(std::begin(odd), std::end(odd));
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(names, expected);
        const auto children = folders->getNodes();
        for (const auto& folder : *children) {
            auto files = run(b, ActionType::GET_CHILDREN, [&](auto& x) { x.setNodeId3(folder->getId()); });
            EXPECT_EQ(childNames(*files),
                      (std::vector<std::string>{"file 0", "file 1", "file 2", "file 3", "file 4"}))
                << folder->getName();
        }
    }
    // Paths keep the names as they are, slashes included.
    auto odd2 = run(b, ActionType::GET_NODE, [&](auto& x) { x.setText3("/target/top/日本/file 3"); });
    EXPECT_TRUE(odd2->getError().isSuccess()) << odd2->getErrorName();
}

// A client that starts from an existing cache folder loads the account from that file instead of
// requesting the cloud state, and still knows nodes added earlier.
TEST_F(CloudActionsTest, TheNextStartLoadsTheAccountFromItsCacheFile) {
    TempFolder folder;
    std::uint64_t docs = 0;
    {
        // The first client writes its cache into the temporary folder and is destroyed when the
        // block ends.
        CloudClient first("session-a", master, fingerprintKey, folder.path().string());
        seedAccount(first);
        // Cleared after seeding, so only loadAccount's log lines are searched.
        log.clear();
        loadAccount(first);
        EXPECT_TRUE(log.contains(spdlog::level::debug, "[action][GET_NODES] Requesting cloud state"));
        docs = add(first, cloud.rootIds().at(0), "docs");
        ASSERT_NE(docs, 0u);
        ASSERT_TRUE(caughtUp(first));
        // Waits until no transaction is open before the block ends and the client is destroyed.
        ASSERT_TRUE(first.eventually([&] { return !first.manager().isTransactionOpen(); }));
    }
    // The same session and the same folder as the first client.
    CloudClient next("session-a", master, fingerprintKey, folder.path().string());
    log.clear();
    auto loaded = run(next, ActionType::GET_NODES, [](auto&) {});
    ASSERT_TRUE(loaded->getError().isSuccess()) << loaded->getErrorName();
    ASSERT_TRUE(loaded->getNode());
    EXPECT_EQ(loaded->getNode()->getId(), cloud.rootIds().at(0));
    // The request line is absent; instead, a line must start with the database-load prefix. The
    // peak memory figure after that prefix varies, so only the prefix is matched.
    EXPECT_FALSE(log.contains(spdlog::level::debug, "[action][GET_NODES] Requesting cloud state"));
    bool fromFile = false;
    for (const auto& line : log.lines()) {
        // rfind at 0 is a prefix test. Once any line matches, fromFile stays true.
        fromFile = fromFile || line.text.rfind("[action][GET_NODES] Cloud loaded from database. Peak Memory: ", 0) == 0;
    }
    EXPECT_TRUE(fromFile);
    // The path is built from the loaded file alone, since nothing was requested.
    EXPECT_EQ(pathOf(next, docs), "/docs");
}

// A node the service has dropped but the cache still holds makes each action return the service's
// error. Only delete removes the node from the cache too.
TEST_F(CloudActionsTest, TheServiceAnswerIsTheActionsError) {
    CloudClient a("session-a", master, fingerprintKey);
    start(a);
    const std::uint64_t drive = cloud.rootIds().at(0);
    const std::uint64_t target = add(a, drive, "target");
    struct Case {
        const char* name;
        ActionType type;
        std::function<void(MutableActionData&, std::uint64_t)> fill;
        std::int32_t error;
        bool stillCached;
    };
    const Case cases[] = {
        {"rename", ActionType::RENAME_NODE, [](auto& x, auto id) { x.setNodeId2(id); x.setText5("new"); },
         kNotFound, true},
        {"move", ActionType::MOVE_NODE, [&](auto& x, auto id) { x.setNodeId2(id); x.setNodeId3(target); },
         kNotFound, true},
        // The service no longer knows it: the listing comes back empty.
        {"list", ActionType::GET_CHILDREN, [](auto& x, auto id) { x.setNodeId3(id); }, kUnknownError, true},
        // A node the service no longer knows leaves the cache as well.
        {"delete", ActionType::DELETE_NODE, [](auto& x, auto id) { x.setNodeId2(id); }, kNotFound, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case adds its own node, named after the case, so the cases do not affect one
        // another.
        const std::uint64_t lost = add(a, drive, c.name);
        ASSERT_NE(lost, 0u);
        // The node is removed from the service only; the client's cache still holds it.
        cloud.dropNode(lost);
        auto action = run(a, c.type, [&](auto& x) { c.fill(x, lost); });
        EXPECT_EQ(action->getError().getCode(), c.error) << action->getErrorName();
        // stillCached is false only for delete.
        EXPECT_EQ(cached(a, lost) != nullptr, c.stillCached);
    }
}

// A run of node actions on device a, each checked through its action. Device b then replays the
// events and must end with the same tree and the same paths.
TEST_F(CloudActionsTest, NodeOperationsReachTheActionAndTheOtherDevice) {
    CloudClient a("session-a", master, fingerprintKey);
    CloudClient b("session-b", master, fingerprintKey);
    start(a);
    start(b);
    const std::uint64_t drive = cloud.rootIds().at(0);
    // Root index 2 serves as the recycle bin here, which the "recycle bin root" case confirms.
    const std::uint64_t bin = cloud.rootIds().at(2);
    const std::uint64_t docs = add(a, drive, "docs");
    const std::uint64_t sub = add(a, docs, "sub");
    const std::uint64_t deep = add(a, sub, "deep");
    const std::uint64_t text = add(a, docs, "a.txt", kNodeFile);
    const std::uint64_t photos = add(a, drive, "photos");
    const std::uint64_t old = add(a, drive, "old");
    const std::uint64_t file = add(a, drive, "f.txt", kNodeFile);
    // The product is zero if any add returned 0.
    ASSERT_NE(docs * sub * deep * text * photos * old * file, 0u);

    struct Case {
        const char* name;
        ActionType type;
        Fill fill;
        std::int32_t error;
        std::function<void(const MutableActionData&)> check;
    };
    // Used for cases whose error code is the whole check.
    const auto none = [](const MutableActionData&) {};
    // The cases run in order and share state. "docs" is renamed before the path checks, and
    // "photos" is moved into it before the listing. "a.txt" is deleted twice with number 3 = 1:
    // first into the bin, then out of it for good.
    const Case cases[] = {
        {"rename", ActionType::RENAME_NODE,
         [&](auto& x) { x.setNodeId2(docs); x.setText5("papers"); }, kSuccess,
         [&](const auto& x) { EXPECT_STREQ(x.getNode()->getName(), "papers"); }},
        {"move", ActionType::MOVE_NODE, [&](auto& x) { x.setNodeId2(photos); x.setNodeId3(docs); },
         kSuccess,
         [&](const auto& x) {
             EXPECT_EQ(x.getNode()->getParent(), docs);
             // Node id 3 comes back holding the parent the node had before the move.
             EXPECT_EQ(x.getNodeId3(), drive);  // the old parent
         }},
        {"copy a subtree", ActionType::COPY_NODE, [&](auto& x) { x.setNodeId2(sub); x.setNodeId3(drive); },
         kSuccess,
         [&](const auto& x) {
             ASSERT_TRUE(x.getNode());
             EXPECT_NE(x.getNode()->getId(), sub);
             EXPECT_EQ(x.getNode()->getParent(), drive);
             EXPECT_STREQ(x.getNode()->getName(), "sub");
         }},
        {"delete to the bin", ActionType::DELETE_NODE,
         [&](auto& x) { x.setNodeId2(text); x.setNumber3(1); }, kSuccess,
         [&](const auto& x) { EXPECT_EQ(x.getNode()->getParent(), bin); }},
        {"delete from the bin", ActionType::DELETE_NODE,
         [&](auto& x) { x.setNodeId2(text); x.setNumber3(1); }, kSuccess, none},
        {"delete for good", ActionType::DELETE_NODE, [&](auto& x) { x.setNodeId2(old); }, kSuccess, none},
        {"path", ActionType::GET_PATH, [&](auto& x) { x.setNodeId2(deep); }, kSuccess,
         [&](const auto& x) { EXPECT_EQ(x.getText3String(), "/papers/sub/deep"); }},
        {"list", ActionType::GET_CHILDREN, [&](auto& x) { x.setNodeId3(docs); }, kSuccess,
         [&](const auto& x) {
             EXPECT_EQ(childNames(x), (std::vector<std::string>{"photos", "sub"}));
             EXPECT_EQ(x.getNode()->getId(), docs);
         }},
        {"list folders only", ActionType::GET_CHILDREN,
         [&](auto& x) { x.setNodeId3(drive); x.setNumber1(2); }, kSuccess,
         [&](const auto& x) { EXPECT_EQ(childNames(x), (std::vector<std::string>{"papers", "sub"})); }},
        {"node by reference", ActionType::GET_NODE, [&](auto& x) { x.setText3("/papers/sub/deep"); },
         kSuccess, [&](const auto& x) { EXPECT_EQ(x.getNode()->getId(), deep); }},
        {"unknown reference", ActionType::GET_NODE, [&](auto& x) { x.setText3("/papers/none"); },
         kNotFound, [&](const auto& x) { EXPECT_FALSE(x.getNode()); }},
        {"node by id", ActionType::GET_NODE, [&](auto& x) { x.setNodeId2(sub); }, kSuccess,
         [&](const auto& x) { EXPECT_STREQ(x.getNode()->getName(), "sub"); }},
        {"subtree", ActionType::GET_NODE_TREE, [&](auto& x) { x.setNodeId3(docs); }, kSuccess, none},
        {"all roots", ActionType::GET_ROOT, [&](auto& x) { x.setNumber1(8); }, kSuccess,
         [&](const auto& x) {
             const auto roots = x.getNodes();
             // Number 1 = 8 returns 6 roots, none null, and the last one of type kNodeContacts.
             ASSERT_EQ(roots->size(), 6u);
             for (const auto& root : *roots) ASSERT_TRUE(root);
             EXPECT_EQ(roots->back()->getType(), kNodeContacts);
         }},
        {"recycle bin root", ActionType::GET_ROOT, [&](auto& x) { x.setNumber1(2); }, kSuccess,
         [&](const auto& x) { EXPECT_EQ(x.getNode()->getId(), bin); }},
        {"absent root", ActionType::GET_ROOT, [&](auto& x) { x.setNumber1(5); }, kSuccess,
         [&](const auto& x) { EXPECT_FALSE(x.getNode()); }},
        {"root index 9", ActionType::GET_ROOT, [&](auto& x) { x.setNumber1(9); }, kWrongParameters, none},
        {"move into itself", ActionType::MOVE_NODE, [&](auto& x) { x.setNodeId2(docs); x.setNodeId3(deep); },
         kForbidden, none},
        {"copy into itself", ActionType::COPY_NODE, [&](auto& x) { x.setNodeId2(docs); x.setNodeId3(sub); },
         kForbidden, none},
        {"move into a file", ActionType::MOVE_NODE, [&](auto& x) { x.setNodeId2(sub); x.setNodeId3(file); },
         kWrongParameters, none},
        {"copy into a file", ActionType::COPY_NODE, [&](auto& x) { x.setNodeId2(sub); x.setNodeId3(file); },
         kWrongParameters, none},
        {"move to the same parent", ActionType::MOVE_NODE,
         [&](auto& x) { x.setNodeId2(sub); x.setNodeId3(docs); }, kForbidden, none},
        {"rename a root", ActionType::RENAME_NODE, [&](auto& x) { x.setNodeId2(drive); x.setText5("x"); },
         kForbidden, none},
        {"delete a root", ActionType::DELETE_NODE, [&](auto& x) { x.setNodeId2(bin); }, kForbidden, none},
        {"move a root", ActionType::MOVE_NODE, [&](auto& x) { x.setNodeId2(drive); x.setNodeId3(docs); },
         kForbidden, none},
        {"list a file", ActionType::GET_CHILDREN, [&](auto& x) { x.setNodeId3(file); },
         kWrongParameters, [&](const auto& x) { EXPECT_EQ(x.getNode()->getId(), file); }},
        {"unknown node", ActionType::RENAME_NODE, [&](auto& x) { x.setNodeId2(987654); x.setText5("x"); },
         kNotFound, none},
        {"unknown path", ActionType::GET_PATH, [&](auto& x) { x.setNodeId2(987654); }, kNotFound, none},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto action = run(a, c.type, c.fill);
        EXPECT_EQ(action->getError().getCode(), c.error) << action->getErrorName();
        // The check runs only when the error code matches, so a case that failed differently does
        // not go on to read a node that may be missing.
        if (action->getError().getCode() == c.error) c.check(*action);
    }
    // The second delete removed the node from the cache, not only from the bin.
    EXPECT_FALSE(cached(a, text)) << "deleted from the bin";
    EXPECT_FALSE(cached(a, old));

    // The second device replays every change and ends with the same tree.
    ASSERT_TRUE(caughtUp(b));
    ASSERT_TRUE(caughtUp(a));
    sameTree(a, b);
    EXPECT_EQ(pathOf(b, deep), "/papers/sub/deep");
    EXPECT_EQ(pathOf(b, photos), "/papers/photos");
    EXPECT_FALSE(cached(b, text));
    auto copies = run(b, ActionType::GET_CHILDREN, [&](auto& x) { x.setNodeId3(drive); });
    // At the drive: "photos" has moved into "papers", "old" is gone, and the copy of "sub" has
    // arrived.
    EXPECT_EQ(childNames(*copies), (std::vector<std::string>{"f.txt", "papers", "sub"}));
    const auto listed = copies->getNodes();
    for (const auto& node : *listed) {
        if (std::string(node->getName()) != "sub") continue;
        // The copied subtree holds its own copy of "deep".
        auto below = run(b, ActionType::GET_CHILDREN, [&](auto& x) { x.setNodeId3(node->getId()); });
        ASSERT_EQ(childNames(*below), (std::vector<std::string>{"deep"}));
        // The copy holds a new "deep" with an id of its own.
        EXPECT_NE(below->getNodes()->front()->getId(), deep);
    }
}

// A drive folder named "/bin" gives its child the path "//bin/inner". Deleting either one must
// still go to the recycle bin, so the choice is made from the node's place in the tree, not from
// its path text.
TEST_F(CloudActionsTest, AFolderNamedBinInTheDriveIsNotTheRecycleBin) {
    CloudClient a("session-a", master, fingerprintKey);
    start(a);
    const std::uint64_t drive = cloud.rootIds().at(0);
    const std::uint64_t bin = cloud.rootIds().at(2);
    // Its path text begins like the bin's: "//bin/inner".
    const std::uint64_t lookalike = add(a, drive, "/bin");
    const std::uint64_t inner = add(a, lookalike, "inner");
    ASSERT_NE(lookalike * inner, 0u);
    ASSERT_EQ(pathOf(a, inner), "//bin/inner");

    // The inner folder goes first, then its parent. Each must land directly under the bin, still
    // cached.
    for (std::uint64_t id : {inner, lookalike}) {
        auto deleted = run(a, ActionType::DELETE_NODE, [&](auto& x) { x.setNodeId2(id); x.setNumber3(1); });
        ASSERT_TRUE(deleted->getError().isSuccess()) << deleted->getErrorName();
        auto node = cached(a, id);
        ASSERT_TRUE(node) << id << " was deleted for good";
        EXPECT_EQ(node->getParent(), bin);
    }
    // Once in the bin, the next delete is for good.
    auto again = run(a, ActionType::DELETE_NODE, [&](auto& x) { x.setNodeId2(lookalike); x.setNumber3(1); });
    ASSERT_TRUE(again->getError().isSuccess());
    EXPECT_FALSE(cached(a, lookalike));
}

// With number 1 = 1 only files are listed. The first listing of "docs" fetches one level from the
// service; the second is answered from the cache.
TEST_F(CloudActionsTest, ListingsLoadWhatTheCacheLacksAndNothingMore) {
    CloudClient a("session-a", master, fingerprintKey);
    start(a);
    const std::uint64_t drive = cloud.rootIds().at(0);
    const std::uint64_t docs = add(a, drive, "docs");
    const std::uint64_t one = add(a, docs, "one");
    ASSERT_NE(one, 0u);
    ASSERT_NE(add(a, one, "below one"), 0u);
    ASSERT_NE(add(a, docs, "two.txt", kNodeFile), 0u);

    struct Case {
        const char* name;
        bool sends;
    };
    // The first listing loads one level of the folder (it is not marked complete): the folder
    // and its two children, not the grandchild; the answer marks it complete, so the second
    // is answered from the cache.
    for (const Case& c : {Case{"first", true}, Case{"second", false}}) {
        SCOPED_TRACE(c.name);
        log.clear();
        auto listed = run(a, ActionType::GET_CHILDREN, [&](auto& x) { x.setNodeId3(docs); x.setNumber1(1); });
        ASSERT_TRUE(listed->getError().isSuccess());
        EXPECT_EQ(childNames(*listed), (std::vector<std::string>{"two.txt"}));
        // c.sends tells whether the "Received 3 nodes" line is expected in this pass.
        EXPECT_EQ(log.contains(spdlog::level::debug, "Received 3 nodes", "velmora::GetNodesRequest"), c.sends);
    }
}

TEST_F(CloudActionsTest, AReferenceBeyondTheCacheLoadsTheMissingLevels) {
    CloudClient a("session-a", master, fingerprintKey);
    CloudClient b("session-b", master, fingerprintKey);
    start(a);
    start(b);
    // The three levels go under root index 2, so their path begins with "//bin".
    const auto levels = threeLevels(a, cloud.rootIds().at(2));
    const std::uint64_t third = levels[2];
    ASSERT_TRUE(caughtUp(b));
    // B keeps only the first level.
    forget(b, levels[1]);
    ASSERT_FALSE(cached(b, third));

    log.clear();
    auto found = run(b, ActionType::GET_NODE, [](auto& x) { x.setText3("//bin/first/second/third"); });
    ASSERT_TRUE(found->getError().isSuccess()) << found->getErrorName();
    EXPECT_EQ(found->getNode()->getId(), third);
    // One request for "first" two levels deep: the folder and the two below it.
    EXPECT_TRUE(log.contains(spdlog::level::debug, "Received 3 nodes", "velmora::GetNodesRequest"));
}

// Without number 3, a delete sends each node type to its own root. Inboxes go to the electronic
// register, devices to backups and folders to the recycle bin. A contact is refused, and no child
// key is made for it.
TEST_F(CloudActionsTest, DeleteChoosesTheDestinationByType) {
    CloudClient a("session-a", master, fingerprintKey);
    start(a);
    const std::uint64_t drive = cloud.rootIds().at(0);
    const std::uint64_t contacts = cloud.rootIds().at(5);
    // The destination shows in the child key's log line: its type and its file system.
    const auto wrappedFor = [&](std::int32_t type, std::size_t root) {
        return "Encrypting child key for node of type " + std::to_string(type) + " ParentType: " +
               std::to_string(root) + " FSType: " + std::to_string(root) +
               " FSID: " + std::to_string(cloud.rootIds().at(root) << 15);
    };
    struct Case {
        const char* name;
        std::int32_t type;
        std::uint64_t parent;
        std::int32_t error;
        std::string wrapped;  // empty when no child key is made
    };
    const Case cases[] = {
        {"inbox", kNodeInbox, drive, kSuccess, wrappedFor(kNodeInbox, kNodeElectronicRegister)},
        {"device", kNodeDevice, drive, kSuccess, wrappedFor(kNodeDevice, kNodeBackups)},
        {"folder", kNodeFolder, drive, kSuccess, wrappedFor(kNodeFolder, kNodeRecycleBin)},
        {"contact", kNodeContact, contacts, kWrongParameters, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::uint64_t id = add(a, c.parent, c.name, c.type);
        ASSERT_NE(id, 0u);
        log.clear();
        auto deleted = run(a, ActionType::DELETE_NODE, [&](auto& x) { x.setNodeId2(id); });
        EXPECT_EQ(deleted->getError().getCode(), c.error) << deleted->getErrorName();
        bool wrapped = false;
        for (const auto& line : log.lines()) {
            // Only lines starting with "Encrypting child key" count, and each must equal the
            // expected text exactly. The contact case expects no such line.
            if (line.text.rfind("Encrypting child key", 0) != 0) continue;
            wrapped = true;
            EXPECT_EQ(line.text, c.wrapped);
        }
        EXPECT_EQ(wrapped, !c.wrapped.empty());
        // The node leaves the cache exactly when the delete succeeds.
        EXPECT_EQ(cached(a, id) == nullptr, c.error == kSuccess);
    }
}

// A folder is copied, and shared, with every level the service holds below it, also when the
// copying device's cache holds only its first level; a caller's text 7 changes nothing.
TEST_F(CloudActionsTest, CopiesAndFolderLinksHoldTheWholeSubtree) {
    CloudClient a("session-a", master, fingerprintKey);
    CloudClient b("session-b", master, fingerprintKey);
    start(a);
    start(b);
    const std::uint64_t drive = cloud.rootIds().at(0);
    const std::uint64_t target = add(a, drive, "target");
    // Three nested folders plus a file in the third. The service subtree below "first" therefore
    // has 3 entries.
    const auto levels = threeLevels(a, drive);
    const std::uint64_t first = levels[0];
    ASSERT_NE(add(a, levels[2], "deep.txt", kNodeFile), 0u);
    const std::vector<std::string> whole = serviceSubtree(first);
    ASSERT_EQ(whole.size(), 3u);
    ASSERT_TRUE(caughtUp(b));

    struct Case {
        const char* name;
        ActionType type;
        Fill fill;
    };
    const Case cases[] = {
        {"copy", ActionType::COPY_NODE, [&](auto& x) { x.setNodeId2(first); x.setNodeId3(target); }},
        {"folder link", ActionType::CREATE_LINK, [&](auto& x) { x.setNodeId2(first); }},
        {"folder link with text 7 set", ActionType::CREATE_LINK,
         [&](auto& x) { x.setNodeId2(first); x.setText7("set by the caller"); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // B keeps only the first level.
        forget(b, levels[1]);
        // Runs after the forget, so each case starts with b lacking the lower levels, even if an
        // earlier case loaded them again.
        auto action = run(b, c.type, c.fill);
        ASSERT_TRUE(action->getError().isSuccess()) << action->getErrorName();
        ASSERT_TRUE(action->getNode());
        EXPECT_NE(action->getNode()->getId(), first);
        // The new node's service subtree must match the original's, entry by entry and type by
        // type.
        EXPECT_EQ(serviceSubtree(action->getNode()->getId()), whole);
        // A link's text 7 holds a "/folder/" address even when the caller filled text 7
        // beforehand.
        if (c.type == ActionType::CREATE_LINK) {
            EXPECT_NE(action->getText7String().find("/folder/"), std::string::npos)
                << action->getText7String();
        }
    }
}

// A rename changes the name and keeps the node's extra number (a record's status, a contact's
// user), in the service and in the cache.
TEST_F(CloudActionsTest, ARenameKeepsTheExtraNumber) {
    CloudClient a("session-a", master, fingerprintKey);
    start(a);
    const std::uint64_t drive = cloud.rootIds().at(0);
    // 0x1234 fits in 32 bits; 0x123456789a needs 37, so the second pass shows that the high bits
    // survive.
    for (const std::int64_t extra : {std::int64_t{0x1234}, std::int64_t{0x123456789a}}) {
        SCOPED_TRACE(extra);
        const std::uint64_t node = add(a, drive, "before");
        ASSERT_NE(node, 0u);
        // The extra number alone, as a record's status is set.
        auto set = std::make_shared<MutableActionData>(0);
        set->setNodeId2(node);
        // Sent with the extra number and no text 5, the request sets only the extra number and
        // leaves the name alone.
        a.send(std::make_shared<RenameNodeRequest>(set, a.manager().getClientId(), extra));
        ASSERT_TRUE(set->getError().isSuccess()) << set->getErrorName();
        ASSERT_EQ(cached(a, node)->getExtraNumber(), extra);

        auto renamed = run(a, ActionType::RENAME_NODE, [&](auto& x) { x.setNodeId2(node); x.setText5("after"); });
        ASSERT_TRUE(renamed->getError().isSuccess()) << renamed->getErrorName();
        EXPECT_STREQ(cached(a, node)->getName(), "after");
        EXPECT_EQ(cached(a, node)->getExtraNumber(), extra);
        EXPECT_EQ(renamed->getNode()->getExtraNumber(), extra);
        // The service stores the number unsigned, so the expected value is cast before comparing.
        for (const auto& stored : cloud.nodes()) {
            if (stored.handle != node) continue;
            EXPECT_EQ(stored.extraNumber, static_cast<std::uint64_t>(extra));
        }
    }
}

}  // namespace
}  // namespace velmora::test
