// Operations of the cache that overlap: a children read still under way when a node under the
// parent is stored, moved or removed, and lifecycle calls made while an open is pending. The
// database loop is held by the test, so what reaches the file when is decided here, not by the
// machine's speed.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <future>
#include <iostream>
#include <thread>

#include "cloud_fixture.h"
#include "support/command_output.h"
#include "support/log_capture.h"

namespace velmora::testing {
namespace {

constexpr std::uint64_t kOverlapAccount = 7;
constexpr std::uint64_t kDrive = 1;
constexpr std::uint64_t kFolder = 100;  // P: its children stay in the file until read
constexpr std::uint64_t kOther = 200;   // Q: its children are in memory
constexpr std::uint64_t kFilesystem = std::uint64_t{1} << FilesystemData::kRootShift;

// A task on the database loop that waits until opened: work handed to the file after it
// waits too.
class Gate {
public:
    void holdOn(LibuvLoop& loop) {
        loop.post([opened = opened_] { opened.wait_for(std::chrono::seconds(60)); });
    }
    void open() { open_.set_value(); }

private:
    std::promise<void> open_;
    std::shared_future<void> opened_ = open_.get_future().share();
};

class CloudOverlapTest : public ::testing::Test {
protected:
    std::string sql(const std::string& query, const std::string& session = "OvErLaPs") {
        return f.fileSql(f.folder().file("cloud-v27-" + session), query);
    }
    void batch(std::uint64_t status, const std::vector<std::shared_ptr<MutableNodeData>>& nodes) {
        f.onLoop([&] {
            f.cloud().beginTransaction();
            return 0;
        });
        for (const auto& node : nodes) f.store(node);
        f.call<>([status](Cloud& cloud, auto done) { cloud.endTransaction(status, [done] { done(); }); });
    }
    static std::shared_ptr<MutableNodeData> child(std::uint64_t id, std::uint64_t parent,
                                                  const std::string& name,
                                                  std::int32_t type = kNodeFile) {
        return makeNode(id, parent, type, name, kFilesystem);
    }
    // Drive root with P (files 101, 102) and Q (file 201) in the file; after a fresh load P and
    // Q are in memory with only Q's children read.
    void buildTree() {
        f.initialize("OvErLaPs-rest", kOverlapAccount);
        batch(5, {makeNode(kDrive, 0, kNodeCloudDrive, "", kFilesystem),
                  child(kFolder, kDrive, "P", kNodeFolder), child(101, kFolder, "f1"),
                  child(102, kFolder, "f2"), child(kOther, kDrive, "Q", kNodeFolder),
                  child(201, kOther, "x")});
        f.call<>([](Cloud& cloud, auto done) { cloud.reset([done] { done(); }); });
        f.initialize("OvErLaPs-rest", kOverlapAccount);
        ASSERT_TRUE(std::get<0>(f.call<bool>([](Cloud& cloud, auto done) { cloud.loadCache(done); })));
        ASSERT_EQ(ids(f.children(kDrive)), (std::vector<std::uint64_t>{kFolder, kOther}));
        ASSERT_EQ(ids(f.children(kOther)), (std::vector<std::uint64_t>{201}));
    }
    static std::vector<std::uint64_t> ids(const std::shared_ptr<Cloud::NodeList>& list) {
        std::vector<std::uint64_t> out;
        if (list) {
            for (const auto& node : *list) out.push_back(node->getId());
        }
        std::sort(out.begin(), out.end());
        return out;
    }
    bool logged(const std::string& text) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!log.contains(spdlog::level::debug, text)) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return true;
    }

    test::LogCapture log;
    CloudFixture f{true};
};

