/*
 * Tests the crypto manager's encryptAttributes and decryptAttributes for both schemes against
 * outside tools and against bad input. Blobs made here must open with the python oracle and decode
 * with flatc to each case's JSON, and blobs the oracle seals from flatc-built buffers must decrypt
 * here. Each test captures the log and checks the exact debug, warning and error lines, so log
 * text is part of what is tested. Round trips compare describe() of the original and of a node
 * that held only its type and key before decryption. Refused or damaged inputs must report failure
 * and leave the node as it was.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <sstream>

#include "attributes_test_support.h"
#include "support/command_output.h"
#include "support/log_capture.h"

namespace velmora::test {
namespace {

using spdlog::level::debug;
using spdlog::level::err;
using spdlog::level::warn;

// Empty fixture; the encrypt, decrypt and seal helpers come from AttributesTest.
class CryptoManagerAttributes : public AttributesTest {};

// What the SDK encrypts opens with python's AESGCM and decodes with flatc to exactly the
// fields the node has; decrypting it into a node that only holds its type and key gives the
// same fields back. Both schemes.
TEST_F(CryptoManagerAttributes, EveryNodeTypeRoundTripsAndDecodesWithOutsideTools) {
    // The oracle takes "open", the key and the schema, then pairs of blob hex and expected JSON
    // hex, and prints one verdict per pair in the same order.
    std::vector<std::string> arguments{"open", hexOf(kKey), kSchema};
    for (std::uint32_t scheme : {0u, 1u}) {
        for (const NodeCase& c : nodeCases()) {
            SCOPED_TRACE(std::string(c.name) + ", scheme " + std::to_string(scheme));
            auto original = std::make_shared<MutableNodeData>();
            c.fill(*original);
            // A fresh capture per case, so the log checks below see only this case's lines.
            test::LogCapture log;
            auto blob = encrypt(scheme, original);
            ASSERT_NE(blob, nullptr);
            // Exactly one extended line must appear, the case's own, or none when the node has no
            // extended member.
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

            // The receiving node has only the type and key, so every other field in describe must
            // come from the blob.
            NodePtr restored = emptyNode(original->getType());
            EXPECT_TRUE(decrypt(scheme, *blob, restored));
            EXPECT_EQ(describe(*restored), describe(*original));
            EXPECT_EQ(log.count(err), 0u);
            EXPECT_EQ(log.count(warn), 0u);
        }
    }
    // Arguments are wrapped in single quotes for the shell; hex arguments and the source path
    // contain no quote.
    std::string command = "python3 '" + kOracle + "'";
    for (const std::string& argument : arguments)
        command += " '" + argument + "'";
    // The oracle runs once for all cases, so a failure there shows as wrong verdicts rather than a
    // crash here.
    std::istringstream verdicts(test::commandOutput(command));
    std::string verdict;
    // Must walk the cases in the same nested order as above, since the verdict lines follow the
    // order of the argument pairs.
    for (std::uint32_t scheme : {0u, 1u}) {
        for (const NodeCase& c : nodeCases()) {
            std::getline(verdicts, verdict);
            EXPECT_EQ(verdict, "ok") << c.name << ", scheme " << scheme;
        }
    }
}

// Blobs that python seals around flatbuffers that flatc builds from JSON decrypt here.
TEST_F(CryptoManagerAttributes, BlobsMadeWithOutsideToolsDecrypt) {
    // Each case gives the JSON the oracle turns into a blob, an optional setup for the receiving
    // node, and the describe() text expected after decryption.
    const struct {
        const char* name;
        std::int32_t type;
        const char* json;
        std::function<void(MutableNodeData&)> before;  // what the node holds already
        const char* expected;                          // describe() of the node afterwards
        // true when decryption must warn that the blob has no name.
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
    // The oracle prints one blob hex per line, in the order of the JSON arguments.
    std::string command = "python3 '" + kOracle + "' seal " + hexOf(kKey) + " '" + kSchema + "'";
    for (const auto& c : cases)
        command += " " + hexOfText(c.json);
    std::istringstream blobs(test::commandOutput(command));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string blobHex;
        std::getline(blobs, blobHex);
        // An empty line means the oracle produced fewer blobs than there are cases.
        ASSERT_FALSE(blobHex.empty());
        // The same blob must decrypt under both scheme numbers.
        for (std::uint32_t scheme : {0u, 1u}) {
            NodePtr node = emptyNode(c.type);
            if (c.before)
                c.before(*node);
            test::LogCapture log;
            // Fields missing from the blob leave the node's own value, as with mtime 55 and stime
            // 4. A present backup member without limit and status resets both to 0, and an empty
            // inbox key is kept as present but empty.
            EXPECT_TRUE(decrypt(scheme, test::bytesFromHex(blobHex), node));
            EXPECT_EQ(describe(*node), c.expected);
            EXPECT_EQ(log.contains(warn, "Missing node name",
                                   "velmora::DefaultCryptoScheme::decryptAttributes"),
                      c.missingName);
            EXPECT_EQ(log.count(err), 0u);
        }
        // Types 1 to 3 and members without fields create no sub-record.
        NodePtr plain = emptyNode(c.type);
        // The result is not checked here; it was checked for both schemes in the loop above, and
        // this node is only inspected for sub-records.
        decrypt(0, test::bytesFromHex(blobHex), plain);
        if (c.type == kNodeFile || c.type == kNodeFolder || c.type == kNodeDevice) {
            EXPECT_EQ(plain->getBackupInfo(), nullptr);
            EXPECT_EQ(plain->getSnapshotInfo(), nullptr);
            EXPECT_EQ(plain->getInboxInfo(), nullptr);
            EXPECT_EQ(plain->getRecordInfo(), nullptr);
        }
    }
}

TEST_F(CryptoManagerAttributes, OperationsLogTheirSteps) {
    auto backup = std::make_shared<MutableNodeData>();
    // Index 3 is the backup case; time and both hashes are added so that every top-level setter
    // logs a line too.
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
    // The logged plaintext size is the blob's length less 28 bytes for scheme 0.
    EXPECT_TRUE(log.contains(
        debug, "Encrypting node attributes of size " + std::to_string(blob->size() - 28),
        encrypting));

    // Clears the encryption lines so the decryption checks cannot match them.
    log.clear();
    NodePtr restored = emptyNode(kNodeBackup);
    ASSERT_TRUE(decrypt(0, *blob, restored));
    const std::string decrypting = "velmora::DefaultCryptoScheme::decryptAttributes";
    EXPECT_TRUE(log.contains(debug, "Decrypting node attributes",
                             "velmora::CryptoManager::decryptAttributes"));
    // Each value read back is logged with the value itself, so these lines also check the values
    // the blob carried.
    for (const char* line :
         {"Aligned attribute data", "Modification time of node available: 5",
          "Sparse hash of node available", "Full hash of node available",
          "Start time of node available: 1650000000", "Cron expr of node available: 0 3 * * 1-5",
          "Local path of node available: C:\\Users\\me\\Documents", "Backup max snapshots: 10",
          "Backup status: 1"})
        EXPECT_TRUE(log.contains(debug, line, decrypting)) << line;

    auto snapshot = std::make_shared<MutableNodeData>();
    nodeCases()[5].fill(*snapshot);
    // Scheme 1 this time, so the snapshot's log lines are checked on the other scheme.
    blob = encrypt(1, snapshot);
    ASSERT_NE(blob, nullptr);
    log.clear();
    // The node is never inspected; only the log lines below are checked.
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
        // The exact lines expected; the counts below require that no other error or warning is
        // logged.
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
                 // A null data pointer with a non-zero size must be refused before any bytes are
                 // read.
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
    // Every case must report failure, whether by a null blob or a false result.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::LogCapture log;
        EXPECT_FALSE(c.run());
        std::size_t errors = 0, warnings = 0;
        for (const auto& [level, line] : c.lines) {
            EXPECT_TRUE(log.contains(level, line)) << line;
            (level == err ? errors : warnings) += 1;
        }
        // Only the listed lines may appear at these levels, so an extra error or warning fails the
        // case.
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
    // 96 bytes from a fixed-seed linear congruential generator: the same noise on every run, with
    // no dependence on a random source.
    CryptoBytes noise(96);
    std::uint32_t state = 12345;
    for (auto& byte : noise) {
        state = state * 1103515245u + 12345u;
        // The top 8 bits of the state are used, since the low bits of such a generator repeat with
        // short periods.
        byte = static_cast<std::uint8_t>(state >> 24);
    }
    CryptoBytes altered = *blob;
    // Flips one bit inside the ciphertext of a valid blob, which must make authentication fail.
    altered[30] ^= 0x10;

    const struct {
        const char* name;
        CryptoBytes blob;
        // A reference, so each case points at kKey or kOtherKey without copying.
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
            // The node's own key is the one decryption uses, so the "another key" case fails
            // without touching the blob.
            NodePtr node = emptyNode(kNodeFile, c.key);
            node->setName("kept");
            node->setMtime(3);
            const std::string before = describe(*node);
            test::LogCapture log;
            EXPECT_FALSE(decrypt(scheme, c.blob, node));
            // Exactly one error, the case's line, and describe unchanged, so a refused blob writes
            // nothing into the node.
            EXPECT_TRUE(log.contains(err, c.line));
            EXPECT_EQ(log.count(err), 1u);
            EXPECT_EQ(describe(*node), before);
        }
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
             // An empty name counts as set; the check at the end requires no "Missing node name"
             // warning for it.
             n.setName("");
         }},
        {"1 MiB name and 64 KiB hashes",
         [](MutableNodeData& n) {
             n.setType(kNodeFile);
             n.setName(std::string(1 << 20, 'n'));
             const CryptoBytes hash(1 << 16, 0xab);
             n.setSparseHash(hash.data(), hash.size());
             // A zero-length full hash is passed with a valid pointer; describe of the round trip
             // must equal that of the original.
             n.setFullHash(hash.data(), 0);
         }},
        {"extreme numbers",
         [](MutableNodeData& n) {
             n.setType(kNodeSnapshot);
             // The extremes of each 64-bit field, so a narrowed or sign-changed field would show.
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
             // 65535, the largest unsigned 16-bit value, together with status 255.
             n.setMaxSnapshots(65535);
             n.setStatus(255);
             n.setCron("");
             // An empty cron and a 4096-character path cover both ends for text fields.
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
            // Any warning other than the missing name one is not checked here.
            EXPECT_FALSE(log.contains(warn, "Missing node name"));
        }
    }
}

}  // namespace
}  // namespace velmora::test
