/*
 * Checks what the read-only NodeData accessors derive from the fields they hold: names, inbox
 * links, metadata values, root state, status, handle texts and deep copies. TestNode is a subclass
 * that sets the protected fields directly, so each case builds a node in one chained expression
 * and reads it back through the public getters. MutableNodeData is used where the setters matter,
 * including reading the lazily made handle texts from several threads. NodeRareFields,
 * TransferData and the id-to-handle functions are checked on their own.
 */
#include "velmora/node_data.h"

#include <gtest/gtest.h>

#include <cstring>
#include <latch>
#include <string>
#include <thread>
#include <vector>

#include "config/deployment_settings.h"
#include "database/mutable_node_data.h"
#include "velmora/handle.h"
#include "velmora/transfer_data.h"

namespace velmora {
namespace {

// Writes the fields a test needs; the cache's writable node does the same in the SDK.
class TestNode : public NodeData {
public:
    // The name is set only when given, so a null name leaves name_ empty and getName falls back to
    // the name of the type.
    TestNode(std::int32_t type, const char* name = nullptr) {
        type_ = type;
        if (name) {
            name_ = name;
        }
    }
    TestNode& parent(std::uint64_t id) {
        parent_ = id;
        return *this;
    }
    TestNode& extraData(std::vector<std::uint8_t> bytes) {
        // Each setter here writes through rare_, which creates the sub-record on demand, so an
        // untouched node keeps returning null for it.
        rare_.setExtraData(std::move(bytes));
        return *this;
    }
    TestNode& inboxKey(std::vector<std::uint8_t> key) {
        rare_.editInbox().key = std::move(key);
        return *this;
    }
    TestNode& metadata(std::vector<std::uint8_t> bytes) {
        // The count is the byte size divided by the entry size, rounded down, so trailing bytes
        // that do not make a whole entry are never counted.
        metadataCount_ = static_cast<std::uint32_t>(bytes.size() / kMetadataEntrySize);
        metadata_ = std::move(bytes);
        return *this;
    }
    TestNode& snapshot(SnapshotInfo info) {
        rare_.editSnapshot() = std::move(info);
        return *this;
    }
    TestNode& backup(BackupInfo info) {
        rare_.editBackup() = std::move(info);
        return *this;
    }
    TestNode& extraNumber(std::int64_t value) {
        rare_.setExtraNumber(value);
        return *this;
    }
};

// Builds one entry of kMetadataEntrySize bytes: the key in byte 0, byte 1 left zero, and the
// 64-bit value copied from offset 2.
std::vector<std::uint8_t> metadataEntry(std::uint8_t key, std::uint64_t value) {
    std::vector<std::uint8_t> entry(NodeData::kMetadataEntrySize);
    entry[0] = key;
    std::memcpy(entry.data() + 2, &value, sizeof value);  // memory order, as stored
    return entry;
}

// markPresent makes an accessor return a default-valued record while holdsValues stays false; only
// a written field turns it true. Copies taken before a write keep their own state, and later
// assignment and move carry the current values across.
TEST(NodeRareFields, APresentOneReadsAsDefaultUntilWrittenAndCopiesAreDeep) {
    NodeRareFields records;
    EXPECT_EQ(records.backup(), nullptr);
    records.markPresent(NodeRareFields::kBackup);
    records.markPresent(NodeRareFields::kRecord);
    EXPECT_FALSE(records.holdsValues());
    ASSERT_NE(records.backup(), nullptr);
    EXPECT_FALSE(records.backup()->device.has_value());
    EXPECT_EQ(records.backup()->statusFlags, 0u);
    EXPECT_EQ(records.snapshot(), nullptr);
    EXPECT_EQ(records.inbox(), nullptr);
    ASSERT_NE(records.record(), nullptr);

    NodeRareFields copy(records);
    records.editInbox().message = "hello";
    EXPECT_TRUE(records.holdsValues());
    ASSERT_NE(records.inbox(), nullptr);
    EXPECT_EQ(*records.inbox()->message, "hello");
    ASSERT_NE(records.backup(), nullptr);  // still present, still empty
    EXPECT_FALSE(records.backup()->device.has_value());
    EXPECT_EQ(copy.inbox(), nullptr);
    EXPECT_NE(copy.record(), nullptr);

    NodeRareFields second(records);
    records.editInbox().message = "changed";
    EXPECT_EQ(*second.inbox()->message, "hello");
    second = records;
    EXPECT_EQ(*second.inbox()->message, "changed");
    NodeRareFields moved(std::move(second));
    EXPECT_EQ(*moved.inbox()->message, "changed");
}

// The handle texts are made on first read; readers on several threads at once get one text
// each, made from the ids, and a copy or an assignment gives the texts of its own ids.
TEST(NodeData, HandleTextsReadOnManyThreadsAtOnceAreOneTextOfTheIds) {
    // MutableNodeData exposes setters for the id and parent that the handle texts are built from.
    MutableNodeData node;
    node.setId(0x112233445566);
    node.setParent(0x0a0b0c0d0e0f);
    constexpr int kReaders = 8;
    std::vector<const std::string*> handles(kReaders);
    std::vector<const std::string*> parentHandles(kReaders);
    {
        // The latch releases all eight readers together, so their first getHandle calls race on
        // creating the text.
        std::latch start(kReaders);
        std::vector<std::thread> readers;
        for (int i = 0; i < kReaders; ++i) {
            readers.emplace_back([&, i] {
                start.arrive_and_wait();
                handles[i] = &node.getHandle();
                parentHandles[i] = &node.getParentHandle();
            });
        }
        for (auto& reader : readers) {
            reader.join();
        }
    }
    for (int i = 0; i < kReaders; ++i) {
        // Equal addresses show that every reader received the same string object, not one copy
        // each.
        EXPECT_EQ(handles[i], handles[0]);
        EXPECT_EQ(parentHandles[i], parentHandles[0]);
    }
    EXPECT_EQ(*handles[0], idHandleOrEmpty(0x112233445566));
    EXPECT_EQ(*parentHandles[0], idHandleOrEmpty(0x0a0b0c0d0e0f));

    // Texts already read follow the ids in place.
    node.setId(7);
    // A parent of zero gives an empty parent handle, matching idHandleOrEmpty(0).
    node.setParent(0);
    EXPECT_EQ(*handles[0], idHandleOrEmpty(7));
    EXPECT_EQ(*parentHandles[0], "");

    MutableNodeData copy(node);
    EXPECT_EQ(copy.getHandle(), idHandleOrEmpty(7));
    MutableNodeData other;
    other.setId(9);
    other.setParent(7);
    EXPECT_EQ(other.getHandle(), idHandleOrEmpty(9));
    // The assignment goes through the NodeData base, so it is NodeData's own operator= that must
    // reset the cached texts to the source's ids.
    static_cast<NodeData&>(other) = node;
    EXPECT_EQ(other.getHandle(), idHandleOrEmpty(7));
    EXPECT_EQ(other.getParentHandle(), "");
    EXPECT_EQ(MutableNodeData().getHandle(), "");
}

// A node without its own name reads the fixed name of its type; unlisted types, 5 and -1 among
// them, read "Invalid name". An own name, even an empty one, replaces the type's name, and
// getSubject always equals getName.
TEST(NodeData, NameIsOwnNameOrTheNameOfTheType) {
    const struct {
        std::int32_t type;
        const char* ownName;
        const char* name;
    } cases[] = {
        {0, nullptr, "Cloud Drive"},
        {1, nullptr, "Backups"},
        {2, nullptr, "Recycle Bin"},
        {3, nullptr, "Electronic Register"},
        {4, nullptr, "Shared Folders"},
        {5, nullptr, "Invalid name"},
        {7, nullptr, "Contacts"},
        {20, nullptr, "Unknown file name"},
        {21, nullptr, "Unknown folder name"},
        {42, nullptr, "Invalid name"},
        {-1, nullptr, "Invalid name"},
        {7, "Friends", "Friends"},
        {99, "", ""},
    };
    for (const auto& c : cases) {
        const TestNode node(c.type, c.ownName);
        EXPECT_STREQ(node.getName(), c.name) << c.type;
        EXPECT_STREQ(node.getSubject(), c.name) << c.type;
    }
}

TEST(NodeData, InboxLinkOfInboxLinkNodes) {
    // The link is built on the deployment's web URL, so the expected texts begin with this value.
    deploymentSettings().webUrl = "https://web.example";
    // These id bytes become the path part of the link; the inbox key, when present and non-empty,
    // is added after a "#".
    const std::vector<std::uint8_t> id = {0xFF, 1, 2, 3, 4, 5};
    const struct {
        TestNode node;
        const char* link;
    } cases[] = {
        {TestNode(47).extraData(id).inboxKey({0xFB, 0xFF}),
         "https://web.example/inbox/_wECAwQF#-_8"},
        {TestNode(47).extraData(id).inboxKey({}), "https://web.example/inbox/_wECAwQF"},
        {TestNode(47).extraData(id), "https://web.example/inbox/_wECAwQF"},
        {TestNode(47), ""},
        {TestNode(46).extraData(id).inboxKey({1}), ""},
        {TestNode(43).extraData(id), ""},
    };
    // Only type 47 with extra data gives a link; without extra data, or for types 46 and 43, the
    // link is empty.
    for (const auto& c : cases) {
        EXPECT_EQ(c.node.getInboxLinkString(), c.link);
        // A non-empty expected text means getInboxLink must hold a value, an empty one that it
        // holds none.
        EXPECT_EQ(c.node.getInboxLink().has_value(), *c.link != '\0');
    }
}

TEST(NodeData, MetadataValueOfTheFirstEntryWithTheKey) {
    std::vector<std::uint8_t> bytes;
    for (auto entry :
         {metadataEntry(3, 0x1122334455667788), metadataEntry(7, 42), metadataEntry(3, 99)}) {
        bytes.insert(bytes.end(), entry.begin(), entry.end());
    }
    // Five extra bytes are fewer than one entry, so the count stays at 3.
    bytes.resize(bytes.size() + 5);  // a partial entry is not read
    const TestNode node = TestNode(20).metadata(bytes);
    EXPECT_EQ(node.getMetadataCount(), 3u);
    // Key 3 appears twice; the value comes from the first entry, not the later 99.
    EXPECT_EQ(node.getMetadataValue(3), 0x1122334455667788u);
    EXPECT_EQ(node.getMetadataValue(7), 42u);
    EXPECT_TRUE(node.hasMetadataValue(7));
    // A missing key reads 0, and hasMetadataValue tells this apart from a stored zero.
    EXPECT_EQ(node.getMetadataValue(0), 0u);
    EXPECT_FALSE(node.hasMetadataValue(0));
    EXPECT_FALSE(TestNode(20).hasMetadataValue(3));
}

// Types 0, 2 and 7 are roots whatever the parent; 21, 44 and 45 are roots only with a parent of 0;
// 8, 20, 41 and -1 never are.
TEST(NodeData, RootsAreTheFixedRootsAndParentlessLinkRoots) {
    const struct {
        std::int32_t type;
        std::uint64_t parent;
        bool root;
    } cases[] = {
        {0, 0, true},   {2, 5, true},   {7, 9, true},   {8, 0, false},  {20, 0, false},
        {21, 0, true},  {21, 5, false}, {44, 0, true},  {44, 5, false}, {45, 0, true},
        {45, 5, false}, {41, 0, false}, {-1, 0, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(TestNode(c.type).parent(c.parent).isRoot(), c.root)
            << c.type << " parent " << c.parent;
    }
}

TEST(NodeData, StatusComesFromTheSubRecordOfTheType) {
    // The snapshot gives status 18 and file count 300, the backup status 2 and flags 14.
    SnapshotInfo snapshot;
    snapshot.status = 18;
    snapshot.fileCount = 300;
    BackupInfo backup;
    backup.status = 2;
    backup.statusFlags = 14;
    const struct {
        TestNode node;
        std::uint8_t status;
        bool active;
        bool pending;
    } cases[] = {
        {TestNode(42), 0, true, false},
        {TestNode(42).snapshot(snapshot).backup(backup), 18, true, true},
        {TestNode(44).extraNumber(0x1203), 3, false, false},
        {TestNode(41).backup(backup), 2, true, true},
        {TestNode(41), 0, true, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.node.getStatus(), c.status) << c.node.getType();
        EXPECT_EQ(c.node.isActive(), c.active) << c.node.getType();
        EXPECT_EQ(c.node.isPending(), c.pending) << c.node.getType();
    }
    EXPECT_EQ(TestNode(42).getNfiles(), 0);
    EXPECT_EQ(TestNode(42).snapshot(snapshot).getNfiles(), 300);
    // For type 41 the maximum snapshot count is the backup's statusFlags value.
    EXPECT_EQ(TestNode(41).backup(backup).getMaxSnapshots(), 14);
}

TEST(NodeData, DefaultsAndDeepCopies) {
    // A default NodeData has type -1, no handle and no key, and still reports itself as a folder.
    const NodeData empty;
    EXPECT_EQ(empty.getType(), -1);
    EXPECT_EQ(empty.getHandle(), "");
    EXPECT_EQ(empty.getKey(), nullptr);
    EXPECT_EQ(empty.getKeyBase64(), "");
    EXPECT_TRUE(empty.isFolder());

    TestNode original = TestNode(47, "box").extraData({1, 2, 3});
    // Slicing copy into a plain NodeData must take its own copy of the extra data, so overwriting
    // the original's afterwards leaves {1, 2, 3}.
    const NodeData copy = original;
    original.extraData({9});
    ASSERT_NE(copy.getExtraData(), nullptr);
    EXPECT_EQ(*copy.getExtraData(), std::vector<std::uint8_t>({1, 2, 3}));
    EXPECT_STREQ(copy.getName(), "box");
}

TEST(TransferData, DefaultsOfANewTransfer) {
    // A new transfer is pending, a file, never retried, with no file path and the error text
    // "Success".
    const TransferData transfer;
    EXPECT_EQ(transfer.getStatus(), kTransferPending);
    EXPECT_EQ(transfer.getNodeType(), kNodeFile);
    EXPECT_EQ(transfer.getRetryCount(), 0);
    EXPECT_FALSE(transfer.isRetrying());
    EXPECT_EQ(transfer.getFile(), "");
    EXPECT_EQ(transfer.getErrorString(), "Success");
}

TEST(TransferData, EnteringRetryingCountsARetry) {
    struct Transfer : TransferData {
        using TransferData::setStatus;
    } transfer;
    // Each entry into kTransferRetrying adds one retry, so two entries separated by an active
    // state give a count of 2.
    transfer.setStatus(kTransferRetrying);
    transfer.setStatus(kTransferActive);
    transfer.setStatus(kTransferRetrying);
    EXPECT_TRUE(transfer.isRetrying());
    EXPECT_EQ(transfer.getRetryCount(), 2);
}

TEST(Handle, FormsOfIdTexts) {
    // The bytes 66 55 44 33 22 11 in memory make the handle "ZlVEMyIR".
    EXPECT_EQ(idHandle(0x112233445566), "ZlVEMyIR");
    EXPECT_EQ(idHandleOrEmpty(0x112233445566), "ZlVEMyIR");
    // idHandle always gives eight characters, even for 0; idHandleOrEmpty gives an empty text for
    // 0.
    EXPECT_EQ(idHandle(0), "AAAAAAAA");
    EXPECT_EQ(idHandleOrEmpty(0), "");
    // fullIdHandle encodes all eight bytes of the id, so its text has eleven characters.
    EXPECT_EQ(fullIdHandle(0), "AAAAAAAAAAA");
    EXPECT_EQ(fullIdHandle(0x0807060504030201), "AQIDBAUGBwg");
}

}  // namespace
}  // namespace velmora
