// Received nodes through decryption into the cache: the key each node takes, the fix-ups of
// backups, snapshots and records, what is held in memory and what goes to the file, moves and
// metadata. The encrypted nodes are sealed with the real crypto manager the cache uses.

#include "node_changes_fixture.h"
#include "support/log_capture.h"

namespace velmora::testing {
namespace {

using spdlog::level::debug;
using spdlog::level::err;


TEST_F(CloudNodeChangesTest, BackupsSnapshotsAndRecordsTakeFromTheirParents) {
    open();
    addDrive();
    const Bytes key(32, 0x51), backupKey(32, 0x52), snapshotKey(32, 0x53);
    // Devices and inboxes hang below the drive here: only the parent links matter.
    auto device = makeNode(40, 1, kNodeDevice, "laptop", kDriveFs);
    ASSERT_TRUE(add(sealed(device, key, kDriveKey)));
    auto backup = makeNode(41, 40, kNodeBackup, "photos", kDriveFs);
    backup->setLpath("/home/me/photos");
    auto storedBackup = add(sealed(backup, backupKey, key));
    ASSERT_TRUE(storedBackup);
    EXPECT_STREQ(storedBackup->getDevice(), "laptop");
    auto snapshot = makeNode(42, 41, kNodeSnapshot, "photos - 2026", kDriveFs);
    auto storedSnapshot = add(sealed(snapshot, snapshotKey, backupKey));
    ASSERT_TRUE(storedSnapshot);
    EXPECT_STREQ(storedSnapshot->getDevice(), "laptop");
    EXPECT_STREQ(storedSnapshot->getLpath(), "/home/me/photos");

    auto inbox = makeNode(43, 1, kNodeInbox, "inbox", kDriveFs);
    inbox->setCtime(1000);
    auto storedInbox = add(sealed(inbox, key, kDriveKey));
    ASSERT_TRUE(storedInbox);
    const struct {
        std::uint64_t id;
        std::int64_t ctime;
        std::int64_t inboxAfter;
    } records[] = {{44, 2000, 2000}, {45, 1500, 2000}, {46, 3000, 3000}};
    for (const auto& r : records) {
        auto record = makeNode(r.id, 43, kNodeRecord, "record", kDriveFs);
        record->setCtime(r.ctime);
        ASSERT_TRUE(add(sealed(record, Bytes(32, 0x60), key))) << r.id;
        EXPECT_EQ(f.node(43)->getCtime(), r.inboxAfter) << r.id;
    }
}

TEST_F(CloudNodeChangesTest, KeysComeFromWhereTheNodeLives) {
    open();
    addDrive();
    test::LogCapture log;
    // Neither child key nor node key: delivered and stored with no key and no name.
    auto bare = std::make_shared<EncryptedNodeData>();
    bare->setId(70);
    bare->setParent(1);
    bare->setType(kNodeFolder);
    bare->setFilesystem(kDriveFs);
    auto stored = add(bare);
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->getKey(), nullptr);
    EXPECT_FALSE(stored->hasOwnName());
    EXPECT_TRUE(log.contains(err, "[cloud] Missing node key"));
    // A child key under the wrong parent key, with no node key to rescue it.
    auto lost = sealed(makeNode(71, 1, kNodeFolder, "lost", kDriveFs), Bytes(32, 7), Bytes(32, 8));
    stored = add(lost);
    ASSERT_TRUE(stored);
    EXPECT_FALSE(stored->hasOwnName());
    EXPECT_TRUE(log.contains(err, "[cloud] Invalid node key from childKey"));
    EXPECT_FALSE(log.contains(debug, "[cloud] Using the master key to rescue the node"));
    // A scheme-1 node without child key is never rescued.
    auto asymmetric = std::make_shared<EncryptedNodeData>(*lost);
    asymmetric->setId(72);
    asymmetric->setScheme(1);
    asymmetric->setEncryptedChildKey(nullptr, 0);
    const auto nodeKey = wrap(Bytes(32, 7), kMaster);
    asymmetric->setEncryptedNodeKey(nodeKey->data(), nodeKey->size());
    log.clear();
    ASSERT_TRUE(add(asymmetric));
    EXPECT_FALSE(log.contains(debug, "[cloud] Using the master key to rescue the node"));
    // The same node under scheme 0 is rescued by its node key under the master key.
    auto rescued = std::make_shared<EncryptedNodeData>(*lost);
    rescued->setId(73);
    rescued->setEncryptedNodeKey(nodeKey->data(), nodeKey->size());
    stored = add(rescued);
    ASSERT_TRUE(stored);
    EXPECT_STREQ(stored->getName(), "lost");
    EXPECT_TRUE(log.contains(debug, "[cloud] Using the master key to rescue the node"));
}

TEST_F(CloudNodeChangesTest, WithoutAMasterKeyNoRescueIsTried) {
    open(kFingerprint, Bytes());
    test::LogCapture log;
    auto orphan = std::make_shared<EncryptedNodeData>();
    orphan->setId(5);
    orphan->setType(kNodeCloudDrive);
    const Bytes nodeKey(40, 3);
    orphan->setEncryptedNodeKey(nodeKey.data(), nodeKey.size());
    ASSERT_TRUE(add(orphan));
    EXPECT_TRUE(log.contains(err, "[cloud] Missing node key"));
    EXPECT_FALSE(log.contains(debug, "[cloud] Using the master key to rescue the node"));
}

TEST_F(CloudNodeChangesTest, ALinkSessionKeepsSchemesAndOpensItsRootWithTheLinkKey) {
    const Bytes linkKey(32, 0x77);
    f.call<>([=](Cloud& cloud, auto done) {
        cloud.initialize({}, {}, linkKey, {}, "LiNkSeSsion", kChangesAccount, [done] { done(); });
    });
    auto clear = makeNode(100, 0, kNodeFolder, "album", 0);
    auto root = std::make_shared<EncryptedNodeData>();
    root->setId(100);
    root->setType(kNodeFolder);
    root->setScheme(1);
    const auto blob = crypto([&](CryptoManager& c, CryptoBytesCallback cb) {
        c.encryptAttributes(0, clear, &linkKey, cb);
    });
    root->setEncryptedAttributes(blob->data(), blob->size());
    test::LogCapture log;
    auto stored = add(root);
    ASSERT_TRUE(stored);
    EXPECT_TRUE(log.contains(debug, "Using received link root key"));
    EXPECT_STREQ(stored->getName(), "album");
    EXPECT_EQ(stored->getScheme(), 1);  // no fingerprint key: the scheme stays
    EXPECT_EQ(f.onLoop([this] { return f.cloud().getLinkNode(); }), stored);
}

TEST_F(CloudNodeChangesTest, ABatchSkipsNodesWithoutParentAndKeepsItsOrder) {
    open();
    addDrive();
    auto nodes = std::make_shared<Cloud::EncryptedNodeList>();
    nodes->push_back(sealed(makeNode(10, 1, kNodeFolder, "a", kDriveFs), Bytes(32, 1), kDriveKey));
    nodes->push_back(sealed(makeNode(11, 999, kNodeFolder, "orphan", kDriveFs), Bytes(32, 2),
                            kDriveKey));
    nodes->push_back(sealed(makeNode(12, 10, kNodeFolder, "b", kDriveFs), Bytes(32, 3),
                            Bytes(32, 1)));
    test::LogCapture log;
    auto added = std::get<0>(f.call<std::shared_ptr<Cloud::NodeList>>(
        [nodes](Cloud& cloud, auto done) { cloud.addNodes(nodes, done); }));
    ASSERT_TRUE(added);
    ASSERT_EQ(added->size(), 2u);
    EXPECT_STREQ((*added)[0]->getName(), "a");
    EXPECT_STREQ((*added)[1]->getName(), "b");  // its parent came earlier in the batch
    EXPECT_TRUE(log.contains(debug, "Parent node not found in addNode 999"));
    EXPECT_TRUE(log.contains(debug, "Removing unknown node from addNodes result 11"));
    EXPECT_TRUE(log.contains(spdlog::level::info, "Addition of 3 nodes finished"));
    auto empty = std::get<0>(f.call<std::shared_ptr<Cloud::NodeList>>([](Cloud& cloud, auto done) {
        cloud.addNodes(std::make_shared<Cloud::EncryptedNodeList>(), done);
    }));
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->empty());
}

