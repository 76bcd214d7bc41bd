#pragma once
#include <gtest/gtest.h>
#include <sys/fsuid.h>
#include <unistd.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <tuple>

#include "cloud/cloud.h"
#include "crypto/crypto_manager.h"
#include "crypto/cryptopp_crypto.h"
#include "database/filesystem_data.h"
#include "database/mutable_node_data.h"
#include "database/sqlite_database.h"
#include "loop/libuv_loop.h"
#include "support/command_output.h"
#include "support/temp_folder.h"

namespace velmora::testing {

// A Cloud on a real SDK loop, with (or without) a real SQLite cache database on a real
// database loop in a fresh temporary folder. call() runs an operation on the SDK loop, checks
// that its callback arrives there, never inline and exactly once, and returns its values.
class CloudFixture {
public:
    // The cache file goes to `dataFolder`, or to a fresh temporary folder when it is empty.
    explicit CloudFixture(bool withDatabase, const std::string& dataFolder = std::string()) {
        // spdlog builds its registry on first use; doing that before the loop threads exist
        // keeps ThreadSanitizer from seeing a race inside the uninstrumented library.
        spdlog::default_logger_raw();
        sdkLoop_.start();
        databaseLoop_.start();
        cryptoLoop_.start();
        crypto_ = std::make_unique<CryptoppCrypto>(&cryptoLoop_, &sdkLoop_);
        cryptoManager_ = std::make_unique<CryptoManager>(crypto_.get());
        if (withDatabase) {
            database_ = std::make_unique<SQLiteDatabase>(&databaseLoop_, &sdkLoop_);
        }
        cloud_ = std::make_unique<Cloud>(cryptoManager_.get(), database_.get(), &sdkLoop_,
                                         dataFolder.empty() ? folder_.path().string() : dataFolder);
    }

    ~CloudFixture() {
        // The cache and its database go on the loop that owns them, before the loops stop.
        onLoop([this] {
            cloud_.reset();
            return 0;
        });
        cryptoLoop_.stop();
        cryptoLoop_.join();
        databaseLoop_.stop();
        databaseLoop_.join();
        sdkLoop_.stop();
        sdkLoop_.join();
        database_.reset();
        cryptoManager_.reset();
        crypto_.reset();
        EXPECT_EQ(*repeated_, 0) << "a callback ran more than once";
    }

    Cloud& cloud() { return *cloud_; }
    // Ends the cache as its owner does, on the SDK loop, whatever answers are still under way.
    void endCloud() { cloud_.reset(); }
    const test::TempFolder& folder() const { return folder_; }
    LibuvLoop& sdkLoop() { return sdkLoop_; }
    // The loop the cache file's work runs on, in the order it was handed over: a test that
    // holds it (with a task that waits) decides what has reached the file when.
    LibuvLoop& databaseLoop() { return databaseLoop_; }
    LibuvLoop& cryptoLoop() { return cryptoLoop_; }
    SQLiteDatabase* database() { return database_.get(); }
    CryptoManager& cryptoManager() { return *cryptoManager_; }

    // Runs `work` on the SDK loop and returns its value (for synchronous operations).
    template <class Work>
    auto onLoop(Work work) -> decltype(work()) {
        using Result = decltype(work());
        std::promise<Result> result;
        sdkLoop_.post([&] { result.set_value(work()); });
        auto future = result.get_future();
        if (future.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
            ADD_FAILURE() << "the SDK loop did not run the task";
            std::abort();
        }
        return future.get();
    }

    // Starts `start(cloud, callback)` on the SDK loop and waits for the callback's values.
    template <class... Args, class Start>
    std::tuple<std::decay_t<Args>...> call(Start start) {
        using Result = std::tuple<std::decay_t<Args>...>;
        struct Waiting {
            std::mutex mutex;
            std::condition_variable arrived;
            std::optional<Result> result;
            bool inline_ = false;
            bool offLoop = false;
        };
        auto waiting = std::make_shared<Waiting>();
        auto starting = std::make_shared<std::atomic<bool>>(false);
        auto repeated = repeated_;
        LibuvLoop* loop = &sdkLoop_;
        sdkLoop_.post([this, start, waiting, starting, repeated, loop] {
            *starting = true;
            start(*cloud_,
                  std::function<void(Args...)>([waiting, starting, repeated, loop](Args... args) {
                      std::lock_guard lock(waiting->mutex);
                      if (waiting->result) {
                          ++*repeated;
                          return;
                      }
                      waiting->inline_ = *starting;
                      waiting->offLoop = !loop->isCurrentThread();
                      waiting->result.emplace(std::move(args)...);
                      waiting->arrived.notify_all();
                  }));
            *starting = false;
        });
        std::unique_lock lock(waiting->mutex);
        if (!waiting->arrived.wait_for(lock, std::chrono::seconds(120),
                                       [&] { return waiting->result.has_value(); })) {
            ADD_FAILURE() << "no callback";
            return Result{};
        }
        EXPECT_FALSE(waiting->inline_) << "the callback ran inside the call";
        EXPECT_FALSE(waiting->offLoop) << "the callback ran off the SDK loop";
        return *waiting->result;
    }

