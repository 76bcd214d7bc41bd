#pragma once
#include <map>
#include <string>
#include <vector>

#include "cloud_fixture.h"

namespace velmora::testing {

// A small account tree of a few hundred nodes over the five root slots and the contacts root,
// with one open secret folder (in memory only). Built through Cloud::updateNode, parents
// first, so it lands in memory and, with a database, in the cache file.
//
//   /                      cloud drive (id 1)
//     docs/                a.txt, file2, file10, Item10, item9, ITEM1, "a b", "ab", same, same
//     bulk/                f000 .. f199 (files, size = index, ctime = 1000 - index)
//     chain/               l1/l2/.../l70 (folders)
//   //bak/                 backups (id 2): laptop (device) / daily (backup) / snap (snapshot) /
//   s.txt
//   //bin/                 recycle bin (id 3): docs/a.txt
//   //reg/                 electronic register (id 4): minutes/
//   //shd/                 shared folders (id 5): team/
//   //cnt/                 contacts (id 7)
//   //sec/<handle of 9000>/  secret root (id 9000): hidden/, hidden/k.txt
struct Tree {
    static constexpr std::uint64_t kDrive = 1;
    static constexpr std::uint64_t kBackups = 2;
    static constexpr std::uint64_t kBin = 3;
    static constexpr std::uint64_t kRegister = 4;
    static constexpr std::uint64_t kShared = 5;
    static constexpr std::uint64_t kContacts = 7;
    static constexpr std::uint64_t kSecret = 9000;
    static constexpr int kBulk = 200;
    static constexpr int kChain = 70;

    // Node id by its path as getNodePath writes it.
    std::map<std::string, std::uint64_t> ids;
    std::size_t count = 0;

    std::uint64_t operator[](const std::string& path) const {
        auto found = ids.find(path);
        EXPECT_NE(found, ids.end()) << path;
        return found != ids.end() ? found->second : 0;
    }
};

class TreeBuilder {
public:
    explicit TreeBuilder(CloudFixture& fixture) : fixture_(fixture) {}

    Tree build() {
        // The secret folder's file system is known (its keys clear) before its nodes come.
        auto secretFilesystem = std::make_shared<FilesystemData>();
        secretFilesystem->setId(Tree::kSecret << FilesystemData::kRootShift);
        secretFilesystem->setType(Cloud::kSecretFilesystemType);
        fixture_.call<bool>([secretFilesystem](Cloud& cloud, auto done) {
            cloud.storeFilesystem(secretFilesystem, false, done);
        });

        root(Tree::kDrive, kNodeCloudDrive, "/");
        root(Tree::kBackups, kNodeBackups, "//bak/");
        root(Tree::kBin, kNodeRecycleBin, "//bin/");
        root(Tree::kRegister, kNodeElectronicRegister, "//reg/");
        root(Tree::kShared, kNodeSharedFolders, "//shd/");
        root(Tree::kContacts, kNodeContacts, "//cnt/");
        const std::string secret = "//sec/" + idHandleOrEmpty(Tree::kSecret);
        add(secret + "/", Tree::kSecret, 0, kNodeSecretRoot, "", Tree::kSecret);

        const std::uint64_t docs = child("/", "docs", kNodeFolder);
        for (const char* name :
             {"a.txt", "file2", "file10", "Item10", "item9", "ITEM1", "a b", "ab"}) {
            child("/docs", name, kNodeFile);
        }
        // Two children of one name: the first in list order is the one found by name.
        sameFirst_ = child("/docs", "same", kNodeFile);
        add("/docs/same#2", next_++, docs, kNodeFile, "same", Tree::kDrive);

        child("/", "bulk", kNodeFolder);
        for (int i = 0; i < Tree::kBulk; ++i) {
            char name[8];
            std::snprintf(name, sizeof(name), "f%03d", i);
            auto file = child("/bulk", name, kNodeFile);
            (void)file;
        }
        std::string path = "/chain";
        child("/", "chain", kNodeFolder);
        for (int level = 1; level <= Tree::kChain; ++level) {
            child(path, "l" + std::to_string(level), kNodeFolder);
            path += "/l" + std::to_string(level);
        }

        child("//bak", "laptop", kNodeDevice);
        child("//bak/laptop", "daily", kNodeBackup);
        const std::uint64_t snap = child("//bak/laptop/daily", "snap", kNodeSnapshot);
        add("//bak/laptop/daily/snap/s.txt", next_++, snap, kNodeFile, "s.txt",
            snap);  // a snapshot starts a file system of its own
        child("//bin", "docs", kNodeFolder);
        child("//bin/docs", "a.txt", kNodeFile);
        child("//reg", "minutes", kNodeFolder);
        child("//shd", "team", kNodeFolder);
        child(secret, "hidden", kNodeFolder);
        child(secret + "/hidden", "k.txt", kNodeFile);
        tree_.count = tree_.ids.size() + 1;  // "same#2" shares its path with "same"
        return tree_;
    }

    std::uint64_t sameFirst() const { return sameFirst_; }

private:
    void root(std::uint64_t id, std::int32_t type, const std::string& path) {
        add(path, id, 0, type, "", id);
    }

    // A child of the node at `parentPath` (as getNodePath writes it, without trailing "/").
    std::uint64_t child(const std::string& parentPath, const std::string& name, std::int32_t type) {
        std::string key = parentPath;
        if (tree_.ids.count(key) == 0) {
            key += "/";
        }
        const std::uint64_t parent = tree_[key];
        const std::uint64_t id = next_++;
        const std::string path = (parentPath == "/" ? "" : parentPath) + "/" + name;
        add(path, id, parent, type, name, filesystemOf_.at(parent));
        return id;
    }

    void add(const std::string& path, std::uint64_t id, std::uint64_t parent, std::int32_t type,
             const std::string& name, std::uint64_t filesystemRoot) {
        const std::uint64_t filesystem = filesystemRoot << FilesystemData::kRootShift;
        auto node = makeNode(id, parent, type, name, filesystem);
        node->setSize(static_cast<std::int64_t>(id % 1000));
        node->setCtime(static_cast<std::int64_t>(100000 - id));
        auto stored = fixture_.store(node);
        EXPECT_TRUE(stored) << path;
        tree_.ids.emplace(path, id);
        filesystemOf_[id] = type == kNodeSnapshot ? id : filesystemRoot;
    }

    CloudFixture& fixture_;
    Tree tree_;
    std::map<std::uint64_t, std::uint64_t> filesystemOf_;
    std::uint64_t next_ = 100;
    std::uint64_t sameFirst_ = 0;
};

}  // namespace velmora::testing
