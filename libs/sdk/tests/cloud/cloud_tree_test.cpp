// Lookups, paths, ordering, copy collection, removal and secret folders over the tree fixture,
// once with the cache in memory only and once over a real cache file.
#include <algorithm>

#include "support/log_capture.h"
#include "tree_fixture.h"

namespace velmora::testing {
namespace {

// One run of the whole suite: withDatabase decides whether CloudFixture backs the cache with a
// file, and name becomes the test-name suffix through the lambda given to
// INSTANTIATE_TEST_SUITE_P.
struct Mode {
    bool withDatabase;
    const char* name;
};

// Each test gets a fresh fixture and tree in SetUp, so no test sees another's stores or removals;
// the helpers turn the cache's callback calls into plain return values through f().call, which
// waits for the answer.
class CloudTreeTest : public ::testing::TestWithParam<Mode> {
protected:
    void SetUp() override {
        fixture_ = std::make_unique<CloudFixture>(GetParam().withDatabase);
        // Session "session-tree" with account 77; the tree builder below needs the session in
        // place before it can store anything.
        fixture_->initialize("session-tree", 77);
        TreeBuilder builder(*fixture_);
        tree_ = builder.build();
        // The tree holds two children of docs both named "same"; sameFirst_ is the one the builder
        // reports as first, which getNodeByName must return.
        sameFirst_ = builder.sameFirst();
    }
    // Destroying the fixture here ends the cache and its loops inside the test, so a fault in
    // teardown is charged to the test that caused it.
    void TearDown() override { fixture_.reset(); }

    CloudFixture& f() { return *fixture_; }

    // Returns the deepest node the path reached and the part it could not match, e.g.
    // "/docs/new.txt" gives docs and "new.txt".
    std::pair<std::shared_ptr<MutableNodeData>, std::string> resolve(const std::string& path) {
        auto [node, rest] = f().call<std::shared_ptr<MutableNodeData>, std::string>(
            [path](Cloud& cloud, auto done) { cloud.getNode(path, done); });
        return {node, rest};
    }
    std::string pathOf(std::uint64_t id) {
        return std::get<0>(
            f().call<std::string>([id](Cloud& cloud, auto done) { cloud.getNodePath(id, done); }));
    }
    // The pair is (found, below): whether the walk up from node could reach an answer, and whether
    // ancestor lies on it.
    std::pair<bool, bool> descendant(std::uint64_t ancestor, std::uint64_t node) {
        auto [found, below] = f().call<bool, bool>([ancestor, node](Cloud& cloud, auto done) {
            cloud.isDescendant(ancestor, node, done);
        });
        return {found, below};
    }
    Cloud::Ancestry ancestry(std::uint64_t ancestor, std::uint64_t node) {
        return std::get<0>(f().call<Cloud::Ancestry>([ancestor, node](Cloud& cloud, auto done) {
            cloud.getAncestry(ancestor, node, done);
        }));
    }
    // A null list gives an empty vector, so a missing parent and an empty folder read the same
    // here.
    std::vector<std::string> names(const std::shared_ptr<Cloud::NodeList>& list) {
        std::vector<std::string> out;
        if (list) {
            for (auto& node : *list) {
                out.emplace_back(node->getName());
            }
        }
        return out;
    }
    // which 0 asks for files only; any other value asks for folders only.
    std::shared_ptr<Cloud::NodeList> filtered(std::uint64_t parent, int which, std::int32_t order) {
        return std::get<0>(f().call<std::shared_ptr<Cloud::NodeList>>(
            [parent, which, order](Cloud& cloud, auto done) {
                if (which == 0) {
                    cloud.getChildFiles(parent, order, done);
                } else {
                    cloud.getChildFolders(parent, order, done);
                }
            }));
    }

