#pragma once
#include "filesystem/libuv_filesystem.h"
#include "loop/libuv_loop.h"
#include "support/await_result.h"
#include "support/temp_folder.h"

#include <gtest/gtest.h>
#include <spdlog/spdlog.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <tuple>

namespace velmora::testing {

// A LibuvFilesystem on a real file-system loop that delivers to a second real loop, over a
// fresh temporary folder (removed afterwards). await() checks that every callback arrives on the result loop (so
// never inline on the test thread) and counts callbacks that arrive a second time.
template <typename Filesystem = LibuvFilesystem>
class FilesystemFixture : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = temp_.path().string();
        // spdlog builds its registry on first use; doing that here, before the loop threads
        // exist, keeps ThreadSanitizer from seeing a race inside the uninstrumented library.
        spdlog::default_logger_raw();
        fsLoop_.start();
        resultLoop_.start();
        fs_ = std::make_unique<Filesystem>(&fsLoop_, &resultLoop_);
    }

    void TearDown() override {
        fsLoop_.stop();
        fsLoop_.join();
        resultLoop_.stop();
        resultLoop_.join();
        fs_.reset();
        EXPECT_EQ(*repeatedCalls_, 0) << "a callback ran more than once";
    }

    // Runs `start` with a callback of the shape (Args...) and waits, at most `limit`, for its
    // result.
    template <typename... Args, typename Start>
    std::tuple<std::decay_t<Args>...> await(
        Start start, std::chrono::seconds limit = std::chrono::seconds(120)) {
        return test::awaitResult<Args...>(std::move(start), resultLoop_, repeatedCalls_, limit);
    }

    // The back-end operations run on the file-system loop only.
    template <typename Task>
    void onFsLoop(Task task) {
        fsLoop_.post(std::move(task));
    }

    std::string path(const std::string& name) const { return dir_ + "/" + name; }

    static void writeText(const std::string& file, const std::string& text) {
        std::ofstream out(file, std::ios::binary | std::ios::trunc);
        out << text;
    }

    static std::string readText(const std::string& file) {
        std::ifstream in(file, std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
    }

    static const uint8_t* bytes(const std::string& text) {
        return reinterpret_cast<const uint8_t*>(text.data());
    }

    std::unique_ptr<File> open(int mode, const std::string& file) {
        auto [opened] = await<std::unique_ptr<File>>([&](auto callback) {
            if (mode == kReadAccess) {
                fs_->openReadAccess(file, callback);
            } else if (mode == kWriteAccess) {
                fs_->openWriteAccess(file, callback);
            } else {
                fs_->openReadWriteAccess(file, 0, callback);
            }
        });
        return std::move(opened);
    }

    bool writeFile(const std::string& file, const std::string& text) {
        auto [ok] = await<bool>(
            [&](auto callback) { fs_->writeFile(file, bytes(text), text.size(), callback); });
        return ok;
    }

    test::TempFolder temp_;
    std::string dir_;
    LibuvLoop fsLoop_;
    LibuvLoop resultLoop_;
    std::unique_ptr<Filesystem> fs_;
    std::shared_ptr<std::atomic<int>> repeatedCalls_ = std::make_shared<std::atomic<int>>(0);
};

}  // namespace velmora::testing