    // Shorthands for the common shapes.
    std::shared_ptr<MutableNodeData> node(std::uint64_t id) {
        return std::get<0>(call<std::shared_ptr<MutableNodeData>>(
            [id](Cloud& cloud, auto done) { cloud.getNodeById(id, done); }));
    }
    std::shared_ptr<Cloud::NodeList> children(std::uint64_t parent, std::int32_t order = 0) {
        return std::get<0>(
            call<std::shared_ptr<Cloud::NodeList>>([parent, order](Cloud& cloud, auto done) {
                cloud.getChildNodes(parent, order, done);
            }));
    }
    std::shared_ptr<MutableNodeData> store(std::shared_ptr<MutableNodeData> node) {
        return std::get<0>(call<std::shared_ptr<MutableNodeData>>(
            [node](Cloud& cloud, auto done) { cloud.updateNode(node, done); }));
    }
    void initialize(const std::string& session, std::uint64_t accountId) {
        call<>([session, accountId](Cloud& cloud, auto done) {
            cloud.initialize({1}, {2}, {3}, {4}, session, accountId, [done] { done(); });
        });
    }

    // Makes the database loop act as `user` for file access (the file user is per thread), so
    // that file permissions hold for it though the tests run as root; a test run by an
    // ordinary user is one already.
    void databaseLoopAs(unsigned int user) {
        if (::geteuid() != 0) {
            return;
        }
        std::promise<void> switched;
        databaseLoop_.post([&switched, user] {
            ::setfsuid(user);
            ::setfsgid(user);
            switched.set_value();
        });
        switched.get_future().wait();
    }

    // Waits until the database loop has run everything handed to it so far. An open hands the
    // file over before its tuning (the log mode, the indexes) has run there, and a reader from
    // outside that meets the tuning finds the file locked.
    void settleDatabase() {
        std::promise<void> passed;
        databaseLoop_.post([&passed] { passed.set_value(); });
        if (passed.get_future().wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
            ADD_FAILURE() << "the database loop did not run the task";
            std::abort();
        }
    }
    // The sqlite3 command line's answer to `query` on `file` (see cacheFileSql), read once the
    // database loop has run everything handed to it: every read from outside goes through here.
    std::string fileSql(const std::string& file, const std::string& query);

private:
    test::TempFolder folder_;
    LibuvLoop sdkLoop_;
    LibuvLoop databaseLoop_;
    LibuvLoop cryptoLoop_;
    std::unique_ptr<CryptoppCrypto> crypto_;
    std::unique_ptr<CryptoManager> cryptoManager_;
    std::unique_ptr<SQLiteDatabase> database_;
    std::unique_ptr<Cloud> cloud_;
    std::shared_ptr<std::atomic<int>> repeated_ = std::make_shared<std::atomic<int>>(0);
};

// The sqlite3 command line's answer to `query` on `file` (its errors included), lines joined
// by ";". For a file no fixture holds open; one that a fixture holds is read through its
// fileSql().
inline std::string cacheFileSql(const std::string& file, const std::string& query) {
    std::string out = test::commandOutput("sqlite3 '" + file + "' \"" + query + "\" 2>&1");
    while (!out.empty() && out.back() == '\n') {
        out.pop_back();
    }
    std::replace(out.begin(), out.end(), '\n', ';');
    return out;
}

inline std::string CloudFixture::fileSql(const std::string& file, const std::string& query) {
    settleDatabase();
    return cacheFileSql(file, query);
}

// A node as the server would describe it once decrypted.
inline std::shared_ptr<MutableNodeData> makeNode(std::uint64_t id, std::uint64_t parent,
                                                 std::int32_t type, const std::string& name,
                                                 std::uint64_t filesystem) {
    auto node = std::make_shared<MutableNodeData>();
    node->setId(id);
    node->setParent(parent);
    node->setType(type);
    if (!name.empty()) {
        node->setName(name);
    }
    node->setFilesystem(filesystem);
    return node;
}

}  // namespace velmora::testing
