// The walk of a folder tree that downloads share: folders listed a few at a time, files handed
// on only while few are on their way, in list order listing after listing, unwalkable children
// and the subtrees below them left out, and nothing more once the walk has ended.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "database/mutable_node_data.h"
#include "transfer/tree_walk.h"

namespace velmora {
namespace {

// A processor that writes down what the walk asks of it; listings are answered by the test.
class RecordingWalker : public TreeWalk::Walker {
public:
    void listFolder(std::uint64_t nodeId, const std::string& path) override {
        ++listing;
        steps.push_back("list " + path);
        listed[nodeId] = path;
    }
    void walkFile(const MutableNodeData&, const std::string& path) override {
        ++files;
        steps.push_back("file " + path);
    }
    bool walkable(const MutableNodeData& child) override {
        return std::string(child.getName()) != "hidden";
    }
    std::int64_t listingsUnderWay() const override { return listing; }
    std::int64_t filesUnderWay() const override { return files; }
    bool walkEnded() const override { return ended; }

    std::int64_t listing = 0;
    std::int64_t files = 0;
    bool ended = false;
    std::vector<std::string> steps;
    std::map<std::uint64_t, std::string> listed;
};

std::shared_ptr<MutableNodeData> child(std::uint64_t id, std::int32_t type, const std::string& name) {
    auto node = std::make_shared<MutableNodeData>();
    node->setId(id);
    node->setType(type);
    node->setName(name);
    return node;
}

std::shared_ptr<TreeWalk::Children> children(std::vector<std::shared_ptr<MutableNodeData>> list) {
    return std::make_shared<TreeWalk::Children>(std::move(list));
}

// The walker's steps since the last call.
std::vector<std::string> taken(RecordingWalker& walker) {
    auto steps = std::move(walker.steps);
    walker.steps.clear();
    return steps;
}

TEST(TreeWalk, FilesGoOnlyWhileFewAreOnTheirWayAndFoldersAFewAtATime) {
    RecordingWalker walker;
    TreeWalk walk(walker, 1, "top", 2);
    walk.walkOn();
    EXPECT_EQ(taken(walker), std::vector<std::string>{"list top"});
    EXPECT_TRUE(walk.finished());  // the listing under way is the walker's to count
    walk.listed(children({child(10, kNodeFile, "a"), child(2, kNodeFolder, "x"),
                          child(3, kNodeFolder, "hidden"), child(11, kNodeFile, "b"),
                          child(12, kNodeFile, "c"), child(4, kNodeFolder, "y")}),
                "top");
    walker.listing = 0;
    walk.walkOn();
    // Two files at the most; the folder found on the way is listed at once.
    EXPECT_EQ(taken(walker), (std::vector<std::string>{"file top/a", "list top/x", "file top/b"}));
    walk.walkOn();
    EXPECT_TRUE(taken(walker).empty());
    walker.files = 0;
    walk.walkOn();
    EXPECT_EQ(taken(walker), (std::vector<std::string>{"file top/c", "list top/y"}));
    EXPECT_EQ(walker.listed.count(3), 0u);  // an unwalkable folder is never listed

    // Listings are taken in the order they came in; an empty or missing one adds nothing.
    walk.listed(children({child(20, kNodeFile, "in y")}), "top/y");
    walk.listed(children({}), "top/x");
    walk.listed(nullptr, "top/z");
    walker.listing = 0;
    walk.walkOn();
    EXPECT_EQ(taken(walker), std::vector<std::string>{"file top/y/in y"});
    EXPECT_TRUE(walk.finished());
}

TEST(TreeWalk, FoldersAreListedAFewAtATimeAndNothingGoesOnOnceTheWalkEnded) {
    RecordingWalker walker;
    TreeWalk walk(walker, 1, "top", 100);
    walk.walkOn();
    walker.listing = 0;
    std::vector<std::shared_ptr<MutableNodeData>> folders;
    for (std::uint64_t id = 2; id < 12; ++id) {
        folders.push_back(child(id, kNodeFolder, "f" + std::to_string(id)));
    }
    taken(walker);
    walk.listed(children(folders), "top");
    walk.walkOn();
    EXPECT_EQ(walker.listing, static_cast<std::int64_t>(TreeWalk::kListingsAhead));
    EXPECT_EQ(taken(walker).size(), TreeWalk::kListingsAhead);
    walker.ended = true;
    walk.walkOn();
    EXPECT_TRUE(taken(walker).empty());
    EXPECT_TRUE(walk.finished());
}

}  // namespace
}  // namespace velmora
