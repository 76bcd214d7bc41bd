// Devices of one account stay in step with the service whatever the order in which the
// service's answers and other devices' changes arrive: a batch saves only the status it has
// applied, asks again when the service holds more, passes over changes it can never apply, and
// a cache that lost changes is replaced by the service's tree.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

#include "cloud_devices.h"
#include "request/get_events_request.h"
#include "support/command_output.h"
#include "support/held_answer.h"
#include "support/temp_folder.h"

namespace velmora::test {
namespace {

bool fromSession(const ApiMessage& message, const std::string& identifier,
                 const std::string& session) {
    return message.identifier == identifier && queryValue(message.query, "s") == session;
}

// Clears the service's answer hook when the test ends, before what the hook uses goes.
struct HookGuard {
    LoopbackCloudService& cloud;
    ~HookGuard() { cloud.setAnswerHook(nullptr); }
};

class CloudSyncTest : public CloudDevicesTest {
protected:
    // Waits (up to a minute) until `client` holds node `id` (or, with `present` false, no
    // longer holds it).
    bool holds(CloudClient& client, std::uint64_t id, bool present = true) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        do {
            if (static_cast<bool>(cached(client, id)) == present) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        } while (std::chrono::steady_clock::now() < deadline);
        return false;
    }
    bool caughtUpFor(CloudClient& client, std::chrono::seconds limit = std::chrono::seconds(60)) {
        return client.eventually(
            [&] { return client.cloud().getAccountStatus() == cloud.accountStatus(); }, limit);
    }
    // `a` removes `folder`; the removal waits at the service (after a's events answer) until
    // `meanwhile` has run, so that `a` applies the removal's answer ahead of the changes
    // `meanwhile` made.
    void removeAhead(CloudClient& a, std::uint64_t folder, const std::function<void()>& meanwhile) {
        HeldAnswer held;
        HookGuard guard{cloud};
        std::atomic<bool> armed{true};
        cloud.setAnswerHook([&armed, gate = held.gate()](const ApiMessage& message) {
            if (fromSession(message, "DENM", "session-a") && armed.exchange(false)) gate();
        });
        std::thread removal([&] { remove(a, folder); });
        EXPECT_TRUE(held.waitHeld());
        meanwhile();
        held.release();
        removal.join();
    }
    std::size_t linesWith(spdlog::level::level_enum level, const std::string& part) const {
        std::size_t count = 0;
        for (const auto& line : log.lines()) {
            count += line.level == level && line.text.find(part) != std::string::npos ? 1 : 0;
        }
        return count;
    }
};

// The status answer ends the batch and may count a change another device made after the
// events answer was written: the batch must not save that status, or the change is never
// asked for again (the long poll was told the newer status too).
TEST_F(CloudSyncTest, AChangeLandingBeforeTheStatusAnswerIsStillFetched) {
    std::mutex mutex;
    std::condition_variable changed;
    bool holding = false, released = false, armed = true;
    HookGuard guard{cloud};
    CloudClient a("session-a", master, fingerprintKey);
    CloudClient b("session-b", master, fingerprintKey);
    loadBoth(a, b);
    const std::uint64_t drive = cloud.rootIds().at(0);
    const std::uint64_t gone = addFolder(a, drive, "to be removed");
    ASSERT_TRUE(holds(b, gone));
    ASSERT_TRUE(caughtUpFor(b));

    struct Case {
        const char* name;
        std::function<std::uint64_t()> change;  // the node to look for on b
        bool present;
    };
    const Case cases[] = {
        {"a folder added", [&] { return addFolder(a, drive, "late"); }, true},
        {"a folder removed", [&] { remove(a, gone); return gone; }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        {
            std::lock_guard lock(mutex);
            holding = released = false;
            armed = true;
        }
        // b's next status answer waits until a's change has landed at the service.
        cloud.setAnswerHook([&](const ApiMessage& message) {
            if (!fromSession(message, "GESM", "session-b")) return;
            std::unique_lock lock(mutex);
            if (!armed) return;
            armed = false;
            holding = true;
            changed.notify_all();
            changed.wait_for(lock, std::chrono::seconds(60), [&] { return released; });
        });
        // A kick while b's channel is busy sends nothing: kick until a status answer is held.
        {
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
            std::unique_lock lock(mutex);
            while (!holding && std::chrono::steady_clock::now() < deadline) {
                lock.unlock();
                b.onLoop([&] { b.manager().kickRequestChannel(); });
                lock.lock();
                changed.wait_for(lock, std::chrono::seconds(1), [&] { return holding; });
            }
            ASSERT_TRUE(holding);
        }
        const std::uint64_t id = c.change();
        ASSERT_NE(id, 0u);
        {
            std::lock_guard lock(mutex);
            released = true;
        }
        changed.notify_all();
        EXPECT_TRUE(holds(b, id, c.present)) << id;
        EXPECT_TRUE(caughtUpFor(b)) << statusOf(b) << " of " << cloud.accountStatus();
        EXPECT_TRUE(caughtUpFor(a));
        sameTree(a, b);
    }
    EXPECT_TRUE(loggedPart(spdlog::level::info, "[mngr] Account status kept at"));
}

// A change this device can never apply (a kind it does not know, bytes that do not verify)
// comes back the same in every answer: it is logged and passed over, and the status moves on.
TEST_F(CloudSyncTest, AChangeThatCanNeverBeAppliedIsPassedOver) {
    const Bytes unknownKind{8, 0, 0, 0, 0, 0, 0, 0, 'X', 'X', 'X', 'R'};
    const Bytes unverifiable{8, 0, 0, 0, 0xFF, 0xFF, 0, 0, 'A', 'D', 'N', 'R'};
    struct Case {
        const char* name;
        Bytes item;
        const char* logged;
    };
    const Case cases[] = {
        {"unknown kind", unknownKind, "External event not recognized"},
        {"fails verification", unverifiable, "Error verifying event: AddNodes"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::atomic<int> answers{0};
        HookGuard guard{cloud};
        CloudClient a("session-a", master, fingerprintKey);
        CloudClient b("session-b", master, fingerprintKey);
        if (cloud.rootIds().empty()) {
            loadBoth(a, b);
        } else {
            loadAccount(a);
            loadAccount(b);
        }
        log.clear();
        // As a service would: every events answer to b carries the change again.
        cloud.setAnswerHook([&](const ApiMessage& message) {
            if (fromSession(message, "GEEM", "session-b") && answers++ < 20) {
                cloud.appendToNextEvents("session-b", c.item);
            }
        });
        const std::uint64_t one = addFolder(a, cloud.rootIds().at(0), std::string("one ") + c.name);
        ASSERT_TRUE(holds(b, one));
        EXPECT_TRUE(caughtUpFor(b)) << statusOf(b) << " of " << cloud.accountStatus();
        EXPECT_TRUE(loggedPart(spdlog::level::err, c.logged));
        // Passed over at once: never held back, never a reason for a full reload.
        EXPECT_FALSE(loggedPart(spdlog::level::info, "[mngr] Account status kept at"));
        EXPECT_FALSE(loggedPart(spdlog::level::debug, "Too many pending updates"));
    }
}

// A batch whose change run was cut short keeps the old status; nothing else would make the
// device ask again (the long poll was told the newer status), so it asks by itself, and a run
// that keeps coming back cut short ends in a full reload.
TEST_F(CloudSyncTest, AHeldBackStatusIsAskedForAgainAndARunCutShortForGoodEndsInAReload) {
    const Bytes cutShort{0xE8, 0x03, 0x00, 0x00, 1, 2, 3};
    struct Case {
        const char* name;
        int cutAnswers;  // how many of b's events answers come cut short
        bool reloads;
    };
    const Case cases[] = {
        {"once", 1, false},
        {"in every answer for a while", 5, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::atomic<int> answers{0};
        HookGuard guard{cloud};
        CloudClient a("session-a", master, fingerprintKey);
        CloudClient b("session-b", master, fingerprintKey);
        if (cloud.rootIds().empty()) {
            loadBoth(a, b);
        } else {
            loadAccount(a);
            loadAccount(b);
        }
        log.clear();
        cloud.setAnswerHook([&](const ApiMessage& message) {
            if (fromSession(message, "GEEM", "session-b") && answers++ < c.cutAnswers) {
                cloud.appendToNextEvents("session-b", cutShort);
            }
        });
        const std::uint64_t one =
            addFolder(a, cloud.rootIds().at(0), std::string("one ") + c.name);
        ASSERT_TRUE(
            b.eventually([&] { return answers.load() >= c.cutAnswers; }, std::chrono::seconds(60)));
        // No other change follows: b has to ask again by itself.
        ASSERT_TRUE(holds(b, one));
        EXPECT_TRUE(caughtUpFor(b)) << statusOf(b) << " of " << cloud.accountStatus();
        EXPECT_TRUE(log.contains(spdlog::level::err, "Corrupt external events"));
        EXPECT_TRUE(loggedPart(spdlog::level::info, "[evtr] Asking for changes again"));
        EXPECT_EQ(loggedPart(spdlog::level::debug, "Too many pending updates"), c.reloads);
        sameTree(a, b);
    }
}

// A whole-account listing replaces the cache: a node the cache holds and the listing lacks
// was removed elsewhere (here without any change the device could have heard of).
TEST_F(CloudSyncTest, AWholeAccountListingDropsWhatTheServiceNoLongerHolds) {
    CloudClient a("session-a", master, fingerprintKey);
    seedAccount(a);
    loadAccount(a);
    const std::uint64_t drive = cloud.rootIds().at(0);
    const std::uint64_t lost = addFolder(a, drive, "lost");
    const std::uint64_t inside = addFolder(a, lost, "inside");
    const std::uint64_t kept = addFolder(a, drive, "kept");
    ASSERT_NE(lost * inside * kept, 0u);
    // Children read into memory, so both memory and the file hold the subtree.
    a.call<std::shared_ptr<Cloud::NodeList>>([&](Cloud& c, auto done) { c.getChildNodes(lost, 0, done); });
    cloud.dropNode(lost);
    loadAccount(a);
    for (std::uint64_t id : {lost, inside}) {
        EXPECT_FALSE(cached(a, id)) << id;
    }
    EXPECT_TRUE(cached(a, kept));
    const std::string rows = a.dumpNodes();
    EXPECT_EQ(rows.find(std::to_string(lost) + "|"), std::string::npos) << rows;
    EXPECT_EQ(rows.find(std::to_string(inside) + "|"), std::string::npos) << rows;
    auto children = a.call<std::shared_ptr<Cloud::NodeList>>(
        [&](Cloud& c, auto done) { c.getChildNodes(drive, 0, done); });
    ASSERT_TRUE(children);
    for (const auto& child : *children) EXPECT_NE(child->getId(), lost);
}

// A device applies the answer of its own removal before the changes that came ahead of it at
// the service: a node another device moved into the folder just before the removal reaches
// this device as a move into a folder it no longer holds. The service removed the node with
// the folder, so the device must not keep it at its old place.
TEST_F(CloudSyncTest, ANodeMovedIntoAFolderThisDeviceRemovedGoesWithIt) {
    CloudClient a("session-a", master, fingerprintKey);
    CloudClient b("session-b", master, fingerprintKey);
    loadBoth(a, b);
    const std::uint64_t drive = cloud.rootIds().at(0);
    const std::uint64_t folder = addFolder(a, drive, "folder");
    const std::uint64_t file = addNode(a, drive, "file.txt", kNodeFile, Bytes(32, 7), 16);
    ASSERT_NE(folder * file, 0u);
    ASSERT_TRUE(holds(b, file));
    ASSERT_TRUE(caughtUpFor(b));

    removeAhead(a, folder, [&] { EXPECT_TRUE(move(b, file, folder)); });

    for (CloudClient* client : {&a, &b}) {
        EXPECT_TRUE(caughtUpFor(*client)) << statusOf(*client) << " of " << cloud.accountStatus();
        EXPECT_TRUE(holds(*client, file, false));
        const std::string rows = "\n" + client->dumpNodes();
        EXPECT_EQ(rows.find("\n" + std::to_string(file) + "|"), std::string::npos) << rows;
    }
    sameTree(a, b);
}

// A device applies the answer of its own removal of a folder before the changes that came
// ahead of it at the service, on its own, older view of the folder. What another device moved
// out of the folder just before lives on at the service: the device cannot place it again (it
// threw the node away with the folder), so it asks for a complete copy of the account. What
// was added or moved into the folder went with it, and needs no copy.
TEST_F(CloudSyncTest, AFolderRemovedAheadOfOthersChangesEndsAsTheServicesTree) {
    CloudClient a("session-a", master, fingerprintKey);
    CloudClient b("session-b", master, fingerprintKey);
    loadBoth(a, b);
    const std::uint64_t drive = cloud.rootIds().at(0);
    struct Tree {
        std::uint64_t folder = 0, inner = 0, file = 0;
    };
    const Bytes hash(32, 3);
    struct Case {
        const char* name;
        bool withInner;     // a folder inside the removed one, with the file in it
        bool fileOutside;   // the file starts in the drive
        std::function<void(Tree&)> meanwhile;  // b's change while a's removal waits
        bool fileKept, innerKept;
        bool reloads;
    };
    const Case cases[] = {
        {"a file moved out", false, false, [&](Tree& t) { EXPECT_TRUE(move(b, t.file, drive)); },
         true, false, true},
        {"a folder moved out with a file in it", true, false,
         [&](Tree& t) { EXPECT_TRUE(move(b, t.inner, drive)); }, true, true, true},
        {"a file added in a folder inside", true, true,
         [&](Tree& t) { t.file = addNode(b, t.inner, "added.txt", kNodeFile, hash, 16); }, false,
         false, false},
        {"a file moved in", false, true, [&](Tree& t) { EXPECT_TRUE(move(b, t.file, t.folder)); },
         false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Tree t;
        t.folder = addFolder(a, drive, std::string("folder ") + c.name);
        if (c.withInner) t.inner = addFolder(a, t.folder, "inner");
        if (!c.withInner || !c.fileOutside) {
            t.file = addNode(a, c.fileOutside ? drive : (c.withInner ? t.inner : t.folder), "file.txt",
                             kNodeFile, hash, 16);
            ASSERT_NE(t.file, 0u);
        }
        ASSERT_NE(t.folder, 0u);
        ASSERT_TRUE(holds(b, t.file != 0 ? t.file : t.folder));
        ASSERT_TRUE(caughtUpFor(a));
        ASSERT_TRUE(caughtUpFor(b));
        log.clear();

        removeAhead(a, t.folder, [&] { c.meanwhile(t); });
        ASSERT_NE(t.file, 0u);

        for (CloudClient* client : {&a, &b}) {
            EXPECT_TRUE(caughtUpFor(*client)) << statusOf(*client) << " of " << cloud.accountStatus();
            EXPECT_TRUE(holds(*client, t.folder, false));
            EXPECT_TRUE(holds(*client, t.file, c.fileKept)) << t.file;
            if (t.inner != 0) {
                EXPECT_TRUE(holds(*client, t.inner, c.innerKept)) << t.inner;
            }
        }
        const std::string rows = "\n" + sameTree(a, b);
        EXPECT_EQ(rows.find("\n" + std::to_string(t.file) + "|") != std::string::npos, c.fileKept) << rows;
        EXPECT_EQ(linesWith(spdlog::level::warn,
                            "[mngr] A change could not be applied to the cache; reloading the account"),
                  c.reloads ? 1u : 0u);
        // One copy at most, and only where one is needed.
        EXPECT_EQ(linesWith(spdlog::level::info, "Asking the service for a complete copy of the account"),
                  c.reloads ? 1u : 0u);
    }
}

// A cache file that lost a folder (here while the device was off) meets a change inside that
// folder: the change cannot be placed, and passing over it would leave the device without the
// folder and all it holds for good, at the service's status. The device asks for a complete
// copy, once.
TEST_F(CloudSyncTest, AChangeUnderAFolderThisDeviceNeverHeldBringsACompleteCopy) {
    TempFolder folder;
    CloudClient b("session-b", master, fingerprintKey);
    std::uint64_t lost = 0;
    std::string cacheFile;
    {
        CloudClient a("session-a", master, fingerprintKey, folder.path().string());
        loadBoth(a, b);
        lost = addFolder(b, cloud.rootIds().at(0), "lost here");
        ASSERT_NE(lost, 0u);
        ASSERT_TRUE(holds(a, lost));
        ASSERT_TRUE(caughtUpFor(a));
        ASSERT_TRUE(a.eventually([&] { return !a.manager().isTransactionOpen(); }));
        cacheFile = a.cacheFile();
    }
    commandOutput("sqlite3 '" + cacheFile + "' \"DELETE FROM nodes WHERE id = " + std::to_string(lost) + "\"");
    ASSERT_EQ(commandOutput("sqlite3 '" + cacheFile + "' \"SELECT count(*) FROM nodes WHERE id = " +
                            std::to_string(lost) + "\""),
              "0\n");
    const std::uint64_t inside = addNode(b, lost, "inside.txt", kNodeFile, Bytes(32, 9), 16);
    ASSERT_NE(inside, 0u);
    log.clear();

    CloudClient a("session-a", master, fingerprintKey, folder.path().string());
    auto loaded = run(a, ActionType::GET_NODES, [](auto&) {});
    ASSERT_TRUE(loaded->getError().isSuccess()) << loaded->getErrorName();
    EXPECT_TRUE(holds(a, lost));
    EXPECT_TRUE(holds(a, inside));
    EXPECT_TRUE(caughtUpFor(a)) << statusOf(a) << " of " << cloud.accountStatus();
    EXPECT_TRUE(loggedPart(spdlog::level::warn, "the cache lacks what the change names and did not see it go"));
    EXPECT_EQ(linesWith(spdlog::level::info, "Asking the service for a complete copy of the account"), 1u);
    sameTree(a, b);
}

// As a real service does, the loopback service keeps the tree a tree whatever devices with an
// older view ask: a root stays where it is, and a folder never moves into itself or below
// itself (two devices moving two folders into each other at once would otherwise make a loop
// that hangs off no root).
TEST_F(CloudSyncTest, TheServiceRefusesToMoveARootOrAFolderIntoItself) {
    CloudClient a("session-a", master, fingerprintKey);
    seedAccount(a);
    loadAccount(a);
    const std::uint64_t drive = cloud.rootIds().at(0);
    const std::uint64_t outer = addFolder(a, drive, "outer");
    const std::uint64_t inner = addFolder(a, outer, "inner");
    const std::uint64_t bin = cloud.rootIds().at(2);
    ASSERT_NE(outer * inner, 0u);
    const struct {
        const char* name;
        std::uint64_t node, parent;
    } cases[] = {
        {"into itself", outer, outer},
        {"below itself", outer, inner},
        {"a root", drive, bin},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::uint64_t status = cloud.accountStatus();
        const std::uint64_t parentBefore = cloud.node(c.node)->parent;
        auto action = std::make_shared<MutableActionData>(0);
        action->setNodeId2(c.node);
        action->setNodeId3(c.parent);
        action->setKeyMaterial(3, Bytes(32, 1));
        a.send(std::make_shared<MoveNodeRequest>(action, a.manager().getClientId()));
        EXPECT_EQ(action->getError().getCode(), kForbidden);
        EXPECT_EQ(cloud.node(c.node)->parent, parentBefore);
        EXPECT_EQ(cloud.accountStatus(), status);
    }
    // The same folder moves out of its parent all the same.
    EXPECT_TRUE(move(a, inner, drive));
    EXPECT_EQ(cloud.node(inner)->parent, drive);
}

// A complete copy lists parents before children, as the device adds them one after the other:
// a file moved under a folder made after it is placed, and nothing of the copy is left out.
TEST_F(CloudSyncTest, ACompleteCopyPlacesANodeMovedUnderANewerFolder) {
    CloudClient a("session-a", master, fingerprintKey);
    CloudClient b("session-b", master, fingerprintKey);
    loadBoth(a, b);
    const std::uint64_t drive = cloud.rootIds().at(0);
    cloud.setFullReloadAfter(0);
    log.clear();
    const std::uint64_t file = addNode(b, drive, "older.txt", kNodeFile, Bytes(32, 5), 16);
    const std::uint64_t folder = addFolder(b, drive, "newer");
    ASSERT_NE(file * folder, 0u);
    ASSERT_GT(folder, file);
    EXPECT_TRUE(move(b, file, folder));
    ASSERT_TRUE(caughtUpFor(a));
    EXPECT_TRUE(loggedPart(spdlog::level::debug, "Too many pending updates"));
    EXPECT_TRUE(holds(a, file));
    EXPECT_FALSE(loggedPart(spdlog::level::err, "The account copy holds nodes whose parents it lacks"));
    sameTree(a, b);
}

// A batch whose commit failed is not in the file: its status is not saved, nothing of it may
// be purged from memory, and the device replaces its cache with the service's tree.
TEST_F(CloudSyncTest, ABatchThatCouldNotBeCommittedEndsInAFullReload) {
    CloudClient a("session-a", master, fingerprintKey);
    CloudClient b("session-b", master, fingerprintKey);
    loadBoth(a, b);
    const std::uint64_t drive = cloud.rootIds().at(0);
    const auto sql = [&](const std::string& statement) {
        commandOutput("sqlite3 -cmd '.timeout 30000' '" + b.cacheFile() + "' \"" + statement + "\"");
    };
    sql("CREATE TRIGGER refuse BEFORE INSERT ON nodes WHEN hex(NEW.name) = hex('poison') "
        "BEGIN SELECT RAISE(ABORT, 'refused'); END;");
    const std::uint64_t poison = addFolder(a, drive, "poison");
    ASSERT_NE(poison, 0u);
    ASSERT_TRUE(
        b.eventually([&] { return loggedPart(spdlog::level::err, "Error commiting cloud state"); },
                     std::chrono::seconds(60)));
    // The reload the device asks for meets the trigger too and fails the same way (its
    // truncate trusts the file for a moment), so the state is checked once it is repaired.
    sql("DROP TRIGGER refuse;");
    ASSERT_TRUE(holds(b, poison));
    ASSERT_TRUE(caughtUpFor(b)) << statusOf(b) << " of " << cloud.accountStatus();
    EXPECT_TRUE(log.contains(spdlog::level::warn, "[mngr] The cache file missed a batch; reloading the account"));
    EXPECT_TRUE(loggedPart(spdlog::level::debug, "Too many pending updates"));
    b.onLoop([&] { EXPECT_FALSE(b.cloud().hasDivergedFile()); });
    // The shell's own writes above hold the file's lock for a moment: that is no reason to
    // give the file up.
    EXPECT_FALSE(log.contains(spdlog::level::err,
                              "[cloud] The cache file takes no writes; going on in memory only"));
    sameTree(a, b);
}

}  // namespace
}  // namespace velmora::test
