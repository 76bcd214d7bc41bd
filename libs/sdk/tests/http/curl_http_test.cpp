// CurlHttp over real TLS to the loopback service, on a real libuv network loop.
#include "http/curl_http.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <fstream>
#include <future>
#include <list>
#include <mutex>
#include <random>
#include <set>
#include <sstream>
#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "config/deployment_settings.h"
#include "curl_http_fixture.h"
#include "http/retry_backoff.h"
#include "http_test_listener.h"
#include "loop/libuv_loop.h"
#include "support/command_output.h"
#include "support/file_bytes.h"
#include "support/log_capture.h"
#include "support/loopback_proxy.h"
#include "support/loopback_https_service.h"
#include "support/run_on_loop.h"
#include "support/temp_folder.h"

namespace velmora {
namespace {

using test::echo;
using test::HttpTestListener;
using test::LoopbackHttpsService;
using test::ServiceResponse;

std::string randomBytes(std::size_t n) {
    std::mt19937 generator(1234);
    std::string bytes(n, '\0');
    for (char& c : bytes) {
        c = static_cast<char>(generator());
    }
    return bytes;
}

class CurlHttpTest : public test::CurlHttpFixture {
protected:
    void SetUp() override { startTransport(nullptr); }

    void TearDown() override {
        shutDown();
        restoreSettings();
    }

    // Ends the loop, then destroys the transport (allowed once its loop has ended).
    void shutDown() {
        if (!loopEnded) {
            loop.stop();
            loop.join();
            loopEnded = true;
        }
        http.reset();
    }

    void prepare(HttpRequest& request, const std::string& path, const std::string& body = {}) {
        request.tag = "test";
        request.url = service.url(path);
        request.body.assign(body.begin(), body.end());
        request.listener = &listener;
    }

    // Sends `request` for one attempt on a fresh connection, heard by `heard`, and waits for its
    // finish.
    bool sendOnce(HttpRequest& request, HttpTestListener& heard) {
        request.listener = &heard;
        request.maxRetries = 1;
        request.freshConnection = true;
        http->send(&request);
        return heard.waitFinished();
    }

    // Starts a download and waits until its first bytes arrived. It drips for fifty seconds,
    // so it is still under way when the test acts, however long a loaded machine pauses the
    // test first; a cancelled one ends at once.
    void startSlowDownload(HttpRequest& request) {
        service.handle("/slow", [](const test::RecordedRequest&) {
            ServiceResponse response;
            response.patternSize = 100000;
            response.dripChunk = 100;
            response.dripInterval = std::chrono::milliseconds(50);
            return response;
        });
        prepare(request, "/slow");
        http->send(&request);
        waitDownloaded(1);
    }

