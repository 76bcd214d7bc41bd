// The cache's crypto against an outside authority: node_tree_fixture.py builds an encrypted tree
// with python3-cryptography, hashlib and flatc, which the cache must decrypt to the known names;
// what the cache encrypts must open in Python. Real crypto module, loops and cache file.
#include <sstream>

#include "database/encrypted_node_data.h"
#include "support/command_output.h"
#include "support/hex.h"
#include "support/log_capture.h"
#include "tree_fixture.h"

namespace velmora::testing {
namespace {

using Bytes = std::vector<std::uint8_t>;
using spdlog::level::debug;
using spdlog::level::err;

constexpr std::uint64_t kCryptoAccount = 77;
constexpr char kSession[] = "CrYpToSe-ssion";
const std::string kSchema =
    std::string(VELMORA_TEST_SOURCE_DIR) + "/libs/sdk/schemas/NodeAttributes.fbs";
const std::string kScript =
    std::string(VELMORA_TEST_SOURCE_DIR) + "/libs/sdk/tests/cloud/node_tree_fixture.py";

// Runs the fixture script through the shell with the given arguments and returns its output with
// every trailing newline removed, so a one-line answer compares directly to a hex string or to
// "-". The script path is wrapped in single quotes; arguments are passed as they are.
std::string python(const std::string& arguments) {
    std::string out = test::commandOutput("python3 '" + kScript + "' " + arguments);
    while (!out.empty() && out.back() == '\n') {
        out.pop_back();
    }
    return out;
}

// Unwraps a key in Python; "-" when its integrity check fails.
std::string unwrapInPython(const Bytes& key, const Bytes& wrapped) {
    return python("open " + test::hexOf(key) + " " + test::hexOf(wrapped));
}

// XORs b into a copy of a, byte by byte. The result always has a's length, and only as many bytes
// change as both inputs have. For example, a of 4 bytes and b of 2 bytes change the first two
// bytes and keep the last two.
Bytes xorOf(const Bytes& a, const Bytes& b) {
    Bytes out(a);
    for (std::size_t i = 0; i < out.size() && i < b.size(); ++i) {
        out[i] ^= b[i];
    }
    return out;
}

// (file system id, child key hex or "" when refused) from encryptChildKey.
std::pair<std::uint64_t, std::string> childKeyOf(CloudFixture& f, std::shared_ptr<MutableNodeData> node,
                                                 std::shared_ptr<MutableNodeData> parent) {
    // f.call hands back the values given to done as a tuple, and the structured binding splits
    // them. A null key from encryptChildKey becomes an empty string, which callers read as a
    // refusal, while the file system id is still reported.
    auto [fs, hex] = f.call<std::uint64_t, std::string>([node, parent](Cloud& cloud, auto done) {
        cloud.encryptChildKey(node, parent, [done](std::uint64_t id, std::unique_ptr<Bytes> key) {
            done(id, key ? test::hexOf(*key) : std::string());
        });
    });
    return {fs, hex};
}

// The script prints "-" for a field it leaves out. That gives empty bytes here, so a node with no
// name ends up with "" in names.
Bytes optionalHex(const std::string& field) {
    return field == "-" ? Bytes() : test::bytesFromHex(field);
}

// The tree as node_tree_fixture.py printed it.
struct Fixture {
    std::map<std::string, Bytes> keys;
    std::vector<std::shared_ptr<FilesystemData>> filesystems;
    Cloud::EncryptedNodeList nodes;
    Cloud::EncryptedNodeList publicNodes;
    std::map<std::uint64_t, std::string> names;  // "" for a node that owns no name