TEST_F(CloudNodeChangesTest, MovesAndMetadataChangeCopiesThatKeepTheKey) {
    open();
    addDrive();
    ASSERT_TRUE(add(sealed(makeNode(10, 1, kNodeFolder, "a", kDriveFs), Bytes(32, 1), kDriveKey)));
    ASSERT_TRUE(add(sealed(makeNode(11, 1, kNodeFolder, "b", kDriveFs), Bytes(32, 2), kDriveKey)));
    auto moved = std::get<0>(f.call<std::shared_ptr<MutableNodeData>>(
        [](Cloud& cloud, auto done) { cloud.moveNode(11, 10, kDriveFs, done); }));
    ASSERT_TRUE(moved);
    EXPECT_EQ(moved->getParent(), 10u);
    EXPECT_EQ(*moved->getKey(), Bytes(32, 2));
    EXPECT_EQ(f.children(1)->size(), 1u);
    EXPECT_EQ(f.children(10)->size(), 1u);
    const std::uint8_t metadata[25] = {7, 0, 42};
    auto changed = std::get<0>(f.call<std::shared_ptr<MutableNodeData>>(
        [&](Cloud& cloud, auto done) { cloud.changeNodeMetadata(11, metadata, 25, done); }));
    ASSERT_TRUE(changed);
    EXPECT_EQ(changed->getMetadataCount(), 2u);
    EXPECT_EQ(changed->getMetadataValue(7), 42u);
    EXPECT_EQ(std::get<0>(f.call<std::shared_ptr<MutableNodeData>>([&](Cloud& cloud, auto done) {
                  cloud.changeNodeMetadata(555, metadata, 10, done);
              })),
              nullptr);
    EXPECT_EQ(std::get<0>(f.call<std::shared_ptr<MutableNodeData>>(
                  [](Cloud& cloud, auto done) { cloud.moveNode(555, 10, kDriveFs, done); })),
              nullptr);
}

