// The event long poll over real TLS against the loopback service: what each answer leads to,
// the back-off that keeps a broken event host from making the receiver spin, https-only links,
// reset during a running poll, and a session id that never reaches the log.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>

#include "../api/api_manager_fixture.h"
#include "event/event_receiver.h"
#include "support/held_answer.h"
#include "support/loopback_https_service.h"

namespace velmora::test {
namespace {

using spdlog::level::debug;
using spdlog::level::err;

class EventReceiverTest : public ApiManagerTest {
protected:
    void SetUp() override {
        ApiManagerTest::SetUp();
        service.start();
        deploymentSettings().caBundle = service.caFile();
        deploymentSettings().apiUrl = service.url("/api");
        service.handle("/api", [](const RecordedRequest&) { return ServiceResponse{200, ""}; });
        service.handle("/poll", [this](const RecordedRequest& request) {
            ++polls;
            lastQuery = request.query;
            std::lock_guard lock(mutex);
            return answer;
        });
    }
    void setAnswer(ServiceResponse response) {
        std::lock_guard lock(mutex);
        answer = std::move(response);
    }
    void start(ApiManager& manager, const std::string& link) {
        onLoop([&] { manager.getEventReceiver()->start(link); });
    }
    std::int64_t backoff(ApiManager& manager) {
        std::int64_t value = 0;
        onLoop([&] { value = manager.getEventReceiver()->getBackoffMs(); });
        return value;
    }

    std::size_t countOf(const std::string& text) {
        std::size_t count = 0;
        for (const auto& line : log.lines()) count += line.text == text;
        return count;
    }