    // Parses the script's "tree" output one line per record. The first word picks the record:
    // "key" stores named key bytes, "fs" builds a file system, and any other word builds a node. A
    // "public" node goes to publicNodes and every other node goes to nodes. Fields are read with
    // >>, so each field must be a single word, such as hex or "-".
    static Fixture build() {
        Fixture fixture;
        std::istringstream lines(python("tree '" + kSchema + "'"));
        std::string line;
        while (std::getline(lines, line)) {
            std::istringstream fields(line);
            std::string kind;
            fields >> kind;
            if (kind == "key") {
                std::string name, hex;
                fields >> name >> hex;
                fixture.keys[name] = test::bytesFromHex(hex);
            } else if (kind == "fs") {
                std::uint64_t id;
                int type, crypto;
                std::string nodeKey, filesystemKey;
                // Field order for a file system line: id, type, crypto, node key, file system key.
                fields >> id >> type >> crypto >> nodeKey >> filesystemKey;
                auto fs = std::make_shared<FilesystemData>();
                fs->setId(id);
                fs->setType(type);
                fs->setCrypto(static_cast<std::uint8_t>(crypto));
                // The node key is always set, even when it is empty because the field was "-". The
                // file system key below is set only when the script printed one, so
                // getFilesystemKey stays null for the others.
                fs->setNodeKey(std::make_unique<Bytes>(optionalHex(nodeKey)));
                if (filesystemKey != "-") {
                    fs->setFilesystemKey(std::make_unique<Bytes>(optionalHex(filesystemKey)));
                }
                fixture.filesystems.push_back(fs);
            } else {
                std::uint64_t id, parent, filesystem;
                int type;
                std::int64_t size;
                std::string childKey, nodeKey, attributes, fingerprint, name;
                // Field order for a node line: id, parent, type, file system, size, then four
                // encrypted fields and the name, each in hex or "-".
                fields >> id >> parent >> type >> filesystem >> size >> childKey >> nodeKey >>
                    attributes >> fingerprint >> name;
                auto node = std::make_shared<EncryptedNodeData>();
                node->setId(id);
                node->setParent(parent);
                node->setType(type);
                node->setFilesystem(filesystem);
                node->setSize(size);
                // Calls the given EncryptedNodeData setter through a member pointer, and only for
                // a field that is present. An absent field leaves that part of the node unset, so
                // it reads as null later.
                const auto set = [&](const std::string& hex, auto setter) {
                    if (hex != "-") {
                        const Bytes bytes = test::bytesFromHex(hex);
                        ((*node).*setter)(bytes.data(), bytes.size());
                    }
                };
                set(childKey, &EncryptedNodeData::setEncryptedChildKey);
                set(nodeKey, &EncryptedNodeData::setEncryptedNodeKey);
                set(attributes, &EncryptedNodeData::setEncryptedAttributes);
                set(fingerprint, &EncryptedNodeData::setEncryptedFingerprint);
                const Bytes nameBytes = optionalHex(name);
                // The name's bytes are kept as a raw byte string, so UTF-8 such as "ü" compares
                // unchanged with getName.
                fixture.names[id] = std::string(nameBytes.begin(), nameBytes.end());
                (kind == "public" ? fixture.publicNodes : fixture.nodes).push_back(node);
            }
        }
        return fixture;
    }

    // A linear search by id that returns null when the id is absent. received() dereferences the
    // result without a check, so it must only be given ids the script printed.
    std::shared_ptr<FilesystemData> filesystem(std::uint64_t id) const {
        for (const auto& fs : filesystems) {
            if (fs->getId() == id) {
                return fs;
            }
        }
        return nullptr;
    }
};

class CloudCryptoTest : public ::testing::Test {
protected:
    // The Python tree is built once for the whole suite and shared by every test. The tests copy
    // file systems and nodes before they hand them to the cache, so the shared tree keeps what the
    // script printed.
    static void SetUpTestSuite() { tree_ = new Fixture(Fixture::build()); }
    static void TearDownTestSuite() {
        delete tree_;
        tree_ = nullptr;
    }

