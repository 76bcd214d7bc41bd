#pragma once
// CurlHttp over real TLS to the loopback service, on a real libuv network loop: the service
// answers "/echo" with the request's body, and the transport trusts the service's CA only.
#include <gtest/gtest.h>

#include <memory>

#include "config/deployment_settings.h"
#include "http/curl_http.h"
#include "loop/libuv_loop.h"
#include "support/loopback_https_service.h"

namespace velmora::test {

inline ServiceResponse echo(const RecordedRequest& request) {
    ServiceResponse response;
    response.body = request.body;
    return response;
}

class CurlHttpFixture : public ::testing::Test {
protected:
    static void SetUpTestSuite() { CurlHttp::initialize(); }
    static void TearDownTestSuite() { CurlHttp::cleanup(); }

    // Starts the service and the network loop, then the transport, whose reports go to
    // `listenerTasks` (null: run where they arise).
    void startTransport(TaskManager* listenerTasks) {
        service.start();
        savedSettings = deploymentSettings();
        deploymentSettings().caBundle = service.caFile();
        service.handle("/echo", echo);
        loop.start();
        http = std::make_unique<CurlHttp>(&loop, nullptr, listenerTasks);
        http->setConnectTimeout(kLoopbackConnectTimeout);
    }
    void restoreSettings() { deploymentSettings() = savedSettings; }

    LoopbackHttpsService service;
    DeploymentSettings savedSettings;
    LibuvLoop loop;
    std::unique_ptr<CurlHttp> http;
};

}  // namespace velmora::test
