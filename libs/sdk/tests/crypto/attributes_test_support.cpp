/*
 * Shared data and helpers for the node attribute tests: fixed keys and hashes, paths to the schema
 * and the python oracle in the source tree, and a table of nodes covering each shape of
 * attributes. Each NodeCase fills a MutableNodeData, gives the JSON that flatc must read out of
 * the encrypted blob, and names the debug line encryption should log for its extended member.
 * describe flattens a node into one text that leaves out default values, so a round-tripped node
 * compares with its original in a single equality. emptyNode makes the receiving node for
 * decryption, holding just a type and a key.
 */
#include "attributes_test_support.h"

#include <sstream>

namespace velmora::test {

// 32-byte key the tests encrypt and decrypt under.
const CryptoBytes kKey =
    bytesFromHex("603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4");
// Also 32 bytes, so blobs fail on the key's value rather than on its size.
const CryptoBytes kOtherKey(32, 0x42);
// VELMORA_TEST_SOURCE_DIR must be defined at build time as the repository root; both paths are
// built from it.
const std::string kSchema =
    std::string(VELMORA_TEST_SOURCE_DIR) + "/libs/sdk/schemas/NodeAttributes.fbs";
const std::string kOracle =
    std::string(VELMORA_TEST_SOURCE_DIR) + "/libs/sdk/tests/crypto/attributes_oracle.py";
// Five and six bytes long, so a mix-up between the two hashes shows in describe.
const CryptoBytes kShash = bytesFromHex("0102030405");
const CryptoBytes kFhash = bytesFromHex("a0b0c0d0e0f0");

namespace {

// Reaches the JSON as 32 elements of 7 in the inbox link case.
const CryptoBytes kInboxKey(32, 0x07);

}  // namespace

// Builds the text by appending fields in a fixed order, so two nodes with equal attributes give
// equal strings. For example, a file named a.txt with mtime 99 gives "name=a.txt mtime=99".
std::string describe(const NodeData& node) {
    std::ostringstream out;
    out << "name=" << node.getName();
    // Zero is treated as unset and left out, so a field that is really 0 and one never set
    // describe the same.
    auto number = [&](const char* field, std::int64_t value) {
        if (value != 0)
            out << " " << field << "=" << value;
    };
    // Null means absent, but an empty string is present and prints as "field=".
    auto text = [&](const char* field, const char* value) {
        if (value != nullptr)
            out << " " << field << "=" << value;
    };
    // A present but empty byte field prints "field=" with no hex, which the empty inbox key case
    // relies on.
    auto bytes = [&](const char* field, const CryptoBytes* value) {
        if (value != nullptr)
            out << " " << field << "=" << hexOf(*value);
    };
    // The name is printed unconditionally above; every other field goes through a lambda that
    // skips its default.
    bytes("shash", node.getSparseHash());
    bytes("fhash", node.getFullHash());
    number("mtime", node.getMtime());
    number("stime", node.getStime());
    number("ftime", node.getFtime());
    text("cron", node.getCron());
    text("lpath", node.getLpath());
    number("max", node.getMaxSnapshots());
    number("status", node.getStatus());
    number("nfolders", node.getNfolders());
    number("nfiles", node.getNfiles());
    number("ntrerror", node.getNtrerror());
    number("size", node.getSize());
    text("inboxMessage", node.getInboxMessage());
    text("contact", node.getContact());
    text("inbox", node.getInbox());
    text("recordMessage", node.getRecordMessage());
    bytes("inboxKey", node.getInboxKey());
    return out.str();
}

// Hex of the raw UTF-8 bytes, so JSON text with quotes, spaces and escapes reaches the python
// command line as a single safe argument.
std::string hexOfText(const std::string& text) {
    return hexOf(CryptoBytes(text.begin(), text.end()));
}

// Without a key, decryption is refused with "Invalid key", so each target node gets one first.
NodePtr emptyNode(std::int32_t type, const CryptoBytes& key) {
    auto node = std::make_shared<MutableNodeData>();
    node->setType(type);
    node->setKey(key.data(), key.size());
    return node;
}

const std::vector<NodeCase>& nodeCases() {
    // Built on first call and reused. The tests index it by position, 0 for the file, 3 for the
    // backup and 5 for the snapshot, so the order is part of its contract.
    static const std::vector<NodeCase> cases{
        {"file with name, hashes and time",
         [](MutableNodeData& n) {
             n.setType(kNodeFile);
             n.setName("report.pdf");
             n.setSparseHash(kShash.data(), kShash.size());
             n.setFullHash(kFhash.data(), kFhash.size());
             // A millisecond-scale value that needs more than 32 bits, so a narrowed time field
             // would show.
             n.setMtime(1700000000123);
         },
         R"({"name":"report.pdf","sparseHash":[1,2,3,4,5],"fullHash":[160,176,192,208,224,240],
             "modificationTime":1700000000123})",
         nullptr},
        {"folder without a name of its own, time 0",
         [](MutableNodeData& n) { n.setType(kNodeFolder); }, R"({"name":"Unknown folder name"})",
         nullptr},
        {"device",
         [](MutableNodeData& n) {
             n.setType(kNodeDevice);
             n.setName("Laptop \xc3\xa9t\xc3\xa9 \xf0\x9f\x8c\x9e");  // UTF-8 survives
         },
         R"({"name":"Laptop \u00e9t\u00e9 \ud83c\udf1e"})", nullptr},
        {"backup",
         [](MutableNodeData& n) {
             n.setType(kNodeBackup);
             n.setName("Documents");
             n.setStime(1650000000);
             n.setCron("0 3 * * 1-5");
             // The C++ literal holds single backslashes; the JSON doubles them as its own escape.
             n.setLpath("C:\\Users\\me\\Documents");
             n.setMaxSnapshots(10);
             n.setStatus(1);
         },
         R"({"name":"Documents","extended_type":"BackupAttributes","extended":{
             "startTime":1650000000,"cronExpression":"0 3 * * 1-5",
             "localPath":"C:\\Users\\me\\Documents","maxSnapshots":10,"status":1}})",
         "Setting extended backup attributes"},
        {"backup with no snapshot limit",
         [](MutableNodeData& n) {
             n.setType(kNodeBackup);
             n.setName("Photos");
             // A negative time is kept and written, unlike 0. The node sets no backup fields, yet
             // the backup member is written as an empty table.
             n.setMtime(-5);
         },
         R"({"name":"Photos","modificationTime":-5,"extended_type":"BackupAttributes",
             "extended":{}})",
         "Setting extended backup attributes"},
        {"snapshot",
         [](MutableNodeData& n) {
             n.setType(kNodeSnapshot);
             n.setName("2026-12-12 03:00");
             n.setStime(1765508400);
             n.setFtime(1765509000);
             n.setCron("0 3 * * *");
             n.setLpath("/home/me/Pictures");
             n.setStatus(2);
             n.setNfolders(12);
             n.setNfiles(3456);
             n.setNtrerror(3);
             n.setSize(5000000000);
         },
         R"({"name":"2026-12-12 03:00","extended_type":"SnapshotAttributes","extended":{
             "startTime":1765508400,"cronExpression":"0 3 * * *","localPath":"/home/me/Pictures",
             "status":2,"folderCount":12,"fileCount":3456,"transferErrorCount":3,
             "size":5000000000,"finishTime":1765509000}})",
         "Setting extended snapshot attributes"},
        {"inbox",
         [](MutableNodeData& n) {
             n.setType(kNodeInbox);
             n.setName("Invoices");
             n.setInboxMessage("Send me your invoices");
         },
         R"({"name":"Invoices","extended_type":"InboxAttributes",
             "extended":{"message":"Send me your invoices"}})",
         "Setting extended inbox attributes"},
        {"inbox without a message",
         [](MutableNodeData& n) {
             n.setType(kNodeInbox);
             n.setName("Quiet");
         },
         R"({"name":"Quiet","extended_type":"InboxAttributes","extended":{}})",
         "Setting extended inbox attributes"},
        {"record",
         [](MutableNodeData& n) {
             n.setType(kNodeRecord);
             n.setName("Contract");
             n.setContact("ana@example.com");
             n.setInbox("Legal");
             n.setRecordMessage("Signed copy attached");
         },
         R"({"name":"Contract","extended_type":"RecordAttributes","extended":{
             "contactInfo":"ana@example.com","target":"Legal","message":"Signed copy attached"}})",
         "Setting extended record attributes"},
        {"contact",
         [](MutableNodeData& n) {
             n.setType(kNodeContact);
             n.setName("Ana");
         },
         R"({"name":"Ana","extended_type":"ContactAttributes","extended":{}})",
         "Setting extended contact attributes"},
        {"inbox link",
         [](MutableNodeData& n) {
             n.setType(kNodeInboxLink);
             n.setName("Link to Invoices");
             n.setInboxKey(kInboxKey.data(), kInboxKey.size());
         },
         R"({"name":"Link to Invoices","extended_type":"OutboxAttributes","extended":{
             "inboxKey":[7,7,7,7,7,7,7,7,7,7,7,7,7,7,7,7,7,7,7,7,7,7,7,7,7,7,7,7,7,7,7,7]}})",
         "Setting extended outbox attributes"},
    };
    return cases;
}

}  // namespace velmora::test