    std::unique_ptr<CloudFixture> fixture_;
    Tree tree_;
    std::uint64_t sameFirst_ = 0;
};

// Slots 5, 6 and 8 are empty, and 0xFFFFFFFF checks that an index far out of range answers null
// instead of failing.
TEST_P(CloudTreeTest, RootsSitInTheirSlots) {
    const struct {
        std::uint32_t index;
        std::uint64_t id;
    } cases[] = {{0, Tree::kDrive},
                 {1, Tree::kBackups},
                 {2, Tree::kBin},
                 {3, Tree::kRegister},
                 {4, Tree::kShared},
                 {5, 0},
                 {6, 0},
                 {7, Tree::kContacts},
                 {8, 0},
                 {0xFFFFFFFF, 0}};
    for (const auto& c : cases) {
        auto root = f().onLoop([&] { return f().cloud().getRoot(c.index); });
        // A null root is compared as 0, which is also the expected id of an empty slot.
        EXPECT_EQ(root ? root->getId() : 0, c.id) << c.index;
    }
    auto roots = f().onLoop([&] { return f().cloud().getRoots(); });
    ASSERT_EQ(roots->size(), 5u);
    EXPECT_EQ((*roots)[2]->getId(), Tree::kBin);
    EXPECT_EQ(f().onLoop([&] { return f().cloud().getLinkNode(); })->getId(), Tree::kDrive);
    auto secrets = f().onLoop([&] { return f().cloud().getSecrets(); });
    ASSERT_EQ(secrets->size(), 1u);
    EXPECT_EQ((*secrets)[0]->getId(), Tree::kSecret);
}

TEST_P(CloudTreeTest, NodeByIdAndByName) {
    EXPECT_EQ(f().node(0), nullptr);
    EXPECT_EQ(f().node(123456789), nullptr);
    EXPECT_EQ(f().node(tree_["/docs/file10"])->getName(), std::string("file10"));

    // Name lookups are exact: a different case or an empty name finds nothing, and an unknown
    // parent answers null.
    const std::uint64_t docs = tree_["/docs"];
    const struct {
        std::uint64_t parent;
        const char* name;
        std::uint64_t expected;
    } cases[] = {
        {docs, "file2", tree_["/docs/file2"]},
        {docs, "File2", 0},  // case matters
        {docs, "", 0},
        {docs, "same", sameFirst_},  // the first in list order
        {Tree::kDrive, "docs", docs},
        {Tree::kBin, "docs", tree_["//bin/docs"]},
        {987654, "docs", 0},  // unknown parent
        {Tree::kSecret, "hidden", tree_["//sec/" + idHandleOrEmpty(Tree::kSecret) + "/hidden"]},
    };
    for (const auto& c : cases) {
        auto found = std::get<0>(f().call<std::shared_ptr<MutableNodeData>>(
            [&c](Cloud& cloud, auto done) { cloud.getNodeByName(c.parent, c.name, done); }));
        EXPECT_EQ(found ? found->getId() : 0, c.expected) << c.name;
    }
}

// Orders 1 and 2 give the same list here, with numbers in names compared by value (file2 before
// file10) and case ignored; -1 is exactly the reverse of 1.
TEST_P(CloudTreeTest, ChildrenInEveryOrder) {
    const std::uint64_t docs = tree_["/docs"];
    using Names = std::vector<std::string>;
    const struct {
        std::int32_t order;
        Names expected;
    } cases[] = {
        {1, {"a b", "a.txt", "ab", "file2", "file10", "ITEM1", "item9", "Item10", "same", "same"}},
        {2, {"a b", "a.txt", "ab", "file2", "file10", "ITEM1", "item9", "Item10", "same", "same"}},
        {-1, {"same", "same", "Item10", "item9", "ITEM1", "file10", "file2", "ab", "a.txt", "a b"}},
        {3, {"a b", "a.txt", "ab", "file10", "file2", "item1", "item10", "item9", "same", "same"}},
    };
    for (const auto& c : cases) {
        Names got = names(f().children(docs, c.order));
        // Order 3 compares plain characters (file10 before file2), and its expected names are
        // written lowercase, so only the sequence is checked, not the case each name is stored
        // with.
        if (c.order == 3) {
            for (auto& name : got) {
                std::transform(name.begin(), name.end(), name.begin(), ::tolower);
            }
        }
        EXPECT_EQ(got, c.expected) << c.order;
    }
    // Size and creation time: the bulk files have size = id % 1000 and ctime = 100000 - id.
    auto bySize = f().children(tree_["/bulk"], 6);
    auto byCtime = f().children(tree_["/bulk"], -4);
    ASSERT_EQ(bySize->size(), static_cast<std::size_t>(Tree::kBulk));
    // The strict comparisons need every pair of neighbours to differ, so a sort that leaves two
    // bulk files out of place fails here.
    for (std::size_t i = 1; i < bySize->size(); ++i) {
        EXPECT_LT((*bySize)[i - 1]->getSize(), (*bySize)[i]->getSize());
        EXPECT_GT((*byCtime)[i - 1]->getCtime(), (*byCtime)[i]->getCtime());
    }
    // Folders before files in both directions.
    const std::uint64_t mixedParent = Tree::kDrive;
    // For each order, find the first file; any folder after it means folders and files were mixed.
    for (std::int32_t order : {1, -1, 3, -3, 4, -4, 6, -6}) {
        auto list = f().children(mixedParent, order);
        ASSERT_TRUE(list);
        auto firstFile = std::find_if(list->begin(), list->end(),
                                      [](const auto& node) { return node->isFile(); });
        EXPECT_TRUE(std::none_of(firstFile, list->end(), [](const auto& node) {
            return !node->isFile();
        })) << order;
    }
    // docs holds ten files and no folders; the drive's folders come back by name in order 1.
    EXPECT_EQ(filtered(docs, 0, 1)->size(), 10u);
    EXPECT_EQ(filtered(docs, 1, 1)->size(), 0u);
    EXPECT_EQ(names(filtered(Tree::kDrive, 1, 1)), (Names{"bulk", "chain", "docs"}));
    // An unknown parent answers null, not an empty list.
    EXPECT_EQ(f().children(555555), nullptr);
}

// The cases fix the rules: "//" and a tag pick a root and need the trailing slash; trailing
// slashes after a name are dropped, but an empty segment inside the path stops the walk and stays
// in the rest ("/docs//a.txt" leaves "/a.txt"); names match case, so "/Docs" stops at the drive;
// relative, empty and unknown-tag paths find nothing.
TEST_P(CloudTreeTest, PathsResolve) {
    const std::string secret = "//sec/" + idHandleOrEmpty(Tree::kSecret);
    const struct {
        std::string path;
        std::uint64_t node;
        const char* rest;
    } cases[] = {
        {"/", Tree::kDrive, ""},
        {"//bin/", Tree::kBin, ""},
        {"//bak/", Tree::kBackups, ""},
        {"//reg/", Tree::kRegister, ""},
        {"//shd/", Tree::kShared, ""},
        {"//cnt/", Tree::kContacts, ""},
        {"//bin//", Tree::kBin, ""},
        {"/docs/", tree_["/docs"], ""},
        {"/docs", tree_["/docs"], ""},
        {"/docs///", tree_["/docs"], ""},
        {"/docs/new.txt", tree_["/docs"], "new.txt"},
        {"/docs/a b", tree_["/docs/a b"], ""},
        {"/docs/missing/b/c", tree_["/docs"], "missing/b/c"},
        {"/Docs", Tree::kDrive, "Docs"},
        {"/docs//a.txt", tree_["/docs"], "/a.txt"},
        {"//bin/docs/a.txt", tree_["//bin/docs/a.txt"], ""},
        {"//bak/laptop/daily/snap/s.txt", tree_["//bak/laptop/daily/snap/s.txt"], ""},
        {secret, Tree::kSecret, ""},
        {secret + "/", Tree::kSecret, ""},
        {secret + "/hidden/k.txt", tree_[secret + "/hidden/k.txt"], ""},
        {"//", 0, ""},
        {"//xyz/a", 0, ""},
        {"//bin", 0, ""},
        {"", 0, ""},
        {"docs", 0, ""},
        {"//sec/", 0, ""},
        {"//sec//docs", 0, ""},
        {"//sec/" + idHandleOrEmpty(123) + "/", 0, ""},  // not an open secret folder
    };
    for (const auto& c : cases) {
        auto [node, rest] = resolve(c.path);
        EXPECT_EQ(node ? node->getId() : 0, c.node) << c.path;
        EXPECT_EQ(rest, c.rest) << c.path;
    }
    // Unlike getNode, getNodeByPath answers null when a segment is missing instead of the deepest
    // node reached, and walks several segments from the given parent.
    auto [missing] = f().call<std::shared_ptr<MutableNodeData>>(
        [&](Cloud& cloud, auto done) { cloud.getNodeByPath(tree_["/docs"], "missing", done); });
    EXPECT_EQ(missing, nullptr);
    auto [deep] = f().call<std::shared_ptr<MutableNodeData>>([&](Cloud& cloud, auto done) {
        cloud.getNodeByPath(Tree::kDrive, "chain/l1/l2/l3", done);
    });
    ASSERT_TRUE(deep);
    EXPECT_EQ(deep->getName(), std::string("l3"));
}

// Every node's written path resolves back to that node.
TEST_P(CloudTreeTest, EveryPathRoundTrips) {
    // Keys with '#' are skipped; each other key must be exactly what getNodePath writes and must
    // resolve back to its id with nothing left over.
    for (const auto& [path, id] : tree_.ids) {
        if (path.find('#') != std::string::npos) {
            continue;
        }
        EXPECT_EQ(pathOf(id), path);
        auto [node, rest] = resolve(path);
        EXPECT_EQ(node ? node->getId() : 0, id) << path;
        EXPECT_EQ(rest, "") << path;
    }
    // An unknown id has no path and answers an empty string.
    EXPECT_EQ(pathOf(424242), "");
}

TEST_P(CloudTreeTest, Ancestry) {
    const std::uint64_t file = tree_["/docs/a.txt"];
    const struct {
        std::uint64_t ancestor;
        std::uint64_t node;
        bool found;
        bool below;
    } cases[] = {
        {file, file, true, true},
        {Tree::kDrive, file, true, true},
        {tree_["/docs"], file, true, true},
        {Tree::kBin, file, true, false},
        {file, Tree::kDrive, true, false},
        {Tree::kDrive, 0, true, false},
        {Tree::kDrive, 31337, false, false},
    };
    // A node counts as below itself; id 0 is found but not below the drive, while an unknown id
    // 31337 is not found at all.
    for (const auto& c : cases) {
        EXPECT_EQ(descendant(c.ancestor, c.node), std::make_pair(c.found, c.below))
            << c.ancestor << " " << c.node;
        // Without a parent loop in the tree, a failed walk is an unknown ancestor.
        const auto expected = c.below   ? Cloud::Ancestry::kInside
                              : c.found ? Cloud::Ancestry::kOutside
                                        : Cloud::Ancestry::kUnknownAncestor;
        EXPECT_EQ(ancestry(c.ancestor, c.node), expected) << c.ancestor << " " << c.node;
    }
}

// Copying a file gives one new object under the target parent, distinct from the cached node.
TEST_P(CloudTreeTest, CopyCollectsTheSubtreeInOrder) {
    auto [fileCopy] = f().call<std::shared_ptr<Cloud::NodeList>>(
        [&](Cloud& cloud, auto done) { cloud.copyNode(tree_["/docs/a.txt"], Tree::kBin, done); });
    ASSERT_TRUE(fileCopy);
    ASSERT_EQ(fileCopy->size(), 1u);
    EXPECT_EQ((*fileCopy)[0]->getParent(), Tree::kBin);
    EXPECT_NE((*fileCopy)[0].get(), f().node(tree_["/docs/a.txt"]).get());

    auto [copy] = f().call<std::shared_ptr<Cloud::NodeList>>(
        [&](Cloud& cloud, auto done) { cloud.copyNode(Tree::kBackups, Tree::kShared, done); });
    ASSERT_TRUE(copy);
    // The list starts with the copied node itself, then its descendants, here a single line from
    // Backups down to s.txt; the copy's first entry carries no key.
    EXPECT_EQ(names(copy),
              (std::vector<std::string>{"Backups", "laptop", "daily", "snap", "s.txt"}));
    const auto* key = (*copy)[0]->getKey();
    EXPECT_TRUE(key == nullptr || key->empty());
    EXPECT_EQ((*copy)[0]->getParent(), Tree::kShared);

    // Children first, then each non-file child's subtree, the last sibling first.
    auto [drive] = f().call<std::shared_ptr<Cloud::NodeList>>(
        [&](Cloud& cloud, auto done) { cloud.copyNode(Tree::kDrive, 0, done); });
    ASSERT_TRUE(drive);
    // 1 for the drive, 3 for its folders, 10 files in docs, then every bulk file and every link of
    // the chain; docs sits at index 1, and chain's subtree fills indexes 4 through 3 + kChain, so
    // its deepest link l70 comes last.
    EXPECT_EQ(drive->size(), 1 + 3 + 10 + Tree::kBulk + Tree::kChain);
    EXPECT_EQ((*drive)[1]->getName(), std::string("docs"));
    EXPECT_EQ((*drive)[4]->getName(), std::string("l1"));  // chain's subtree first
    EXPECT_EQ((*drive)[3 + Tree::kChain]->getName(), std::string("l70"));
}

TEST_P(CloudTreeTest, RemovalTakesTheSubtreeDeepestFirst) {
    test::LogCapture log;
    const std::uint64_t chain = tree_["/chain"];
    const std::uint64_t deepest = tree_["/chain/l1/l2/l3/l4/l5/l6/l7/l8/l9/l10"];
    // Removing chain removes every link below it, and the drive keeps its two other folders.
    f().call<>([chain](Cloud& cloud, auto done) { cloud.removeNode(chain, [done] { done(); }); });
    EXPECT_EQ(f().node(chain), nullptr);
    EXPECT_EQ(f().node(deepest), nullptr);
    EXPECT_EQ(f().children(Tree::kDrive)->size(), 2u);
    // The order of the removals: l70 first, chain last. With a cache file the chain was never
    // in memory and leaves the file alone.
    const std::string removal = GetParam().withDatabase ? "[cloud] Node removed from database: "
                                                        : "[cloud] Node removed from node map: ";
    std::vector<std::string> removed;
    for (const auto& line : log.lines()) {
        // Lines start with the prefix and end with the id after the last space; kChain + 1 counts
        // the links and chain itself.
        if (line.text.rfind(removal, 0) == 0) {
            removed.push_back(line.text.substr(line.text.rfind(' ') + 1));
        }
    }
    ASSERT_EQ(removed.size(), static_cast<std::size_t>(Tree::kChain + 1));
    // The links have consecutive ids, so l70's id is l10's plus 60: if l10 is X, the first removal
    // logged is X + 60.
    EXPECT_EQ(removed.front(), std::to_string(tree_["/chain/l1/l2/l3/l4/l5/l6/l7/l8/l9/l10"] + 60));
    EXPECT_EQ(removed.back(), std::to_string(chain));

    // Roots stay.
    for (std::uint64_t root : {Tree::kDrive, Tree::kBackups, Tree::kBin, Tree::kContacts}) {
        f().call<>([root](Cloud& cloud, auto done) { cloud.removeNode(root, [done] { done(); }); });
        EXPECT_TRUE(f().node(root)) << root;
        EXPECT_TRUE(log.contains(spdlog::level::warn,
                                 "[cloud] Trying to delete a root node " + std::to_string(root)));
    }
    const std::int32_t before = f().onLoop([&] { return f().cloud().getNodeCount(); });
    // Removing an unknown id calls back and leaves the count unchanged.
    f().call<>([](Cloud& cloud, auto done) { cloud.removeNode(5555555, [done] { done(); }); });
    EXPECT_EQ(f().onLoop([&] { return f().cloud().getNodeCount(); }), before);
}

// Closing a secret folder drops its nodes from memory, its filesystem and its path; after that,
// lookups find none of them.
TEST_P(CloudTreeTest, ClosingASecretFolderForgetsIt) {
    const std::string secret = "//sec/" + idHandleOrEmpty(Tree::kSecret);
    const std::uint64_t hidden = tree_[secret + "/hidden"];
    const std::int32_t before = f().onLoop([&] { return f().cloud().getNodeCount(); });
    // Children of a secret folder come from memory even though no lookup loaded them.
    EXPECT_EQ(f().children(hidden)->size(), 1u);
    f().call<>(
        [](Cloud& cloud, auto done) { cloud.closeSecret(Tree::kSecret, [done] { done(); }); });
    // Three nodes go here: the secret folder, hidden and hidden/k.txt, as reached by the path
    // cases.
    EXPECT_EQ(f().onLoop([&] { return f().cloud().getNodeCount(); }), before - 3);
    EXPECT_EQ(f().onLoop([&] { return f().cloud().getSecretNode(Tree::kSecret); }), nullptr);
    EXPECT_TRUE(f().onLoop([&] { return f().cloud().getSecrets(); })->empty());
    // The filesystem id of a secret folder is its id shifted by kRootShift; once closed, its type
    // answers -1.
    EXPECT_EQ(f().onLoop([&] {
        return f().cloud().getFilesystemType(Tree::kSecret << FilesystemData::kRootShift);
    }),
              -1);
    EXPECT_EQ(f().node(hidden), nullptr);
    EXPECT_EQ(std::get<0>(resolve(secret + "/hidden")), nullptr);
    // Closing again calls back at once.
    f().call<>(
        [](Cloud& cloud, auto done) { cloud.closeSecret(Tree::kSecret, [done] { done(); }); });
}

// Storing a again with parent b closes the loop a→b→a, which no root reaches; the path walk, the
// descendant check, ancestry and copy must each stop at the repeated node, not run forever.
TEST_P(CloudTreeTest, ParentLoopsEndAtTheRepeatedNode) {
    test::LogCapture log;
    // a and b under the cloud drive, then a moved below b and b below a: a loop that no root
    // reaches. c is its own parent.
    const std::uint64_t a = 70001;
    const std::uint64_t b = 70002;
    const std::uint64_t c = 70003;
    const std::uint64_t fs = Tree::kDrive << FilesystemData::kRootShift;
    ASSERT_TRUE(f().store(makeNode(a, Tree::kDrive, kNodeFolder, "a", fs)));
    ASSERT_TRUE(f().store(makeNode(b, a, kNodeFolder, "b", fs)));
    ASSERT_TRUE(f().store(makeNode(a, b, kNodeFolder, "a", fs)));
    ASSERT_TRUE(f().store(makeNode(c, Tree::kDrive, kNodeFolder, "c", fs)));
    ASSERT_TRUE(f().store(makeNode(c, c, kNodeFolder, "c", fs)));

    for (std::uint64_t id : {a, b, c}) {
        EXPECT_EQ(pathOf(id), "") << id;
        EXPECT_EQ(descendant(Tree::kDrive, id), std::make_pair(false, false)) << id;
        EXPECT_EQ(ancestry(Tree::kDrive, id), Cloud::Ancestry::kLoop) << id;
        auto [copy] = f().call<std::shared_ptr<Cloud::NodeList>>(
            [id](Cloud& cloud, auto done) { cloud.copyNode(id, Tree::kBin, done); });
        EXPECT_EQ(copy, nullptr) << id;
    }
    // For c the walk meets c again at once, so the loop is reported at c itself.
    EXPECT_TRUE(
        log.contains(spdlog::level::err, "[cloud] Loop detected building the path of node " +
                                             std::to_string(c) + " at node " + std::to_string(c)));
    // Removing a takes b with it, since b is a's child; the removal reports the loop but still
    // completes.
    for (std::uint64_t id : {a, c}) {
        f().call<>([id](Cloud& cloud, auto done) { cloud.removeNode(id, [done] { done(); }); });
    }
    EXPECT_EQ(f().node(a), nullptr);
    EXPECT_EQ(f().node(b), nullptr);
    EXPECT_EQ(f().node(c), nullptr);
    EXPECT_TRUE(log.contains(spdlog::level::err,
                             "[cloud] Loop detected removing node " + std::to_string(a)));
}

// 300 levels pass the 255 that eight bits hold: getFullDepth keeps the true 300 while getDepth
// stops at 255.
TEST_P(CloudTreeTest, DepthIsKeptBeyondEightBits) {
    const std::uint64_t fs = Tree::kDrive << FilesystemData::kRootShift;
    std::uint64_t parent = Tree::kDrive;
    std::string path;
    constexpr int kLevels = 300;
    for (int level = 1; level <= kLevels; ++level) {
        const std::uint64_t id = 80000 + static_cast<std::uint64_t>(level);
        auto stored = f().store(makeNode(id, parent, kNodeFolder, "d" + std::to_string(level), fs));
        ASSERT_TRUE(stored) << level;
        // Only a node whose parent is in memory gets its depth from it; with a cache file the
        // chain enters memory through the children lookups below.
        parent = id;
        path += "/d" + std::to_string(level);
    }
    // Resolving the whole path loads each level through children lookups, which is what gives the
    // deepest node its depth in the cache-file mode.
    auto [deepest, rest] = resolve(path);
    ASSERT_TRUE(deepest);
    EXPECT_EQ(rest, "");
    EXPECT_EQ(deepest->getFullDepth(), static_cast<std::uint32_t>(kLevels));
    EXPECT_EQ(deepest->getDepth(), 255);
    EXPECT_EQ(pathOf(deepest->getId()), path);
    EXPECT_EQ(descendant(Tree::kDrive, deepest->getId()), std::make_pair(true, true));
}

// The name lambda gives each test a MemoryOnly or CacheFile suffix after its name.
INSTANTIATE_TEST_SUITE_P(Modes, CloudTreeTest,
                         ::testing::Values(Mode{false, "MemoryOnly"}, Mode{true, "CacheFile"}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace velmora::testing

namespace velmora::testing {
namespace {

// Every member belongs to the SDK loop: a call from another thread stops a debug build.
TEST(CloudThreads, CallsOffTheSdkLoopAreCaught) {
#if defined(NDEBUG) || defined(__SANITIZE_THREAD__)
    // The assertion exists only in debug builds, so a release build has nothing to catch.
    GTEST_SKIP() << "the check is a debug assertion; death tests fork, which ThreadSanitizer "
                    "does not follow";
#else
    // The threadsafe style re-runs the test binary for the child, so the fixture is built inside
    // the death statement and getRoot is called from the test thread, not the SDK loop.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            CloudFixture f(false);
            f.cloud().getRoot(0);
        },
        "isCurrentThread");
#endif
}

}  // namespace
}  // namespace velmora::testing
