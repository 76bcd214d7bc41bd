#pragma once
// A row of the cache file's life table: a situation, what it asks of each of the four columns,
// and how it is put in place and lived; with the steps that several rows share.
#include <array>
#include <filesystem>
#include <functional>
#include <string>

#include "cache_file_life_scene.h"

namespace velmora::testing {

enum LifeColumn { kCacheKept, kNoNamesLeft, kOnlyItsOwnFiles, kOthersKeepTheirs, kLifeColumns };
constexpr std::array<const char*, kLifeColumns> kLifeColumnNames = {
    "(a) cache kept", "(b) no names left", "(c) only its own", "(d) others keep"};

// What a row needs of the machine: root, processes forked (ThreadSanitizer cannot follow them),
// both, or the lock-enforcing share.
enum class LifeNeeds { kNothing, kRoot, kFork, kRootAndFork, kShare };

// What a row asks of a column: that it holds, or nothing (n/a in the table).
enum class LifeCell { kHolds, kNotApplicable };
using LifeCells = std::array<LifeCell, kLifeColumns>;
constexpr LifeCells kEveryColumn = {LifeCell::kHolds, LifeCell::kHolds, LifeCell::kHolds,
                                    LifeCell::kHolds};
// No cache to keep across a reset: a session that is never reset (a folder-link download's),
// or whose account logged out meanwhile.
constexpr LifeCells kNoCacheToKeep = {LifeCell::kNotApplicable, LifeCell::kHolds, LifeCell::kHolds,
                                      LifeCell::kHolds};

struct LifeRow {
    const char* name;
    LeftSession session;
    LifeNeeds needs = LifeNeeds::kNothing;
    LifeCells cells = kEveryColumn;
    // Puts the situation in place before the session starts.
    std::function<void(LifeScene&)> prepare = {};
    // The session's life; lifeCycle when empty.
    std::function<void(LifeScene&)> life = {};
    // What happens after its logout and before the columns are checked.
    std::function<void(LifeScene&)> after = {};
};

inline const LeftSession kLifeNeighbour{"NeIgHbOr-account", 90, 9};

inline void lifeReset(CloudFixture& f) {
    f.call<>([](Cloud& cloud, auto done) { cloud.reset([done] { done(); }); });
}

// The next session that starts in the folder, of an account of its own.
inline void lifeNextStart(LifeScene& scene) {
    const LeftSession next{"NeXtStRt-account", 91, 8};
    scene.newcomers.push_back(next);
    leaveAtRest(scene.folder, next);
}

// A further batch of the session in `f` (account status 6), then its node read back from memory
// and, through the sqlite3 command line, from the file at the shared name: what went wrong.
inline std::string lifeWorksOn(CloudFixture& f, const std::string& folder,
                               const LeftSession& session) {
    f.onLoop([&f] {
        f.cloud().beginTransaction();
        return 0;
    });
    f.call<>([](Cloud& cloud, auto done) { cloud.endTransaction(6, [done] { done(); }); });
    std::string wrong;
    if (f.onLoop([&f] { return f.cloud().hasDivergedFile(); })) {
        wrong += "its batch did not commit; ";
    }
    const auto node = f.node(leftNodeId(session));
    if (!node || node->getName() != leftNodeName(session)) {
        wrong += "its node was not read back; ";
    }
    const std::string file = cloudCacheFileName(folder, session.id);
    if (!std::filesystem::exists(file)) {
        return wrong + "its file at the shared name is gone; ";
    }
    const std::string seen = f.fileSql(
        file, "SELECT status FROM account; SELECT name FROM nodes WHERE parent != 0");
    if (seen != "6;" + leftNodeName(session)) {
        wrong += file + " reads \"" + seen + "\"; ";
    }
    return wrong;
}

}  // namespace velmora::testing
