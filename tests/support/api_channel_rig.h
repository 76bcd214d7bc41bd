#pragma once
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "api/api_manager.h"
#include "request/request_listener.h"
#include "support/api_endpoint.h"
#include "support/loopback_https_service.h"

namespace velmora {
class CurlHttp;
class LibuvLoop;
class RequestChannel;
}  // namespace velmora

namespace velmora::test {

// A request channel talking over real TLS (CurlHttp on a network loop of its own) to the API
// endpoint of a loopback service, run on a loop that stands for the API manager's. The owner
// does what the API manager does for the channel: a logout resets the channel. Processed
// requests are applied at once, one at a time, as the execution manager applies them.
//
// Threads: the channel lives on the rig's API loop; run() is the way in from the test.
class ApiChannelRig : public RequestListener {
public:
    // Starts the service, the loops, the transport and the channel. `fixedQuery` goes on every
    // URL; the deployment's CA bundle and API pin are those of the service until destruction.
    explicit ApiChannelRig(std::string fixedQuery = "a=VmVsbW9y");
    ~ApiChannelRig() override;

    ApiChannelRig(const ApiChannelRig&) = delete;
    ApiChannelRig& operator=(const ApiChannelRig&) = delete;

    // Runs `task` with the channel on the API loop and waits for it (fails the test after 30 s).
    void run(const std::function<void(RequestChannel&)>& task);
    // Waits until `count` requests have finished in all and the API loop task that finished the
    // last of them has ended; false after `timeout`, a ceiling for a hang and no measure of
    // speed: under TSan on a busy machine a batch of a few MiB has taken over a minute.
    bool waitFinished(std::size_t count, std::chrono::seconds timeout = std::chrono::seconds(300));
    // Finished requests in finishing order.
    std::vector<std::shared_ptr<Request>> finishedRequests() const;
    // Logouts and events the owner received.
    std::size_t logoutCount() const;
    std::vector<std::int32_t> eventTypes() const;

    LoopbackHttpsService service;
    ApiEndpoint endpoint{service};

    void processed(std::shared_ptr<Request> request) override;
    void finished(std::shared_ptr<Request> request) override;

private:
    class Owner;

    std::string savedCaBundle_;
    std::string savedPin_;
    std::unique_ptr<LibuvLoop> apiLoop_;
    std::unique_ptr<LibuvLoop> networkLoop_;
    std::unique_ptr<CurlHttp> http_;
    std::unique_ptr<Owner> owner_;
    std::unique_ptr<RequestChannel> channel_;

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::shared_ptr<Request>> finished_;
};

}  // namespace velmora::test
