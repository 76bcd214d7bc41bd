#pragma once
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "http/http_listener.h"
#include "loop/loop.h"

namespace velmora {

class HttpModule;
class RequestChannel;
struct HttpRequest;

// The long poll for server changes. It waits on the events link that the status answer names:
// the service answers "0" when the poll timed out without news (the receiver polls again) and
// "1" when changes wait (the receiver asks the request channel for a batch at once, whose status
// answer restarts the poll). Any other answer is logged; a failed poll also asks for a batch.
//
// Safety: a link is polled only over https (the transport verifies the server against the
// CA store; the API's key pin does not apply, the event host is another host). The session
// identifier travels in the query and never reaches a log line. Restarts after failures,
// refused polls and "0" answers that came back implausibly fast wait a growing back-off
// (1 s doubling up to 60 s), so that a broken event host never makes the receiver spin.
//
// Threads: every operation runs on the SDK loop (asserted in debug builds), where the HTTP
// module posts the completion. Owned by the API manager, destroyed after the HTTP module. A
// poll given up by reset is closed through the transport, which frees it once nothing holds it.
class EventReceiver : public HttpListener {
public:
    static constexpr std::int32_t kTimeoutSeconds = 40;
    static constexpr std::int32_t kMaxAttempts = 10;
    static constexpr std::int64_t kFirstBackoffMs = 1000;
    static constexpr std::int64_t kMaxBackoffMs = 60000;
    // A long poll that answers "0" sooner than this did not wait for news.
    static constexpr std::chrono::milliseconds kPlausiblePoll{1000};

    // None is owned; all outlive the receiver. `loop` is the SDK loop; the channel is asked
    // for a batch when changes wait or a poll failed.
    EventReceiver(HttpModule* transport, Loop* loop, RequestChannel* channel);
    ~EventReceiver() override;
    EventReceiver(const EventReceiver&) = delete;
    EventReceiver& operator=(const EventReceiver&) = delete;

    // The long poll's query becomes "s=" + session.
    void setSession(std::string_view session);
    // Takes the events link named by a status answer and polls it: at once when idle, after
    // the running poll otherwise. A link that is not https is refused (logged, nothing polled).
    void start(std::string_view link);
    // Sends the long poll unless one is running or waiting for a retry; after failures the
    // send waits the back-off first.
    void sendHttpRequest();
    // The batch that followed the last answer moved the account status on: that answer told
    // of real changes, however soon it came, so the back-off starts over. (A batch that left
    // the cache behind is asked for again by BatchSync, with a back-off of its own.)
    void changesApplied() {
        assertLoopThread(loop());
        backoffMs_ = 0;
    }
    // Stops the long poll ("[evtr] Stopping event receiver"): cancels a running poll and a
    // waiting restart and forgets the query. A later start polls afresh at once.
    void reset();

    void onHttpRequestFinished(HttpRequest* request) override;

    // The link being polled (or the one about to be, while a poll on the old one runs).
    const std::string& getLink() const { return nextLink_.empty() ? currentLink_ : nextLink_; }
    const std::string& getQuery() const { return query_; }
    // The wait before the next restart; 0 while polls succeed.
    std::int64_t getBackoffMs() const { return backoffMs_; }
    // How soon a "0" may come before it counts as one that did not wait (kPlausiblePoll). A
    // test on a loaded machine, whose loopback answers can take longer than that, widens it so
    // that every answer it means as quick counts as quick.
    void setPlausiblePoll(std::chrono::milliseconds plausible) { plausiblePoll_ = plausible; }

private:
    void send();
    void restartAfterBackoff();
    void growBackoff();
    void cancelTimer();
    Loop* loop() const;

    HttpModule* const transport_;
    Loop* const loop_;
    RequestChannel* const channel_;
    std::string currentLink_;
    std::string nextLink_;
    std::string query_;
    std::unique_ptr<HttpRequest> request_;
    bool stopped_ = false;
    std::int64_t backoffMs_ = 0;
    std::chrono::milliseconds plausiblePoll_ = kPlausiblePoll;
    Loop::TimerId timer_ = Loop::invalidTimer();
    std::chrono::steady_clock::time_point sentAt_{};
};

}  // namespace velmora