    // The capture is by value, so the key bytes stay alive for the asynchronous initialize. Every
    // test uses the same session id and account, so tests given the same folder reach the same
    // cache file. An empty fingerprintKey together with a link root key opens a share-link
    // session.
    void open(CloudFixture& fixture, Bytes fingerprintKey, Bytes linkRootKey = {}) {
        const Bytes master = tree_->keys.at("master");
        fixture.call<>([=](Cloud& cloud, auto done) {
            cloud.initialize(master, fingerprintKey, linkRootKey, {}, kSession, kCryptoAccount,
                             [done] { done(); });
        });
    }
    // A fresh copy of a file system as received: addFilesystem replaces its keys.
    static std::shared_ptr<FilesystemData> received(std::uint64_t id) {
        const auto fs = tree_->filesystem(id);
        auto copy = std::make_shared<FilesystemData>();
        copy->setId(fs->getId());
        copy->setType(fs->getType());
        copy->setCrypto(fs->getCrypto());
        // Copies the key bytes themselves, not the pointers, because the cache replaces them in
        // the copy it is handed.
        copy->setNodeKey(std::make_unique<Bytes>(*fs->getNodeKey()));
        if (fs->getFilesystemKey()) {
            copy->setFilesystemKey(std::make_unique<Bytes>(*fs->getFilesystemKey()));
        }
        return copy;
    }
    // The whole account tree added in one batch, the secret folder opened first.
    std::shared_ptr<Cloud::NodeList> load(CloudFixture& fixture) {
        // Order matters here. The plain file systems 1 << 15 and 9 << 15 come first, then the
        // secret 6 << 15 with its password. The nodes come last, inside one transaction, so every
        // file system is in place when the nodes are decrypted.
        open(fixture, tree_->keys.at("fingerprint"));
        auto list = std::make_shared<Cloud::FilesystemList>();
        for (std::uint64_t id : {std::uint64_t{1} << 15, std::uint64_t{9} << 15}) {
            list->push_back(received(id));
        }
        EXPECT_TRUE(std::get<0>(fixture.call<bool>(
            [list](Cloud& cloud, auto done) { cloud.addFilesystems(list, done); })));
        // addFilesystems is expected to take every entry out of the list it is given.
        EXPECT_TRUE(list->empty());
        const auto secret = received(std::uint64_t{6} << 15);
        const Bytes password = tree_->keys.at("password");
        EXPECT_TRUE(std::get<0>(fixture.call<bool>([secret, password](Cloud& cloud, auto done) {
            cloud.addSecretFilesystem(secret, password, done);
        })));
        auto nodes = std::make_shared<Cloud::EncryptedNodeList>();
        for (const auto& node : tree_->nodes) {
            // Each node is copied so that decrypting cannot change the suite's shared tree.
            nodes->push_back(std::make_shared<EncryptedNodeData>(*node));
        }
        // beginTransaction is run on the cache's loop before addNodes. endTransaction, with 9 as
        // its status argument, closes the batch.
        fixture.onLoop([&] {
            fixture.cloud().beginTransaction();
            return 0;
        });
        auto added = std::get<0>(fixture.call<std::shared_ptr<Cloud::NodeList>>(
            [nodes](Cloud& cloud, auto done) { cloud.addNodes(nodes, done); }));
        fixture.call<>(
            [](Cloud& cloud, auto done) { cloud.endTransaction(9, [done] { done(); }); });
        return added;
    }
    std::shared_ptr<EncryptedNodeData> encrypt(CloudFixture& fixture,
                                               std::shared_ptr<MutableNodeData> node) {
        return std::get<0>(fixture.call<std::shared_ptr<EncryptedNodeData>>(
            [node](Cloud& cloud, auto done) { cloud.encryptNode(node, done); }));
    }
    static void expectNames(const Cloud::NodeList& nodes) {
        for (const auto& node : nodes) {
            // at() throws for an id the script never printed, which fails the test instead of
            // passing over an unknown node.
            const std::string& expected = tree_->names.at(node->getId());
            EXPECT_EQ(node->hasOwnName(), !expected.empty()) << node->getId();
            if (!expected.empty()) {
                EXPECT_EQ(node->getName(), expected) << node->getId();
            }
        }
    }

