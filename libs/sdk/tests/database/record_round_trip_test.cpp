#include <sstream>

#include "database/encrypted_node_data.h"
#include "database/mutable_balance_info_data.h"
#include "database/mutable_balances_info_data.h"
#include "database/mutable_coupon_info_data.h"
#include "database/mutable_invoice_info_data.h"
#include "database/mutable_invoicing_info_data.h"
#include "database/mutable_payment_info_data.h"
#include "database/mutable_payment_method_info_data.h"
#include "database/mutable_permission_info_data.h"
#include "database/mutable_session_info_data.h"
#include "database/mutable_subscription_info_data.h"
#include "database/mutable_transfer_data.h"
#include "database_fixture.h"
#include "velmora/handle.h"

namespace velmora {
namespace {

// One row of a table as sqlite3 writes and shows it (SQL literals, comma-separated), and the
// row the module writes back after restoring it into a record: the record class's rules
// (integers cut back to their field's width, booleans to 0 or 1, metadata to whole entries,
// display names for nameless nodes, sub-record columns by node type) decide the difference.
struct RoundTrip {
    const char* input;
    const char* expected;
};

class RecordRoundTripTest : public testing::DatabaseFixture {
public:
    // Writes `row` with sqlite3, reads it through the module as a T, truncates the table,
    // writes the record back through the module and returns the row as sqlite3 then shows it.
    template <class T>
    std::string roundTrip(const char* row, std::unique_ptr<T>* restored = nullptr) {
        T prototype;
        const std::string table = prototype.getTableName();
        if (!open({&prototype})) {
            ADD_FAILURE() << "open";
            return {};
        }
        auto typed = this->table<T>();
        std::string columns;
        for (std::int32_t c = 0; c < prototype.getColumnCount(); ++c) {
            columns += std::string(c > 0 ? " || ',' || " : "") + "quote(" +
                       prototype.getColumnNames()[c] + ")";
        }
        EXPECT_EQ(sqlite3("DELETE FROM " + table + "; INSERT INTO " + table + " VALUES (" + row +
                          ")"),
                  "");
        // The key as the typed table writes it: the unsigned decimal of the stored bits.
        const std::string stored = sqlite3("SELECT " + std::string(prototype.getColumnNames()[0]) +
                                           " FROM " + table);
        const std::uint64_t key = static_cast<std::uint64_t>(std::stoll(stored));
        auto [record, ok] = get(*typed, key);
        EXPECT_TRUE(ok);
        if (!record) {
            ADD_FAILURE() << "no row for " << table;
            return {};
        }
        auto [truncated] = await<bool>([&](auto callback) { typed->truncate(callback); });
        EXPECT_TRUE(truncated);
        EXPECT_TRUE(insert(*typed, *record));
        if (restored) {
            *restored = std::move(record);
        }
        std::string shown = sqlite3("SELECT " + columns + " FROM " + table);
        if (!shown.empty() && shown.back() == '\n') {
            shown.pop_back();
        }
        typed.reset();
        EXPECT_TRUE(onDatabase([](DatabaseModule& d, auto callback) { d.remove(callback); }));
        return shown;
    }
};

TEST_F(RecordRoundTripTest, EveryRecordClassRestoresAndWritesItsColumns) {
    struct Case {
        const char* name;
        std::function<std::string(RecordRoundTripTest&, const char*)> run;
        RoundTrip row;
    };
    auto of = [](auto tag) {
        using T = typename decltype(tag)::type;
        return [](RecordRoundTripTest& test, const char* row) { return test.roundTrip<T>(row); };
    };
    const Case cases[] = {
        {"users", of(std::type_identity<MutableUserInfoData>{}),
         {"-9223372036854775803, -5, NULL, '', 'Zoë', 7",
          "-9223372036854775803,-5,NULL,'','Zoë',1"}},
        {"account", of(std::type_identity<MutableAccountInfoData>{}),
         {"1, 4294967297, 'acc', -1, 9223372036854775807, -9223372036854775808, 0, -1, "
          "2147483648, 5, 2, 3, NULL, '', -2, 'ref', -2147483649, 7, 9, 4294967295",
          "1,1,'acc',-1,9223372036854775807,-9223372036854775808,0,-1,-2147483648,5,2,3,NULL,'',"
          "-2,'ref',2147483647,7,1,4294967295"}},
        {"filesystem", of(std::type_identity<FilesystemData>{}),
         {"-1, -7, 257, x'', NULL, -9223372036854775808, 5, -2147483649, 3",
          "-1,-7,1,X'',NULL,-9223372036854775808,5,2147483647,3"}},
        {"transfer", of(std::type_identity<MutableTransferData>{}),
         {"4294967298, 1, 2, 20, -3, NULL, -1, 10, 'sess'", "2,1,2,20,-3,NULL,-1,10,'sess'"}},
        {"session", of(std::type_identity<MutableSessionInfoData>{}),
         {"-2, 'h', 1, 2, NULL, 'agent', 4294967297", "-2,'h',1,2,NULL,'agent',1"}},
        {"subscription", of(std::type_identity<MutableSubscriptionInfoData>{}),
         {"4294967296, -1, NULL, 1, 2, 3, -9223372036854775808, -1",
          "0,-1,NULL,1,2,3,-9223372036854775808,4294967295"}},
        {"invoicing", of(std::type_identity<MutableInvoicingInfoData>{}),
         {"5, 'n', NULL, '', 'nif', -1, 2", "5,'n',NULL,'','nif',-1,2"}},
        {"invoice", of(std::type_identity<MutableInvoiceInfoData>{}),
         {"1, 2, NULL, 4294967295, 1", "1,2,NULL,-1,1"}},
        {"payment", of(std::type_identity<MutablePaymentInfoData>{}),
         {"3, 'i', NULL, '', 'u'", "3,'i',NULL,'','u'"}},
        {"paymentMethod", of(std::type_identity<MutablePaymentMethodInfoData>{}),
         {"1, 2, 'card', -5, 2147483648", "1,2,'card',-5,-2147483648"}},
        {"balanceInfo", of(std::type_identity<MutableBalanceInfoData>{}),
         {"1, 2, 3, 's', -1", "1,2,3,'s',-1"}},
        {"balancesInfo", of(std::type_identity<MutableBalancesInfoData>{}),
         {"4294967295", "-1"}},
        {"Coupon", of(std::type_identity<MutableCouponInfoData>{}),
         {"1, 'c', 2, NULL, 3, 4", "1,'c',2,NULL,3,4"}},
        {"Permission", of(std::type_identity<MutablePermissionInfoData>{}),
         {"-9223372036854775803, NULL, 1, 4294967298", "-9223372036854775803,NULL,1,2"}},
        // A nameless recycle bin: both name columns get its display name, the message of a
        // type other than inbox and record is dropped, metadata keeps two whole entries, the
        // status and flags unpack and pack again, full is cut back, depth is kept in full (server trees can be deeper than 255).
        {"nodes: root", of(std::type_identity<MutableNodeData>{}),
         {"-9223372036854775803, 2, NULL, x'00', x'0102030405060708090a0b0c0d0e0f10111213141516171819', "
          "NULL, x'0001', -1, 0, 0, -5, 5, 257, NULL, 0, NULL, NULL, 3587, 'm', NULL, NULL, 2, "
          "NULL, x'', -1, NULL, 0, 0, 300, 0, 300",
          "-9223372036854775803,2,'Recycle Bin',X'00',X'0102030405060708090A0B0C0D0E0F1011121314',"
          "NULL,X'0001',-1,0,0,-5,5,257,NULL,0,NULL,NULL,3587,NULL,NULL,'Recycle Bin',1,NULL,X'',-1,"
          "NULL,0,0,300,0,300"}},
        // A snapshot keeps its schedule in its snapshot sub-record and its maximum number of
        // snapshots in its backup sub-record; the subject, restored last, names the node.
        {"nodes: snapshot", of(std::type_identity<MutableNodeData>{}),
         {"42, 42, 'own', NULL, NULL, NULL, NULL, 0, 41, 0, 0, 0, 0, 'dev', 77, '0 0 * * * *', "
          "'/home', 3587, NULL, NULL, 'other', 0, NULL, NULL, 0, NULL, 9, 1, 2, 3, 1",
          "42,42,'other',NULL,NULL,NULL,NULL,0,41,0,0,0,0,'dev',77,'0 0 * * * *','/home',3587,NULL,"
          "NULL,'other',0,NULL,NULL,0,NULL,9,1,2,3,1"}},
        {"nodes: record", of(std::type_identity<MutableNodeData>{}),
         {"44, 44, 'r', NULL, NULL, NULL, NULL, 0, 0, 0, 0, 0, 1, NULL, 5, NULL, NULL, 1, 'msg', "
          "'contact', 'r', 0, 'inbox', x'00ff00', 0, x'0000', 0, 0, 0, 0, 0",
          "44,44,'r',NULL,NULL,NULL,NULL,0,0,0,0,0,1,NULL,5,NULL,NULL,1,'msg','contact','r',0,"
          "'inbox',X'00FF00',0,X'0000',0,0,0,0,0"}},
        {"nodes: encrypted", of(std::type_identity<EncryptedNodeData>{}),
         {"43, 43, 'box', NULL, NULL, NULL, NULL, 0, 0, 0, 0, 0, 0, NULL, 0, NULL, NULL, 0, "
          "'hello', NULL, 'box', 0, NULL, NULL, 0, NULL, 0, 0, 0, 0, 0",
          "43,43,'box',NULL,NULL,NULL,NULL,0,0,0,0,0,0,NULL,0,NULL,NULL,0,'hello',NULL,'box',0,"
          "NULL,NULL,0,NULL,0,0,0,0,0"}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.run(*this, c.row.input), c.row.expected) << c.name;
    }
}

TEST_F(RecordRoundTripTest, ARestoredNodeRebuildsItsHandlesAndSubRecords) {
    std::unique_ptr<MutableNodeData> node;
    roundTrip<MutableNodeData>(
        "7522793978973000038, 2, NULL, NULL, NULL, NULL, NULL, 0, 0, 0, 0, 0, 0, NULL, 0, NULL, "
        "NULL, 3587, NULL, NULL, NULL, 0, NULL, NULL, 0, NULL, 0, 0, 300, 0, 0",
        &node);
    ASSERT_TRUE(node);
    // 0x6866554433221166 holds 66 11 22 33 44 55 66 68 in memory: the handle is the first six.
    EXPECT_EQ(node->getId(), 0x6866554433221166u);
    EXPECT_EQ(node->getHandle(), idHandleOrEmpty(0x554433221166));
    EXPECT_EQ(node->getParentHandle(), "");
    EXPECT_STREQ(node->getName(), "Recycle Bin");
    EXPECT_EQ(node->getBackupInfo()->status, 3);
    EXPECT_EQ(node->getMaxSnapshots(), 14);
    EXPECT_EQ(node->getNfiles(), 300);
    EXPECT_NE(node->getSnapshotInfo(), nullptr);
    EXPECT_NE(node->getInboxInfo(), nullptr);
    EXPECT_NE(node->getRecordInfo(), nullptr);
    EXPECT_EQ(node->getKey(), nullptr);
}

// A plain file read back: its sub-record columns are all NULL or 0, yet it carries all four,
// empty; a value written later lands in one and leaves the others present and empty, and a copy
// is a copy of them all.
TEST_F(RecordRoundTripTest, APlainNodeReadBackCarriesFourEmptySubRecordsThatTakeValuesLater) {
    std::unique_ptr<MutableNodeData> node;
    const char* row =
        "9, 20, 'a.jpg', NULL, NULL, NULL, NULL, 5, 2, 0, 0, 0, 0, NULL, 0, NULL, NULL, 0, NULL, "
        "NULL, 'a.jpg', 0, NULL, NULL, 0, NULL, 0, 0, 0, 0, 2";
    EXPECT_EQ(roundTrip<MutableNodeData>(row, &node),
              "9,20,'a.jpg',NULL,NULL,NULL,NULL,5,2,0,0,0,0,NULL,0,NULL,NULL,0,NULL,NULL,'a.jpg',0,"
              "NULL,NULL,0,NULL,0,0,0,0,2");
    ASSERT_TRUE(node);
    ASSERT_NE(node->getBackupInfo(), nullptr);
    ASSERT_NE(node->getSnapshotInfo(), nullptr);
    ASSERT_NE(node->getInboxInfo(), nullptr);
    ASSERT_NE(node->getRecordInfo(), nullptr);
    EXPECT_FALSE(node->getBackupInfo()->device.has_value());
    EXPECT_EQ(node->getSnapshotInfo()->fileCount, 0);
    EXPECT_FALSE(node->getInboxInfo()->key.has_value());
    EXPECT_FALSE(node->getRecordInfo()->contact.has_value());
    EXPECT_EQ(node->getStatus(), 0);
    EXPECT_EQ(node->getInboxKey(), nullptr);

    MutableNodeData before(*node);
    node->setCron("0 * * * *");
    node->setContact("ann");
    EXPECT_STREQ(node->getCron(), "0 * * * *");
    EXPECT_STREQ(node->getContact(), "ann");
    ASSERT_NE(node->getSnapshotInfo(), nullptr);
    ASSERT_NE(node->getInboxInfo(), nullptr);
    EXPECT_EQ(node->getSnapshotInfo()->fileCount, 0);
    EXPECT_FALSE(node->getInboxInfo()->message.has_value());
    // The copy made before holds none of it; one made after holds it all, on its own.
    EXPECT_EQ(before.getCron(), nullptr);
    EXPECT_EQ(before.getContact(), nullptr);
    EXPECT_NE(before.getRecordInfo(), nullptr);
    MutableNodeData after(*node);
    node->setContact("bob");
    EXPECT_STREQ(after.getContact(), "ann");
    EXPECT_STREQ(after.getCron(), "0 * * * *");
    EXPECT_NE(after.getInboxInfo(), nullptr);
}

// A fresh node carries only the sub-records something was written into.
TEST(RecordColumns, ANewNodeCarriesOnlyTheSubRecordsWrittenInto) {
    MutableNodeData node;
    EXPECT_EQ(node.getBackupInfo(), nullptr);
    EXPECT_EQ(node.getSnapshotInfo(), nullptr);
    EXPECT_EQ(node.getInboxInfo(), nullptr);
    EXPECT_EQ(node.getRecordInfo(), nullptr);
    node.setType(kNodeInbox);
    node.setMessage("hi");
    EXPECT_NE(node.getInboxInfo(), nullptr);
    EXPECT_EQ(node.getBackupInfo(), nullptr);
    EXPECT_EQ(node.getRecordInfo(), nullptr);
    // Restoring a NULL column of another sub-record makes it present, and empty.
    node.setString(19, nullptr);  // contact
    ASSERT_NE(node.getRecordInfo(), nullptr);
    EXPECT_EQ(node.getContact(), nullptr);
    EXPECT_STREQ(node.getMessage(), "hi");
    EXPECT_EQ(node.getBackupInfo(), nullptr);
}

TEST(RecordColumns, WritingFollowsTheNodeRules) {
    MutableNodeData node;
    node.setType(kNodeBackup);
    node.setScheme(1);
    node.setShared(true);
    node.setStatus(3);
    node.setMaxSnapshots(14);
    const std::uint8_t metadata[25] = {};
    node.setMetadata(metadata, sizeof metadata);
    EXPECT_EQ(node.getNumber(12), 257);
    EXPECT_EQ(node.getNumber(17), 3587);
    EXPECT_EQ(node.getByteCount(4), 20u);
    EXPECT_EQ(node.getString(2), nullptr);  // nameless: stored as NULL, not as its placeholder
    EXPECT_EQ(node.getString(18), nullptr);  // no message for a backup
    EXPECT_EQ(node.getBytes(23), nullptr);   // no inbox sub-record
    // Out of range or of another type: ignored.
    for (std::int32_t column : {-1, 2, 31, 1000}) {
        EXPECT_EQ(node.getNumber(column), 0) << column;
        node.setNumber(column, 5);
    }
    EXPECT_EQ(node.getString(0), nullptr);
    EXPECT_EQ(node.getBytes(31), nullptr);
    EXPECT_EQ(node.getByteCount(31), 0u);
    node.setString(31, "x");
    node.setBytes(0, metadata, 1);
    EXPECT_EQ(node.getId(), 0u);
    // Null data clears a BLOB; non-null data with no bytes is an empty value.
    node.setBytes(3, DatabaseRecord::emptyBytes(), 0);
    ASSERT_NE(node.getKey(), nullptr);
    EXPECT_TRUE(node.getKey()->empty());
    EXPECT_NE(node.getBytes(3), nullptr);
    node.setBytes(3, nullptr, 0);
    EXPECT_EQ(node.getKey(), nullptr);

    const std::int32_t* index = node.getIndexColumns();
    ASSERT_EQ(node.getIndexCount(), 3);
    EXPECT_EQ(std::vector<std::int32_t>(index, index + 3), (std::vector<std::int32_t>{8, 5, 6}));
    MutableUserInfoData user;
    ASSERT_EQ(user.getIndexCount(), 1);
    EXPECT_EQ(user.getIndexColumns()[0], 2);
    EXPECT_EQ(MutableAccountInfoData().getIndexColumns(), nullptr);
}

}  // namespace
}  // namespace velmora
