#pragma once
// One situation of a cache file's life, as the table test of that life runs it: a data folder,
// the session under test, the other sessions that live beside it, and what was seen of the four
// rules: (a) the session keeps its cache across reset, (b) after its logout no file of the
// folder holds any of its names, (c) nothing but the session's own files is written, locked,
// removed or waited on, (d) no other live session loses its cache or its file.
#include <sys/stat.h>

#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "cache_session_files.h"
#include "support/flock_enforcing_mount.h"
#include "support/temp_folder.h"
#include "watched_sweep.h"

namespace velmora::testing {

constexpr std::uint32_t kLifeNobody = 65534;

struct LifeOther {
    LeftSession session;
    std::unique_ptr<CloudFixture> fixture;  // started; reset unless it lives through the row
};

struct LifeScene {
    test::TempFolder data;
    test::TempFolder elsewhere;  // beside the data folder: targets of links, copies' sources
    std::unique_ptr<test::FlockEnforcingMount> share;
    std::string folder;  // the data folder the sessions use
    // Where a session's bytes are looked for, and the folders whose files must stay as they
    // were (the data folder itself, or the share's backing folder, and `elsewhere`).
    std::string searched;
    std::vector<std::string> watched;
    LeftSession session;
    bool asNobody = false;
    // Names of the session's that hold something it must leave as it is (a refused lock name).
    std::vector<std::string> kept;
    std::vector<LifeOther> others;
    std::vector<std::unique_ptr<LeftHolder>> holders;
    // Sessions of other identifiers that the row starts after the first look at the folder:
    // their files may appear. And those whose names (b) looks for too, once all logged out.
    std::vector<LeftSession> newcomers;
    std::vector<LeftSession> alsoLoggedOut;

    // What was seen: (a) unset where the row does not run it; (c) faults besides the files'
    // changes; (d) set where the row tells it itself.
    std::optional<bool> cacheKept;
    std::string cacheNote;
    bool loggedOutInTime = true;
    std::vector<std::string> faults;
    std::optional<bool> othersKept;
    std::string othersNote;

    std::string sharedFile() const { return cloudCacheFileName(folder, session.id); }
    std::string ownFile() const { return cloudCacheFileOwnName(folder, session.id); }
    std::string lockName() const { return sharedFile() + "-lock"; }

