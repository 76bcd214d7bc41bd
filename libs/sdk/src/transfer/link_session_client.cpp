#include "transfer/link_session_client.h"

#include <cassert>

#include "api/api_manager.h"
#include "cloud/cloud.h"
#include "http/http_module.h"
#include "loop/libuv_loop.h"
#include "loop/teardown_thread.h"
#include "velmora/mutable_action_data.h"

namespace velmora {

LinkSessionClient::Listener::Listener(Loop& sdkLoop, StepDone onStep)
    : sdkLoop_(sdkLoop), onStep_(std::move(onStep)) {}

void LinkSessionClient::Listener::onActionFinish(std::shared_ptr<ActionData> action) {
    deliver(std::dynamic_pointer_cast<MutableActionData>(action));
}

void LinkSessionClient::Listener::deliver(std::shared_ptr<MutableActionData> action) {
    if (!action) return;
    sdkLoop_.post([onStep = onStep_, action = std::move(action)] { onStep(action); });
}

LinkSessionClient::LinkSessionClient(Loop& sdkLoop, const VelmoraSettings& settings,
                                     std::int32_t connectTimeout, StepDone onStep)
    : listener_(sdkLoop, std::move(onStep)), loop_(std::make_unique<LibuvLoop>()) {
    loop_->start();
    manager_ = std::make_unique<ApiManager>(&listener_, loop_.get(), &settings);
    manager_->getHttp()->setConnectTimeout(connectTimeout);
    // Before any step: the session's cache file is never to be found again after it.
    loop_->post([cloud = manager_->getCloud()] { cloud->setSessionsPrivate(); });
}

LinkSessionClient::~LinkSessionClient() {
    assert(!loop_->isCurrentThread());
    // Tasks posted before the stop still run, so the step that ended the session (still on the
    // link loop's stack when its end was posted) returns before the join does.
    loop_->stop();
    loop_->join();
    // The manager goes first: it names the loop and reports to the listener.
    manager_.reset();
    loop_.reset();
}

void LinkSessionClient::execute(std::shared_ptr<MutableActionData> action) {
    ApiManager* manager = manager_.get();
    loop_->post([manager, action = std::move(action)]() mutable { manager->executeAction(std::move(action)); });
}

void LinkSessionClient::endOffLoop(std::unique_ptr<LinkSessionClient> session,
                                   TeardownThread& teardowns, std::function<void()> closed) {
    if (!session) return;
    Loop& sdkLoop = session->listener_.sdkLoop();
    assertLoopThread(&sdkLoop);
    // The teardown thread's owner outlives it and is outlived by the SDK loop, so the loop is
    // still there for the post.
    teardowns.run([session = std::shared_ptr<LinkSessionClient>(std::move(session)), &sdkLoop,
                   closed = std::move(closed)]() mutable {
        session.reset();
        if (closed) sdkLoop.post(std::move(closed));
    });
}

}  // namespace velmora
