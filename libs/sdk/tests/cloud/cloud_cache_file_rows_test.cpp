// The cache file's content after a fixed run of changes, read with the sqlite3 command line:
// every row, column and the order in which the rows were written (a dump lists them by rowid).
// Reworking how the cache decrypts, stores or removes nodes must leave this file as it is.
#include "node_changes_fixture.h"

namespace velmora::testing {
namespace {

class CloudCacheFileRowsTest : public CloudNodeChangesFileTest {
protected:
    std::shared_ptr<EncryptedNodeData> sealedFile(std::uint64_t id, std::uint64_t parent,
                                                  const std::string& name, const Bytes& parentKey) {
        auto clear = makeNode(id, parent, kNodeFile, name, kDriveFs);
        clear->setSize(1000 + id);
        clear->setCtime(static_cast<std::int64_t>(id) * 10);
        return sealed(clear, Bytes(32, static_cast<std::uint8_t>(id)), parentKey);
    }
    // The whole file as the sqlite3 command line dumps it, and that dump's digest.
    std::string dumpDigest() {
        f.settleDatabase();
        // The owner written at the file's birth is no row of the tree.
        return test::commandOutput("sqlite3 '" + f.folder().file("cloud-v27-NoDeChAn") +
                                   "' .dump | grep -v -e '^CREATE TABLE owner ' -e "
                                   "'^INSERT INTO owner ' | sha256sum | cut -c1-64");
    }
};

TEST_F(CloudCacheFileRowsTest, AFixedRunOfChangesLeavesTheseRowsInThisOrder) {
    open();
    addDrive();
    const Bytes folderKey(32, 0x81), inboxKey(32, 0x82), deviceKey(32, 0x83), backupKey(32, 0x84);
    f.onLoop([this] {
        f.cloud().beginTransaction();
        return 0;
    });
    auto batch = std::make_shared<Cloud::EncryptedNodeList>();
    batch->push_back(
        sealed(makeNode(10, 1, kNodeFolder, "folder", kDriveFs), folderKey, kDriveKey));
    for (std::uint64_t id = 20; id < 26; ++id) {
        batch->push_back(sealedFile(id, 10, "file " + std::to_string(id), folderKey));
    }
    auto inbox = makeNode(43, 1, kNodeInbox, "inbox", kDriveFs);
    inbox->setCtime(1000);
    batch->push_back(sealed(inbox, inboxKey, kDriveKey));
    // A newer record moves the inbox's time on (the inbox is written again), an older one not.
    for (const auto& [id, ctime] : {std::pair<std::uint64_t, std::int64_t>{44, 2000}, {45, 1500}}) {
        auto record = makeNode(id, 43, kNodeRecord, "record", kDriveFs);
        record->setCtime(ctime);
        batch->push_back(sealed(record, Bytes(32, 0x60), inboxKey));
    }
    auto device = makeNode(40, 1, kNodeDevice, "laptop", kDriveFs);
    batch->push_back(sealed(device, deviceKey, kDriveKey));
    auto backup = makeNode(41, 40, kNodeBackup, "photos", kDriveFs);
    backup->setLpath("/home/me/photos");
    batch->push_back(sealed(backup, backupKey, deviceKey));
    batch->push_back(sealed(makeNode(42, 41, kNodeSnapshot, "photos - 2026", kDriveFs),
                            Bytes(32, 0x85), backupKey));
    ASSERT_TRUE(std::get<0>(f.call<std::shared_ptr<Cloud::NodeList>>(
        [batch](Cloud& cloud, auto done) { cloud.addNodes(batch, done); })));
    // One at a time: a rename, a move, a removal.
    ASSERT_TRUE(add(sealedFile(21, 10, "file 21 renamed", folderKey)));
    ASSERT_TRUE(std::get<0>(f.call<std::shared_ptr<MutableNodeData>>(
        [](Cloud& cloud, auto done) { cloud.moveNode(22, 1, kDriveFs, done); })));
    f.call<>([](Cloud& cloud, auto done) { cloud.removeNode(23, [done] { done(); }); });
    f.call<>([](Cloud& cloud, auto done) { cloud.endTransaction(7, [done] { done(); }); });

    EXPECT_EQ(sql("SELECT ctime FROM nodes WHERE id = 43"), "2000");
    EXPECT_EQ(sql("SELECT count(*) FROM nodes"), "13");
    EXPECT_EQ(dumpDigest(), "dff269fde2a6c773ff73cff4fa4c86136cfbbef1bf7aa1d4775d12ea4ded190f\n");
}

}  // namespace
}  // namespace velmora::testing