// A children read posted before a store, move or removal under the same parent answers with
// the file as it was: that answer must neither hide the change nor undo it.
TEST_F(CloudOverlapTest, AChildrenReadUnderWayLosesNoChangeUnderItsParent) {
    struct Case {
        const char* name;
        // Starts the change and the read of P's children in one task of the SDK loop; `read`
        // receives the read's answer, `changed` the change's end.
        std::function<void(Cloud&, Gate& second, std::function<void()> changed,
                           Cloud::NodeListDone read)>
            start;
        const char* stored;  // the log line that tells the change reached memory, or null
        std::vector<std::uint64_t> inP, inQ;
        std::uint64_t gone;  // a node no lookup may find afterwards, or 0
    };
    const Case cases[] = {
        {"new node stored",
         [this](Cloud& cloud, Gate& second, auto changed, auto read) {
             cloud.updateNode(child(103, kFolder, "new"), [changed](auto) { changed(); });
             second.holdOn(f.databaseLoop());
             cloud.getChildNodes(kFolder, 0, read);
         },
         "[cloud] Node to update not cached in RAM: 103", {101, 102, 103}, {201}, 0},
        {"node moved in",
         [this](Cloud& cloud, Gate& second, auto changed, auto read) {
             second.holdOn(f.databaseLoop());
             cloud.getChildNodes(kFolder, 0, read);
             cloud.moveNode(201, kFolder, kFilesystem, [changed](auto) { changed(); });
         },
         "[cloud] Node to update not cached in RAM: 201", {101, 102, 201}, {}, 0},
        {"node removed",
         [this](Cloud& cloud, Gate& second, auto changed, auto read) {
             second.holdOn(f.databaseLoop());
             cloud.getChildNodes(kFolder, 0, read);
             cloud.removeNode(101, [changed] { changed(); });
         },
         nullptr, {102}, {201}, 101},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        log.clear();
        buildTree();
        Gate first, second;
        first.holdOn(f.databaseLoop());
        std::promise<void> changed, read;
        f.onLoop([&] {
            c.start(f.cloud(), second, [&] { changed.set_value(); },
                    [&](std::shared_ptr<Cloud::NodeList>) { read.set_value(); });
            return 0;
        });
        first.open();
        if (c.stored != nullptr) {
            ASSERT_TRUE(logged(c.stored));
        }
        second.open();
        ASSERT_EQ(changed.get_future().wait_for(std::chrono::seconds(60)),
                  std::future_status::ready);
        ASSERT_EQ(read.get_future().wait_for(std::chrono::seconds(60)), std::future_status::ready);
        EXPECT_EQ(ids(f.children(kFolder)), c.inP);
        EXPECT_EQ(ids(f.children(kOther)), c.inQ);
        if (c.gone != 0) {
            EXPECT_FALSE(f.node(c.gone));
        }
        if (HasFailure()) {
            for (const auto& line : log.lines()) std::cerr << line.function << ": " << line.text << "\n";
        }
        f.call<>([](Cloud& cloud, auto done) { cloud.remove([done] { done(); }); });
    }
}