    static Fixture* tree_;
};

Fixture* CloudCryptoTest::tree_ = nullptr;

TEST_F(CloudCryptoTest, ThePythonTreeDecryptsToItsNames) {
    CloudFixture f{true};
    test::LogCapture log;
    const auto added = load(f);
    ASSERT_TRUE(added);
    // Every node comes back, including those whose fingerprint or attributes fail their checks
    // below.
    EXPECT_EQ(added->size(), tree_->nodes.size());
    expectNames(*added);

    const auto file = f.node(11);
    ASSERT_TRUE(file);
    EXPECT_EQ(file->getMtime(), 1700000123);
    EXPECT_EQ(file->getSize(), 1234);
    EXPECT_EQ(file->getScheme(), 0);
    EXPECT_TRUE(log.contains(debug, "Node fingerprint OK"));
    EXPECT_TRUE(log.contains(err, "Invalid node fingerprint"));  // node 12, stored all the same
    EXPECT_TRUE(log.contains(debug, "[cloud] Using the master key to rescue the node"));
    EXPECT_TRUE(log.contains(err, "[cloud] Invalid node attributes"));  // node 13

    // The file system whose key does not unwrap is left out; the others are in.
    f.onLoop([&] {
        // 9 << 15 is 294912, the number in the error checked further down.
        EXPECT_EQ(f.cloud().getFilesystemData(std::uint64_t{9} << 15), nullptr);
        EXPECT_NE(f.cloud().getFilesystemKey(std::uint64_t{1} << 15), nullptr);
        // The secret key is looked up by 6, not by its file system id 6 << 15.
        EXPECT_NE(f.cloud().getSecretKey(6), nullptr);
        EXPECT_EQ(f.cloud().getSecrets()->size(), 1u);
        return 0;
    });
    EXPECT_TRUE(log.contains(err, "Unable to unwrap the filesystem key of filesystem 294912"));
    EXPECT_EQ(f.node(60)->getName(), std::string("Private"));
}

TEST_F(CloudCryptoTest, ANodeThatNeverDecryptedKeepsItsMarkAndIsNeverSent) {
    const test::TempFolder folder;
    {
        CloudFixture f{true, folder.path().string()};
        load(f);
        const auto drive = f.node(1);
        // Nodes 13 and 14 never got a name. The test expects them to be refused both when they are
        // encrypted and when they are wrapped under another parent.
        for (std::uint64_t id : {13, 14}) {
            auto node = f.node(id);
            ASSERT_TRUE(node);
            EXPECT_FALSE(node->hasOwnName());
            EXPECT_EQ(encrypt(f, node), nullptr) << id;
            // Nor moved: its child key under a new parent is refused.
            EXPECT_EQ(childKeyOf(f, node, drive).second, "") << id;
        }
        // reset closes the cache, so the sqlite3 command line can read the file afterwards.
        f.call<>([](Cloud& cloud, auto done) { cloud.reset([done] { done(); }); });
    }
    // The file name is "cloud-v27-" followed by the first 8 characters of kSession, that is
    // "CrYpToSe".
    const std::string file = folder.file(std::string("cloud-v27-") + std::string(kSession, 8));
    // The output lists one id per line. "13\n14\n" means exactly those two nodes of type above 8
    // were stored with a null name and a null subject.
    EXPECT_EQ(test::commandOutput("sqlite3 '" + file +
                                  "' \"SELECT id FROM nodes WHERE name IS NULL AND subject IS "
                                  "NULL AND type > 8 ORDER BY id\""),
              "13\n14\n");
    // Secret folders never reach the file.
    EXPECT_EQ(test::commandOutput("sqlite3 '" + file +
                                  "' \"SELECT count(*) FROM nodes WHERE id IN (6, 60); SELECT "
                                  "count(*) FROM filesystem WHERE type = 6\""),
              "0\n0\n");

    // After a reload the node still owns no name and is still refused.
    CloudFixture again{true, folder.path().string()};
    // A new fixture on the same folder and session reopens the same file, and loadCache reads it
    // back without the Python tree.
    open(again, tree_->keys.at("fingerprint"));
    ASSERT_TRUE(std::get<0>(again.call<bool>([](Cloud& cloud, auto done) {
        cloud.loadCache(done);
    })));
    auto reloaded = again.node(13);
    ASSERT_TRUE(reloaded);
    EXPECT_FALSE(reloaded->hasOwnName());
    // hasOwnName stays false even though getName returns a placeholder text, so callers must check
    // hasOwnName and not the name.
    EXPECT_STREQ(reloaded->getName(), "Unknown folder name");
    EXPECT_EQ(encrypt(again, reloaded), nullptr);
    EXPECT_EQ(again.node(10)->getName(), std::string("Documents"));
}

TEST_F(CloudCryptoTest, TheShareLinkListingDecryptsInOrder) {
    CloudFixture f{false};
    // An empty fingerprint key with the link key as link root key makes this a share-link session.
    open(f, {}, tree_->keys.at("link"));
    auto nodes = std::make_shared<Cloud::EncryptedNodeList>();
    for (const auto& node : tree_->publicNodes) {
        nodes->push_back(std::make_shared<EncryptedNodeData>(*node));
    }
    // One whose child key is damaged is delivered in its place, without key or name.
    auto damaged = std::make_shared<EncryptedNodeData>(*tree_->publicNodes[1]);
    // Forty bytes of 7 replace the copy's child key. The copy is appended after the three fixture
    // nodes, so it is expected at index 3.
    damaged->setEncryptedChildKey(Bytes(40, 7).data(), 40);
    nodes->push_back(damaged);
    const Bytes link = tree_->keys.at("link");
    auto list = std::get<0>(f.call<std::shared_ptr<Cloud::NodeList>>(
        [nodes, link](Cloud& cloud, auto done) { cloud.decryptPublicNodes(nodes, link, done); }));
    ASSERT_TRUE(list);
    // Three fixture public nodes plus the damaged copy make four. The loop then expects the first
    // three back in the order they were given.
    ASSERT_EQ(list->size(), 4u);
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ((*list)[i]->getName(), tree_->names.at(tree_->publicNodes[i]->getId()));
    }
    EXPECT_EQ((*list)[3]->getKey(), nullptr);
    EXPECT_FALSE((*list)[3]->hasOwnName());
}

TEST_F(CloudCryptoTest, WhatTheCacheEncryptsOpensInPython) {
    CloudFixture f{true};
    load(f);
    const auto drive = f.node(1);
    const auto folder = f.node(10);
    const auto file = f.node(11);
    ASSERT_TRUE(drive && folder && file && file->getKey());
    // Kept so the check below can confirm that encryptNode left the input node's key unchanged.
    const Bytes original = *file->getKey();
    auto encrypted = encrypt(f, file);
    ASSERT_TRUE(encrypted);
    const Bytes master = tree_->keys.at("master");
    const Bytes* fsKey = f.onLoop([&] { return f.cloud().getFilesystemKey(1 << 15); });
    // Node key under the master key, child key under the parent's key XOR the file system key.
    EXPECT_EQ(unwrapInPython(master, *encrypted->getEncryptedNodeKey()), test::hexOf(original));
    // The folder key is XORed with the file system key before it is used to unwrap the file's
    // child key.
    EXPECT_EQ(unwrapInPython(xorOf(*folder->getKey(), *fsKey), *encrypted->getEncryptedChildKey()),
              test::hexOf(original));
    EXPECT_EQ(encrypted->getFilesystem(), std::uint64_t{1} << 15);
    // Attributes open with the node key; flatc reads the name and hashes back.
    const std::string json =
        python("attributes '" + kSchema + "' " + test::hexOf(original) + " " +
               test::hexOf(*encrypted->getEncryptedAttributes()));
    EXPECT_NE(json.find("\"name\": \"report \\u00fc 2026.pdf\""), std::string::npos) << json;
    EXPECT_NE(json.find("\"modificationTime\": 1700000123"), std::string::npos) << json;
    // The keyed fingerprint is hashlib's keyed BLAKE2b-160 of the sparse hash.
    EXPECT_EQ(test::hexOf(*encrypted->getEncryptedFingerprint()),
              test::hexOf(*tree_->nodes[2]->getEncryptedFingerprint()));
    EXPECT_EQ(test::hexOf(*file->getKey()), test::hexOf(original));  // input unchanged

    // And back: the encrypted node decrypts in the cache to the same name.
    auto back = std::make_shared<EncryptedNodeData>();
    // Only the wire fields are copied. The node key is left out, so addNode can reach the name
    // only by opening the child key under the parent and the file system.
    back->setId(encrypted->getId());
    back->setParent(encrypted->getParent());
    back->setType(encrypted->getType());
    back->setSize(encrypted->getSize());
    back->setFilesystem(encrypted->getFilesystem());
    for (auto [get, set] : {std::pair{&EncryptedNodeData::getEncryptedChildKey,
                                      &EncryptedNodeData::setEncryptedChildKey},
                            std::pair{&EncryptedNodeData::getEncryptedAttributes,
                                      &EncryptedNodeData::setEncryptedAttributes},
                            std::pair{&EncryptedNodeData::getEncryptedFingerprint,
                                      &EncryptedNodeData::setEncryptedFingerprint}}) {
        const Bytes* bytes = ((*encrypted).*get)();
        ((*back).*set)(bytes->data(), bytes->size());
    }
    auto stored = std::get<0>(f.call<std::shared_ptr<MutableNodeData>>(
        [back](Cloud& cloud, auto done) { cloud.addNode(back, done); }));
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->getName(), std::string("report \u00fc 2026.pdf"));
}

