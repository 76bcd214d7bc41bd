#pragma once
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

namespace velmora {

class MutableNodeData;

// The walk of a cloud folder tree that a download takes: folders are listed a few at a time,
// and the children of listed folders are handed on one by one only while fewer than a limit of
// files are on their way, so a tree of any size holds about that many files and a few folders'
// listings at a time. Folders are listed in the order the walk reaches them and listed
// children are handed on in list order, listing after listing in the order they came in.
//
// Threads: the walking processor's loop (the SDK loop) only.
class TreeWalk {
public:
    using Children = std::vector<std::shared_ptr<MutableNodeData>>;

    // What the walking processor does at each step of the walk.
    class Walker {
    public:
        virtual ~Walker() = default;
        // Starts listing the folder; its children come back through TreeWalk::listed (or not
        // at all when they cannot be read), and the folder counts in listingsUnderWay until then.
        virtual void listFolder(std::uint64_t nodeId, const std::string& path) = 0;
        // Takes a file of the tree; it counts in filesUnderWay from then on.
        virtual void walkFile(const MutableNodeData& file, const std::string& path) = 0;
        // Whether the child is walked at all.
        virtual bool walkable(const MutableNodeData& child) = 0;
        virtual std::int64_t listingsUnderWay() const = 0;
        virtual std::int64_t filesUnderWay() const = 0;
        // The walk has ended early (the action finished): what is left of it goes.
        virtual bool walkEnded() const = 0;
    };

    // Folders being listed or listed and not yet walked through: enough to hide the latency of
    // a listing, few enough that their children take little memory.
    static constexpr std::size_t kListingsAhead = 4;

    // The walk starts at the folder `nodeId`, whose local path is `path`.
    TreeWalk(Walker& walker, std::uint64_t nodeId, std::string path, std::int64_t filesAhead);
    TreeWalk(const TreeWalk&) = delete;
    TreeWalk& operator=(const TreeWalk&) = delete;

    // Lists further folders and hands on listed children as far as the limits allow.
    void walkOn();
    // The children of a folder that was listed; they are handed on by later steps.
    void listed(std::shared_ptr<Children> children, std::string path);
    // No folder or listed child is left to walk (listings under way aside).
    bool finished() const { return folders_.empty() && listings_.empty(); }
    void clear();

private:
    struct Folder {
        std::uint64_t nodeId = 0;
        std::string path;
    };
    struct Listing {
        std::shared_ptr<Children> children;
        std::string path;
        std::size_t next = 0;
    };

    Walker& walker_;
    const std::int64_t filesAhead_;
    std::deque<Folder> folders_;
    std::deque<Listing> listings_;
};

}  // namespace velmora
