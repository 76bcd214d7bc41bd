#pragma once
// Received nodes as the server sends them, sealed with the real crypto manager the cache uses,
// and a cache to add them to: shared by the tests of node changes and of batches.
#include <algorithm>

#include "database/encrypted_node_data.h"
#include "support/command_output.h"
#include "tree_fixture.h"

namespace velmora::testing {
namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr std::uint64_t kChangesAccount = 77;
constexpr std::uint64_t kDriveFs = std::uint64_t{1} << 15;
const Bytes kMaster(32, 0x10);
const Bytes kFingerprint(32, 0x20);
const Bytes kFsKey(32, 0x30);
const Bytes kDriveKey(32, 0x40);

inline Bytes xorBytes(Bytes a, const Bytes& b) {
    for (std::size_t i = 0; i < a.size(); ++i) {
        a[i] ^= b[i];
    }
    return a;
}

class CloudNodeChangesTest : public ::testing::Test {
protected:
    explicit CloudNodeChangesTest(bool withDatabase = false) : f(withDatabase) {}

    void open(Bytes fingerprintKey = kFingerprint, Bytes master = kMaster) {
        openIn(f, std::move(fingerprintKey), std::move(master));
    }
    void openIn(CloudFixture& c, Bytes fingerprintKey = kFingerprint, Bytes master = kMaster) {
        c.call<>([=](Cloud& cloud, auto done) {
            cloud.initialize(master, fingerprintKey, {}, {}, "NoDeChAnGeS", kChangesAccount,
                             [done] { done(); });
        });
    }
    std::shared_ptr<Bytes> crypto(
        std::function<void(CryptoManager&, CryptoBytesCallback)> operation) {
        return std::get<0>(f.call<std::shared_ptr<Bytes>>([&](Cloud&, auto done) {
            operation(f.cryptoManager(), [done](std::unique_ptr<Bytes> result) {
                done(std::shared_ptr<Bytes>(std::move(result)));
            });
        }));
    }
    // The drive's file system and root, as the server sends them.
    void addDrive() { addDriveIn(f); }
    void addDriveIn(CloudFixture& c) {
        auto fs = std::make_shared<FilesystemData>();
        fs->setId(kDriveFs);
        fs->setType(0);
        fs->setNodeKey(std::make_unique<Bytes>(*wrap(Bytes(32, 1), kMaster)));
        fs->setFilesystemKey(std::make_unique<Bytes>(*wrap(kFsKey, kMaster)));
        ASSERT_TRUE(std::get<0>(
            c.call<bool>([fs](Cloud& cloud, auto done) { cloud.addFilesystem(fs, done); })));
        auto drive = sealed(makeNode(1, 0, kNodeCloudDrive, "", kDriveFs), kDriveKey, kMaster);
        ASSERT_TRUE(std::get<0>(c.call<std::shared_ptr<MutableNodeData>>(
            [drive](Cloud& cloud, auto done) { cloud.addNode(drive, done); })));
    }
    std::shared_ptr<Bytes> wrap(const Bytes& key, const Bytes& under) {
        return crypto([&](CryptoManager& c, CryptoBytesCallback cb) {
            c.encryptNodeKey(0, &key, &under, cb);
        });
    }
    // The node as the server would send it: its child key under parentKey XOR the drive's file
    // system key, its attributes (for a node with a name) under `key`.
    std::shared_ptr<EncryptedNodeData> sealed(std::shared_ptr<MutableNodeData> clear,
                                              const Bytes& key, const Bytes& parentKey) {
        auto node = std::make_shared<EncryptedNodeData>();
        node->setId(clear->getId());
        node->setParent(clear->getParent());
        node->setType(clear->getType());
        node->setFilesystem(clear->getFilesystem());
        node->setSize(clear->getSize());
        node->setCtime(clear->getCtime());
        const auto child = wrap(key, xorBytes(parentKey, kFsKey));
        node->setEncryptedChildKey(child->data(), child->size());
        if (clear->hasOwnName()) {
            const auto blob = crypto([&](CryptoManager& c, CryptoBytesCallback cb) {
                c.encryptAttributes(0, clear, &key, cb);
            });
            node->setEncryptedAttributes(blob->data(), blob->size());
        }
        return node;
    }
    std::shared_ptr<MutableNodeData> add(std::shared_ptr<EncryptedNodeData> node) {
        return std::get<0>(f.call<std::shared_ptr<MutableNodeData>>(
            [node](Cloud& cloud, auto done) { cloud.addNode(node, done); }));
    }
    std::int32_t count() {
        return f.onLoop([this] { return f.cloud().getNodeCount(); });
    }

    CloudFixture f;
};

class CloudNodeChangesFileTest : public CloudNodeChangesTest {
protected:
    CloudNodeChangesFileTest() : CloudNodeChangesTest(true) {}

    // The sqlite3 command line's answer about the cache file, lines joined by ";".
    std::string sql(const std::string& query) {
        return f.fileSql(f.folder().file("cloud-v27-NoDeChAn"), query);
    }
    // A copy as a copy action makes it: the node sealed afresh for its new parent, then stored
    // under the id the server gives it.
    std::shared_ptr<MutableNodeData> copyOf(std::uint64_t id, std::uint64_t parent,
                                            std::uint64_t newId) {
        auto node = f.node(id);
        auto target = f.node(parent);
        auto sealedCopy = std::get<0>(f.call<std::shared_ptr<EncryptedNodeData>>(
            [node, target](Cloud& cloud, auto done) {
                cloud.encryptNodeForParent(node, target, true, done);
            }));
        if (!sealedCopy) {
            return nullptr;
        }
        sealedCopy->setId(newId);
        sealedCopy->setParent(parent);
        return add(sealedCopy);
    }
};

}  // namespace
}  // namespace velmora::testing