    // Starts `other` in the folder and commits its batch; unless `live`, resets it at once.
    void addOther(const LeftSession& other, bool live) {
        auto fixture = std::make_unique<CloudFixture>(true, folder);
        leftInitialize(*fixture, other);
        leftBatch(*fixture, other);
        if (!live) {
            fixture->call<>([](Cloud& cloud, auto done) { cloud.reset([done] { done(); }); });
        }
        others.push_back({other, std::move(fixture)});
    }
    // A process of its own that holds `holding`'s file until the row ends or it is killed.
    LeftHolder& addHolder(const LeftSession& holding) {
        holders.push_back(std::make_unique<LeftHolder>(folder, holding));
        EXPECT_TRUE(holders.back()->ready());
        return *holders.back();
    }
};

// True when the file `name` of `folder` is one a session's cache may take, with its companions
// and marks: its shared and own names, and every other name that begins with the shared name
// and "-" (a private session draws its name at each start) but the own names of `foreign`.
inline bool lifeIsSessionName(const std::string& folder, const std::string& name,
                              const LeftSession& session,
                              const std::vector<LeftSession>& foreign) {
    const auto fileName = [](const std::string& path) {
        return std::filesystem::path(path).filename().string();
    };
    const std::string shared = fileName(cloudCacheFileName(folder, session.id));
    if (name.compare(0, shared.size(), shared) != 0) {
        return false;
    }
    for (const LeftSession& other : foreign) {
        const std::string otherOwn = fileName(cloudCacheFileOwnName(folder, other.id));
        if (other.id != session.id && name.compare(0, otherOwn.size(), otherOwn) == 0) {
            return false;
        }
    }
    if (name.size() == shared.size() || name[shared.size()] == '-') {
        return true;
    }
    return false;
}

// Sessions of other identifiers than the session's that live in the scene.
inline std::vector<LeftSession> lifeForeignSessions(const LifeScene& scene) {
    std::vector<LeftSession> foreign = scene.newcomers;
    for (const LifeOther& other : scene.others) {
        foreign.push_back(other.session);
    }
    foreign.insert(foreign.end(), scene.alsoLoggedOut.begin(), scene.alsoLoggedOut.end());
    return foreign;
}

// True when the file `name` of the searched folder is the session's own: one of its names that
// the row does not keep as another's.
inline bool lifeIsOwnFile(const LifeScene& scene, const std::string& name) {
    for (const std::string& kept : scene.kept) {
        const std::string keptName = std::filesystem::path(kept).filename().string();
        if (name == keptName || (name.compare(0, keptName.size(), keptName) == 0 &&
                                 leftIsCompanionSuffix(name.substr(keptName.size())))) {
            return false;
        }
    }
    return lifeIsSessionName(scene.searched, name, scene.session, lifeForeignSessions(scene));
}

// What every file of the watched folders that is not the session's looks like (a plain file by
// its mode, inode, size and a digest of its bytes). A log's index
// ("-shm") is told by its inode alone: every reader of a file records its reads there, and a
// session reads the file under the name it shares with others to learn whose it is. Link
// counts are left out: a session that removes its own name of a file another name shares
// changes that count, not the file.
inline std::map<std::string, std::string> lifeSnapshot(const LifeScene& scene) {
    std::map<std::string, std::string> snapshot;
    for (const std::string& folder : scene.watched) {
        for (const auto& entry : std::filesystem::directory_iterator(folder)) {
            const std::string path = entry.path().string();
            const std::string name = entry.path().filename().string();
            if (folder == scene.searched && lifeIsOwnFile(scene, name)) {
                continue;
            }
            if (name.size() > 4 && name.compare(name.size() - 4, 4, "-shm") == 0) {
                struct stat status {};
                ::lstat(path.c_str(), &status);
                snapshot[path] = "inode " + std::to_string(status.st_ino);
                continue;
            }
            if (std::filesystem::is_regular_file(entry.symlink_status())) {
                // A digest of the bytes: a database's would fill the messages.
                const auto bytes = test::readBytes(path);
                struct stat status {};
                ::lstat(path.c_str(), &status);
                snapshot[path] = "mode " + std::to_string(status.st_mode) + " inode " +
                                 std::to_string(status.st_ino) + " size " +
                                 std::to_string(bytes.size()) + " bytes #" +
                                 std::to_string(std::hash<std::string>()(
                                     std::string(bytes.begin(), bytes.end())));
                continue;
            }
            snapshot[path] = describePath(path, false);
        }
    }
    return snapshot;
}

// The session's life in its own fixture: a start and a batch, `beforeReset`, a reset and a
// start again, which must find the cache (a), then the logout, with its ceiling (c).
inline void lifeCycle(LifeScene& scene,
                      const std::function<void(CloudFixture&)>& beforeReset = {}) {
    CloudFixture f(true, scene.folder);
    if (scene.asNobody) {
        f.databaseLoopAs(kLifeNobody);
    }
    leftInitialize(f, scene.session);
    leftBatch(f, scene.session);
    if (beforeReset) {
        beforeReset(f);
    }
    f.call<>([](Cloud& cloud, auto done) { cloud.reset([done] { done(); }); });
    leftInitialize(f, scene.session);
    scene.cacheKept = lifeCacheServed(f, scene.session, scene.cacheNote);
    scene.loggedOutInTime = logoutWithinCeiling(f, scene.lockName());
}

// (d): every other session finds its cache at its next start: a live one once reset.
inline bool lifeOthersKept(LifeScene& scene, std::string& note) {
    bool kept = true;
    for (LifeOther& other : scene.others) {
        CloudFixture& f = *other.fixture;
        f.call<>([](Cloud& cloud, auto done) { cloud.reset([done] { done(); }); });
        leftInitialize(f, other.session);
        std::string why;
        if (!lifeCacheServed(f, other.session, why)) {
            note += other.session.id + ": " + why + "; ";
            kept = false;
        }
        f.call<>([](Cloud& cloud, auto done) { cloud.reset([done] { done(); }); });
    }
    return kept;
}

// (c) of a watched sweep: it takes no lock file but those of the databases it removed.
inline void lifeSweepTookOnlyWhatItRemoved(LifeScene& scene, const WatchedSweep& sweep) {
    for (const SweepFlock& flock : sweep.flocks) {
        const bool removed =
            std::find_if(sweep.removed.begin(), sweep.removed.end(), [&](const std::string& path) {
                return flock.lockFile == path + "-lock";
            }) != sweep.removed.end();
        if (!removed) {
            scene.faults.push_back("the sweep of another process called flock(" + flock.lockFile +
                                   ", " + flock.operation + ") on a file it kept");
        }
    }
}

}  // namespace velmora::testing
