/*
 * Exercises the manager's HTTP paths against a loopback HTTPS service: file downloads with their
 * status and user agent, an API request sent through the channel, a slow dripped download, proxy
 * checks with and without credentials, and a manager deleted mid-download. Each test first
 * registers handlers on the service and builds a manager through the fixture. It then starts the
 * operation on the SDK loop and inspects both the callback's result and the requests the service
 * recorded. SetUp points the deployment settings at the service, so API calls land on its "/api"
 * handler; the fixture restores those settings after each test.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "TestResponse_generated.h"
#include "api_manager_fixture.h"
#include "request/request_listener.h"
#include "request/test_request.h"
#include "request/wire_schema.h"
#include "support/api_endpoint.h"
#include "support/held_answer.h"
#include "support/loopback_https_service.h"
#include "support/loopback_proxy.h"
#include "velmora/mutable_action_data.h"

namespace velmora::test {
namespace {

// What one download callback reported; the body is kept as a string so tests can compare it with
// text.
struct DownloadResult {
    bool success = false;
    std::string body;
};

class ApiDownloadTest : public ApiManagerTest {
protected:
    void SetUp() override {
        // The base SetUp must run first: it saves the deployment settings these lines then
        // overwrite, and starts the SDK loop.
        ApiManagerTest::SetUp();
        service.start();
        // Certificate checks use the service's CA file, so HTTPS to the loopback service can
        // succeed.
        deploymentSettings().caBundle = service.caFile();
        deploymentSettings().apiUrl = service.url("/api");
        // This value reappears in the proxy test as the "a" query parameter of the API request.
        deploymentSettings().apiQueryValue = "VmVsbW9y";
        // Default API answer; the proxy tests expect exactly this body.
        service.handle("/api", [](const RecordedRequest&) {
            ServiceResponse response;
            response.body = "api";
            return response;
        });
    }

    // Runs `start` on the SDK loop with a callback that stores the result, and waits for it.
    DownloadResult run(const std::function<void(ApiManager::DownloadCallback)>& start,
                       std::chrono::seconds limit = std::chrono::seconds(60)) {
        DownloadResult result;
        TestSignal done;
        // Counts callback invocations so a callback that fires more than once before the check is
        // caught.
        int calls = 0;
        // The manager is driven from the SDK loop; the callback itself runs later, when the
        // download ends.
        onLoop([&] {
            start([&](bool success, std::vector<std::uint8_t> body) {
                ++calls;
                result.success = success;
                result.body.assign(body.begin(), body.end());
                done.set();
            });
        });
        // On timeout the result keeps success false and an empty body.
        EXPECT_TRUE(done.wait(limit));
        EXPECT_EQ(calls, 1);
        return result;
    }

    LoopbackHttpsService service;
    // A download's answer that stays held until the fixture goes: declared after the service,
    // it lets the answer go (after TearDown has deleted the managers) before the service stops.
    HeldAnswer stuck;
};

TEST_F(ApiDownloadTest, DownloadedBodyAndStatus) {
    service.handle("/file", [](const RecordedRequest&) {
        ServiceResponse response;
        response.body = "file contents";
        return response;
    });
    service.handle("/missing", [](const RecordedRequest&) {
        ServiceResponse response;
        response.status = 404;
        response.body = "not here";
        return response;
    });
    ApiManager& manager = makeManager();

    DownloadResult found = run([&](auto done) { manager.downloadFile(service.url("/file"), done); });
    EXPECT_TRUE(found.success);
    EXPECT_EQ(found.body, "file contents");

    DownloadResult missing =
        run([&](auto done) { manager.downloadFile(service.url("/missing"), done); });
    // A 404 is reported as failure, yet the response body is still passed through.
    EXPECT_FALSE(missing.success);
    EXPECT_EQ(missing.body, "not here");

    const auto requests = service.requests("/file");
    // A single recorded request shows the successful download was not retried.
    ASSERT_EQ(requests.size(), 1u);
    const auto agent = requests[0].headers.find("user-agent");
    ASSERT_NE(agent, requests[0].headers.end());
    EXPECT_EQ(agent->second, manager.getUserAgent());
}

// Hears the finish of the requests it is set on; read on the SDK loop only.
class FinishListener : public RequestListener {
public:
    // Polled through eventually(), which reads it on the SDK loop as the class requires.
    void finished(std::shared_ptr<Request> /*request*/) override { ++finishes; }
    int finishes = 0;
};

