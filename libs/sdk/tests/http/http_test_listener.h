#pragma once
#include <chrono>
#include <functional>
#include <condition_variable>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "http/http_listener.h"
#include "http/http_request.h"

namespace velmora::test {

// Records what an HTTP request reports; waits are bounded.
class HttpTestListener : public HttpListener {
public:
    struct Finish {
        std::int32_t status;
        std::string body;  // the whole response buffer at the finish
    };

    void onHttpRequestProgress(HttpRequest*, std::uint32_t, std::uint32_t, std::uint32_t down,
                               std::uint32_t up) override {
        std::lock_guard<std::mutex> lock(mutex_);
        downloaded_ += down;
        uploaded_ += up;
        progressTimes_.push_back(std::chrono::steady_clock::now());
    }

    void onHttpRequestRetry(HttpRequest* request, std::int32_t retries,
                            std::int32_t status) override {
        std::function<void()> hook;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            retries_.emplace_back(retries, status);
            hook = onRetry;
        }
        if (hook) {
            hook();
        }
        (void)request;
    }

    void onHttpRequestFinished(HttpRequest* request) override {
        std::string body;
        const std::uint8_t* data = nullptr;
        while (std::size_t n = request->response.read(&data)) {
            body.append(reinterpret_cast<const char*>(data), n);
        }
        std::lock_guard<std::mutex> lock(mutex_);
        finishes_.push_back({request->status.load(), std::move(body)});
        changed_.notify_all();
    }

    // Waits until `count` finishes arrived; false after `limit` (generous: a TLS handshake with
    // the loopback service under TSan on a loaded machine has taken over 30 seconds).
    bool waitFinished(std::size_t count = 1,
                      std::chrono::milliseconds limit = std::chrono::minutes(5)) {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, limit, [&] { return finishes_.size() >= count; });
    }

    std::vector<Finish> finishes() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return finishes_;
    }
    std::vector<std::pair<std::int32_t, std::int32_t>> retries() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return retries_;
    }
    std::uint64_t downloaded() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return downloaded_;
    }
    std::uint64_t uploaded() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return uploaded_;
    }
    // When each progress report arrived.
    std::vector<std::chrono::steady_clock::time_point> progressTimes() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return progressTimes_;
    }

    // Runs on the listener's thread after a retry was recorded.
    std::function<void()> onRetry;

private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Finish> finishes_;
    std::vector<std::pair<std::int32_t, std::int32_t>> retries_;
    std::uint64_t downloaded_ = 0;
    std::uint64_t uploaded_ = 0;
    std::vector<std::chrono::steady_clock::time_point> progressTimes_;
};

}  // namespace velmora::test
