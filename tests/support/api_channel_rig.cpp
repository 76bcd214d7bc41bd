/*
 * Runs a RequestChannel against a loopback HTTPS service on its own API and network loops, with a
 * small ApiManager owner that counts logouts and records event types. The constructor points the
 * process-wide CA bundle and pin at the service and the destructor puts the saved ones back. The
 * channel is made on the API loop, and run executes test tasks there; processed applies each
 * request's results to the owner, and finished stores the request so waitFinished can wait for a
 * count. `mutex_` guards the stored requests and the owner's counters, written on the API loop and
 * read by the test thread.
 */
#include "support/api_channel_rig.h"

#include <gtest/gtest.h>

#include <future>

#include "config/deployment_settings.h"
#include "http/curl_http.h"
#include "loop/libuv_loop.h"
#include "request/request.h"
#include "request/request_channel.h"
#include "support/loopback_https_service.h"
#include "velmora/event_data.h"

namespace velmora::test {

class ApiChannelRig::Owner : public ApiManager {
public:
    explicit Owner(ApiChannelRig& rig) : ApiManager(nullptr, nullptr, nullptr), rig_(rig) {}

    // The channel is reset first; `done` is posted, so it runs in a later API loop task.
    void reset(std::function<void()> done) override {
        rig_.channel_->reset();
        rig_.apiLoop_->post(std::move(done));
    }
    // A logout is counted, then handled exactly as a reset.
    void logout(std::function<void()> done) override {
        {
            std::lock_guard lock(rig_.mutex_);
            ++logouts;
        }
        reset(std::move(done));
    }
    void onEvent(std::shared_ptr<EventData> event) override {
        std::lock_guard lock(rig_.mutex_);
        events.push_back(event->getType());
    }

    std::size_t logouts = 0;
    std::vector<std::int32_t> events;

private:
    ApiChannelRig& rig_;
};

ApiChannelRig::ApiChannelRig(std::string fixedQuery) {
    service.start();
    auto& settings = deploymentSettings();
    savedCaBundle_ = settings.caBundle;
    savedPin_ = settings.apiPin;
    settings.caBundle = service.caFile();
    settings.apiPin = service.pin();
    CurlHttp::initialize();
    apiLoop_ = std::make_unique<LibuvLoop>();
    networkLoop_ = std::make_unique<LibuvLoop>();
    apiLoop_->start();
    networkLoop_->start();
    http_ = std::make_unique<CurlHttp>(networkLoop_.get(), nullptr, apiLoop_.get());
    http_->setConnectTimeout(kLoopbackConnectTimeout);
    owner_ = std::make_unique<Owner>(*this);
    // The constructor returns only once the channel exists, since it is made on the API loop.
    std::promise<void> created;
    apiLoop_->post([&] {
        channel_ = std::make_unique<RequestChannel>(
            owner_->getLoop(), [owner = owner_.get()] { owner->onBatchRefused(); }, http_.get(),
            endpoint.url(), fixedQuery);
        created.set_value();
    });
    created.get_future().wait();
}

ApiChannelRig::~ApiChannelRig() {
    // Loops first, as the API manager orders it: nothing runs any more when the transport and
    // the channel go.
    apiLoop_->stop();
    apiLoop_->join();
    networkLoop_->stop();
    networkLoop_->join();
    http_.reset();
    channel_.reset();
    owner_.reset();
    service.stop();
    deploymentSettings().caBundle = savedCaBundle_;
    deploymentSettings().apiPin = savedPin_;
}

void ApiChannelRig::run(const std::function<void(RequestChannel&)>& task) {
    auto done = std::make_shared<std::promise<void>>();
    auto future = done->get_future();
    apiLoop_->post([this, &task, done] {
        // After the channel is gone the task is skipped, but the promise is still set, so run does
        // not wait out its 30 s.
        if (channel_) task(*channel_);
        done->set_value();
    });
    ASSERT_EQ(future.wait_for(std::chrono::seconds(30)), std::future_status::ready) << "API loop stuck";
}

bool ApiChannelRig::waitFinished(std::size_t count, std::chrono::seconds timeout) {
    {
        std::unique_lock lock(mutex_);
        // The count is of all requests finished since construction; false if fewer arrive in time.
        if (!changed_.wait_for(lock, timeout, [&] { return finished_.size() >= count; })) return false;
    }
    // The API loop task that finished them may still be at work (a logout, an event): let it end.
    run([](RequestChannel&) {});
    return true;
}

std::vector<std::shared_ptr<Request>> ApiChannelRig::finishedRequests() const {
    std::lock_guard lock(mutex_);
    return finished_;
}

std::size_t ApiChannelRig::logoutCount() const {
    std::lock_guard lock(mutex_);
    return owner_->logouts;
}

std::vector<std::int32_t> ApiChannelRig::eventTypes() const {
    std::lock_guard lock(mutex_);
    return owner_->events;
}

// Results go to the owner, which is how logouts and events reach its counters.
void ApiChannelRig::processed(std::shared_ptr<Request> request) { request->applyResults(*owner_); }

void ApiChannelRig::finished(std::shared_ptr<Request> request) {
    std::lock_guard lock(mutex_);
    finished_.push_back(std::move(request));
    changed_.notify_all();
}

}  // namespace velmora::test