TEST_F(ApiDownloadTest, RequestsGoThroughTheChannelWithTheUserAgent) {
    ApiEndpoint endpoint(service);
    // The endpoint answers "TESM" messages with an empty TestResponse framed as "TESR".
    endpoint.handle("TESM", [](const ApiMessage&) {
        flatbuffers::FlatBufferBuilder fbb;
        TestResponseBuilder response(fbb);
        finishWire(fbb, response.Finish().Union(), "TESR");
        return std::vector<std::uint8_t>(fbb.GetBufferPointer(),
                                         fbb.GetBufferPointer() + fbb.GetSize());
    });
    VelmoraSettings settings("", "com.velmora.tests/1");
    ApiManager& manager = makeManager(&settings);
    FinishListener listener;
    auto action = std::make_shared<MutableActionData>(ActionType::TEST);
    onLoop([&] { manager.sendRequest(std::make_shared<TestRequest>(action), &listener); });
    // Waits until the request's finish has been heard once.
    ASSERT_TRUE(eventually([&] { return listener.finishes == 1; }));
    // Error code 0 means the action finished without an error.
    EXPECT_EQ(action->getError().getCode(), 0);
    const auto batches = service.requests("/api");
    ASSERT_EQ(batches.size(), 1u);
    const auto agent = batches[0].headers.find("user-agent");
    ASSERT_NE(agent, batches[0].headers.end());
    EXPECT_EQ(agent->second, manager.getUserAgent());
    // rfind(prefix, 0) == 0 is a prefix test: the user agent starts with the application tag, then
    // the SDK's name and version.
    EXPECT_EQ(agent->second.rfind("com.velmora.tests/1 VelmoraSDK/2.0.0 (849564bf) ", 0), 0u);
}

TEST_F(ApiDownloadTest, SlowDownloadThatKeepsMovingIsNotCutOff) {
    // 24 pieces half a second apart: longer than 10 seconds in all, never 10 seconds still.
    service.handle("/slow", [](const RecordedRequest&) {
        ServiceResponse response;
        response.body = std::string(24, 'x');
        // One byte every 500 ms: 24 bytes take about 12 seconds, but no gap is longer than half a
        // second.
        response.dripChunk = 1;
        response.dripInterval = std::chrono::milliseconds(500);
        return response;
    });
    ApiManager& manager = makeManager();
    const auto started = std::chrono::steady_clock::now();
    DownloadResult slow = run([&](auto done) { manager.downloadFile(service.url("/slow"), done); });
    // Over 10 seconds elapsed proves the transfer really ran that long and was still allowed to
    // finish.
    EXPECT_GT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
    EXPECT_TRUE(slow.success);
    EXPECT_EQ(slow.body, std::string(24, 'x'));
}

TEST_F(ApiDownloadTest, ProxyTestReachesTheApiThroughTheProxy) {
    // The credentials the proxy demands, those given to testProxy (null for none), and the
    // expected outcome.
    struct Case {
        const char* user;
        const char* password;
        const char* givenUser;
        const char* givenPassword;
        bool success;
    };
    const Case cases[] = {
        {"", "", nullptr, nullptr, true},
        {"alice", "secret", "alice", "secret", true},
        {"alice", "secret", "alice", "wrong", false},
        {"alice", "secret", nullptr, nullptr, false},
    };
    ApiManager& manager = makeManager();
    for (const Case& c : cases) {
        // A fresh proxy each case, started with that case's credentials and destroyed at the end
        // of the iteration.
        LoopbackProxy proxy;
        ASSERT_TRUE(proxy.start(c.user, c.password));
        // Cleared so the single-request check below counts only this case's API call.
        service.clearRequests();
        DownloadResult result = run([&](auto done) {
            // With false as the first argument, the call goes through the given proxy address.
            manager.testProxy(false, proxy.address(), c.givenUser, c.givenPassword, done);
        });
        EXPECT_EQ(result.success, c.success) << c.user << "/" << (c.givenPassword ? c.givenPassword : "-");
        if (c.success) {
            EXPECT_EQ(result.body, "api");
            const auto requests = service.requests("/api");
            ASSERT_EQ(requests.size(), 1u);
            // The API request carries the configured query value as parameter "a".
            EXPECT_EQ(requests[0].query, "a=VmVsbW9y");
        }
    }
}

TEST_F(ApiDownloadTest, ProxyTestWithoutProxyGoesDirect) {
    ApiManager& manager = makeManager();
    DownloadResult result =
        run([&](auto done) { manager.testProxy(true, "http://127.0.0.1:1", nullptr, nullptr, done); });
    EXPECT_TRUE(result.success);
    EXPECT_EQ(result.body, "api");
}

TEST_F(ApiDownloadTest, ManagerGoesWithADownloadUnderWay) {
    service.handle("/stuck", [](const RecordedRequest&) {
        ServiceResponse response;
        response.body = "late";
        return response;
    });
    // The first "/stuck" request is held on stuck's fault instead of answered, so the download
    // never finishes during the test.
    service.script("/stuck", {stuck.fault()});
    ApiManager& manager = makeManager();
    bool called = false;
    onLoop([&] {
        manager.downloadFile(service.url("/stuck"),
                             [&](bool, std::vector<std::uint8_t>) { called = true; });
    });
    // Confirms the request reached the service and is held before the test ends and teardown
    // begins.
    ASSERT_TRUE(stuck.waitHeld());
    // TearDown stops the loop and deletes the manager with the download attached.
    EXPECT_FALSE(called);
}

}  // namespace
}  // namespace velmora::test
