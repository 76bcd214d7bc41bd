// Two API managers logged into one account of the loopback cloud over TLS: what one changes
// reaches the other through the event long poll and the events request, and both caches, read
// back with the sqlite3 command line, hold the same tree.
#include <gtest/gtest.h>

#include <algorithm>

#include "cloud_client.h"
#include "cloud_devices.h"
#include "config/deployment_settings.h"
#include "database/mutable_node_data.h"
#include "http/curl_http.h"
#include "request/add_nodes_request.h"
#include "request/delete_node_request.h"
#include "request/get_node_by_fingerprint_request.h"
#include "request/get_nodes_request.h"
#include "request/move_node_request.h"
#include "request/new_secret_request.h"
#include "request/open_secret_request.h"
#include "request/rename_node_request.h"
#include "request/update_secret_request.h"
#include "support/log_capture.h"
#include "support/test_signal.h"
#include "velmora/event_data.h"
#include "velmora/node_data.h"
#include "crypto/crypto_manager.h"
#include "event/event_receiver.h"

namespace velmora::test {
namespace {

// An empty subclass that gives these tests their own suite name over the devices fixture.
class CloudEventsTest : public CloudDevicesTest {};

// Changes made one after another each answer the other client's poll at once; as they are
// applied, none of them may push the next poll back by a growing delay.
TEST_F(CloudEventsTest, ChangesInQuickSuccessionReachTheOtherWithoutGrowingDelays) {
    CloudClient a("session-a", master, fingerprintKey);
    // Two sessions with the same keys stand for two devices of one account.
    CloudClient b("session-b", master, fingerprintKey);
    loadBoth(a, b);
    // The first root the service lists is used as the drive all new folders go under.
    const std::uint64_t drive = cloud.rootIds().at(0);
    for (int i = 0; i < 7; ++i) {
        ASSERT_NE(addFolder(a, drive, "quick-" + std::to_string(i)), 0u);
        // Waiting for b after each add means each change answers a separate poll of b's, rather
        // than seven arriving in one batch.
        ASSERT_TRUE(caughtUp(b)) << i << ": " << statusOf(b) << " of " << cloud.accountStatus();
    }
    // Without the reset the delays grow 1, 2, 4, 8, 16, 32 s; the longest delay logged, not the
    // time it took, tells, so a slow machine cannot fail the test nor a fast one hide the fault.
    const std::string prefix = "[evtr] Next poll in ";
    std::int64_t longest = 0;
    for (const auto& line : log.lines()) {
        // rfind with position 0 tests only whether the line starts with the prefix. stoll then
        // reads the leading digits of what follows and stops at the first non-digit.
        if (line.text.rfind(prefix, 0) == 0) {
            longest = std::max<std::int64_t>(longest, std::stoll(line.text.substr(prefix.size())));
        }
    }
    // No logged delay may exceed the first backoff; any growth across the seven changes would push
    // the longest past it.
    EXPECT_LE(longest, EventReceiver::kFirstBackoffMs);
}

TEST_F(CloudEventsTest, ChangesOfOneClientReachTheOtherThroughTheLongPoll) {
    CloudClient a("session-a", master, fingerprintKey);
    CloudClient b("session-b", master, fingerprintKey);
    loadBoth(a, b);
    const std::uint64_t drive = cloud.rootIds().at(0);
    // Both caches agree before any change, so any later difference comes from the changes.
    sameTree(a, b);

    const std::uint64_t docs = addFolder(a, drive, "docs");
    const std::uint64_t photos = addFolder(a, drive, "photos");
    // Names are data: nothing here makes them paths.
    const std::uint64_t dots = addFolder(a, drive, "..");
    const std::uint64_t slash = addFolder(a, drive, "/x");
    // The product is 0 when any of the four adds returned 0.
    ASSERT_NE(docs * photos * dots * slash, 0u);
    rename(a, docs, "papers");
    move(a, photos, docs);
    remove(a, slash);

    ASSERT_TRUE(caughtUp(b)) << statusOf(b) << " of " << cloud.accountStatus();
    // `a` also catches up, since its own changes come back to it through events too.
    ASSERT_TRUE(caughtUp(a));
    const std::string tree = sameTree(a, b);
    // papers, photos under it, ".." and the roots; "/x" is gone.
    EXPECT_NE(tree.find("7061706572"), std::string::npos) << tree;  // "paper"
    // A row starting "photos-id|docs-id" shows the moved folder under docs in b's cache.
    EXPECT_NE(tree.find(std::to_string(photos) + "|" + std::to_string(docs)), std::string::npos) << tree;
    EXPECT_NE(tree.find("|2E2E|"), std::string::npos) << tree;
    // No row starts with the deleted node's id.
    EXPECT_EQ(tree.find(std::to_string(slash) + "|"), std::string::npos) << tree;
    EXPECT_TRUE(log.contains(spdlog::level::debug, "[evtr] HTTP response: 1 (Events available)"));
    // An added node's event names its path as the cache builds it.
    const std::string dotsPath =
        b.call<std::string>([&](Cloud& c, auto done) { c.getNodePath(dots, done); });
    ASSERT_FALSE(dotsPath.empty());
    // The name ".." stays the last path element and is not resolved against its parent.
    EXPECT_EQ(dotsPath.substr(dotsPath.size() - 3), "/..");
    const auto added = b.eventTexts(kEventNodesAdded);
    EXPECT_NE(std::find(added.begin(), added.end(), dotsPath), added.end()) << dotsPath;
    // A whole-account listing once the account is active arrives inside the batch's events
    // transaction and joins it instead of opening a second one.
    loadAccount(b);
    sameTree(a, b);
    const auto events = b.eventTypes();
    for (std::int32_t type : {kEventNodesAdded, kEventNodesRenamed, kEventNodesMoved, kEventNodesDeleted}) {
        EXPECT_NE(std::find(events.begin(), events.end(), type), events.end()) << type;
    }
    for (const auto& line : log.lines()) {
        // No captured log line, at any level, contains b's session string.
        EXPECT_EQ(line.text.find("session-b"), std::string::npos) << line.text;
    }
}

TEST_F(CloudEventsTest, ARenameWithoutAttributesKeepsTheName) {
    CloudClient a("session-a", master, fingerprintKey);
    CloudClient b("session-b", master, fingerprintKey);
    loadBoth(a, b);
    const std::uint64_t drive = cloud.rootIds().at(0);
    const std::uint64_t record = addFolder(a, drive, "kept name");
    // A change of the extra number alone: the answer carries no attributes.
    auto action = std::make_shared<MutableActionData>(0);
    action->setNodeId2(record);
    // Only number1 is set, with no key material, so the rename's answer carries no attributes.
    action->setNumber1(5);
    a.send(std::make_shared<RenameNodeRequest>(action, a.manager().getClientId()));
    ASSERT_TRUE(action->getError().isSuccess());
    ASSERT_TRUE(caughtUp(b));
    for (CloudClient* client : {&a, &b}) {
        auto node = client->call<std::shared_ptr<MutableNodeData>>(
            [&](Cloud& c, auto done) { c.getNodeById(record, done); });
        ASSERT_TRUE(node);
        EXPECT_STREQ(node->getName(), "kept name");
        // number1 on the action ends up as the node's extra number, on the sender and through
        // events on b.
        EXPECT_EQ(node->getExtraNumber(), 5);
    }
    // The missing attributes must not be logged as a problem.
    EXPECT_FALSE(log.contains(spdlog::level::debug, "Node should have attributes"));
}

TEST_F(CloudEventsTest, TooManyChangesReplaceTheCacheWithAFullCopy) {
    CloudClient a("session-a", master, fingerprintKey);
    CloudClient b("session-b", master, fingerprintKey);
    loadBoth(a, b);
    const std::uint64_t drive = cloud.rootIds().at(0);
    // B sleeps through the changes: its poll is stopped until the full copy is due.
    b.onLoop([&] { b.manager().getEventReceiver()->reset(); });
    // Three changes follow, more than the two set here, so b's next request brings a full copy
    // instead of events.
    cloud.setFullReloadAfter(2);
    const std::uint64_t one = addFolder(a, drive, "one");
    addFolder(a, one, "two");
    addFolder(a, drive, "three");
    // Kicking the request channel makes b ask again, which is when the full copy arrives.
    b.onLoop([&] { b.manager().kickRequestChannel(); });
    ASSERT_TRUE(caughtUp(b));
    ASSERT_TRUE(caughtUp(a));
    sameTree(a, b);
    // The old cache is truncated before the full copy is written.
    EXPECT_TRUE(log.contains(spdlog::level::debug, "[cloud] Truncating cloud cache"));
    const auto events = b.eventTypes();
    EXPECT_NE(std::find(events.begin(), events.end(), kEventFullReloadFinished), events.end());
}

TEST_F(CloudEventsTest, ACorruptEventsAnswerKeepsTheStatusAndTheNextBatchReplaysEveryChange) {
    CloudClient a("session-a", master, fingerprintKey);
    CloudClient b("session-b", master, fingerprintKey);
    loadBoth(a, b);
    const std::uint64_t drive = cloud.rootIds().at(0);
    // The status is read before the corrupt item is queued, so it is the value b must keep.
    const std::uint64_t before = cloud.accountStatus();
    // An item that announces 1000 bytes with 3 left.
    cloud.appendToNextEvents("session-b", {0xE8, 0x03, 0x00, 0x00, 1, 2, 3});
    addFolder(a, drive, "one");
    // Polled on b's loop, since the error is logged when b parses that answer.
    ASSERT_TRUE(b.eventually([&] { return log.contains(spdlog::level::err, "Corrupt external events"); }));
    // The change before the corrupt item was applied, the status did not move past it (the
    // device asks again at once, so the kept status is read from the log).
    ASSERT_TRUE(b.eventually([&] {
        return loggedPart(spdlog::level::info, "[mngr] Account status kept at " + std::to_string(before) + ":");
    }));
    // A second change makes b fetch again; catching up then shows "one" was replayed along with
    // "two".
    addFolder(a, drive, "two");
    ASSERT_TRUE(caughtUp(b));
    ASSERT_TRUE(caughtUp(a));
    sameTree(a, b);
}

TEST_F(CloudEventsTest, SecretFolderCreatedOpenedAndRenamed) {
    CloudClient a("session-a", master, fingerprintKey);
    CloudClient b("session-b", master, fingerprintKey);
    loadBoth(a, b);
    // Fixed byte patterns make the keys and auth the same on each run.
    const Bytes secretKey = filled(32, 0x33);
    const Bytes passwordKey = filled(32, 0x44);
    const Bytes auth = filled(16, 0x55);
    // The new root is created in the secret filesystem type with secretKey as its node key.
    auto root = a.call<std::shared_ptr<EncryptedNodeData>>(
        [&](Cloud& c, auto done) { c.createRootNode(secretKey, Cloud::kSecretFilesystemType, done); });
    ASSERT_TRUE(root);
    // The key arrives as a unique_ptr and is passed on as a shared_ptr, the T this call waits for.
    auto protectedKey = a.call<std::shared_ptr<Bytes>>([&](Cloud&, auto done) {
        a.manager().getCryptoManager()->encryptNodeKey(
            0, &secretKey, &passwordKey,
            [done](std::unique_ptr<Bytes> key) { done(std::shared_ptr<Bytes>(std::move(key))); });
    });
    ASSERT_TRUE(protectedKey);

    auto created = std::make_shared<MutableActionData>(0);
    created->setKeyMaterial(15, auth);
    created->setKeyMaterial(9, *protectedKey);
    created->setKeyMaterial(14, passwordKey);
    created->setText5("vault");
    // The request is sent with the root created above.
    a.send(std::make_shared<NewSecretRequest>(created, root));
    ASSERT_TRUE(created->getError().isSuccess()) << created->getError().getCode();
    ASSERT_TRUE(created->getNode());
    const std::uint64_t rootId = created->getNode()->getId();
    EXPECT_STREQ(created->getNode()->getName(), "vault");

    auto opened = std::make_shared<MutableActionData>(0);
    opened->setKeyMaterial(15, auth);
    opened->setKeyMaterial(14, passwordKey);
    opened->setText5("vault");
    // b opens the secret by its name alone, with no node id set.
    b.send(std::make_shared<OpenSecretRequest>(opened));
    ASSERT_TRUE(opened->getError().isSuccess()) << opened->getError().getCode();
    b.onLoop([&] {
        auto secret = b.cloud().getSecretNode(rootId);
        // ASSERT inside the lambda returns only from the lambda; the failure is still recorded for
        // the test.
        ASSERT_TRUE(secret);
        EXPECT_STREQ(secret->getName(), "vault");
        EXPECT_TRUE(secret->getKey());
    });

    // A wrong password key opens nothing.
    auto wrong = std::make_shared<MutableActionData>(0);
    wrong->setNodeId2(rootId);
    wrong->setKeyMaterial(14, filled(32, 0x66));
    // The secret is closed first, so the following open is tried afresh with the wrong key.
    b.onLoop([&] { b.cloud().closeSecret(rootId, [] {}); });
    b.send(std::make_shared<OpenSecretRequest>(wrong));
    // The wrong password key gives kCryptographicError.
    EXPECT_EQ(wrong->getError().getCode(), kCryptographicError);

    auto renamed = std::make_shared<MutableActionData>(0);
    renamed->setNodeId2(rootId);
    // Auth bytes that differ from those at creation; the update still has to succeed.
    renamed->setKeyMaterial(15, filled(16, 0x77));
    renamed->setKeyMaterial(9, *protectedKey);
    renamed->setText5("strongbox");
    a.send(std::make_shared<UpdateSecretRequest>(renamed));
    ASSERT_TRUE(renamed->getError().isSuccess()) << renamed->getError().getCode();
    a.onLoop([&] {
        auto secret = a.cloud().getSecretNode(rootId);
        ASSERT_TRUE(secret);
        EXPECT_STREQ(secret->getName(), "strongbox");
    });
}

TEST_F(CloudEventsTest, AFingerprintLookupBringsTheFileWithItsAncestors) {
    CloudClient a("session-a", master, fingerprintKey);
    CloudClient b("session-b", master, fingerprintKey);
    loadBoth(a, b);
    const std::uint64_t drive = cloud.rootIds().at(0);
    const std::uint64_t music = addFolder(a, drive, "music");
    const std::uint64_t albums = addFolder(a, music, "albums");
    Bytes content;
    const std::uint64_t song =
        addNode(a, albums, "song.mp3", kNodeFile, filled(32, 0x33), 4096, &content);
    ASSERT_NE(music * albums * song, 0u);
    ASSERT_FALSE(content.empty());
    Bytes otherContent = content;
    // Flipping the low bit of the last byte gives a fingerprint of the same length that matches no
    // file.
    otherContent.back() ^= 1;

    struct Case {
        const char* name;
        Bytes fingerprint;
        std::int64_t size;
        std::int32_t error;
    };
    const Case cases[] = {
        {"fingerprint and size", content, 4096, kSuccess},
        {"fingerprint alone", content, 0, kSuccess},
        {"same content, other size", content, 4097, kNotFound},
        {"other content", otherContent, 4096, kNotFound},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto action = std::make_shared<MutableActionData>(0);
        action->setKeyMaterial(16, c.fingerprint);
        action->setNumber8(c.size);
        b.send(std::make_shared<GetNodeByFingerprintRequest>(action));
        EXPECT_EQ(action->getError().getCode(), c.error);
        // A failed lookup must leave no node on the action.
        if (c.error != kSuccess) {
            EXPECT_FALSE(action->getNode());
            continue;
        }
        ASSERT_TRUE(action->getNode());
        EXPECT_EQ(action->getNode()->getId(), song);
        EXPECT_STREQ(action->getNode()->getName(), "song.mp3");
        auto file = cached(b, song);
        ASSERT_TRUE(file);
        // The file's parent in b's cache is albums, a folder b only knows through this answer's
        // ancestors.
        EXPECT_EQ(file->getParent(), albums);
    }
    // The answer leads from the drive root down to the file.
    EXPECT_TRUE(log.contains(spdlog::level::debug, "Received 4 nodes",
                             "velmora::GetNodeByFingerprintRequest::processFlatbuffer"));
}

TEST_F(CloudEventsTest, FolderAndSingleNodeListingsGoIntoTheCache) {
    CloudClient a("session-a", master, fingerprintKey);
    CloudClient b("session-b", master, fingerprintKey);
    loadBoth(a, b);
    const std::uint64_t drive = cloud.rootIds().at(0);
    const std::uint64_t docs = addFolder(a, drive, "docs");
    const std::uint64_t left = addFolder(a, docs, "left");
    const std::uint64_t right = addNode(a, docs, "right.txt", kNodeFile, {}, 0);
    ASSERT_NE(docs * left * right, 0u);

    struct Case {
        const char* name;
        std::uint64_t nodeId2, nodeId3;
        std::int32_t error;
        std::uint64_t node;
        std::vector<std::uint64_t> children;
        const char* logged;
    };
    const Case cases[] = {
        {"folder", 0, docs, kSuccess, docs, {left, right}, "Received 3 nodes"},
        {"empty folder", 0, left, kSuccess, left, {}, "Received 1 nodes"},
        {"single node", right, 0, kSuccess, right, {}, "Received 1 nodes"},
        // An id the server does not know comes back as an empty listing.
        {"unknown node", 987654, 0, kUnknownError, 0, {}, "Received 0 nodes"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The log is cleared per case, so a count logged by an earlier case cannot satisfy this
        // one.
        log.clear();
        auto action = std::make_shared<MutableActionData>(0);
        action->setNodeId2(c.nodeId2);
        action->setNodeId3(c.nodeId3);
        b.send(std::make_shared<GetNodesRequest>(action));
        EXPECT_EQ(action->getError().getCode(), c.error);
        EXPECT_TRUE(log.contains(spdlog::level::debug, c.logged, "velmora::GetNodesRequest"));
        if (c.error != kSuccess) {
            EXPECT_FALSE(action->getNode());
            continue;
        }
        ASSERT_TRUE(action->getNode());
        EXPECT_EQ(action->getNode()->getId(), c.node);
        std::vector<std::uint64_t> children;
        // Listings with no children may leave the node list null; children then stays empty.
        if (auto nodes = action->getNodes()) {
            for (const auto& child : *nodes) children.push_back(child->getId());
        }
        // Sorted so the answer's order does not matter; the table lists children in ascending id
        // order.
        std::sort(children.begin(), children.end());
        EXPECT_EQ(children, c.children);
        for (std::uint64_t id : children) {
            auto child = cached(b, id);
            ASSERT_TRUE(child) << id;
            // Each child is in b's cache under the listed folder.
            EXPECT_EQ(child->getParent(), c.node);
        }
    }
}

TEST_F(CloudEventsTest, ADeleteAnsweredNotFoundStillRemovesTheCachedNode) {
    CloudClient a("session-a", master, fingerprintKey);
    seedAccount(a);
    loadAccount(a);
    const std::uint64_t drive = cloud.rootIds().at(0);
    const std::uint64_t lost = addFolder(a, drive, "lost");
    const std::uint64_t inside = addFolder(a, lost, "inside");
    ASSERT_NE(lost * inside, 0u);
    // The node is removed from the service only; a's cache still holds it and its child.
    cloud.dropNode(lost);

    auto action = std::make_shared<MutableActionData>(0);
    action->setNodeId2(lost);
    a.send(std::make_shared<DeleteNodeRequest>(action, a.manager().getClientId()));
    // The delete is answered kNotFound, yet both the node and its child leave a's cache and a
    // deletion event is raised.
    EXPECT_EQ(action->getError().getCode(), kNotFound);
    for (std::uint64_t id : {lost, inside}) {
        EXPECT_FALSE(cached(a, id)) << id;
    }
    const auto events = a.eventTypes();
    EXPECT_NE(std::find(events.begin(), events.end(), kEventNodesDeleted), events.end());
}

TEST_F(CloudEventsTest, AMoveLeavesTheOldParentOnTheAction) {
    CloudClient a("session-a", master, fingerprintKey);
    seedAccount(a);
    loadAccount(a);
    const std::uint64_t drive = cloud.rootIds().at(0);
    const std::uint64_t from = addFolder(a, drive, "from");
    const std::uint64_t to = addFolder(a, drive, "to");
    const std::uint64_t moving = addFolder(a, from, "moving");
    ASSERT_NE(from * to * moving, 0u);
    auto action = move(a, moving, to);
    ASSERT_TRUE(action);
    // The finished action holds the old parent in nodeId3, though move() set it to the
    // destination.
    EXPECT_EQ(action->getNodeId3(), from);
    ASSERT_TRUE(action->getNode());
    // The node on the action has the new parent.
    EXPECT_EQ(action->getNode()->getParent(), to);
}

}  // namespace
}  // namespace velmora::test
