#pragma once
// An encrypted listing as the server sends it, built once with the SDK's own crypto: the cloud
// drive, a folder under it and `files` files in the folder, each with its key under the
// folder's, attributes and fingerprint; or, with `filesPerFolder`, as many folders under the
// drive as the files fill, each followed by its files. Shared by the benchmarks that add
// server nodes.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "cloud/cloud.h"
#include "crypto/crypto_manager.h"
#include "crypto/cryptopp_crypto.h"
#include "database/encrypted_node_data.h"
#include "database/filesystem_data.h"
#include "database/mutable_node_data.h"
#include "velmora/node_data.h"

namespace velmora::bench {

using Bytes = std::vector<std::uint8_t>;
constexpr std::uint64_t kDrive = 1;
constexpr std::uint64_t kFolder = 2;
constexpr std::uint64_t kDriveFs = kDrive << FilesystemData::kRootShift;

// Runs one synchronous crypto manager operation (inline module) and returns its bytes.
template <class Operation>
Bytes once(Operation operation) {
    Bytes out;
    operation([&out](std::unique_ptr<Bytes> result) {
        if (result) {
            out = std::move(*result);
        }
    });
    return out;
}

// The listing as the server sends it, built once with the SDK's own crypto.
struct Listing {
    Bytes master = Bytes(32, 0x11);
    Bytes fingerprintKey = Bytes(32, 0x22);
    Bytes filesystemKey = Bytes(32, 0x33);
    Bytes filesystemNodeKey = Bytes(32, 0x44);
    Bytes driveKey = Bytes(32, 0x55);
    Bytes folderKey = Bytes(32, 0x66);
    Bytes wrappedFsNodeKey;
    Bytes wrappedFsKey;
    Cloud::EncryptedNodeList nodes;

    explicit Listing(int files, int filesPerFolder = 0) {
        if (filesPerFolder <= 0) {
            filesPerFolder = files > 0 ? files : 1;
        }
        CryptoppCrypto module(nullptr, nullptr);
        CryptoManager crypto(&module);
        auto wrap = [&](const Bytes& key, const Bytes& under) {
            return once([&](auto cb) { crypto.encryptNodeKey(0, &key, &under, cb); });
        };
        auto xorOf = [](Bytes a, const Bytes& b) {
            for (std::size_t i = 0; i < a.size(); ++i) {
                a[i] ^= b[i];
            }
            return a;
        };
        wrappedFsNodeKey = wrap(filesystemNodeKey, master);
        wrappedFsKey = wrap(filesystemKey, master);
        auto add = [&](std::uint64_t id, std::uint64_t parent, std::int32_t type,
                       const Bytes& key, const Bytes& parentKey, const std::string& name,
                       std::int64_t size) {
            auto node = std::make_shared<EncryptedNodeData>();
            node->setId(id);
            node->setParent(parent);
            node->setType(type);
            node->setFilesystem(kDriveFs);
            node->setSize(size);
            const Bytes child = wrap(key, xorOf(parentKey, filesystemKey));
            node->setEncryptedChildKey(child.data(), child.size());
            if (!name.empty()) {
                auto clear = std::make_shared<MutableNodeData>(*node);
                clear->setName(name);
                clear->setMtime(1700000000 + static_cast<std::int64_t>(id));
                if (type == kNodeFile) {
                    const Bytes hash(16, static_cast<std::uint8_t>(id));
                    clear->setSparseHash(hash.data(), hash.size());
                    const Bytes fingerprint = once(
                        [&](auto cb) { crypto.hashFingerprint(0, &hash, &fingerprintKey, cb); });
                    node->setEncryptedFingerprint(fingerprint.data(), fingerprint.size());
                }
                const Bytes blob =
                    once([&](auto cb) { crypto.encryptAttributes(0, clear, &key, cb); });
                node->setEncryptedAttributes(blob.data(), blob.size());
            }
            nodes.push_back(node);
        };
        add(kDrive, 0, kNodeCloudDrive, driveKey, master, "", 0);
        Bytes parentKey = folderKey;
        std::uint64_t parent = kFolder;
        for (int i = 0; i < files || i == 0; ++i) {
            if (i % filesPerFolder == 0) {
                // The first folder is the one the other benchmarks list.
                const int folder = i / filesPerFolder;
                parent = kFolder + static_cast<std::uint64_t>(folder);
                parentKey = folder == 0 ? folderKey : Bytes(32, static_cast<std::uint8_t>(folder));
                add(parent, kDrive, kNodeFolder, parentKey, driveKey,
                    folder == 0 ? "big" : "folder-" + std::to_string(folder), 0);
            }
            if (i == files) {
                break;
            }
            Bytes key(32);
            for (std::size_t b = 0; b < key.size(); ++b) {
                key[b] = static_cast<std::uint8_t>(i * 31 + b);
            }
            add(1000000 + static_cast<std::uint64_t>(i), parent, kNodeFile, key, parentKey,
                "file-" + std::to_string(i) + ".jpg", 1000 + i);
        }
    }

    // A fresh copy each run: decryption fills the node objects in.
    std::shared_ptr<Cloud::EncryptedNodeList> copy() const {
        auto list = std::make_shared<Cloud::EncryptedNodeList>();
        list->reserve(nodes.size());
        for (const auto& node : nodes) {
            list->push_back(std::make_shared<EncryptedNodeData>(*node));
        }
        return list;
    }
};

}  // namespace velmora::bench