    LoopbackHttpsService service;
    std::atomic<int> polls{0};
    std::string lastQuery;
    std::mutex mutex;
    ServiceResponse answer;
};

TEST_F(EventReceiverTest, EventsAvailableAsksForABatchAndPollsNoMore) {
    ApiManager& manager = makeManager();
    onLoop([&] { manager.getEventReceiver()->setSession("secret-session"); });
    setAnswer({200, "1"});
    const auto sent = std::chrono::steady_clock::now();
    start(manager, service.url("/poll"));
    ASSERT_TRUE(eventually([&] { return log.contains(debug, "[evtr] HTTP response: 1 (Events available)"); }));
    const bool seenWithinAPoll = std::chrono::steady_clock::now() - sent < EventReceiver::kPlausiblePoll;
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(polls.load(), 1);
    EXPECT_EQ(lastQuery, "s=secret-session");
    // It came back at once: the next poll waits, a batch that keeps failing to apply the
    // changes cannot make poll and batch spin. The receiver times the answer itself, from
    // sending to reading it; on a loaded machine the connection's handshake alone may take a
    // second, and then the answer counts as one that waited. Only an answer this test saw
    // within the second must have grown the delay.
    if (seenWithinAPoll) {
        EXPECT_EQ(backoff(manager), EventReceiver::kFirstBackoffMs);
    } else {
        const std::int64_t delay = backoff(manager);
        EXPECT_TRUE(delay == 0 || delay == EventReceiver::kFirstBackoffMs) << delay;
    }
    // One that waited for the changes clears the delay.
    ServiceResponse held{200, "1"};
    held.delay = std::chrono::milliseconds(1100);
    setAnswer(held);
    start(manager, service.url("/poll"));
    ASSERT_TRUE(eventually([&] { return countOf("[evtr] HTTP response: 1 (Events available)") == 2; },
                           std::chrono::seconds(60)));
    EXPECT_EQ(backoff(manager), 0);
    for (const auto& line : log.lines()) {
        EXPECT_EQ(line.text.find("secret-session"), std::string::npos) << line.text;
    }
}

TEST_F(EventReceiverTest, AnswersThatComeBackAtOnceGrowTheBackoff) {
    // A "0" that did not wait, and bodies that are not an answer at all: each restarts the
    // poll only after a back-off that doubles, so that a broken host is polled a few times a
    // minute instead of as fast as it answers.
    const struct {
        ServiceResponse response;
        const char* line;
        spdlog::level::level_enum level;
    } cases[] = {
        {{200, "0"}, "[evtr] HTTP response: 0 (No new events)", debug},
        {{200, "x"}, "[evtr] Unexpected HTTP response: x", err},
        {{200, ""}, "[evtr] Unexpected HTTP response: 0 bytes", err},
        {{200, "10"}, "[evtr] Unexpected HTTP response: 2 bytes", err},
    };
    for (const auto& c : cases) {
        log.clear();
        polls = 0;
        ApiManager& manager = makeManager();
        // Every answer here comes at once; on a loaded machine the round trip alone can take
        // longer than a second, which must not make an answer count as one that waited.
        onLoop([&] { manager.getEventReceiver()->setPlausiblePoll(std::chrono::minutes(10)); });
        setAnswer(c.response);
        start(manager, service.url("/poll"));
        ASSERT_TRUE(eventually([&] { return polls.load() >= 2; }, std::chrono::seconds(60))) << c.line;
        EXPECT_TRUE(log.contains(c.level, c.line)) << c.line;
        // The second answer doubles the back-off (waited for: a loaded machine may take a
        // while to read it); 1 s, then 2 s: at most three polls by then.
        EXPECT_TRUE(eventually([&] { return manager.getEventReceiver()->getBackoffMs() >= 2000; }, std::chrono::seconds(60))) << c.line;
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        EXPECT_LE(polls.load(), 3) << c.line;
        EXPECT_GE(backoff(manager), 2000) << c.line;
        onLoop([&] { manager.getEventReceiver()->reset(); });
    }
}

TEST_F(EventReceiverTest, ARefusedPollAsksForABatchAndWaitsForTheNextLink) {
    ApiManager& manager = makeManager();
    setAnswer({404, "gone"});
    start(manager, service.url("/poll"));
    // The line names the poll's state (closed) and, beside it, the status the poll ended with.
    ASSERT_TRUE(eventually(
        [&] { return log.contains(debug, "[evtr] HTTP request error (4): HTTP status 404"); }));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(polls.load(), 1);
    EXPECT_EQ(backoff(manager), EventReceiver::kFirstBackoffMs);
    // The next status answer restarts it, after the back-off.
    setAnswer({200, "1"});
    const auto restarted = std::chrono::steady_clock::now();
    start(manager, service.url("/poll"));
    ASSERT_TRUE(eventually([&] { return polls.load() == 2; }, std::chrono::seconds(60)));
    EXPECT_GE(std::chrono::steady_clock::now() - restarted, std::chrono::milliseconds(900));
}

TEST_F(EventReceiverTest, OnlyHttpsLinksArePolled) {
    ApiManager& manager = makeManager();
    for (const std::string link : {"http://127.0.0.1:1/poll", "file:///etc/passwd", "", "https://"}) {
        start(manager, link);
    }
    EXPECT_EQ(log.count(err), 4u);
    EXPECT_TRUE(log.contains(err, "[evtr] Refusing an event link that is not https: http://127.0.0.1:1/poll"));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(service.requestCount("/poll"), 0u);
}

TEST_F(EventReceiverTest, ResetDuringAPollLetsTheNextStartPollAtOnce) {
    ApiManager& manager = makeManager();
    // The first poll is held until the second one has been answered: "at once" means while
    // the abandoned poll is still open, whatever the machine's speed.
    HeldAnswer firstPoll;
    service.handle("/poll", [this, hold = firstPoll.gate()](const RecordedRequest&) {
        if (++polls == 1)
            hold();
        return ServiceResponse{200, "1"};
    });
    start(manager, service.url("/poll"));
    ASSERT_TRUE(firstPoll.waitHeld());
    onLoop([&] { manager.getEventReceiver()->reset(); });
    start(manager, service.url("/poll"));
    const bool answered = eventually(
        [&] { return countOf("[evtr] HTTP response: 1 (Events available)") == 1; }, std::chrono::seconds(60));
    firstPoll.release();
    ASSERT_TRUE(answered);
    EXPECT_EQ(polls.load(), 2);
    ASSERT_TRUE(eventually([&] { return log.contains(debug, "[evtr] HTTP request received after reset"); },
                           std::chrono::seconds(60)));
    // The abandoned poll's answer changes nothing.
    EXPECT_EQ(countOf("[evtr] HTTP response: 1 (Events available)"), 1u);
}

TEST_F(EventReceiverTest, ANewLinkDuringAPollIsTakenWhenItEnds) {
    ApiManager& manager = makeManager();
    service.handle("/other", [](const RecordedRequest&) { return ServiceResponse{200, "1"}; });
    // The poll is held until the new link is set; its answer then counts as one that waited.
    ServiceResponse waited{200, "0"};
    waited.delay = std::chrono::milliseconds(1200);
    setAnswer(waited);
    HeldAnswer poll;
    service.script("/poll", {poll.fault()});
    start(manager, service.url("/poll"));
    ASSERT_TRUE(poll.waitHeld());
    start(manager, service.url("/other"));
    poll.release();
    ASSERT_TRUE(eventually([&] { return service.requestCount("/other") == 1; }, std::chrono::seconds(60)));
    EXPECT_EQ(polls.load(), 1);
}

}  // namespace
}  // namespace velmora::test
