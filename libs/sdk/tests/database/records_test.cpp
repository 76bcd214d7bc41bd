/*
 * Tests of the in-memory record classes, with no database opened. Node records send schedule,
 * status and message fields into backup, snapshot, inbox or record sub-records according to the
 * node type, and setters keep their own copies of caller buffers. Filesystem ids split into a root
 * id and a 15-bit index. Account-side records and events turn ids into handle texts, which are
 * checked against URL-safe base64 of the id's low-first bytes, and an invoicing record holds
 * shared subscription and payment-method records.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "crypto/cryptopp_base64.h"
#include "database/encrypted_node_data.h"
#include "database/filesystem_data.h"
#include "database/mutable_account_info_data.h"
#include "database/mutable_permission_info_data.h"
#include "database/mutable_session_info_data.h"
#include "database/mutable_user_info_data.h"
#include "event/mutable_event_data.h"
#include "velmora/handle.h"

namespace velmora {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Backup and folder nodes keep the schedule fields in a backup sub-record and snapshots keep them
// in a snapshot sub-record, but the getters read back the same values either way.
TEST(NodeRecords, ScheduleFieldsGoToTheSnapshotOnlyForSnapshots) {
    struct Case {
        std::int32_t type;
        bool snapshot;
    };
    // Each case sets the type before the fields whose home depends on it.
    for (const Case& c : {Case{kNodeSnapshot, true}, Case{kNodeBackup, false}, Case{kNodeFolder, false}}) {
        MutableNodeData node;
        node.setType(c.type);
        node.setStime(5);
        node.setCron("0 * * * *");
        node.setLpath("/home/user");
        node.setStatus(2);
        EXPECT_EQ(node.getSnapshotInfo() != nullptr, c.snapshot) << c.type;
        EXPECT_EQ(node.getBackupInfo() != nullptr, !c.snapshot) << c.type;
        EXPECT_EQ(node.getStime(), 5) << c.type;
        EXPECT_STREQ(node.getCron(), "0 * * * *") << c.type;
        EXPECT_STREQ(node.getLpath(), "/home/user") << c.type;
    }
}

TEST(NodeRecords, SettersReplaceAndCopy) {
    MutableNodeData node;
    // The id fits in six bytes, so its handle is the short id handle. A parent of 0 gives an empty
    // parent handle rather than the handle of a zero id.
    node.setId(0x010203040506);
    node.setParent(0);
    EXPECT_EQ(node.getHandle(), idHandleOrEmpty(0x010203040506));
    EXPECT_EQ(node.getParentHandle(), "");
    Bytes metadata(25, 7);
    node.setMetadata(metadata.data(), metadata.size());
    // Changing the caller's buffer after the call leaves the stored byte at 7, so setMetadata
    // keeps its own copy. The 25 bytes count as 2 entries.
    metadata[0] = 9;
    ASSERT_NE(node.getMetadata(), nullptr);
    EXPECT_EQ((*node.getMetadata())[0], 7);
    EXPECT_EQ(node.getMetadataCount(), 2u);
    node.setType(kNodeBackup);
    node.setMaxSnapshots(12);
    // A second call replaces the first value.
    node.setMaxSnapshots(30);
    EXPECT_EQ(node.getMaxSnapshots(), 30);
    node.setScheme(1);
    node.setShared(true);
    EXPECT_EQ(node.getScheme(), 1);
    EXPECT_TRUE(node.isShared());
    // Inbox and record messages create their own sub-records even on a backup node.
    node.setInboxMessage("hello");
    node.setRecordMessage("record");
    EXPECT_NE(node.getInboxInfo(), nullptr);
    EXPECT_NE(node.getRecordInfo(), nullptr);

    // The copy carries the plain fields and the backup sub-record's values alike.
    MutableNodeData copy(node);
    EXPECT_EQ(copy.getId(), node.getId());
    EXPECT_EQ(copy.getMaxSnapshots(), 30);
}

TEST(NodeRecords, EncryptedBuffersAreOwnedCopies) {
    EncryptedNodeData node;
    EXPECT_EQ(node.getEncryptedNodeKey(), nullptr);
    EXPECT_EQ(node.getUploadToken(), nullptr);
    Bytes key{1, 2, 3};
    node.setEncryptedNodeKey(key.data(), key.size());
    key[0] = 0;
    ASSERT_NE(node.getEncryptedNodeKey(), nullptr);
    EXPECT_EQ(*node.getEncryptedNodeKey(), (Bytes{1, 2, 3}));
    // Setting the key again with a 1-byte length replaces the whole buffer, not just its first
    // byte.
    node.setEncryptedNodeKey(key.data(), 1);
    EXPECT_EQ(*node.getEncryptedNodeKey(), (Bytes{0}));
}

TEST(FilesystemRecord, IdSplitsIntoRootAndIndex) {
    FilesystemData filesystem;
    // A fresh filesystem record has type -1, not 0.
    EXPECT_EQ(filesystem.getType(), -1);
    // The id is the root shifted up 15 bits with the index in the low 15. 0x1234 is 4660, below
    // 32768, so the split gives back 0xABCDEF and 0x1234 unchanged.
    filesystem.setId((std::uint64_t(0xABCDEF) << 15) | 0x1234);
    EXPECT_EQ(filesystem.getRootId(), 0xABCDEFu);
    EXPECT_EQ(filesystem.getIndex(), 0x1234);
    filesystem.setNodeKey(std::make_unique<Bytes>(Bytes{4}));
    // The second key replaces the first, and only the filesystem key stays unset.
    filesystem.setNodeKey(std::make_unique<Bytes>(Bytes{5, 6}));
    ASSERT_NE(filesystem.getNodeKey(), nullptr);
    EXPECT_EQ(*filesystem.getNodeKey(), (Bytes{5, 6}));
    EXPECT_EQ(filesystem.getFilesystemKey(), nullptr);
}

TEST(AccountRecords, HandleTexts) {
    MutableSessionInfoData session;
    session.setId(0x0102030405060708);
    // A session's handle encodes all eight id bytes: 64 bits take 11 base64 characters without
    // padding.
    EXPECT_EQ(session.getHandle().size(), 11u);
    EXPECT_EQ(session.getHandle(), fullIdHandle(0x0102030405060708));
    session.setActive(true);
    EXPECT_TRUE(session.isActive());

    MutablePermissionInfoData permission;
    // For permissions and accounts an id of 0 gives an empty handle, while a user's handle always
    // comes from idHandle.
    permission.setId(0);
    EXPECT_EQ(permission.getHandle(), "");
    permission.setId(5);
    EXPECT_EQ(permission.getHandle(), idHandleOrEmpty(5));

    MutableAccountInfoData account;
    account.setId(0);
    EXPECT_EQ(account.getHandle(), "");
    account.setCredit(true);
    EXPECT_TRUE(account.hasCredit());

    MutableUserInfoData user;
    user.setId(9);
    user.setEmail("user@example.com");
    EXPECT_EQ(user.getHandle(), idHandle(9));
    EXPECT_STREQ(user.getEmail(), "user@example.com");
}

TEST(AccountRecords, HandlesAreTheUrlSafeBase64OfTheIdBytes) {
    CryptoppBase64 base64;
    std::uint64_t id = 0x9E3779B97F4A7C15;
    // Steps a fixed linear congruential sequence so the 2000 ids are the same on every run.
    for (int i = 0; i < 2000; ++i) {
        id = id * 6364136223846793005u + 1442695040888963407u;
        // Ids with few bits set too: zero bytes at either end.
        const std::uint64_t shaped = i % 3 == 0 ? id >> (i % 64) : id;
        // bytes[0] gets the lowest byte of the id, so the expected texts encode the id in
        // little-endian order.
        std::uint8_t bytes[8];
        for (int b = 0; b < 8; ++b) {
            bytes[b] = static_cast<std::uint8_t>(shaped >> (8 * b));
        }
        // idHandle encodes the first six bytes (8 characters) and fullIdHandle all eight (11
        // characters). ASSERT stops at the first mismatch instead of reporting every one.
        ASSERT_EQ(idHandle(shaped), base64.encodeUrlSafeText(bytes, 6)) << shaped;
        ASSERT_EQ(fullIdHandle(shaped), base64.encodeUrlSafeText(bytes, 8)) << shaped;
    }
    // 0x112233445566 lies in memory as 66 55 44 33 22 11, the six bytes behind this text.
    EXPECT_EQ(idHandle(0x112233445566), "ZlVEMyIR");
    EXPECT_EQ(fullIdHandle(0), "AAAAAAAAAAA");
}

TEST(EventRecord, ConnectivityAndHandle) {
    MutableEventData event(kEventConnectivityChanged);
    event.setConnectivity(1);
    event.setHandle(0x42);
    event.setText("text");
    EXPECT_EQ(event.getType(), kEventConnectivityChanged);
    EXPECT_EQ(event.getConnectivity(), 1);
    EXPECT_EQ(event.getHandleText(), idHandleOrEmpty(0x42));
    EXPECT_STREQ(event.getText(), "text");
    // A name that was never set reads as null.
    EXPECT_EQ(event.getName(), nullptr);
}

}  // namespace
}  // namespace velmora

#include "database/mutable_invoicing_info_data.h"
#include "database/mutable_payment_method_info_data.h"
#include "database/mutable_subscription_info_data.h"

namespace velmora {
namespace {

TEST(BillingRecords, InvoicingHoldsItsSharedParts) {
    auto subscription = std::make_shared<MutableSubscriptionInfoData>();
    subscription->setName("Pro");
    subscription->setStorage(std::int64_t(1) << 40);
    auto method = std::make_shared<MutablePaymentMethodInfoData>();
    method->setName("card");
    MutableInvoicingInfoData invoicing;
    invoicing.setName("Someone");
    invoicing.setCredit(true);
    invoicing.setSubscription(subscription);
    invoicing.setPaymentMethod(method);
    EXPECT_STREQ(invoicing.getName(), "Someone");
    // The getter returns the same shared object that was passed in: the pointers compare equal,
    // and later reads see its storage.
    EXPECT_EQ(invoicing.getSubscription(), subscription);
    EXPECT_EQ(invoicing.getSubscription()->getStorage(), std::int64_t(1) << 40);
    EXPECT_STREQ(invoicing.getPaymentMethod()->getName(), "card");
    // The payment method's id was never set and reads as 0.
    EXPECT_EQ(invoicing.getPaymentMethod()->getId(), 0);
}

}  // namespace
}  // namespace velmora
