#pragma once
#include "loop/libuv_loop.h"
#include "support/command_output.h"
#include "support/temp_folder.h"
#include "support/zip_readers.h"
#include "zip/tesk_zip.h"

#include <gtest/gtest.h>
#include <spdlog/spdlog.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace velmora::testing {

// Results of module operations issued without waiting: each callback fills its own slot and
// must arrive once, on the result loop.
class ZipResults {
public:
    explicit ZipResults(LibuvLoop* resultLoop) : state_(std::make_shared<State>(resultLoop)) {}

    // The callback of the next operation.
    ZipModule::Callback next() {
        std::lock_guard lock(state_->mutex);
        std::size_t slot = state_->values.size();
        state_->values.push_back(kMissing);
        return [state = state_, slot](int32_t result) {
            bool onResultLoop = state->resultLoop->isCurrentThread();
            std::lock_guard lock(state->mutex);
            if (state->values[slot] != kMissing || !onResultLoop) {
                ++state->misdelivered;
            }
            state->values[slot] = result;
            ++state->arrived;
            state->changed.notify_all();
        };
    }

    // Every result, once all have arrived (bounded wait: a missing one fails the test).
    std::vector<int32_t> wait() {
        std::unique_lock lock(state_->mutex);
        if (!state_->changed.wait_for(lock, std::chrono::minutes(10), [&] {
                return state_->arrived >= state_->values.size();
            })) {
            ADD_FAILURE() << "results missing";
        }
        EXPECT_EQ(state_->misdelivered, 0u) << "a result came twice or off the result loop";
        return state_->values;
    }

    // Slots in flight.
    std::size_t outstanding() {
        std::lock_guard lock(state_->mutex);
        return state_->values.size() - state_->arrived;
    }

    // Waits until at most `count` are in flight.
    void waitForAtMost(std::size_t count) {
        std::unique_lock lock(state_->mutex);
        state_->changed.wait_for(lock, std::chrono::minutes(10), [&] {
            return state_->values.size() - state_->arrived <= count;
        });
    }

private:
    static constexpr int32_t kMissing = INT32_MIN;
    struct State {
        explicit State(LibuvLoop* loop) : resultLoop(loop) {}
        LibuvLoop* resultLoop;
        std::mutex mutex;
        std::condition_variable changed;
        std::vector<int32_t> values;
        std::size_t arrived = 0;
        std::size_t misdelivered = 0;
    };
    std::shared_ptr<State> state_;
};

// A TeskZip on a real ZIP loop whose results go to a second real loop, over a fresh temporary
// folder.
class ZipFixture : public ::testing::Test {
protected:
    void SetUp() override {
        // spdlog builds its registry on first use; doing it before the loop threads exist keeps
        // ThreadSanitizer from seeing a race inside the uninstrumented library.
        spdlog::default_logger_raw();
        zipLoop_.start();
        resultLoop_.start();
        zip_ = std::make_unique<TeskZip>(&zipLoop_, &resultLoop_);
    }

    void TearDown() override {
        zipLoop_.stop();
        zipLoop_.join();
        resultLoop_.stop();
        resultLoop_.join();
        zip_.reset();
        moreModules_.clear();
    }

    // Another module on the same loops; it lives until the loops have stopped. With `files`
    // it writes through that file layer.
    TeskZip& addModule(std::unique_ptr<FilesystemModule> files = nullptr) {
        moreModules_.push_back(
            files ? std::make_unique<TeskZip>(&zipLoop_, &resultLoop_, std::move(files))
                  : std::make_unique<TeskZip>(&zipLoop_, &resultLoop_));
        return *moreModules_.back();
    }

    ZipResults results() { return ZipResults(&resultLoop_); }

    // Runs one operation and waits for its result.
    template <typename Start>
    int32_t call(Start start) {
        ZipResults one = results();
        start(one.next());
        return one.wait().at(0);
    }

    int32_t open(const std::string& path, ZipModule* module = nullptr) {
        return call([&](auto done) { (module ? module : zip_.get())->open(path, done); });
    }
    int32_t close(int32_t archive) {
        return call([&](auto done) { zip_->close(archive, done); });
    }

    // One entry with its content in the given blocks; the results of open, writes and close.
    std::vector<int32_t> writeEntry(int32_t archive, const std::string& name,
                                    const std::vector<std::string>& blocks) {
        ZipResults all = results();
        zip_->entryOpen(archive, name, all.next());
        for (const std::string& block : blocks) {
            zip_->entryWrite(archive, std::vector<uint8_t>(block.begin(), block.end()),
                             all.next());
        }
        zip_->entryClose(archive, all.next());
        return all.wait();
    }

    std::string path(const std::string& name) const { return temp_.file(name); }

    static std::string quoted(const std::string& text) { return "'" + text + "'"; }

    // What `unzip -t` says, with its exit status appended as "rc=N".
    static std::string unzipTest(const std::string& archive) {
        return test::commandOutput("unzip -t " + quoted(archive) + " 2>&1; echo rc=$?");
    }
    // The outside readers (see support/zip_readers.h).
    static std::string pythonReading(const std::string& archive, bool summary = false) {
        return test::pythonZipReading(archive, summary ? "--summary" : "");
    }
    static std::string streamReading(const std::string& archive) {
        return test::streamZipReading(archive);
    }
    static std::string javaReading(const std::string& archive) {
        return test::javaZipReading(archive);
    }

    test::TempFolder temp_;
    LibuvLoop zipLoop_;
    LibuvLoop resultLoop_;
    std::unique_ptr<TeskZip> zip_;
    std::vector<std::unique_ptr<TeskZip>> moreModules_;
};

}  // namespace velmora::testing