TEST_F(CloudCryptoTest, AChildKeyNeedsTheFileSystemItLivesIn) {
    CloudFixture f{true};
    load(f);
    // A folder inside the file system that was left out: nothing may be wrapped in it.
    auto orphanFs = makeNode(90, 1, kNodeFolder, "in a closed file system", 9 << 15);
    const Bytes key(32, 9);
    orphanFs->setKey(key.data(), key.size());
    auto child = makeNode(91, 90, kNodeFolder, "child", 9 << 15);
    child->setKey(key.data(), key.size());
    const auto [fs, childKey] = childKeyOf(f, child, orphanFs);
    // The file system id is still reported, while the child key comes back empty.
    EXPECT_EQ(fs, std::uint64_t{9} << 15);
    EXPECT_EQ(childKey, "");
    auto refused = std::get<0>(f.call<std::shared_ptr<EncryptedNodeData>>(
        [child, orphanFs](Cloud& cloud, auto done) {
            cloud.encryptNodeForParent(child, orphanFs, false, done);
        }));
    EXPECT_EQ(refused, nullptr);
}

TEST_F(CloudCryptoTest, TheSessionKindChoosesTheForm) {
    // An account session missing its fingerprint key fails instead of encrypting publicly.
    {
        CloudFixture f{false};
        // Neither a fingerprint key nor a link root key is given, so this is an account session
        // that lacks its keys.
        open(f, {});
        auto parent = makeNode(1, 0, kNodeCloudDrive, "", 1 << 15);
        const Bytes key(32, 4);
        parent->setKey(key.data(), key.size());
        f.store(parent);
        auto node = makeNode(5, 1, kNodeFolder, "new", 1 << 15);
        test::LogCapture log;
        EXPECT_EQ(encrypt(f, node), nullptr);
        EXPECT_TRUE(log.contains(err, "Account keys missing: unable to encrypt node 5"));
    }
    // A share-link session encrypts in the public form, under the parent's key.
    CloudFixture f{false};
    open(f, {}, tree_->keys.at("link"));
    auto parent = makeNode(100, 0, kNodeFolder, "Shared album", 0);
    const Bytes parentKey(32, 0x5a);
    parent->setKey(parentKey.data(), parentKey.size());
    f.store(parent);
    auto node = makeNode(105, 100, kNodeFolder, "uploaded", 0);
    auto encrypted = encrypt(f, node);
    ASSERT_TRUE(encrypted);
    // The public form has no node key, no fingerprint and file system 0. Its child key opens under
    // the parent's key alone, with no XOR.
    EXPECT_EQ(encrypted->getEncryptedNodeKey(), nullptr);
    EXPECT_EQ(encrypted->getEncryptedFingerprint(), nullptr);
    EXPECT_EQ(encrypted->getFilesystem(), 0u);
    ASSERT_TRUE(encrypted->getKey());
    EXPECT_EQ(unwrapInPython(parentKey, *encrypted->getEncryptedChildKey()),
              test::hexOf(*encrypted->getKey()));
}

