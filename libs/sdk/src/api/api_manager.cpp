#include "api/api_manager.h"

#include <atomic>
#include <utility>

#include "execution/execution_manager.h"
#include "loop/loop.h"
#include "request/network_request.h"
#include "request/request.h"
#include "velmora/log_site.h"
#include "velmora/multi_listener.h"
#include "velmora/mutable_action_data.h"

namespace velmora {

namespace {

// Shared by every manager of the process (a link download runs a private second one), so that
// action ids never repeat.
std::atomic<std::int32_t> actionCounter{0};

}  // namespace

ApiManager::ApiManager(MultiListener* dispatcher, Loop* loop, const VelmoraSettings* settings)
    : dispatcher_(dispatcher),
      loop_(loop),
      settings_(settings != nullptr ? *settings : VelmoraSettings()) {
    executionManager_ = std::make_unique<ExecutionManager>(this);
}

ApiManager::~ApiManager() {
    executionManager_.reset();
}

void ApiManager::executeAction(std::shared_ptr<MutableActionData> action) {
    action->setId(++actionCounter);
    executionManager_->enqueueAction(std::move(action));
}

void ApiManager::sendRequest(std::shared_ptr<NetworkRequest> request, RequestListener* listener) {
    executionManager_->enqueueApiRequest(std::move(request), listener);
}

void ApiManager::sendLocalRequest(std::shared_ptr<Request> request, RequestListener* listener) {
    executionManager_->enqueueLocalRequest(std::move(request), listener);
}

void ApiManager::login(const std::string& email, const std::string& sessionId,
                       KeyMaterial keyMaterial1, KeyMaterial keyMaterial2, KeyMaterial keyMaterial5,
                       KeyMaterial keyMaterial6, KeyMaterial keyMaterial3, std::uint64_t userId,
                       std::uint64_t accountId, Completion done) {
    keyMaterial4_.clear();
    keyMaterial1_ = std::move(keyMaterial1);
    keyMaterial2_ = std::move(keyMaterial2);
    keyMaterial3_ = std::move(keyMaterial3);
    keyMaterial5_ = std::move(keyMaterial5);
    keyMaterial6_ = std::move(keyMaterial6);
    userId_ = userId;
    accountId_ = accountId;
    email_ = email;
    session_ = sessionId;
    Loop::runOnLoop(loop_, std::move(done));
}

void ApiManager::logout(Completion done) {
    logAt("velmora::ApiManager::logout", spdlog::level::debug, "[mngr] Logging out");
    clearSession();
    executionManager_->reset();
    Loop::runOnLoop(loop_, std::move(done));
}

void ApiManager::reset(Completion done) {
    clearSession();
    executionManager_->reset();
    Loop::runOnLoop(loop_, std::move(done));
}

void ApiManager::clearSession() {
    keyMaterial1_.clear();
    keyMaterial2_.clear();
    keyMaterial3_.clear();
    keyMaterial4_.clear();
    keyMaterial5_.clear();
    userId_ = 0;
    accountState_ = 0;
    email_.clear();
    session_.clear();
}

void ApiManager::onActionStart(std::shared_ptr<ActionData> action) {
    if (dispatcher_ != nullptr) {
        dispatcher_->onActionStart(std::move(action));
    }
}

void ApiManager::onActionProcessed(std::shared_ptr<ActionData> action) {
    if (dispatcher_ != nullptr) {
        dispatcher_->onActionProcessed(std::move(action));
    }
}

void ApiManager::onActionProgress(std::shared_ptr<ActionData> action) {
    if (dispatcher_ != nullptr) {
        dispatcher_->onActionProgress(std::move(action));
    }
}

void ApiManager::onActionError(std::shared_ptr<ActionData> action) {
    if (dispatcher_ != nullptr) {
        dispatcher_->onActionError(std::move(action));
    }
}

void ApiManager::onActionFinish(std::shared_ptr<ActionData> action) {
    if (dispatcher_ != nullptr) {
        dispatcher_->onActionFinish(std::move(action));
    }
}

void ApiManager::onEvent(std::shared_ptr<EventData> event) {
    if (dispatcher_ != nullptr) {
        dispatcher_->onEvent(std::move(event));
    }
}

}  // namespace velmora
