// Closing a request: the close callback comes once, behind every report of the request, and
// from then on neither the transport nor its report queue touches the request, so the owner
// may free it inside the callback. Under ASan a broken promise is a use after free.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "curl_http_fixture.h"
#include "http/http_request.h"
#include "http_test_listener.h"
#include "loop/libuv_loop.h"
#include "loop/task_manager.h"
#include "support/held_answer.h"
#include "support/loopback_https_service.h"

namespace velmora {
namespace {

using test::HttpTestListener;
using test::ServiceResponse;

// Generous: a TLS handshake under TSan on a loaded machine has taken over 30 seconds.
constexpr auto kCeiling = std::chrono::minutes(5);

// The owner's loop, run by the test thread: reports wait here until the test runs them.
class OwnerLoop {
public:
    TaskManager& tasks() { return tasks_; }

    // Waits for posts until `ready` holds, without running anything; false after the ceiling.
    bool waitUntil(const std::function<bool()>& ready) {
        std::unique_lock<std::mutex> lock(mutex_);
        return posted_.wait_for(lock, kCeiling, ready);
    }
    // Runs what is queued, again as more arrives, until `done` holds; false after the ceiling.
    bool runUntil(const std::function<bool()>& done) {
        const auto deadline = std::chrono::steady_clock::now() + kCeiling;
        for (;;) {
            tasks_.executeTasks();
            if (done()) {
                return true;
            }
            std::unique_lock<std::mutex> lock(mutex_);
            if (posts_ == seen_ && posted_.wait_until(lock, deadline) == std::cv_status::timeout) {
                return false;
            }
            seen_ = posts_;
        }
    }

private:
    void onPost() {
        std::lock_guard<std::mutex> lock(mutex_);
        ++posts_;
        posted_.notify_all();
    }

    std::mutex mutex_;
    std::condition_variable posted_;
    std::uint64_t posts_ = 0;
    std::uint64_t seen_ = 0;
    TaskManager tasks_{[this] { onPost(); }};
};

class HttpCloseTest : public test::CurlHttpFixture {
protected:
    void SetUp() override { startTransport(&owner.tasks()); }

    void TearDown() override {
        held.release();
        endNetworkLoop();
        http.reset();
        restoreSettings();
    }

    void endNetworkLoop() {
        if (loopEnded) {
            return;
        }
        loop.stop();
        loop.join();
        loopEnded = true;
    }

    std::unique_ptr<HttpRequest> newRequest(const std::string& path, HttpListener* heard) {
        auto request = std::make_unique<HttpRequest>();
        request->tag = "test";
        request->url = service.url(path);
        const std::string body = "a body to echo";
        request->body.assign(body.begin(), body.end());
        request->maxRetries = 1;
        request->listener = heard;
        return request;
    }

    // Closes `request` and runs the owner's loop until the close callback, which frees it.
    // Returns how many finishes `heard` had when the callback ran.
    std::size_t closeAndFree(std::unique_ptr<HttpRequest>& request, HttpTestListener& heard) {
        std::size_t finishesAtClose = 0;
        http->close(request.get(), [&] {
            ++calls;
            finishesAtClose = heard.finishes().size();
            request.reset();
        });
        EXPECT_TRUE(owner.runUntil([&] { return calls > 0; }));
        EXPECT_EQ(request, nullptr);
        return finishesAtClose;
    }

    // The transport still serves: a later request comes back whole, and the close callback of
    // the freed request has not come again meanwhile.
    void expectStillServing() {
        HttpTestListener later;
        auto next = newRequest("/echo", &later);
        http->send(next.get());
        EXPECT_TRUE(owner.runUntil([&] { return !later.finishes().empty(); }));
        EXPECT_EQ(later.finishes().at(0).status, 200);
        int nextClosed = 0;
        http->close(next.get(), [&] { ++nextClosed; });
        EXPECT_TRUE(owner.runUntil([&] { return nextClosed == 1; }));
        EXPECT_EQ(calls, 1);
    }

    test::HeldAnswer held;
    OwnerLoop owner;
    // Calls of the close callback that freed the request.
    int calls = 0;
    bool loopEnded = false;
};

TEST_F(HttpCloseTest, AFinishStillQueuedForTheOwnerIsHeardBeforeTheCloseCallback) {
    HttpTestListener heard;
    auto request = newRequest("/echo", &heard);
    http->send(request.get());
    // The transport is done with it; its finish waits in the owner's queue, unheard.
    ASSERT_TRUE(owner.waitUntil([&] { return request->state.load() == HttpRequest::kClosed; }));
    EXPECT_TRUE(heard.finishes().empty());

    EXPECT_EQ(closeAndFree(request, heard), 1u);
    expectStillServing();
    ASSERT_EQ(heard.finishes().size(), 1u);
    EXPECT_EQ(heard.finishes()[0].status, 200);
    EXPECT_EQ(heard.finishes()[0].body, "a body to echo");
}

TEST_F(HttpCloseTest, ARequestClosedWhileItsAnswerIsHeldEndsCancelledAndTheAnswerTouchesNothing) {
    service.handle("/held", [gate = held.gate()](const test::RecordedRequest&) {
        gate();
        ServiceResponse response;
        response.body = "too late";
        return response;
    });
    HttpTestListener heard;
    auto request = newRequest("/held", &heard);
    http->send(request.get());
    ASSERT_TRUE(held.waitHeld());

    EXPECT_EQ(closeAndFree(request, heard), 1u);
    // The held answer goes to a request that no longer exists: nothing may read it.
    held.release();
    expectStillServing();
    ASSERT_EQ(heard.finishes().size(), 1u);
    EXPECT_EQ(heard.finishes()[0].status, -1);
}

TEST_F(HttpCloseTest, ClosingARequestNeverSentCallsBackOnceAndReportsNothing) {
    HttpTestListener heard;
    auto request = newRequest("/echo", &heard);
    EXPECT_EQ(closeAndFree(request, heard), 0u);
    expectStillServing();
    EXPECT_TRUE(heard.finishes().empty());
}

TEST_F(HttpCloseTest, ARequestClosedAfterTheNetworkLoopEndedIsFreedWithTheModule) {
    service.handle("/held", [gate = held.gate()](const test::RecordedRequest&) {
        gate();
        return ServiceResponse{};
    });
    HttpTestListener heard;
    std::shared_ptr<HttpRequest> request = newRequest("/held", &heard);
    http->send(request.get());
    ASSERT_TRUE(held.waitHeld());
    // The owner goes as its manager does: after the loop, before the transport, which still
    // holds the request and reads it as it lets go.
    endNetworkLoop();
    std::weak_ptr<HttpRequest> watched = request;
    HttpRequest* closing = request.get();
    http->close(closing, [this, owned = std::move(request)] { ++calls; });
    EXPECT_FALSE(watched.expired()) << "freed while the transport holds it";
    http.reset();
    EXPECT_TRUE(watched.expired()) << "left behind by the module";
    owner.tasks().executeTasks();
    EXPECT_EQ(calls, 0);
    EXPECT_TRUE(heard.finishes().empty());
}

}  // namespace
}  // namespace velmora
