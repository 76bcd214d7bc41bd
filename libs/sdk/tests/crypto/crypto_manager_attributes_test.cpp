#include <NodeAttributes_generated.h>
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <sstream>

#include "crypto/default_crypto_scheme.h"
#include "crypto/node_attributes.h"
#include "crypto_test_support.h"
#include "database/mutable_node_data.h"
#include "support/command_output.h"
#include "support/log_capture.h"

namespace velmora {
namespace {

using spdlog::level::debug;
using spdlog::level::err;
using spdlog::level::warn;
using test::hexOf;
using NodePtr = std::shared_ptr<MutableNodeData>;

const CryptoBytes kKey =
    test::bytesFromHex("603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4");
const CryptoBytes kOtherKey(32, 0x42);
const std::string kSchema =
    std::string(VELMORA_TEST_SOURCE_DIR) + "/libs/sdk/schemas/NodeAttributes.fbs";
const std::string kOracle =
    std::string(VELMORA_TEST_SOURCE_DIR) + "/libs/sdk/tests/crypto/attributes_oracle.py";

// Everything the attributes carry, as one text, so that two nodes compare in one line. Fields
// at their defaults (0, absent) are left out; the name is always there.
std::string describe(const NodeData& node) {
    std::ostringstream out;
    out << "name=" << node.getName();
    auto number = [&](const char* field, std::int64_t value) {
        if (value != 0)
            out << " " << field << "=" << value;
    };
    auto text = [&](const char* field, const char* value) {
        if (value != nullptr)
            out << " " << field << "=" << value;
    };
    auto bytes = [&](const char* field, const CryptoBytes* value) {
        if (value != nullptr)
            out << " " << field << "=" << hexOf(*value);
    };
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

std::string hexOfText(const std::string& text) {
    return hexOf(CryptoBytes(text.begin(), text.end()));
}

// A node of `type` that holds `key`, as the cache has it before its attributes arrive.
NodePtr emptyNode(std::int32_t type, const CryptoBytes& key = kKey) {
    auto node = std::make_shared<MutableNodeData>();
    node->setType(type);
    node->setKey(key.data(), key.size());
    return node;
}

// One node per shape of attributes: the JSON is what flatc must read out of the blob.
struct NodeCase {
    const char* name;
    std::function<void(MutableNodeData&)> fill;
    const char* json;
    const char* extendedLine;  // nullptr: no extended member
};

const CryptoBytes kShash = test::bytesFromHex("0102030405");
const CryptoBytes kFhash = test::bytesFromHex("a0b0c0d0e0f0");
const CryptoBytes kInboxKey(32, 0x07);

const std::vector<NodeCase>& nodeCases() {
    static const std::vector<NodeCase> cases{
        {"file with name, hashes and time",
         [](MutableNodeData& n) {
             n.setType(kNodeFile);
             n.setName("report.pdf");
             n.setSparseHash(kShash.data(), kShash.size());
             n.setFullHash(kFhash.data(), kFhash.size());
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

class CryptoManagerAttributes : public test::CryptoManagerTest {
protected:
    std::unique_ptr<CryptoBytes> encrypt(std::uint32_t scheme, std::shared_ptr<const NodeData> node,
                                         const CryptoBytes* key = &kKey) {
        return bytesOf([&](CryptoBytesCallback cb) {
            manager_.encryptAttributes(scheme, std::move(node), key, cb);
        });
    }
    bool decrypt(std::uint32_t scheme, const CryptoBytes& blob, NodePtr node) {
        return resultOf([&](CryptoResultCallback cb) {
            manager_.decryptAttributes(scheme, blob.data(), blob.size(), std::move(node), cb);
        });
    }
    // A blob of any bytes, sealed as a valid blob under kKey.
    CryptoBytes seal(const CryptoBytes& plaintext) {
        DefaultCryptoScheme scheme(&crypto_.module());
        auto blob = bytesOf([&](CryptoBytesCallback cb) {
            scheme.encryptBlob(plaintext.data(), plaintext.size(), &kKey, cb);
        });
        return blob != nullptr ? *blob : CryptoBytes();
    }
};

// What the SDK encrypts opens with python's AESGCM and decodes with flatc to exactly the
// fields the node has; decrypting it into a node that only holds its type and key gives the
// same fields back. Both schemes.
TEST_F(CryptoManagerAttributes, EveryNodeTypeRoundTripsAndDecodesWithOutsideTools) {
    std::vector<std::string> arguments{"open", hexOf(kKey), kSchema};
    for (std::uint32_t scheme : {0u, 1u}) {
        for (const NodeCase& c : nodeCases()) {
            SCOPED_TRACE(std::string(c.name) + ", scheme " + std::to_string(scheme));
            auto original = std::make_shared<MutableNodeData>();
            c.fill(*original);
            test::LogCapture log;
            auto blob = encrypt(scheme, original);
            ASSERT_NE(blob, nullptr);
            for (const char* line :
                 {"Setting extended backup attributes", "Setting extended snapshot attributes",
                  "Setting extended inbox attributes", "Setting extended record attributes",
                  "Setting extended contact attributes", "Setting extended outbox attributes"}) {
                const bool expected =
                    c.extendedLine != nullptr && std::strcmp(line, c.extendedLine) == 0;
                EXPECT_EQ(log.contains(debug, line), expected) << line;
            }
            arguments.push_back(hexOf(*blob));
            arguments.push_back(hexOfText(c.json));

            NodePtr restored = emptyNode(original->getType());
            EXPECT_TRUE(decrypt(scheme, *blob, restored));
            EXPECT_EQ(describe(*restored), describe(*original));
            EXPECT_EQ(log.count(err), 0u);
            EXPECT_EQ(log.count(warn), 0u);
        }
    }
    std::string command = "python3 '" + kOracle + "'";
    for (const std::string& argument : arguments)
        command += " '" + argument + "'";
    std::istringstream verdicts(test::commandOutput(command));
    std::string verdict;
    for (std::uint32_t scheme : {0u, 1u}) {
        for (const NodeCase& c : nodeCases()) {
            std::getline(verdicts, verdict);
            EXPECT_EQ(verdict, "ok") << c.name << ", scheme " << scheme;
        }
    }
}

// Blobs that python seals around flatbuffers that flatc builds from JSON decrypt here.
TEST_F(CryptoManagerAttributes, BlobsMadeWithOutsideToolsDecrypt) {
    const struct {
        const char* name;
        std::int32_t type;
        const char* json;
        std::function<void(MutableNodeData&)> before;  // what the node holds already
        const char* expected;                          // describe() of the node afterwards
        bool missingName;
    } cases[] = {
        {"file", kNodeFile,
         R"({"name":"a.txt","sparseHash":[1],"fullHash":[2,3],"modificationTime":99})", nullptr,
         "name=a.txt shash=01 fhash=0203 mtime=99", false},
        {"without modification time the node keeps its own", kNodeFile, R"({"name":"b"})",
         [](MutableNodeData& n) { n.setMtime(55); }, "name=b mtime=55", false},
        {"missing name", kNodeFile, R"({"modificationTime":7})", nullptr,
         "name=Unknown file name mtime=7", true},
        {"union type 1", kNodeFile,
         R"({"name":"f","extended_type":"FileAttributes","extended":{}})", nullptr, "name=f",
         false},
        {"union type 2", kNodeFolder,
         R"({"name":"d","extended_type":"FolderAttributes","extended":{}})", nullptr, "name=d",
         false},
        {"union type 3", kNodeDevice,
         R"({"name":"pc","extended_type":"DeviceAttributes","extended":{}})", nullptr, "name=pc",
         false},
        {"backup without limit and status resets both", kNodeBackup,
         R"({"name":"bk","extended_type":"BackupAttributes","extended":{"cronExpression":"@daily"}})",
         [](MutableNodeData& n) {
             n.setMaxSnapshots(5);
             n.setStatus(1);
             n.setStime(4);
         },
         "name=bk stime=4 cron=@daily", false},
        {"record", kNodeRecord,
         R"({"name":"r","extended_type":"RecordAttributes","extended":{"target":"Legal"}})",
         nullptr, "name=r inbox=Legal", false},
        {"inbox link with an empty key", kNodeInboxLink,
         R"({"name":"l","extended_type":"OutboxAttributes","extended":{"inboxKey":[]}})", nullptr,
         "name=l inboxKey=", false},
    };
    std::string command = "python3 '" + kOracle + "' seal " + hexOf(kKey) + " '" + kSchema + "'";
    for (const auto& c : cases)
        command += " " + hexOfText(c.json);
    std::istringstream blobs(test::commandOutput(command));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string blobHex;
        std::getline(blobs, blobHex);
        ASSERT_FALSE(blobHex.empty());
        for (std::uint32_t scheme : {0u, 1u}) {
            NodePtr node = emptyNode(c.type);
            if (c.before)
                c.before(*node);
            test::LogCapture log;
            EXPECT_TRUE(decrypt(scheme, test::bytesFromHex(blobHex), node));
            EXPECT_EQ(describe(*node), c.expected);
            EXPECT_EQ(log.contains(warn, "Missing node name",
                                   "velmora::DefaultCryptoScheme::decryptAttributes"),
                      c.missingName);
            EXPECT_EQ(log.count(err), 0u);
        }
        // Types 1 to 3 and members without fields create no sub-record.
        NodePtr plain = emptyNode(c.type);
        decrypt(0, test::bytesFromHex(blobHex), plain);
        if (c.type == kNodeFile || c.type == kNodeFolder || c.type == kNodeDevice) {
            EXPECT_EQ(plain->getBackupInfo(), nullptr);
            EXPECT_EQ(plain->getSnapshotInfo(), nullptr);
            EXPECT_EQ(plain->getInboxInfo(), nullptr);
            EXPECT_EQ(plain->getRecordInfo(), nullptr);
        }
    }
}

TEST_F(CryptoManagerAttributes, ZeroScalarsAreLeftOutOfTheBuffer) {
    for (const NodeCase& c : nodeCases()) {
        SCOPED_TRACE(c.name);
        MutableNodeData node;
        c.fill(node);
        auto buffer = buildNodeAttributes(node, "test");
        const auto* attributes = GetNodeAttributes(buffer->getData());
        const auto* table = reinterpret_cast<const flatbuffers::Table*>(attributes);
        EXPECT_EQ(table->CheckField(NodeAttributes::VT_MODIFICATIONTIME), node.getMtime() != 0);
        if (const auto* backup = attributes->extended_as_BackupAttributes()) {
            const auto* fields = reinterpret_cast<const flatbuffers::Table*>(backup);
            EXPECT_EQ(fields->CheckField(BackupAttributes::VT_MAXSNAPSHOTS),
                      node.getMaxSnapshots() != 0);
            EXPECT_EQ(fields->CheckField(BackupAttributes::VT_STATUS), node.getStatus() != 0);
            EXPECT_EQ(fields->CheckField(BackupAttributes::VT_STARTTIME), node.getStime() != 0);
        }
    }
}

TEST_F(CryptoManagerAttributes, OperationsLogTheirSteps) {
    auto backup = std::make_shared<MutableNodeData>();
    nodeCases()[3].fill(*backup);
    backup->setMtime(5);
    backup->setSparseHash(kShash.data(), kShash.size());
    backup->setFullHash(kFhash.data(), kFhash.size());
    test::LogCapture log;
    auto blob = encrypt(0, backup);
    ASSERT_NE(blob, nullptr);
    const std::string encrypting = "velmora::DefaultCryptoScheme::encryptAttributes";
    EXPECT_TRUE(log.contains(debug, "Encrypting node attributes",
                             "velmora::CryptoManager::encryptAttributes"));
    EXPECT_TRUE(log.contains(debug, "Setting modification time of node to 5", encrypting));
    EXPECT_TRUE(log.contains(debug, "Setting sparse hash of node", encrypting));
    EXPECT_TRUE(log.contains(debug, "Setting full hash of node", encrypting));
    EXPECT_TRUE(log.contains(debug, "Setting extended backup attributes", encrypting));
    EXPECT_TRUE(log.contains(
        debug, "Encrypting node attributes of size " + std::to_string(blob->size() - 28),
        encrypting));

    log.clear();
    NodePtr restored = emptyNode(kNodeBackup);
    ASSERT_TRUE(decrypt(0, *blob, restored));
    const std::string decrypting = "velmora::DefaultCryptoScheme::decryptAttributes";
    EXPECT_TRUE(log.contains(debug, "Decrypting node attributes",
                             "velmora::CryptoManager::decryptAttributes"));
    for (const char* line :
         {"Aligned attribute data", "Modification time of node available: 5",
          "Sparse hash of node available", "Full hash of node available",
          "Start time of node available: 1650000000", "Cron expr of node available: 0 3 * * 1-5",
          "Local path of node available: C:\\Users\\me\\Documents", "Backup max snapshots: 10",
          "Backup status: 1"})
        EXPECT_TRUE(log.contains(debug, line, decrypting)) << line;

    auto snapshot = std::make_shared<MutableNodeData>();
    nodeCases()[5].fill(*snapshot);
    blob = encrypt(1, snapshot);
    ASSERT_NE(blob, nullptr);
    log.clear();
    ASSERT_TRUE(decrypt(1, *blob, emptyNode(kNodeSnapshot)));
    for (const char* line :
         {"Start time of node available: 1765508400", "Finish time of node available: 1765509000",
          "Cron expr of node available: 0 3 * * *",
          "Local path of node available: /home/me/Pictures", "Snapshot status: 2"})
        EXPECT_TRUE(log.contains(debug, line, decrypting)) << line;
}

TEST_F(CryptoManagerAttributes, RefusedInputsCallBackWithTheirLine) {
    auto node = std::make_shared<MutableNodeData>();
    node->setType(kNodeFile);
    node->setName("x");
    auto blob = encrypt(0, node);
    ASSERT_NE(blob, nullptr);
    const CryptoBytes shortKey(16, 1);

    const struct {
        const char* name;
        std::function<bool()> run;  // true: a result came
        std::vector<std::pair<spdlog::level::level_enum, const char*>> lines;
    } cases[] = {
        {"encrypt, scheme 2",
         [&] { return encrypt(2, node) != nullptr; },
         {{err, "Invalid scheme: 2"}}},
        {"encrypt, no key",
         [&] { return encrypt(0, node, nullptr) != nullptr; },
         {{warn, "Invalid key"}}},
        {"encrypt, neither key nor node",
         [&] { return encrypt(0, nullptr, nullptr) != nullptr; },
         {{warn, "Invalid key"}}},
        {"encrypt, no node",
         [&] { return encrypt(0, nullptr) != nullptr; },
         {{warn, "Invalid node"}}},
        {"encrypt, 16-byte key",
         [&] { return encrypt(1, node, &shortKey) != nullptr; },
         {{err, "Invalid encryption key"}, {err, "Unable to encrypt node attributes"}}},
        {"decrypt, scheme 2",
         [&] { return decrypt(2, *blob, emptyNode(kNodeFile)); },
         {{err, "Invalid scheme: 2"}}},
        {"decrypt, no node", [&] { return decrypt(0, *blob, nullptr); }, {{warn, "Invalid node"}}},
        {"decrypt, node without key",
         [&] {
             auto keyless = std::make_shared<MutableNodeData>();
             return decrypt(0, *blob, keyless);
         },
         {{warn, "Invalid key"}}},
        {"decrypt, no data",
         [&] {
             return resultOf([&](CryptoResultCallback cb) {
                 manager_.decryptAttributes(0, nullptr, 40, emptyNode(kNodeFile), cb);
             });
         },
         {{warn, "Invalid data"}}},
        {"decrypt, 12 bytes",
         [&] { return decrypt(0, CryptoBytes(12, 0), emptyNode(kNodeFile)); },
         {{err, "Invalid key"}, {err, "Unable to decrypt node attributes"}}},
        {"decrypt, node key of 16 bytes",
         [&] { return decrypt(1, *blob, emptyNode(kNodeFile, shortKey)); },
         {{err, "Invalid encryption key"}, {err, "Unable to decrypt node attributes"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::LogCapture log;
        EXPECT_FALSE(c.run());
        std::size_t errors = 0, warnings = 0;
        for (const auto& [level, line] : c.lines) {
            EXPECT_TRUE(log.contains(level, line)) << line;
            (level == err ? errors : warnings) += 1;
        }
        EXPECT_EQ(log.count(err), errors);
        EXPECT_EQ(log.count(warn), warnings);
    }
}

// A blob that opens under another key, or holds bytes that are not attributes, is refused
// and leaves the node as it was.
TEST_F(CryptoManagerAttributes, ForeignOrDamagedBlobsLeaveTheNodeUnchanged) {
    auto source = std::make_shared<MutableNodeData>();
    nodeCases()[0].fill(*source);
    auto blob = encrypt(0, source);
    ASSERT_NE(blob, nullptr);
    CryptoBytes noise(96);
    std::uint32_t state = 12345;
    for (auto& byte : noise) {
        state = state * 1103515245u + 12345u;
        byte = static_cast<std::uint8_t>(state >> 24);
    }
    CryptoBytes altered = *blob;
    altered[30] ^= 0x10;

    const struct {
        const char* name;
        CryptoBytes blob;
        const CryptoBytes& key;
        const char* line;
    } cases[] = {
        {"another key", *blob, kOtherKey, "Unable to decrypt node attributes"},
        {"altered ciphertext", altered, kKey, "Unable to decrypt node attributes"},
        {"random bytes as a valid blob", seal(noise), kKey, "Invalid flatbuffer node attributes"},
        {"one byte as a valid blob", seal(CryptoBytes{4}), kKey,
         "Invalid flatbuffer node attributes"},
    };
    for (const auto& c : cases) {
        for (std::uint32_t scheme : {0u, 1u}) {
            SCOPED_TRACE(std::string(c.name) + ", scheme " + std::to_string(scheme));
            ASSERT_FALSE(c.blob.empty());
            NodePtr node = emptyNode(kNodeFile, c.key);
            node->setName("kept");
            node->setMtime(3);
            const std::string before = describe(*node);
            test::LogCapture log;
            EXPECT_FALSE(decrypt(scheme, c.blob, node));
            EXPECT_TRUE(log.contains(err, c.line));
            EXPECT_EQ(log.count(err), 1u);
            EXPECT_EQ(describe(*node), before);
        }
    }
}

// The plaintext of the file case, built by the codec and copied into an exact-size buffer.
CryptoBytes validPlaintext() {
    MutableNodeData node;
    nodeCases()[0].fill(node);
    auto buffer = buildNodeAttributes(node, "test");
    return CryptoBytes(buffer->getData(), buffer->getData() + buffer->getSize());
}

std::uint32_t read32(const CryptoBytes& bytes, std::size_t at) {
    std::uint32_t value;
    std::memcpy(&value, bytes.data() + at, 4);
    return value;
}

void write32(CryptoBytes& bytes, std::size_t at, std::uint32_t value) {
    std::memcpy(bytes.data() + at, &value, 4);
}

// Positions inside the valid plaintext, found through the generated accessors.
struct Layout {
    std::size_t table, vtable, name, sparseHash;
};

Layout layoutOf(const CryptoBytes& plain) {
    Layout layout{};
    layout.table = read32(plain, 0);
    std::int32_t back;
    std::memcpy(&back, plain.data() + layout.table, 4);
    layout.vtable = layout.table - back;
    const auto* attributes = GetNodeAttributes(plain.data());
    layout.name = reinterpret_cast<const std::uint8_t*>(attributes->name()) - plain.data();
    layout.sparseHash =
        reinterpret_cast<const std::uint8_t*>(attributes->sparseHash()) - plain.data();
    return layout;
}

bool applyTo(MutableNodeData& node, const CryptoBytes& plain) {
    // An exact-size heap copy: any read past its end is an address sanitizer failure.
    auto exact = std::make_unique<std::uint8_t[]>(plain.size());
    std::copy(plain.begin(), plain.end(), exact.get());
    return applyNodeAttributes(exact.get(), plain.size(), node, "test");
}

// The verifier refuses damaged flatbuffers before anything is read from them.
TEST_F(CryptoManagerAttributes, VerifierRefusesDamagedAttributes) {
    const CryptoBytes valid = validPlaintext();
    const Layout at = layoutOf(valid);
    auto damaged = [&](const std::function<void(CryptoBytes&)>& damage) {
        CryptoBytes copy = valid;
        damage(copy);
        return copy;
    };
    const CryptoBytes longName = damaged([&](auto& b) { write32(b, at.name, 0x7ffffff0); });
    const struct {
        const char* name;
        CryptoBytes plain;
    } cases[] = {
        {"empty", {}},
        {"three bytes", {1, 2, 3}},
        {"cut inside the name", CryptoBytes(valid.begin(), valid.begin() + at.name + 6)},
        {"half", CryptoBytes(valid.begin(), valid.begin() + valid.size() / 2)},
        {"root offset past the end", damaged([&](auto& b) { write32(b, 0, 4096); })},
        {"root offset not aligned", damaged([&](auto& b) { write32(b, 0, at.table + 1); })},
        {"vtable outside", damaged([&](auto& b) { write32(b, at.table, 0x7ffffff0); })},
        {"name longer than the buffer", longName},
        {"name without its terminator",
         damaged([&](auto& b) { b[at.name + 4 + read32(b, at.name)] = 'x'; })},
        {"hash longer than the buffer",
         damaged([&](auto& b) { write32(b, at.sparseHash, 0x10000); })},
        {"modification time not aligned", damaged([&](auto& b) {
             std::uint16_t field;
             std::memcpy(&field, b.data() + at.vtable + NodeAttributes::VT_MODIFICATIONTIME, 2);
             field = static_cast<std::uint16_t>(field + 1);
             std::memcpy(b.data() + at.vtable + NodeAttributes::VT_MODIFICATIONTIME, &field, 2);
         })},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        MutableNodeData node;
        node.setName("kept");
        test::LogCapture log;
        EXPECT_FALSE(applyTo(node, c.plain));
        EXPECT_TRUE(log.contains(err, "Invalid flatbuffer node attributes", "test"));
        EXPECT_STREQ(node.getName(), "kept");
    }

    // Through the manager as well: the damaged bytes sealed as a valid blob.
    NodePtr node = emptyNode(kNodeFile);
    test::LogCapture log;
    EXPECT_FALSE(decrypt(0, seal(longName), node));
    EXPECT_TRUE(log.contains(err, "Invalid flatbuffer node attributes"));
    EXPECT_EQ(node->getMtime(), 0);
}

// No single damaged byte and no truncation makes decoding read outside the buffer; a refusal
// leaves the node alone.
TEST_F(CryptoManagerAttributes, NoDamageReadsOutsideTheAttributes) {
    const CryptoBytes valid = validPlaintext();
    test::LogCapture quiet;
    for (std::size_t i = 0; i < valid.size(); ++i) {
        for (std::uint8_t flip : {0x01, 0x80, 0xff}) {
            CryptoBytes plain = valid;
            plain[i] ^= flip;
            MutableNodeData node;
            if (!applyTo(node, plain)) {
                EXPECT_EQ(describe(node), describe(MutableNodeData()));
            }
        }
        MutableNodeData node;
        applyTo(node, CryptoBytes(valid.begin(), valid.begin() + i));
    }
}

// The same bytes give the same node whether or not they start on an 8-byte boundary; only
// the log line differs.
TEST_F(CryptoManagerAttributes, AlignedAndUnalignedPlaintextGiveTheSameNode) {
    auto snapshot = std::make_shared<MutableNodeData>();
    nodeCases()[5].fill(*snapshot);
    auto buffer = buildNodeAttributes(*snapshot, "test");
    std::vector<std::uint64_t> storage(buffer->getSize() / 8 + 2);
    for (std::size_t offset : {0, 1, 3, 4, 8}) {
        SCOPED_TRACE(offset);
        auto* start = reinterpret_cast<std::uint8_t*>(storage.data()) + offset;
        std::memcpy(start, buffer->getData(), buffer->getSize());
        MutableNodeData node;
        node.setType(kNodeSnapshot);
        test::LogCapture log;
        EXPECT_TRUE(applyNodeAttributes(start, buffer->getSize(), node, "test"));
        EXPECT_EQ(describe(node), describe(*snapshot));
        const bool aligned = offset % 8 == 0;
        EXPECT_EQ(log.contains(debug, "Aligned attribute data", "test"), aligned);
        EXPECT_EQ(log.contains(err, "Unaligned attribute data", "test"), !aligned);
    }
}

// Extreme values survive the round trip: an empty name is a name of its own, long texts and
// hashes, the extremes of every number.
TEST_F(CryptoManagerAttributes, LargeAndExtremeValuesRoundTrip) {
    const struct {
        const char* name;
        std::function<void(MutableNodeData&)> fill;
    } cases[] = {
        {"empty name",
         [](MutableNodeData& n) {
             n.setType(kNodeFile);
             n.setName("");
         }},
        {"1 MiB name and 64 KiB hashes",
         [](MutableNodeData& n) {
             n.setType(kNodeFile);
             n.setName(std::string(1 << 20, 'n'));
             const CryptoBytes hash(1 << 16, 0xab);
             n.setSparseHash(hash.data(), hash.size());
             n.setFullHash(hash.data(), 0);
         }},
        {"extreme numbers",
         [](MutableNodeData& n) {
             n.setType(kNodeSnapshot);
             n.setMtime(INT64_MIN);
             n.setStime(INT64_MAX);
             n.setFtime(-1);
             n.setStatus(255);
             n.setNfolders(-1);
             n.setNfiles(INT64_MAX);
             n.setNtrerror(1);
             n.setSize(INT64_MIN);
         }},
        {"backup limits",
         [](MutableNodeData& n) {
             n.setType(kNodeBackup);
             n.setMaxSnapshots(65535);
             n.setStatus(255);
             n.setCron("");
             n.setLpath(std::string(4096, '/'));
         }},
    };
    for (const auto& c : cases) {
        for (std::uint32_t scheme : {0u, 1u}) {
            SCOPED_TRACE(std::string(c.name) + ", scheme " + std::to_string(scheme));
            auto original = std::make_shared<MutableNodeData>();
            c.fill(*original);
            auto blob = encrypt(scheme, original);
            ASSERT_NE(blob, nullptr);
            NodePtr restored = emptyNode(original->getType());
            test::LogCapture log;
            EXPECT_TRUE(decrypt(scheme, *blob, restored));
            EXPECT_EQ(describe(*restored), describe(*original));
            EXPECT_FALSE(log.contains(warn, "Missing node name"));
        }
    }
}

// A member number this version does not know verifies and sets nothing.
TEST_F(CryptoManagerAttributes, UnknownMemberSetsNothing) {
    flatbuffers::FlatBufferBuilder builder;
    const auto name = builder.CreateString("future");
    const auto member = CreateInboxAttributes(builder, builder.CreateString("hidden"));
    NodeAttributesBuilder attributes(builder);
    attributes.add_name(name);
    attributes.add_extended_type(static_cast<ExtendedAttributes>(12));
    attributes.add_extended(member.Union());
    builder.Finish(attributes.Finish());
    const CryptoBytes plain(builder.GetBufferPointer(),
                            builder.GetBufferPointer() + builder.GetSize());
    NodePtr node = emptyNode(kNodeInbox);
    EXPECT_TRUE(decrypt(0, seal(plain), node));
    EXPECT_STREQ(node->getName(), "future");
    EXPECT_EQ(node->getInboxInfo(), nullptr);
}

}  // namespace
}  // namespace velmora