    // Waits until the fixture's listener has heard of `bytes` downloaded bytes; a failure after
    // the ceiling.
    void waitDownloaded(std::uint64_t bytes) {
        const auto deadline = std::chrono::steady_clock::now() + kCeiling;
        while (listener.downloaded() < bytes) {
            if (std::chrono::steady_clock::now() >= deadline) {
                ADD_FAILURE() << "not " << bytes << " bytes downloaded within the ceiling";
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }

    // Sends `count` requests to "/burst" at once and waits for their finishes. Each is answered
    // only once the whole burst is at the service, so the burst holds `count` connections at
    // once, which stay behind as idle ones.
    void sendBurst(std::size_t count, HttpTestListener& heard) {
        service.handle("/burst", [this, count](const test::RecordedRequest& request) {
            std::unique_lock lock(burstMutex_);
            ++burstArrived_;
            burstChanged_.notify_all();
            burstChanged_.wait_for(lock, std::chrono::minutes(1),
                                   [&] { return burstArrived_ % count == 0; });
            return test::echo(request);
        });
        std::vector<HttpRequest> requests(count);
        const auto before = heard.finishes().size();
        for (auto& request : requests) {
            prepare(request, "/burst");
            request.listener = &heard;
            http->send(&request);
        }
        ASSERT_TRUE(heard.waitFinished(before + count));
    }

    // Runs `task` on the network loop and waits for it.
    bool onLoop(const std::function<void()>& task) {
        return test::runOnLoop(loop, task, kCeiling, "the network loop");
    }

    // Waits until a transfer waits for the speed timer, then stops the network loop from that
    // same loop task: the timer, about a second off, cannot fire before the loop ends.
    bool stopLoopWhileTheSpeedTimerIsArmed() {
        const auto deadline = std::chrono::steady_clock::now() + kCeiling;
        while (std::chrono::steady_clock::now() < deadline) {
            bool armed = false;
            if (!onLoop([&] {
                    armed = http->isSpeedTimerArmed();
                    if (armed) loop.stop();
                })) {
                return false;
            }
            if (armed) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return false;
    }

    // Generous: the machine may be loaded.
    static constexpr std::chrono::milliseconds kCeiling = std::chrono::minutes(5);

    bool loopEnded = false;
    HttpTestListener listener;
    std::mutex burstMutex_;
    std::condition_variable burstChanged_;
    std::size_t burstArrived_ = 0;
};

TEST_F(CurlHttpTest, PostBodyArrivesIntactAndTheResponseComesBack) {
    const std::string body = randomBytes(3 * 1024 * 1024 + 17);
    http->setUserAgent("agent/1 VelmoraSDK/2.0.0");
    HttpRequest request;
    prepare(request, "/echo?v=1", body);
    http->send(&request);
    ASSERT_TRUE(listener.waitFinished());
    auto finishes = listener.finishes();
    ASSERT_EQ(finishes.size(), 1u);
    EXPECT_EQ(finishes[0].status, 200);
    EXPECT_TRUE(finishes[0].body == body);
    EXPECT_EQ(listener.uploaded(), body.size());
    EXPECT_EQ(listener.downloaded(), body.size());
    EXPECT_EQ(request.state.load(), HttpRequest::kClosed);
    EXPECT_EQ(request.transportContext.load(), nullptr);

    auto requests = service.requests("/echo");
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].query, "v=1");
    EXPECT_TRUE(requests[0].body == body);
    auto header = [&](const char* name) {
        auto found = requests[0].headers.find(name);
        return found == requests[0].headers.end() ? std::string("<none>") : found->second;
    };
    EXPECT_EQ(header("content-type"), "application/octet-stream");
    EXPECT_EQ(header("expect"), "<none>");
    EXPECT_EQ(header("user-agent"), "agent/1 VelmoraSDK/2.0.0");
}

// Progress reports cross to the listener's loop, so they come at most every 100 ms, the first
// too: a request shorter than that reports once, with its finish. Only the last report (the
// one that goes with the finish) may come sooner than 100 ms after the send.
TEST_F(CurlHttpTest, AShortRequestReportsItsProgressWithItsFinish) {
    const std::string body = randomBytes(4096);
    HttpRequest request;
    prepare(request, "/echo", body);
    const auto sent = std::chrono::steady_clock::now();
    http->send(&request);
    ASSERT_TRUE(listener.waitFinished());
    EXPECT_EQ(listener.uploaded(), body.size());
    EXPECT_EQ(listener.downloaded(), body.size());
    auto reports = listener.progressTimes();
    ASSERT_FALSE(reports.empty());
    reports.pop_back();
    for (const auto& at : reports) {
        EXPECT_GE(at - sent, std::chrono::milliseconds(100));
    }
}

TEST_F(CurlHttpTest, EmptyBodyIsAPostToo) {
    HttpRequest request;
    prepare(request, "/echo");
    http->send(&request);
    ASSERT_TRUE(listener.waitFinished());
    EXPECT_EQ(listener.finishes()[0].status, 200);
    ASSERT_EQ(service.requestCount("/echo"), 1u);
    EXPECT_EQ(service.requests("/echo")[0].method, "POST");
}

// Each transport runs on a network loop of its own thread, and libcurl does not support one
// connection pool used by several threads at once: a transport keeps its connections for
// itself (and still reuses them), it never picks up another transport's idle one.
TEST_F(CurlHttpTest, TransportsKeepTheirConnectionsToThemselves) {
    // The service keeps idle connections far longer than the test takes, however slow the
    // machine: only the client may close them.
    service.stop();
    service.keepIdleConnections(600);
    service.start();
    LibuvLoop otherLoop;
    otherLoop.start();
    auto other = std::make_unique<CurlHttp>(&otherLoop, nullptr, nullptr);
    other->setConnectTimeout(test::kLoopbackConnectTimeout);
    HttpTestListener otherListener;
    auto sendOn = [&](CurlHttp& transport, HttpTestListener& heard) {
        HttpRequest request;
        prepare(request, "/echo");
        request.listener = &heard;
        const auto before = heard.finishes().size();
        transport.send(&request);
        ASSERT_TRUE(heard.waitFinished(before + 1));
    };
    sendOn(*http, listener);
    sendOn(*other, otherListener);
    sendOn(*http, listener);
    const auto requests = service.requests("/echo");
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_NE(requests[1].remotePort, requests[0].remotePort) << "the idle connection of one transport was used by another";
    EXPECT_EQ(requests[2].remotePort, requests[0].remotePort) << "a transport no longer reuses its own connection";
    otherLoop.stop();
    otherLoop.join();
    other.reset();
}

// Connections opened for a burst of parallel requests stay for the next burst, however many
// single requests went between them: a transport that closed them would pay a TLS handshake
// per connection again.
TEST_F(CurlHttpTest, ABurstsConnectionsServeTheNextBurst) {
    constexpr std::size_t kBurst = 8;
    // The service keeps idle connections far longer than the test takes, however slow the
    // machine: only the client may close them.
    service.stop();
    service.keepIdleConnections(600);
    service.start();
    auto burst = [&] {
        HttpTestListener heard;
        sendBurst(kBurst, heard);
    };
    burst();
    for (int i = 0; i < 12; ++i) {
        HttpRequest request;
        prepare(request, "/echo");
        const auto before = listener.finishes().size();
        http->send(&request);
        ASSERT_TRUE(listener.waitFinished(before + 1));
    }
    burst();
    std::set<int> ports;
    for (const auto& request : service.requests()) ports.insert(request.remotePort);
    EXPECT_EQ(ports.size(), kBurst) << "connections were closed between the bursts and opened again";
}

TEST_F(CurlHttpTest, ResponseHeadersAreLowerCasedAndPresizeTheBuffer) {
    struct Case {
        const char* value;
        std::int32_t originalContentLength;
        std::size_t expectedSize;
    };
    // Without a usable figure of the service's own, Content-Length (5000) sizes the buffer.
    const Case cases[] = {
        {"5000", 5000, 5000},
        {"0", 0, 5000},
        {"not a number", -1, 5000},
        {"2000000000", 2000000000, 2000000000},
    };
    for (const auto& c : cases) {
        std::string body = randomBytes(5000);
        service.handle("/headers", [&](const test::RecordedRequest&) {
            ServiceResponse response;
            response.body = body;
            response.headers = {{"Content-Type", "Application/Octet-Stream"},
                                {"Velmora-Original-Content-Length", c.value}};
            return response;
        });
        HttpTestListener own;
        HttpRequest request;
        prepare(request, "/headers");
        request.listener = &own;
        http->send(&request);
        ASSERT_TRUE(own.waitFinished()) << c.value;
        EXPECT_EQ(own.finishes()[0].status, 200) << c.value;
        EXPECT_TRUE(own.finishes()[0].body == body) << c.value;
        EXPECT_EQ(request.headers["content-type"], "application/octet-stream");
        EXPECT_EQ(request.headers["velmora-original-content-length"],
                  std::string(c.value) == "not a number" ? "not a number" : c.value);
        EXPECT_EQ(request.originalContentLength, c.originalContentLength) << c.value;
        EXPECT_EQ(request.response.getExpectedSize(), c.expectedSize) << c.value;
        EXPECT_LE(request.response.getStorageSize(), HttpRequestBuffer::kMaxPresize + 8);
    }
}

TEST_F(CurlHttpTest, PinDecidesWhetherTheRequestReachesTheService) {
    HttpRequest good;
    prepare(good, "/echo", "pinned");
    good.pin = service.pin();
    http->send(&good);
    ASSERT_TRUE(listener.waitFinished());
    EXPECT_EQ(listener.finishes()[0].status, 200);

    HttpTestListener other;
    HttpRequest wrong;
    prepare(wrong, "/echo", "never");
    wrong.listener = &other;
    wrong.pin = LoopbackHttpsService::wrongPin();
    wrong.maxRetries = 1;
    wrong.freshConnection = true;  // a reused connection would skip the handshake
    http->send(&wrong);
    ASSERT_TRUE(other.waitFinished());
    EXPECT_EQ(other.finishes()[0].status, 0);
    EXPECT_EQ(service.requestCount("/echo"), 1u);
}

TEST_F(CurlHttpTest, OnlyTls12AndLaterAreSpoken) {
    // An RSA identity made by openssl: the versions before 1.2 need its key exchange.
    test::TempFolder folder;
    test::commandOutput("openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=127.0.0.1"
                        " -addext subjectAltName=IP:127.0.0.1 -keyout " + folder.file("key.pem") +
                        " -out " + folder.file("cert.pem") + " 2>/dev/null");
    const auto cert = test::readText(folder.file("cert.pem"));
    const auto key = test::readText(folder.file("key.pem"));
    ASSERT_TRUE(cert && key);
    deploymentSettings().caBundle = folder.file("cert.pem");
    const struct {
        int minor;
        const char* openSslFlag;  // openssl's client option for this version alone
        std::int32_t status;
    } cases[] = {{0, "-tls1", 0}, {1, "-tls1_1", 0}, {2, "-tls1_2", 200}, {3, "-tls1_3", 200}};
    // The transport may still hold a request and its listener until its loop has ended.
    std::list<HttpRequest> requests;
    std::list<HttpTestListener> listeners;
    for (const auto& c : cases) {
        LoopbackHttpsService server(*cert, *key);
        server.speakOnlyTls(c.minor);
        server.handle("/echo", echo);
        server.start();
        // openssl's own client, held to this version alone, completes a handshake with it.
        const std::string handshake = test::commandOutput(
            "openssl s_client -connect 127.0.0.1:" + std::to_string(server.port()) + " " +
            c.openSslFlag + " -cipher DEFAULT:@SECLEVEL=0 </dev/null 2>/dev/null");
        EXPECT_NE(handshake.find(", Cipher is "), std::string::npos)
            << c.openSslFlag << "\n" << handshake;
        EXPECT_EQ(handshake.find("Cipher is (NONE)"), std::string::npos)
            << c.openSslFlag << "\n" << handshake;

        HttpTestListener& heard = listeners.emplace_back();
        HttpRequest& request = requests.emplace_back();
        prepare(request, "/echo", "hello");
        request.url = server.url("/echo");
        ASSERT_TRUE(sendOnce(request, heard)) << c.openSslFlag;
        EXPECT_EQ(heard.finishes()[0].status, c.status) << c.openSslFlag;
        EXPECT_EQ(server.requestCount("/echo"), c.status == 200 ? 1u : 0u) << c.openSslFlag;
    }
    shutDown();
}

TEST_F(CurlHttpTest, AHandshakeNeverAnsweredEndsTheAttemptAtTheModulesConnectTimeout) {
    // The kernel completes the TCP handshake for the backlog; nobody ever answers the TLS one.
    const int silent = socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(silent, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    ASSERT_EQ(bind(silent, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    ASSERT_EQ(listen(silent, 4), 0);
    ASSERT_EQ(getsockname(silent, reinterpret_cast<sockaddr*>(&address), &length), 0);
    EXPECT_EQ(HttpModule::kDefaultConnectTimeout, 10);
    http->setConnectTimeout(1);
    HttpRequest request;
    prepare(request, "/echo", "x");
    request.url = "https://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/echo";
    request.maxRetries = 1;
    http->send(&request);
    EXPECT_TRUE(listener.waitFinished());
    close(silent);
    ASSERT_EQ(listener.finishes().size(), 1u);
    EXPECT_EQ(listener.finishes()[0].status, 0);
}

TEST_F(CurlHttpTest, UntrustedServerIsRefusedWithoutAPin) {
    deploymentSettings().caBundle.clear();  // the system store does not know the test CA
    HttpRequest request;
    prepare(request, "/echo", "x");
    request.maxRetries = 1;
    request.freshConnection = true;
    http->send(&request);
    ASSERT_TRUE(listener.waitFinished());
    EXPECT_EQ(listener.finishes()[0].status, 0);
    EXPECT_EQ(service.requestCount("/echo"), 0u);
}

// Status 0 says only that no answer came: the failure's line carries libcurl's own error
// beside it.
TEST_F(CurlHttpTest, FailuresAfterTheStatusLineAreStatusZero) {
    struct Case {
        const char* name;
        test::ServiceFault fault;
        std::int32_t timeout;
        CURLcode error;
    };
    const Case cases[] = {
        {"truncated", test::faults::truncate(10), 0, CURLE_PARTIAL_FILE},
        {"dropped", test::faults::drop(), 0, CURLE_PARTIAL_FILE},
        {"timed out", test::faults::drip(100, std::chrono::milliseconds(400)), 1,
         CURLE_OPERATION_TIMEDOUT},
    };
    for (const auto& c : cases) {
        test::LogCapture capture;
        service.handle("/fault", [](const test::RecordedRequest&) {
            ServiceResponse response;
            response.patternSize = 4000;
            return response;
        });
        service.script("/fault", {c.fault});
        HttpTestListener own;
        HttpRequest request;
        prepare(request, "/fault");
        request.listener = &own;
        request.maxRetries = 1;
        request.timeout = c.timeout;
        http->send(&request);
        ASSERT_TRUE(own.waitFinished()) << c.name;
        EXPECT_EQ(own.finishes()[0].status, 0) << c.name;
        const std::string line = "[net][" + std::to_string(request.sendNumber.load()) +
                                 "]test: Request failed with error 0 (1 / 1): libcurl error " +
                                 std::to_string(static_cast<int>(c.error)) + " (" +
                                 curl_easy_strerror(c.error) + ")";
        EXPECT_TRUE(capture.contains(spdlog::level::warn, line)) << c.name << ": " << line;
    }
}

TEST_F(CurlHttpTest, ServerErrorIsRetriedAndOnlyTheLastBodyRemains) {
    service.handle("/api", [](const test::RecordedRequest&) {
        ServiceResponse response;
        response.body = "the good body";
        return response;
    });
    service.script("/api", {test::faults::status(500, "a failed attempt's body")});
    HttpRequest request;
    prepare(request, "/api", "question");
    http->send(&request);
    ASSERT_TRUE(listener.waitFinished());
    auto finishes = listener.finishes();
    ASSERT_EQ(finishes.size(), 1u);
    EXPECT_EQ(finishes[0].status, 200);
    EXPECT_EQ(finishes[0].body, "the good body");
    auto retries = listener.retries();
    ASSERT_EQ(retries.size(), 1u);
    EXPECT_EQ(retries[0], std::make_pair(1, 500));
    EXPECT_EQ(request.retries, 1);
    EXPECT_EQ(service.requestCount("/api"), 2u);
    for (const auto& seen : service.requests("/api")) {
        EXPECT_EQ(seen.body, "question");
    }
}

TEST_F(CurlHttpTest, FinalStatusesAndRetryLimits) {
    struct Case {
        int status;
        std::int32_t maxRetries;
        std::size_t attempts;
    };
    const Case cases[] = {
        {400, 0, 1}, {403, 0, 1}, {404, 0, 1}, {500, 2, 2}, {503, 3, 3},
    };
    for (const auto& c : cases) {
        service.clearRequests();
        std::vector<test::ServiceFault> script;
        for (int i = 0; i < 5; ++i) {
            script.push_back(test::faults::status(c.status));
        }
        service.script("/final", script);
        HttpTestListener own;
        HttpRequest request;
        prepare(request, "/final");
        request.listener = &own;
        request.maxRetries = c.maxRetries;
        request.retryDelay = 1;
        test::LogCapture capture;
        http->send(&request);
        ASSERT_TRUE(own.waitFinished()) << c.status;
        EXPECT_EQ(own.finishes()[0].status, c.status);
        // A failure with an HTTP status has nothing of libcurl's to add.
        EXPECT_TRUE(capture.contains(spdlog::level::warn,
                                     "[net][" + std::to_string(request.sendNumber.load()) +
                                         "]test: Request failed with error " +
                                         std::to_string(c.status) + " (1 / " +
                                         std::to_string(c.maxRetries) + ")"))
            << c.status;
        EXPECT_EQ(own.retries().size(), c.attempts - 1) << c.status;
        EXPECT_EQ(service.requestCount("/final"), c.attempts) << c.status;
        service.handle("/final", echo);  // drain what is left of the script
        for (std::size_t i = c.attempts; i < 5; ++i) {
            HttpTestListener drain;
            HttpRequest extra;
            prepare(extra, "/final");
            extra.listener = &drain;
            extra.maxRetries = 1;
            http->send(&extra);
            ASSERT_TRUE(drain.waitFinished());
        }
        service.handle("/final", nullptr);
    }
}

TEST_F(CurlHttpTest, CancelDuringARetryFinishesOnceAndNoTimerFires) {
    service.script("/api", {test::faults::status(500)});
    service.handle("/api", echo);
    HttpRequest request;
    prepare(request, "/api");
    request.retryDelay = 300;
    listener.onRetry = [this, &request] { http->cancel(&request); };
    http->send(&request);
    ASSERT_TRUE(listener.waitFinished());
    std::this_thread::sleep_for(std::chrono::milliseconds(700));
    auto finishes = listener.finishes();
    ASSERT_EQ(finishes.size(), 1u);
    EXPECT_EQ(finishes[0].status, -1);
    EXPECT_FALSE(request.retrying.load());
    EXPECT_EQ(service.requestCount("/api"), 1u);
}

TEST_F(CurlHttpTest, CancelAnOngoingTransfer) {
    HttpRequest request;
    startSlowDownload(request);
    http->cancel(&request);
    ASSERT_TRUE(listener.waitFinished());
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ASSERT_EQ(listener.finishes().size(), 1u);
    EXPECT_EQ(listener.finishes()[0].status, -1);
    EXPECT_EQ(request.state.load(), HttpRequest::kClosed);

    http->cancel(&request);  // already closed: nothing more
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(listener.finishes().size(), 1u);
}

TEST_F(CurlHttpTest, SendingAnOngoingRequestAgainIsRefusedAndLogged) {
    test::LogCapture capture;
    HttpRequest request;
    startSlowDownload(request);
    std::int32_t firstSend = request.sendNumber;
    http->send(&request);
    onLoop([] {});
    EXPECT_TRUE(capture.contains(spdlog::level::err,
                                 "[net][" + std::to_string(request.sendNumber.load()) +
                                     "]test: Resending ongoing request!"));
    EXPECT_TRUE(capture.contains(spdlog::level::err,
                                 "[net][" + std::to_string(request.sendNumber.load()) +
                                     "]test: Sending request with private data still set!"));
    EXPECT_NE(request.sendNumber.load(), firstSend);
    http->cancel(&request);
    ASSERT_TRUE(listener.waitFinished());
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ASSERT_EQ(listener.finishes().size(), 1u);
    EXPECT_EQ(listener.finishes()[0].status, -1);
    EXPECT_EQ(service.requestCount("/slow"), 1u);
}

TEST_F(CurlHttpTest, ClosedRequestCanBeSentAgain) {
    HttpRequest request;
    prepare(request, "/echo", "first");
    http->send(&request);
    ASSERT_TRUE(listener.waitFinished(1));
    request.body = {'s', 'e', 'c', 'o', 'n', 'd'};
    http->send(&request);
    ASSERT_TRUE(listener.waitFinished(2));
    EXPECT_EQ(listener.finishes()[1].body, "second");
}

TEST_F(CurlHttpTest, SpeedLimitsHoldTheRate) {
    constexpr std::uint64_t kLimit = 200000;
    static constexpr std::uint64_t kTotal = 3 * kLimit;  // over all transfers of a case
    static std::uint64_t size = kTotal;
    service.handle("/big", [](const test::RecordedRequest& request) {
        ServiceResponse response;
        if (request.body.empty()) {
            response.patternSize = size;
        }
        return response;
    });
    struct Case {
        const char* name;
        bool upload;
        int transfers;  // running at once; the limit is for all of them together
    };
    const Case cases[] = {{"download", false, 1}, {"two downloads", false, 2}, {"upload", true, 1}};
    for (const auto& c : cases) {
        http->setDownloadSpeedLimit(c.upload ? 0 : kLimit);
        http->setUploadSpeedLimit(c.upload ? kLimit : 0);
        size = kTotal / static_cast<std::uint64_t>(c.transfers);
        HttpTestListener own;
        std::vector<std::unique_ptr<HttpRequest>> requests;
        auto started = std::chrono::steady_clock::now();
        for (int i = 0; i < c.transfers; ++i) {
            requests.push_back(std::make_unique<HttpRequest>());
            prepare(*requests.back(), "/big", c.upload ? test::patternBytes(0, size) : "");
            requests.back()->listener = &own;
            http->send(requests.back().get());
        }
        ASSERT_TRUE(own.waitFinished(static_cast<std::size_t>(c.transfers))) << c.name;
        double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        for (const auto& finish : own.finishes()) {
            EXPECT_EQ(finish.status, 200) << c.name;
            EXPECT_TRUE(c.upload || finish.body == test::patternBytes(0, size)) << c.name;
        }
        // Each window of the meter (at least 0.9 s, as it counts whole tenths) lets the limit
        // through, the first at once: 3 limits' worth take at least two windows.
        EXPECT_GE(seconds, 0.8 * 2 * 0.9) << c.name;
        // Let the meters forget this case.
        std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    }
}

TEST_F(CurlHttpTest, FullRingPausesTheTransferUntilTheConsumerMakesRoom) {
    constexpr std::size_t kRing = 64 * 1024;
    static constexpr std::size_t kSize = 1024 * 1024;
    service.handle("/stream", [](const test::RecordedRequest&) {
        ServiceResponse response;
        response.patternSize = kSize;
        return response;
    });
    HttpRequest request;
    prepare(request, "/stream");
    request.listener = nullptr;
    request.response.setRingCapacity(kRing);
    http->send(&request);

    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_LE(request.response.getTotalWritten(), kRing);  // paused, not finished
    std::string received;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (received.size() < kSize && std::chrono::steady_clock::now() < deadline) {
        const std::uint8_t* data = nullptr;
        std::size_t n = request.response.read(&data, 4096);
        if (n == 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            continue;
        }
        received.append(reinterpret_cast<const char*>(data), n);
        request.response.release(n);
    }
    EXPECT_EQ(received.size(), kSize);
    EXPECT_TRUE(received == test::patternBytes(0, kSize));
    while (request.state.load() != HttpRequest::kClosed && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_EQ(request.status.load(), 200);
}

TEST_F(CurlHttpTest, SessionAndLinkIdsNeverReachTheLog) {
    test::LogCapture capture;  // debug level: libcurl's verbose output is logged too
    HttpRequest request;
    prepare(request, "/echo?v=1&s=SESSIONSECRET&link=LINKSECRET", "x");
    service.script("/echo", {test::faults::status(502)});
    request.retryDelay = 1;
    http->send(&request);
    ASSERT_TRUE(listener.waitFinished());
    std::size_t lines = 0;
    for (const auto& line : capture.lines()) {
        ++lines;
        EXPECT_EQ(line.text.find("SESSIONSECRET"), std::string::npos) << line.text;
        EXPECT_EQ(line.text.find("LINKSECRET"), std::string::npos) << line.text;
    }
    EXPECT_GT(lines, 10u);
    EXPECT_EQ(service.requests("/echo")[0].query, "v=1&s=SESSIONSECRET&link=LINKSECRET");
}

TEST_F(CurlHttpTest, ListenersHearOnTheListenerLoop) {
    LibuvLoop results;
    results.start();
    HttpTestListener global;
    {
        auto withListeners = std::make_unique<CurlHttp>(&loop, &global, &results);
        withListeners->setConnectTimeout(test::kLoopbackConnectTimeout);
        std::atomic<bool> onResults{false};
        struct Checking : HttpTestListener {
            LibuvLoop* loop;
            std::atomic<bool>* seen;
            void onHttpRequestFinished(HttpRequest* request) override {
                seen->store(loop->isCurrentThread());
                HttpTestListener::onHttpRequestFinished(request);
            }
        } own;
        own.loop = &results;
        own.seen = &onResults;
        HttpRequest request;
        prepare(request, "/echo", "abc");
        request.listener = &own;
        withListeners->send(&request);
        ASSERT_TRUE(own.waitFinished());
        ASSERT_TRUE(global.waitFinished());
        EXPECT_TRUE(onResults.load());
        EXPECT_EQ(own.finishes()[0].body, "abc");
        onLoop([&withListeners] { withListeners.reset(); });  // on its own loop
        EXPECT_EQ(withListeners, nullptr);
    }
    results.stop();
    results.join();
}

TEST_F(CurlHttpTest, ShutdownWithRequestsInFlightFreesThemWithoutReports) {
    test::LogCapture capture;
    service.handle("/slow", [](const test::RecordedRequest&) {
        ServiceResponse response;
        response.patternSize = 1000000;
        response.dripChunk = 1000;
        response.dripInterval = std::chrono::milliseconds(20);
        return response;
    });
    HttpRequest requests[3];
    for (auto& request : requests) {
        prepare(request, "/slow");
        http->send(&request);
    }
    waitDownloaded(3000);
    shutDown();
    EXPECT_TRUE(listener.finishes().empty());
    for (auto& request : requests) {
        EXPECT_EQ(request.transportContext.load(), nullptr);
    }
    std::size_t reported = 0;
    for (const auto& line : capture.lines()) {
        reported += line.text.find("Request active during cleanup") != std::string::npos;
    }
    EXPECT_EQ(reported, 3u);
}

TEST_F(CurlHttpTest, ShutdownDuringAThrottledTransferReportsTheSpeedTimer) {
    test::LogCapture capture;
    service.handle("/big", [](const test::RecordedRequest&) {
        ServiceResponse response;
        response.patternSize = 4000000;
        return response;
    });
    // The first piece (at most 16 KiB) passes; every later one within the meter's second
    // meets the limit and waits for the speed timer.
    http->setDownloadSpeedLimit(20000);
    HttpRequest request;
    prepare(request, "/big");
    http->send(&request);
    waitDownloaded(1);
    ASSERT_TRUE(stopLoopWhileTheSpeedTimerIsArmed());
    shutDown();
    EXPECT_TRUE(capture.contains(spdlog::level::err, "[net] Speed timer active during cleanup"));
    EXPECT_TRUE(listener.finishes().empty());
}

TEST_F(CurlHttpTest, RequestsGoThroughTheProxyTunnel) {
    struct Case {
        const char* name;
        const char* proxyUser;      // what the proxy demands; empty: nothing
        const char* clientUser;     // what the client offers; null: no credentials
        std::int32_t status;
    };
    const Case cases[] = {
        {"open proxy", "", nullptr, 200},
        {"authenticated", "velmora", "velmora", 200},
        {"missing credentials", "velmora", nullptr, 0},
        {"wrong credentials", "velmora", "intruder", 0},
    };
    test::LogCapture capture;
    for (const auto& c : cases) {
        test::LoopbackProxy proxy;
        ASSERT_TRUE(proxy.start(c.proxyUser, "secret-password"));
        http->setProxy(c.clientUser == nullptr
                           ? std::make_unique<ProxySettings>(proxy.address())
                           : std::make_unique<ProxySettings>(proxy.address(), c.clientUser,
                                                             "secret-password"));
        service.clearRequests();
        HttpTestListener own;
        HttpRequest request;
        prepare(request, "/echo", c.name);
        ASSERT_TRUE(sendOnce(request, own)) << c.name;
        EXPECT_EQ(own.finishes()[0].status, c.status) << c.name;
        EXPECT_EQ(service.requestCount("/echo"), c.status == 200 ? 1u : 0u) << c.name;
        if (c.status == 200) {
            // The proxy's CONNECT answer came first; only the server's headers remain.
            EXPECT_EQ(request.headers.count("proxy-agent"), 0u) << c.name;
            EXPECT_EQ(request.headers.count("content-length"), 1u) << c.name;
        }
    }
    bool proxyHeaderSeen = false;
    for (const auto& line : capture.lines()) {
        proxyHeaderSeen = proxyHeaderSeen || line.text.find("HEADER: Proxy-agent") != std::string::npos;
    }
    EXPECT_TRUE(proxyHeaderSeen);
}

TEST_F(CurlHttpTest, RemovingTheProxyGoesDirectAgain) {
    test::LogCapture capture;
    int deadPort = 0;
    {
        test::LoopbackProxy gone;
        ASSERT_TRUE(gone.start());
        deadPort = gone.port();
    }
    http->setProxy(std::make_unique<ProxySettings>("http://127.0.0.1:" + std::to_string(deadPort),
                                                   "user", "pa55word"));
    HttpRequest request;
    prepare(request, "/echo", "x");
    request.maxRetries = 1;
    request.freshConnection = true;
    http->send(&request);
    ASSERT_TRUE(listener.waitFinished(1));
    EXPECT_EQ(listener.finishes()[0].status, 0);
    http->setProxy(nullptr);
    http->send(&request);
    ASSERT_TRUE(listener.waitFinished(2));
    EXPECT_EQ(listener.finishes()[1].status, 200);
    EXPECT_TRUE(capture.contains(spdlog::level::info,
                                 "[net] Proxy auth required. User size: 4 Password size: 8"));
    EXPECT_TRUE(capture.contains(spdlog::level::info, "[net] Proxy removed"));
    for (const auto& line : capture.lines()) {
        EXPECT_EQ(line.text.find("pa55word"), std::string::npos) << line.text;
    }
}

TEST(CurlGlobal, InitializeAndCleanupAreIdempotentAndRepeatable) {
    for (int round = 0; round < 2; ++round) {
        CurlHttp::initialize();
        CurlHttp::initialize();
        {
            LoopbackHttpsService service;
            service.start();
            service.handle("/echo", echo);
            DeploymentSettings saved = deploymentSettings();
            deploymentSettings().caBundle = service.caFile();
            LibuvLoop loop;
            loop.start();
            auto http = std::make_unique<CurlHttp>(&loop, nullptr, nullptr);
            http->setConnectTimeout(test::kLoopbackConnectTimeout);
            HttpTestListener listener;
            HttpRequest request;
            request.url = service.url("/echo");
            request.body = {'o', 'k'};
            request.listener = &listener;
            http->send(&request);
            ASSERT_TRUE(listener.waitFinished());
            EXPECT_EQ(listener.finishes()[0].body, "ok");
            loop.stop();
            loop.join();
            http.reset();
            deploymentSettings() = saved;
        }
        CurlHttp::cleanup();
        CurlHttp::cleanup();
    }
}

}  // namespace
namespace {
// The state of the loopback TCP socket whose local port is `port`, as /proc/net/tcp shows it
// (hex: 01 established, 08 close-wait), or -1 when there is none.
int loopbackSocketState(int port) {
    std::ifstream table("/proc/net/tcp");
    std::string line;
    std::getline(table, line);
    char wanted[16];
    std::snprintf(wanted, sizeof wanted, ":%04X", port);
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string slot, local, remote, state;
        fields >> slot >> local >> remote >> state;
        if (local.size() >= 5 && local.compare(local.size() - 5, 5, wanted) == 0) {
            return std::stoi(state, nullptr, 16);
        }
    }
    return -1;
}
}  // namespace

// A service closes kept-alive connections that idled past its limit, and a TLS service says so
// first (close_notify), which this libcurl takes for a connection still alive. A request after
// such a pause must not meet the dead connections as a failed attempt of its own, however many
// of them the transport kept: it goes out on a fresh connection, at once.
TEST_F(CurlHttpTest, ConnectionsTheServiceClosedWhileIdleCostNoAttempt) {
    constexpr std::size_t kBurst = 12;  // more than libcurl tries on its own before it gives up
    sendBurst(kBurst, listener);
    // The service ends each idle connection after its keep-alive second: wait until the client
    // side of every one has seen the end.
    constexpr int kCloseWait = 8;
    const auto deadline = std::chrono::steady_clock::now() + kCeiling;
    for (const auto& request : service.requests("/burst")) {
        while (loopbackSocketState(request.remotePort) != kCloseWait) {
            ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the service kept a connection";
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
    HttpRequest after;
    prepare(after, "/echo", "after the pause");
    http->send(&after);
    ASSERT_TRUE(listener.waitFinished(kBurst + 1));
    EXPECT_EQ(listener.finishes().back().status, 200);
    EXPECT_EQ(listener.finishes().back().body, "after the pause");
    EXPECT_TRUE(listener.retries().empty()) << "a dead idle connection cost an attempt";
    EXPECT_EQ(listener.uploaded(), 15u) << "a byte was counted twice";
}

}  // namespace velmora
