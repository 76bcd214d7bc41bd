// A batch of received nodes against the same nodes added one at a time, each waited for: the
// same results, the same memory and, read with the sqlite3 command line, the same cache file;
// and a batch that goes on while the file has not taken its writes yet.
#include <future>

#include "node_changes_fixture.h"

namespace velmora::testing {
namespace {

using NodeListPtr = std::shared_ptr<Cloud::NodeList>;

class CloudNodeBatchTest : public CloudNodeChangesFileTest {
protected:
    // The rows of the cache file of `c`, read with the sqlite3 command line.
    static std::string rows(CloudFixture& c, const std::string& table) {
        return c.fileSql(c.folder().file("cloud-v27-NoDeChAn"),
                         "SELECT * FROM " + table + " ORDER BY 1");
    }
    std::shared_ptr<EncryptedNodeData> file(std::uint64_t id, std::uint64_t parent,
                                            const std::string& name, const Bytes& parentKey) {
        auto clear = makeNode(id, parent, kNodeFile, name, kDriveFs);
        clear->setSize(100 + id);
        return sealed(clear, Bytes(32, static_cast<std::uint8_t>(id)), parentKey);
    }
    // Opens the cache of `c`, adds the drive and begins a transaction. With `before`, the drive's
    // children are loaded into memory and `before` is added first, outside the transaction.
    void beginBatch(CloudFixture& c, const Cloud::EncryptedNodeList* before = nullptr) {
        openIn(c);
        addDriveIn(c);
        if (before) {
            ASSERT_TRUE(c.children(1));
            ASSERT_TRUE(std::get<0>(c.call<NodeListPtr>(
                [list = copies(*before)](Cloud& cloud, auto done) { cloud.addNodes(list, done); })));
        }
        c.onLoop([&c] {
            c.cloud().beginTransaction();
            return 0;
        });
    }
    // Ends the transaction of beginBatch as a batch that brought the account to status 5 does.
    static void commitBatch(CloudFixture& c) {
        c.call<>([](Cloud& cloud, auto done) { cloud.endTransaction(5, [done] { done(); }); });
    }
    // Each node a copy: decryption fills the objects in.
    static std::shared_ptr<Cloud::EncryptedNodeList> copies(const Cloud::EncryptedNodeList& list) {
        auto out = std::make_shared<Cloud::EncryptedNodeList>();
        for (const auto& node : list) {
            out->push_back(std::make_shared<EncryptedNodeData>(*node));
        }
        return out;
    }
};

TEST_F(CloudNodeBatchTest, ABatchStoresWhatNodesAddedOneAtATimeStore) {
    CloudFixture oneByOne(true);
    const Bytes aKey(32, 0x71), bKey(32, 0x72), cKey(32, 0x73), dKey(32, 0x74), inboxKey(32, 0x75);
    // Before the batch: the drive's children in memory, a folder in the file only.
    auto before = std::make_shared<Cloud::EncryptedNodeList>();
    before->push_back(sealed(makeNode(14, 1, kNodeFolder, "kept", kDriveFs), dKey, kDriveKey));
    before->push_back(sealed(makeNode(13, 14, kNodeFolder, "old name", kDriveFs), dKey, dKey));

    Cloud::EncryptedNodeList batch;
    batch.push_back(sealed(makeNode(10, 1, kNodeFolder, "a", kDriveFs), aKey, kDriveKey));
    batch.push_back(file(20, 10, "x", aKey));         // parent earlier in the batch
    batch.push_back(file(21, 999, "nowhere", aKey));  // parent unknown
    batch.push_back(sealed(makeNode(11, 10, kNodeFolder, "b", kDriveFs), bKey, aKey));
    batch.push_back(file(22, 11, "y", bKey));
    batch.push_back(file(20, 10, "x renamed", aKey));  // replaces its own version
    batch.push_back(file(26, 20, "below a file", Bytes(32, 20)));  // parent a file of the batch
    batch.push_back(file(23, 12, "early", cKey));      // parent comes later
    batch.push_back(sealed(makeNode(12, 1, kNodeFolder, "c", kDriveFs), cKey, kDriveKey));
    auto broken = file(24, 12, "broken", cKey);
    broken->setEncryptedAttributes(Bytes(40, 7).data(), 40);  // stored without a name
    batch.push_back(broken);
    batch.push_back(sealed(makeNode(13, 14, kNodeFolder, "new name", kDriveFs), dKey, dKey));
    batch.push_back(file(25, 13, "under a folder of the file", dKey));
    batch.push_back(sealed(makeNode(43, 1, kNodeInbox, "inbox", kDriveFs), inboxKey, kDriveKey));
    auto record = makeNode(44, 43, kNodeRecord, "receipt", kDriveFs);
    record->setCtime(500);  // moves the inbox's time on
    batch.push_back(sealed(record, Bytes(32, 0x76), inboxKey));
    // More nodes than run ahead at once, in two folders.
    for (std::uint64_t i = 0; i < 300; ++i) {
        batch.push_back(i % 3 == 0 ? file(1000 + i, 12, "c" + std::to_string(i), cKey)
                                   : file(1000 + i, 11, "b" + std::to_string(i), bKey));
    }

    beginBatch(f, before.get());
    auto added = std::get<0>(f.call<NodeListPtr>(
        [list = copies(batch)](Cloud& cloud, auto done) { cloud.addNodes(list, done); }));
    commitBatch(f);

    beginBatch(oneByOne, before.get());
    Cloud::NodeList expected;
    const auto oneByOneList = copies(batch);
    for (const auto& node : *oneByOneList) {
        auto stored = std::get<0>(oneByOne.call<std::shared_ptr<MutableNodeData>>(
            [node](Cloud& cloud, auto done) { cloud.addNode(node, done); }));
        if (stored) {
            expected.push_back(stored);
        }
    }
    commitBatch(oneByOne);

    ASSERT_TRUE(added);
    ASSERT_EQ(added->size(), expected.size());
    EXPECT_EQ(added->size(), batch.size() - 2);  // the two nodes without a parent at their turn
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ((*added)[i]->getId(), expected[i]->getId()) << i;
        EXPECT_STREQ((*added)[i]->getName(), expected[i]->getName()) << i;
    }
    EXPECT_EQ(f.onLoop([this] { return f.cloud().getNodeCount(); }),
              oneByOne.onLoop([&oneByOne] { return oneByOne.cloud().getNodeCount(); }));
    for (const char* table : {"nodes", "filesystem", "account"}) {
        const std::string batchRows = rows(f, table);
        EXPECT_FALSE(batchRows.empty()) << table;
        EXPECT_EQ(batchRows, rows(oneByOne, table)) << table;
    }
    // What the comparison stands on.
    EXPECT_EQ(sql("SELECT ifnull(name, '-') FROM nodes WHERE id IN (13, 20, 24) ORDER BY id"),
              "new name;x renamed;-");
    EXPECT_EQ(sql("SELECT ctime FROM nodes WHERE id = 43"), "500");
    EXPECT_EQ(sql("SELECT count(*) FROM nodes WHERE id IN (21, 23)"), "0");
    EXPECT_EQ(sql("SELECT count(*) FROM nodes WHERE id >= 1000"), "300");
    EXPECT_EQ(sql("SELECT name FROM nodes WHERE id = 26"), "below a file");
}

// A whole tree handed over (a full load or reload) is stored as the same list added as a batch
// is, and no node of it is held once stored: by the end only the nodes left out are left.
TEST_F(CloudNodeBatchTest, AHandedOverListIsStoredAsABatchIsAndLetsEachNodeGoOnceStored) {
    CloudFixture listed(true);
    const Bytes aKey(32, 0x71), bKey(32, 0x72);
    Cloud::EncryptedNodeList tree;
    tree.push_back(sealed(makeNode(10, 1, kNodeFolder, "a", kDriveFs), aKey, kDriveKey));
    tree.push_back(file(20, 10, "x", aKey));
    tree.push_back(file(21, 999, "nowhere", aKey));  // left out
    tree.push_back(sealed(makeNode(11, 10, kNodeFolder, "b", kDriveFs), bKey, aKey));
    tree.push_back(file(26, 20, "below a file", Bytes(32, 20)));
    tree.push_back(file(20, 10, "x renamed", aKey));
    for (std::uint64_t i = 0; i < 300; ++i) {
        tree.push_back(file(1000 + i, i % 2 == 0 ? 10 : 11, "f" + std::to_string(i),
                            i % 2 == 0 ? aKey : bKey));
    }
    beginBatch(f);
    auto handed = copies(tree);
    std::vector<std::weak_ptr<EncryptedNodeData>> sent(handed->begin(), handed->end());
    const auto held = std::get<0>(f.call<std::vector<std::uint64_t>>(
        [&handed, &sent](Cloud& cloud, auto done) {
            cloud.takeNodes(std::move(handed), [&sent, done] {
                std::vector<std::uint64_t> ids;
                for (const auto& node : sent) {
                    if (auto alive = node.lock()) ids.push_back(alive->getId());
                }
                done(ids);
            });
        }));
    commitBatch(f);

    beginBatch(listed);
    ASSERT_TRUE(std::get<0>(listed.call<NodeListPtr>(
        [list = copies(tree)](Cloud& cloud, auto done) { cloud.addNodes(list, done); })));
    commitBatch(listed);

    // The node left out, and at most the last one, whose decryption's answer is still on the
    // stack when the batch ends.
    ASSERT_FALSE(held.empty());
    EXPECT_EQ(held.front(), 21u);
    EXPECT_LE(held.size(), 2u);
    EXPECT_EQ(f.onLoop([this] { return f.cloud().getNodeCount(); }),
              listed.onLoop([&listed] { return listed.cloud().getNodeCount(); }));
    for (const char* table : {"nodes", "filesystem", "account"}) {
        const std::string handedRows = rows(f, table);
        EXPECT_FALSE(handedRows.empty()) << table;
        EXPECT_EQ(handedRows, rows(listed, table)) << table;
    }
    EXPECT_EQ(sql("SELECT count(*) FROM nodes WHERE id >= 1000"), "300");
    EXPECT_EQ(sql("SELECT name FROM nodes WHERE id IN (20, 26) ORDER BY id"), "x renamed;below a file");
}

TEST_F(CloudNodeBatchTest, ABatchIsStoredWhileTheFileHasNotTakenItsWrites) {
    open();
    addDrive();
    const Bytes aKey(32, 0x71);
    ASSERT_TRUE(f.children(1));
    ASSERT_TRUE(add(sealed(makeNode(10, 1, kNodeFolder, "a", kDriveFs), aKey, kDriveKey)));
    ASSERT_TRUE(f.children(10));  // what lands below the folder is held in memory
    auto first = std::make_shared<Cloud::EncryptedNodeList>();
    auto renamed = std::make_shared<Cloud::EncryptedNodeList>();
    for (std::uint64_t id = 100; id < 120; ++id) {
        first->push_back(file(id, 10, "old " + std::to_string(id), aKey));
        renamed->push_back(file(id, 10, "new " + std::to_string(id), aKey));
    }
    ASSERT_TRUE(std::get<0>(
        f.call<NodeListPtr>([first](Cloud& cloud, auto done) { cloud.addNodes(first, done); })));

    // The database loop is held: nothing the batch hands to the file is done until released.
    std::promise<void> holding;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    f.databaseLoop().post([&holding, released] {
        holding.set_value();
        released.wait();
    });
    holding.get_future().wait();
    auto added = std::get<0>(
        f.call<NodeListPtr>([renamed](Cloud& cloud, auto done) { cloud.addNodes(renamed, done); }));
    release.set_value();

    ASSERT_TRUE(added);
    ASSERT_EQ(added->size(), 20u);
    for (std::uint64_t id = 100; id < 120; ++id) {
        EXPECT_EQ(f.node(id)->getName(), "new " + std::to_string(id));
    }
    // A read after the batch finds the writes done.
    EXPECT_EQ(f.node(424242), nullptr);
    EXPECT_EQ(sql("SELECT count(*) FROM nodes WHERE name LIKE 'new %'"), "20");
}

// A node of a tree handed over by its maker is made only when the batch comes to it: what is
// made and not yet stored stays within the batch's run-ahead, however large the tree.
TEST_F(CloudNodeBatchTest, AHandedOverTreeIsMadeANodeAtATimeAsItIsStored) {
    open();
    addDrive();
    const Bytes aKey(32, 0x71);
    Cloud::EncryptedNodeList tree;
    tree.push_back(sealed(makeNode(10, 1, kNodeFolder, "a", kDriveFs), aKey, kDriveKey));
    for (std::uint64_t i = 0; i < 1000; ++i) {
        tree.push_back(file(1000 + i, 10, "f" + std::to_string(i), aKey));
    }
    std::vector<std::weak_ptr<EncryptedNodeData>> made;
    std::size_t mostAlive = 0;
    std::vector<std::size_t> order;
    f.call<>([&](Cloud& cloud, auto done) {
        auto make = [&](std::size_t index) {
            auto node = std::make_shared<EncryptedNodeData>(*tree[index]);
            made.push_back(node);
            order.push_back(index);
            std::size_t alive = 0;
            for (const auto& earlier : made) alive += earlier.expired() ? 0 : 1;
            mostAlive = std::max(mostAlive, alive);
            return node;
        };
        cloud.takeNodes(tree.size(), make, [done] { done(); });
    });

    // The batch does not wait for its writes: a read through the cache comes after them.
    EXPECT_EQ(f.node(424242), nullptr);

    ASSERT_EQ(order.size(), tree.size());
    for (std::size_t i = 0; i < order.size(); ++i) ASSERT_EQ(order[i], i);
    EXPECT_LE(mostAlive, 200u);
    EXPECT_EQ(sql("SELECT count(*) FROM nodes WHERE parent = 10"), "1000");
}

}  // namespace
}  // namespace velmora::testing
