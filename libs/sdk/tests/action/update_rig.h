#pragma once
#include <cryptopp/sha.h>
#include <gtest/gtest.h>
#include <spdlog/spdlog.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>

#include "action/update_services.h"
#include "filesystem/libuv_filesystem.h"
#include "loop/lifetime_guard.h"
#include "loop/libuv_loop.h"
#include "support/command_output.h"
#include "support/log_capture.h"
#include "support/temp_folder.h"
#include "support/test_signal.h"

namespace velmora::testing {

// Real file operations on a file-system loop delivering to an "SDK loop", with SHA-512 from
// Crypto++ and downloads answered from a table, each posted back to the SDK loop as the real
// modules do. Folders "install" and "download" live in a fresh temporary folder.
class UpdateRig : public ::testing::Test {
protected:
    using Bytes = UpdateServices::Bytes;

    void SetUp() override {
        spdlog::default_logger_raw();  // the registry exists before the loop threads
        fsLoop_.start();
        sdkLoop_.start();
        filesystem_ = std::make_unique<LibuvFilesystem>(&fsLoop_, &sdkLoop_);
        std::filesystem::create_directories(install());
        std::filesystem::create_directories(download());
    }

    void TearDown() override {
        if (filesystem_ != nullptr) {
            fsLoop_.stop();
            fsLoop_.join();
        }
        sdkLoop_.stop();
        sdkLoop_.join();
        filesystem_.reset();
    }

    // Stops and joins the file-system loop and deletes the file system module, as its owner does.
    void endFilesystem() {
        fsLoop_.stop();
        fsLoop_.join();
        filesystem_.reset();
    }

    UpdateServices services() {
        UpdateServices s;
        s.alive = servicesLifetime_.token();
        s.filesystem = filesystem_.get();
        LibuvLoop* sdk = &sdkLoop_;
        s.hashUpdateFile = [sdk](std::shared_ptr<const Bytes> data, UpdateServices::BytesCallback done) {
            sdk->post([data, done] {
                auto digest = std::make_unique<Bytes>(CryptoPP::SHA512::DIGESTSIZE);
                CryptoPP::SHA512().CalculateDigest(digest->data(), data->data(), data->size());
                done(std::move(digest));
            });
        };
        s.signUpdate = [this, sdk](std::shared_ptr<const Bytes> data, std::shared_ptr<const Bytes>,
                                   UpdateServices::BytesCallback done) {
            sdk->post([this, data, done] {
                if (!signs_) {
                    done(nullptr);
                    return;
                }
                done(std::make_unique<Bytes>(fakeSignature(*data)));
            });
        };
        s.downloadFile = [this, sdk](const std::string& url, UpdateServices::DownloadCallback done) {
            std::optional<std::string> body;
            {
                std::lock_guard lock(mutex_);
                downloads_.push_back(url);
                if (auto found = served_.find(url); found != served_.end()) body = found->second;
            }
            sdk->post([body, done] {
                if (body)
                    done(true, Bytes(body->begin(), body->end()));
                else
                    done(false, {});
            });
        };
        return s;
    }

    // Runs `start` on the SDK loop and waits (bounded) until it has called back.
    template <typename Result, typename Start>
    Result onSdkLoop(Start start) {
        auto result = std::make_shared<std::optional<Result>>();
        auto signal = std::make_shared<test::TestSignal>();
        sdkLoop_.post([start, result, signal, sdk = &sdkLoop_]() mutable {
            start([result, signal, sdk](Result value) {
                EXPECT_TRUE(sdk->isCurrentThread()) << "callback not on the SDK loop";
                EXPECT_FALSE(result->has_value()) << "callback ran twice";
                result->emplace(std::move(value));
                signal->set();
            });
        });
        EXPECT_TRUE(signal->wait(std::chrono::seconds(60))) << "no callback";
        return result->value_or(Result{});
    }

    // The signature the fake signer gives: the first 16 bytes of the data, reversed.
    static Bytes fakeSignature(const Bytes& data) {
        Bytes signature(data.begin(), data.begin() + std::min<std::size_t>(16, data.size()));
        std::reverse(signature.begin(), signature.end());
        return signature;
    }

    // The hash text of `content`, as openssl and coreutils compute it.
    std::string hashOf(const std::string& content) {
        const std::string file = temp_.file("hash-input");
        write(file, content);
        return test::commandOutput("openssl dgst -sha512 -binary '" + file +
                                   "' | basenc --base64url -w0 | tr -d '='");
    }

    void serve(const std::string& url, std::string body) {
        std::lock_guard lock(mutex_);
        served_[url] = std::move(body);
    }
    std::vector<std::string> downloads() {
        std::lock_guard lock(mutex_);
        return downloads_;
    }

    std::string install() const { return temp_.file("install"); }
    std::string download() const { return temp_.file("download"); }

    static void write(const std::string& path, const std::string& content) {
        std::filesystem::create_directories(std::filesystem::path(path).parent_path());
        std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
    }
    // The content of a file, or nullopt when there is no regular file.
    static std::optional<std::string> read(const std::string& path) {
        if (!std::filesystem::is_regular_file(path)) return std::nullopt;
        std::ifstream in(path, std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
    }
    // The staging folders of the download folder.
    std::vector<std::string> stagingFolders() const {
        std::vector<std::string> found;
        for (const auto& entry : std::filesystem::directory_iterator(download()))
            if (entry.path().filename().string().rfind("_temp_", 0) == 0) found.push_back(entry.path());
        return found;
    }

    bool signs_ = true;
    test::TempFolder temp_;
    LibuvLoop fsLoop_;
    LibuvLoop sdkLoop_;
    std::unique_ptr<LibuvFilesystem> filesystem_;

private:
    std::mutex mutex_;
    std::map<std::string, std::string> served_;
    std::vector<std::string> downloads_;

protected:
    // The lifetime of the services handed out: their functions reach this rig. Last, so that
    // it ends before the members above go.
    LifetimeGuard servicesLifetime_;
};

}  // namespace velmora::testing