// A link session holds no file systems: a node's key is wrapped directly under its parent's,
// as the session's nodes are opened (a file removed from a record is sent so).
TEST_F(CloudCryptoTest, ALinkSessionWrapsChildKeysUnderTheParentKey) {
    CloudFixture f{false};
    open(f, {}, tree_->keys.at("link"));
    auto record = makeNode(100, 0, kNodeRecord, "Filed papers", 0);
    const Bytes recordKey(32, 0x6b);
    record->setKey(recordKey.data(), recordKey.size());
    f.store(record);
    auto file = makeNode(105, 100, kNodeFile, "form.pdf", 0);
    const Bytes fileKey(32, 0x2c);
    file->setKey(fileKey.data(), fileKey.size());
    const auto [fs, childKey] = childKeyOf(f, file, record);
    // The record's own file system is 0, yet the test expects 100 << 15, its id shifted left by
    // 15.
    EXPECT_EQ(fs, std::uint64_t{100} << 15);
    ASSERT_NE(childKey, "");
    EXPECT_EQ(unwrapInPython(recordKey, test::bytesFromHex(childKey)), test::hexOf(fileKey));
}

TEST_F(CloudCryptoTest, ASharedFolderGetsFreshKeysAndItsFilesKeepTheirs) {
    CloudFixture f{true};
    load(f);
    const auto folder = f.node(10);
    // Loads the folder's children so that shareNode finds its files in memory.
    f.children(10);  // the folder's files into memory
    auto list = std::get<0>(f.call<std::shared_ptr<Cloud::NodeList>>(
        [](Cloud& cloud, auto done) { cloud.shareNode(10, 1, done); }));
    ASSERT_TRUE(list);
    // The list holds a new link root under node 1 first, then two nodes of the folder. The root
    // carries no key until encryptNodeList gives it one.
    ASSERT_EQ(list->size(), 3u);
    EXPECT_EQ((*list)[0]->getType(), kNodeLinkRoot);
    EXPECT_EQ((*list)[0]->getParent(), 1u);
    EXPECT_EQ((*list)[0]->getKey(), nullptr);
    auto encrypted = std::get<0>(f.call<std::shared_ptr<Cloud::EncryptedNodeList>>(
        [list](Cloud& cloud, auto done) { cloud.encryptNodeList(list, done); }));
    ASSERT_TRUE(encrypted);
    ASSERT_EQ(encrypted->size(), 3u);
    const Bytes rootKey = *(*encrypted)[0]->getKey();
    // The link root gets a fresh key, not the shared folder's own key.
    EXPECT_NE(rootKey, *folder->getKey());
    for (std::size_t i = 1; i < 3; ++i) {
        const auto& child = (*encrypted)[i];
        EXPECT_EQ(child->getId(), (*list)[i]->getId());
        EXPECT_EQ(*child->getKey(), *(*list)[i]->getKey());  // files keep their keys
        // Each of the files is expected in the file system 10 << 15, the shared folder's id
        // shifted left by 15.
        EXPECT_EQ(child->getFilesystem(), std::uint64_t{10} << 15);
        EXPECT_EQ(unwrapInPython(rootKey, *child->getEncryptedChildKey()),
                  test::hexOf(*child->getKey()));
    }
}