TEST_F(CloudNodeChangesFileTest, WhatIsHeldInMemoryAndWhatGoesToTheFile) {
    open();
    addDrive();
    const std::int32_t before = count();
    // The drive's children are not in memory: a new child goes to the file only.
    auto full = makeNode(10, 1, kNodeFolder, "a", kDriveFs);
    auto node = sealed(full, Bytes(32, 1), kDriveKey);
    node->setFull(true);
    ASSERT_TRUE(add(node));
    EXPECT_EQ(count(), before);
    // An update without the flag keeps it full.
    auto again = sealed(full, Bytes(32, 1), kDriveKey);
    auto stored = add(again);
    ASSERT_TRUE(stored);
    EXPECT_TRUE(stored->isFull());
    EXPECT_TRUE(f.node(10)->isFull());

    // A secret folder: in memory even though nothing lists its children, never in the file.
    const Bytes password(32, 0x99), secretNodeKey(32, 0x98), secretRootKey(32, 0x97);
    auto fs = std::make_shared<FilesystemData>();
    fs->setId(std::uint64_t{6} << 15);
    fs->setType(6);
    fs->setNodeKey(std::make_unique<Bytes>(*wrap(secretNodeKey, password)));
    ASSERT_TRUE(std::get<0>(f.call<bool>(
        [fs, password](Cloud& cloud, auto done) { cloud.addSecretFilesystem(fs, password, done); })));
    // No file system key here: the root's child key is under the secret's node key itself.
    auto root = std::make_shared<EncryptedNodeData>();
    root->setId(6);
    root->setType(kNodeSecretRoot);
    root->setFilesystem(std::uint64_t{6} << 15);
    const auto childKey = wrap(secretRootKey, secretNodeKey);
    root->setEncryptedChildKey(childKey->data(), childKey->size());
    auto clearRoot = makeNode(6, 0, kNodeSecretRoot, "Diary", std::uint64_t{6} << 15);
    const auto blob = crypto([&](CryptoManager& c, CryptoBytesCallback cb) {
        c.encryptAttributes(0, clearRoot, &secretRootKey, cb);
    });
    root->setEncryptedAttributes(blob->data(), blob->size());
    auto storedRoot = add(root);
    ASSERT_TRUE(storedRoot);
    EXPECT_STREQ(storedRoot->getName(), "Diary");
    // An update of the root that does not decrypt keeps the name it had.
    auto broken = std::make_shared<EncryptedNodeData>(*root);
    broken->setEncryptedChildKey(Bytes(40, 1).data(), 40);
    auto kept = add(broken);
    ASSERT_TRUE(kept);
    EXPECT_STREQ(kept->getName(), "Diary");

    const std::int32_t withRoot = count();
    auto secretChild = std::make_shared<EncryptedNodeData>();
    secretChild->setId(60);
    secretChild->setParent(6);
    secretChild->setType(kNodeFolder);
    secretChild->setFilesystem(std::uint64_t{6} << 15);
    const auto secretChildKey = wrap(Bytes(32, 0x61), secretRootKey);
    secretChild->setEncryptedChildKey(secretChildKey->data(), secretChildKey->size());
    ASSERT_TRUE(add(secretChild));
    EXPECT_EQ(count(), withRoot + 1);
    f.call<>([](Cloud& cloud, auto done) { cloud.closeSecret(6, [done] { done(); }); });
    EXPECT_EQ(f.node(60), nullptr);
    EXPECT_EQ(f.onLoop([this] { return f.cloud().getSecrets()->size(); }), 0u);
}