// Lifecycle calls made while an open is pending wait for it; the later call wins, and nothing
// touches a store that is gone (under ASan a use after free ends the run).
TEST_F(CloudOverlapTest, LifecycleCallsOverlappingAPendingOpenRunInTurn) {
    f.initialize("OvErLaPs-rest", kOverlapAccount);
    batch(5, {makeNode(kDrive, 0, kNodeCloudDrive, "", kFilesystem), child(101, kDrive, "f1")});
    f.call<>([](Cloud& cloud, auto done) { cloud.reset([done] { done(); }); });
    const std::string fileA = f.folder().file("cloud-v27-OvErLaPs");
    const std::string fileB = f.folder().file("cloud-v27-OtHeRsEs");

    struct Case {
        const char* name;
        std::function<void(Cloud&, Cloud::Done)> second;
        std::function<void()> check;
    };
    const Case cases[] = {
        {"reset",
         [](Cloud& cloud, auto done) { cloud.reset(done); },
         [&] {
             EXPECT_FALSE(f.onLoop([&] { return f.cloud().isCacheAvailable(); }));
             EXPECT_EQ(f.onLoop([&] { return f.cloud().getAccount()->getId(); }), 0u);
             // The file stays closed: what is stored now lives in memory only.
             f.store(makeNode(kDrive, 0, kNodeCloudDrive, "", kFilesystem));
             f.store(child(102, kDrive, "after reset"));
             EXPECT_EQ(sql("SELECT count(*) FROM nodes WHERE id = 102"), "0");
             EXPECT_TRUE(std::filesystem::exists(fileA));
         }},
        {"remove",
         [](Cloud& cloud, auto done) { cloud.remove(done); },
         [&] { EXPECT_FALSE(std::filesystem::exists(fileA)); }},
        {"initialize another session",
         [](Cloud& cloud, auto done) { cloud.initialize({1}, {2}, {3}, {4}, "OtHeRsEs-rest", 8, done); },
         [&] {
             batch(9, {makeNode(kDrive, 0, kNodeCloudDrive, "", kFilesystem)});
             EXPECT_EQ(sql("SELECT status FROM account", "OtHeRsEs"), "9");
             EXPECT_EQ(sql("SELECT status FROM account"), "5");
         }},
        {"truncate",
         [](Cloud& cloud, auto done) { cloud.truncate(done); },
         [&] {
             EXPECT_EQ(sql("SELECT count(*) FROM nodes; SELECT status FROM account"), "0;5");
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (!std::filesystem::exists(fileA)) {
            f.initialize("OvErLaPs-rest", kOverlapAccount);
            batch(5, {makeNode(kDrive, 0, kNodeCloudDrive, "", kFilesystem), child(101, kDrive, "f1")});
            f.call<>([](Cloud& cloud, auto done) { cloud.reset([done] { done(); }); });
        }
        std::vector<int> order;
        std::promise<void> both;
        f.onLoop([&] {
            f.cloud().initialize({1}, {2}, {3}, {4}, "OvErLaPs-rest", kOverlapAccount,
                                 [&] { order.push_back(1); });
            c.second(f.cloud(), [&] {
                order.push_back(2);
                both.set_value();
            });
            return 0;
        });
        ASSERT_EQ(both.get_future().wait_for(std::chrono::seconds(60)), std::future_status::ready);
        EXPECT_EQ(order, (std::vector<int>{1, 2}));
        c.check();
        f.call<>([](Cloud& cloud, auto done) { cloud.reset([done] { done(); }); });
    }
}

// The status of a batch is taken only once its commit holds: while the commit waits on the
// file, and after it failed, the cache still answers the status the file has.
TEST_F(CloudOverlapTest, ABatchStatusCountsOnlyOnceItsCommitHolds) {
    f.initialize("OvErLaPs-rest", kOverlapAccount);
    batch(5, {makeNode(kDrive, 0, kNodeCloudDrive, "", kFilesystem)});
    sql("CREATE TRIGGER refuse BEFORE INSERT ON nodes WHEN NEW.name = 'poison' "
        "BEGIN SELECT RAISE(ABORT, 'refused'); END;");
    struct Case {
        const char* name;
        std::uint64_t status;
        const char* child;
        std::uint64_t after;
    };
    const Case cases[] = {{"a commit that holds", 6, "fine", 6},
                          {"a commit that fails", 7, "poison", 6}};
    std::uint64_t id = 300;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Gate gate;
        std::promise<void> ended;
        f.onLoop([&] {
            f.cloud().beginTransaction();
            return 0;
        });
        f.store(child(++id, kDrive, c.child));
        gate.holdOn(f.databaseLoop());
        const std::uint64_t before = f.onLoop([&] {
            f.cloud().endTransaction(c.status, [&] { ended.set_value(); });
            return f.cloud().getAccountStatus();
        });
        EXPECT_EQ(before, 6 - (c.status == 6 ? 1 : 0));
        gate.open();
        ASSERT_EQ(ended.get_future().wait_for(std::chrono::seconds(60)), std::future_status::ready);
        EXPECT_EQ(f.onLoop([&] { return f.cloud().getAccountStatus(); }), c.after);
    }
}

// A cache that goes while the open of its file (or the replacement of a damaged one) is still
// queued on the database loop: the answers that follow find nobody, and nothing touches the
// freed cache or store (under ASan a use after free ends the run).
TEST_F(CloudOverlapTest, ACacheDestroyedWhileItsOpenIsPendingIsNeverCalledBack) {
    const std::string damaged = f.folder().file("cloud-v27-DaMaGeDs");
    {
        std::ofstream garbage(damaged, std::ios::binary);
        garbage << std::string(8192, 'x');
    }
    for (const char* session : {"OvErLaPs-rest", "DaMaGeDs-rest"}) {
        SCOPED_TRACE(session);
        Gate gate;
        gate.holdOn(f.databaseLoop());
        auto called = std::make_shared<std::atomic<bool>>(false);
        f.onLoop([&] {
            auto cloud = std::make_unique<Cloud>(&f.cryptoManager(), f.database(), &f.sdkLoop(),
                                                 f.folder().path().string());
            cloud->initialize({1}, {2}, {3}, {4}, session, kOverlapAccount,
                              [called] { *called = true; });
            cloud.reset();
            return 0;
        });
        gate.open();
        // Everything the open set off has run once a task after it has passed both loops.
        for (int round = 0; round < 4; ++round) {
            std::promise<void> drained;
            f.databaseLoop().post([&] { f.sdkLoop().post([&] { drained.set_value(); }); });
            drained.get_future().wait();
        }
        EXPECT_FALSE(*called);
    }
}

// A truncate marks a file that missed a batch trustworthy again only once both tables are
// empty: a truncation that failed leaves the cache waiting for its repair.
TEST_F(CloudOverlapTest, AFailedTruncateLeavesTheFileUntrusted) {
    f.initialize("OvErLaPs-rest", kOverlapAccount);
    batch(5, {makeNode(kDrive, 0, kNodeCloudDrive, "", kFilesystem), child(101, kDrive, "anchor")});
    f.call<>([](Cloud& cloud, auto done) { cloud.reset([done] { done(); }); });
    sql("CREATE TRIGGER refuse BEFORE INSERT ON nodes WHEN hex(NEW.name) = hex('poison') "
        "BEGIN SELECT RAISE(ABORT, 'refused'); END; "
        "CREATE TRIGGER keep BEFORE DELETE ON nodes WHEN hex(OLD.name) = hex('anchor') "
        "BEGIN SELECT RAISE(ABORT, 'kept'); END;");
    f.initialize("OvErLaPs-rest", kOverlapAccount);
    ASSERT_TRUE(std::get<0>(f.call<bool>([](Cloud& cloud, auto done) { cloud.loadCache(done); })));
    batch(6, {child(102, kDrive, "poison")});
    EXPECT_TRUE(log.contains(spdlog::level::err, "Error commiting cloud state 6"));
    // The status stays where the file is; memory may not claim the lost batch.
    EXPECT_EQ(f.onLoop([&] { return f.cloud().getAccountStatus(); }), 5u);
    EXPECT_TRUE(f.onLoop([&] { return f.cloud().hasDivergedFile(); }));
    f.call<>([](Cloud& cloud, auto done) { cloud.truncate([done] { done(); }); });
    EXPECT_TRUE(log.contains(spdlog::level::debug, "[cloud] Node table truncation finished: false"));
    EXPECT_TRUE(f.onLoop([&] { return f.cloud().hasDivergedFile(); }));
    sql("DROP TRIGGER keep;");
    f.call<>([](Cloud& cloud, auto done) { cloud.truncate([done] { done(); }); });
    EXPECT_FALSE(f.onLoop([&] { return f.cloud().hasDivergedFile(); }));
}

}  // namespace
}  // namespace velmora::testing