TEST_F(CloudCryptoTest, NewAccountRootsOpenInPythonAndInTheCache) {
    CloudFixture f{false};
    open(f, tree_->keys.at("fingerprint"));
    const Bytes master = tree_->keys.at("master");
    // The roots come back with id 0 and no plain key. Their keys can only be recovered by
    // unwrapping, as below.
    auto roots = std::get<0>(f.call<std::shared_ptr<Cloud::EncryptedNodeList>>(
        [master](Cloud& cloud, auto done) { cloud.createRootNodeList(master, done); }));
    ASSERT_TRUE(roots);
    std::vector<std::int32_t> types;
    for (const auto& root : *roots) {
        types.push_back(root->getType());
        EXPECT_EQ(root->getKey(), nullptr);
        EXPECT_EQ(root->getId(), 0u);
    }
    EXPECT_EQ(types, (std::vector<std::int32_t>{0, 1, 2, 3, 4, 7}));
    // The drive: node key and file system key under the master key, the child key under the
    // master key XOR the file system key.
    const auto& drive = (*roots)[0];
    const std::string nodeKey = unwrapInPython(master, *drive->getEncryptedNodeKey());
    // For the drive, the wrapped file system key is carried in the attributes field.
    const std::string fsKey = unwrapInPython(master, *drive->getEncryptedAttributes());
    // Thirty-two key bytes in hex give 64 characters. A failed unwrap gives "-", which fails this
    // check.
    ASSERT_EQ(nodeKey.size(), 64u);
    ASSERT_EQ(fsKey.size(), 64u);
    EXPECT_EQ(unwrapInPython(xorOf(master, test::bytesFromHex(fsKey)),
                             *drive->getEncryptedChildKey()),
              nodeKey);
    // As the server returns it, the cache opens it.
    auto fs = std::make_shared<FilesystemData>();
    // The drive is given the file system id 3 << 15 and the node id 3, which fit each other as in
    // the other tests.
    fs->setId(std::uint64_t{3} << 15);
    fs->setType(0);
    fs->setNodeKey(std::make_unique<Bytes>(*drive->getEncryptedNodeKey()));
    fs->setFilesystemKey(std::make_unique<Bytes>(*drive->getEncryptedAttributes()));
    EXPECT_TRUE(std::get<0>(
        f.call<bool>([fs](Cloud& cloud, auto done) { cloud.addFilesystem(fs, done); })));
    auto returned = std::make_shared<EncryptedNodeData>();
    returned->setId(3);
    returned->setType(kNodeCloudDrive);
    returned->setFilesystem(std::uint64_t{3} << 15);
    returned->setEncryptedChildKey(drive->getEncryptedChildKey()->data(),
                                   drive->getEncryptedChildKey()->size());
    auto stored = std::get<0>(f.call<std::shared_ptr<MutableNodeData>>(
        [returned](Cloud& cloud, auto done) { cloud.addNode(returned, done); }));
    ASSERT_TRUE(stored && stored->getKey());
    EXPECT_EQ(test::hexOf(*stored->getKey()), nodeKey);
    // A secret folder's root under the secret's key.
    const Bytes secretKey(32, 0x33);
    auto secretRoot = std::get<0>(f.call<std::shared_ptr<EncryptedNodeData>>(
        [secretKey](Cloud& cloud, auto done) {
            cloud.createRootNode(secretKey, kNodeSecretRoot, done);
        }));
    ASSERT_TRUE(secretRoot);
    EXPECT_EQ(secretRoot->getType(), kNodeSecretRoot);
    EXPECT_EQ(unwrapInPython(secretKey, *secretRoot->getEncryptedNodeKey()).size(), 64u);
    // A key of 5 bytes is refused, and the result is null.
    auto bad = std::get<0>(f.call<std::shared_ptr<EncryptedNodeData>>(
        [](Cloud& cloud, auto done) { cloud.createRootNode(Bytes(5, 1), 0, done); }));
    EXPECT_EQ(bad, nullptr);
}