// A backup and a record keep their sub-records in memory, in the file, read back from it, moved
// and copied; a node held in memory keeps nothing of its encrypted form.
TEST_F(CloudNodeChangesFileTest, SubRecordsLastThroughMemoryTheFileAMoveAndACopy) {
    open();
    addDrive();
    ASSERT_TRUE(f.children(1));  // what lands below the drive stays in memory
    const Bytes laptopKey(32, 0x51), desktopKey(32, 0x52), backupKey(32, 0x53);
    const Bytes inboxKey(32, 0x54);
    ASSERT_TRUE(add(sealed(makeNode(40, 1, kNodeDevice, "laptop", kDriveFs), laptopKey, kDriveKey)));
    ASSERT_TRUE(
        add(sealed(makeNode(45, 1, kNodeDevice, "desktop", kDriveFs), desktopKey, kDriveKey)));
    ASSERT_TRUE(f.children(40));
    ASSERT_TRUE(f.children(45));
    auto backup = makeNode(41, 40, kNodeBackup, "photos", kDriveFs);
    backup->setCron("0 0 * * * *");
    backup->setLpath("/home/me/photos");
    backup->setMaxSnapshots(7);
    backup->setStatus(2);
    ASSERT_TRUE(add(sealed(backup, backupKey, laptopKey)));
    auto inbox = makeNode(43, 1, kNodeInbox, "inbox", kDriveFs);
    inbox->setInboxMessage("drop here");
    ASSERT_TRUE(add(sealed(inbox, inboxKey, kDriveKey)));
    // The inbox's children are not in memory: the record goes to the file only.
    auto record = makeNode(44, 43, kNodeRecord, "receipt", kDriveFs);
    record->setContact("ann@example.com");
    record->setInbox("inbox-7");
    record->setRecordMessage("thanks");
    ASSERT_TRUE(add(sealed(record, Bytes(32, 0x60), inboxKey)));

    auto expectBackup = [](const std::shared_ptr<MutableNodeData>& node, const char* device) {
        ASSERT_TRUE(node);
        ASSERT_NE(node->getBackupInfo(), nullptr);
        EXPECT_STREQ(node->getDevice(), device);
        EXPECT_STREQ(node->getCron(), "0 0 * * * *");
        EXPECT_STREQ(node->getLpath(), "/home/me/photos");
        EXPECT_EQ(node->getMaxSnapshots(), 7);
        EXPECT_EQ(node->getStatus(), 2);
    };
    auto expectRecord = [](const std::shared_ptr<MutableNodeData>& node) {
        ASSERT_TRUE(node);
        ASSERT_NE(node->getRecordInfo(), nullptr);
        EXPECT_STREQ(node->getContact(), "ann@example.com");
        EXPECT_STREQ(node->getInbox(), "inbox-7");
        EXPECT_STREQ(node->getMessage(), "thanks");
    };
    // Held in memory as a plain node.
    auto held = f.node(41);
    expectBackup(held, "laptop");
    EXPECT_EQ(dynamic_cast<const EncryptedNodeData*>(held.get()), nullptr);
    EXPECT_EQ(dynamic_cast<const EncryptedNodeData*>(f.node(43).get()), nullptr);
    EXPECT_EQ(held->getRecordInfo(), nullptr);
    EXPECT_STREQ(f.node(43)->getInboxMessage(), "drop here");
    // Read back from the file, a node carries all four sub-records.
    auto restored = f.node(44);
    expectRecord(restored);
    EXPECT_NE(restored->getBackupInfo(), nullptr);
    EXPECT_NE(restored->getSnapshotInfo(), nullptr);
    EXPECT_NE(restored->getInboxInfo(), nullptr);
    EXPECT_EQ(restored->getDevice(), nullptr);
    EXPECT_EQ(restored->getNfiles(), 0);
    EXPECT_EQ(sql("SELECT parent, device, cron, lpath, status FROM nodes WHERE id = 41"),
              "40|laptop|0 0 * * * *|/home/me/photos|1794");
    EXPECT_EQ(sql("SELECT message, inboxKey IS NULL FROM nodes WHERE id = 43"), "drop here|1");
    EXPECT_EQ(sql("SELECT message, contact, inbox, device FROM nodes WHERE id = 44"),
              "thanks|ann@example.com|inbox-7|");

    auto moved = std::get<0>(f.call<std::shared_ptr<MutableNodeData>>(
        [](Cloud& cloud, auto done) { cloud.moveNode(41, 45, kDriveFs, done); }));
    expectBackup(moved, "laptop");
    expectBackup(f.node(41), "laptop");
    EXPECT_EQ(sql("SELECT parent, device, cron, lpath, status FROM nodes WHERE id = 41"),
              "45|laptop|0 0 * * * *|/home/me/photos|1794");

    // A copy under the desktop takes its device from there; the record's copy is read back.
    expectBackup(copyOf(41, 45, 141), "desktop");
    expectBackup(f.node(141), "desktop");
    EXPECT_EQ(sql("SELECT parent, device, cron, lpath, status FROM nodes WHERE id = 141"),
              "45|desktop|0 0 * * * *|/home/me/photos|1794");
    ASSERT_TRUE(copyOf(44, 43, 144));
    expectRecord(f.node(144));
    EXPECT_EQ(sql("SELECT parent, message, contact, inbox FROM nodes WHERE id = 144"),
              "43|thanks|ann@example.com|inbox-7");
}

}  // namespace
}  // namespace velmora::testing