TEST_F(CloudCryptoTest, DamagedAttributesAreRefusedByTheVerifier) {
    CloudFixture f{false};
    open(f, tree_->keys.at("fingerprint"));
    const Bytes key(32, 0x21);
    const struct {
        const char* what;
        Bytes plain;
    } cases[] = {
        {"random bytes", Bytes{0xff, 0xff, 0xff, 0x7f, 1, 2, 3, 4, 5, 6, 7, 8}},
        {"a root offset past the end", Bytes{0x40, 0, 0, 0, 0, 0, 0, 0}},
        {"too short for a root offset", Bytes{1, 2}},
    };
    for (const auto& c : cases) {
        // Sealed properly, so only the flatbuffer verifier stands between it and the reader.
        auto plain = std::make_shared<Bytes>(c.plain);
        auto sealedKey = std::make_shared<Bytes>(key);
        // The bytes are sealed directly through the crypto manager with a valid key. Each case
        // therefore fails on its content alone, not on decryption.
        auto blob = std::get<0>(f.call<std::shared_ptr<Bytes>>([&](Cloud&, auto done) {
            f.cryptoManager().encryptMetadata(0, plain->data(), plain->size(), sealedKey.get(),
                                              [done](std::unique_ptr<Bytes> b) {
                                                  done(std::shared_ptr<Bytes>(std::move(b)));
                                              });
        }));
        ASSERT_TRUE(blob) << c.what;
        auto node = makeNode(5, 1, kNodeFolder, "", 0);
        node->setKey(key.data(), key.size());
        const Bytes sealed = *blob;
        // The verifier refuses each case. decryptAttributes returns false and the node gets no
        // name.
        const bool ok = std::get<0>(f.call<bool>([&](Cloud& cloud, auto done) {
            cloud.decryptAttributes(0, &sealed, node, done);
        }));
        EXPECT_FALSE(ok) << c.what;
        EXPECT_FALSE(node->hasOwnName()) << c.what;
    }
    // No blob at all: true for a root, false for any other node.
    for (std::int32_t type : {0, 6, 8, 20, 21, 44}) {
        auto node = makeNode(5, 0, type, "", 0);
        const bool ok = std::get<0>(f.call<bool>(
            [node](Cloud& cloud, auto done) { cloud.decryptAttributes(0, nullptr, node, done); }));
        // For types 0, 6 and 8 the expected result is true. For 20, 21 and 44 it is false.
        EXPECT_EQ(ok, type < 9) << type;
    }
}

// A node moved into a parent this device does not hold is no longer where the device had it.
// Where the device removed that parent itself, or the parent lies in a file system it cannot
// read, the node leaves the cache with what lies below it instead of staying at its old place
// for good. A parent it never held in a file system it holds is a change it missed: the node
// stays until a complete copy places it, and the cache says so.
TEST_F(CloudCryptoTest, AMoveIntoAParentThisDeviceLacksTakesTheNodeOutOrAsksForACopy) {
    // The folder 424242 is missing in every case. The cases differ only in whether this cache
    // removed it itself and in which file system the moved node claims.
    constexpr std::uint64_t kDriveFs = std::uint64_t{1} << 15;
    const struct {
        const char* what;
        bool removedHere;
        std::uint64_t filesystem;
        bool kept;
    } cases[] = {
        {"a folder removed here", true, kDriveFs, false},
        {"a file system this cache does not hold", false, std::uint64_t{77} << 15, false},
        {"a folder never held", false, kDriveFs, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        test::LogCapture log;
        CloudFixture f{true};
        load(f);
        if (c.removedHere) {
            // The folder is stored and then removed through the cache, so the cache knows it
            // removed 424242 itself.
            auto gone = makeNode(424242, 1, kNodeFolder, "gone", kDriveFs);
            ASSERT_TRUE(f.store(gone));
            f.call<>([](Cloud& cloud, auto done) { cloud.removeNode(424242, [done] { done(); }); });
        }
        const auto before = f.node(10);
        ASSERT_TRUE(before);
        auto moved = std::make_shared<MutableNodeData>(*before);
        moved->setParent(424242);
        moved->setFilesystem(c.filesystem);
        // Storing a node under a parent that is not there returns null, whichever case applies.
        EXPECT_EQ(f.store(moved), nullptr);
        const auto after = f.node(10);
        EXPECT_EQ(static_cast<bool>(after), c.kept);
        if (after) {
            // A kept node stays under its old parent until a complete copy places it.
            EXPECT_EQ(after->getParent(), before->getParent());
        }
        EXPECT_EQ(log.contains(spdlog::level::info,
                               "[cloud] Node 10 moved into 424242, which is not here; removing it"),
                  !c.kept);
        // takeMissedChange reports the missed change once and then clears it, so the second call
        // returns false.
        EXPECT_EQ(f.onLoop([&f] { return f.cloud().takeMissedChange(); }), c.kept);
        EXPECT_FALSE(f.onLoop([&f] { return f.cloud().takeMissedChange(); }));
    }
    CloudFixture f{true};
    load(f);
    EXPECT_EQ(std::get<0>(f.call<std::shared_ptr<MutableNodeData>>([](Cloud& cloud, auto done) {
                  cloud.moveNode(1, 10, 0, done);
              })),
              nullptr);  // a root never moves
}

}  // namespace
}  // namespace velmora::testing
