/*
 * Routes streaming reads to per-key channels and finishes them through one-shot listeners.
 * processStreaming records the read's listener, settles empty and invalid ranges at once, and
 * otherwise finds or creates the channel for the read's key. Every finish, from a channel or
 * immediate, goes through onActionFinish, which calls and forgets the listener. After a loop pass,
 * idle channels beyond the kIdleChannels most recently used are released, and their cached blocks
 * go with them.
 */
#include "transfer/streaming_manager.h"

#include <algorithm>
#include <cassert>
#include <vector>

#include "api/api_manager.h"
#include "loop/loop.h"
#include "transfer/transfer_crypto.h"
#include "velmora/log_site.h"
#include "velmora/mutable_action_data.h"

namespace velmora {
namespace {
constexpr const char* kStreamingManagerSite = "velmora::StreamingManager";
}  // namespace

StreamingManager::StreamingManager(HttpModule* transport, CryptoManager* cryptoManager,
                                   SQLiteDatabase* database, FilesystemModule* filesystem,
                                   ApiManager* manager)
    : transport_(transport),
      cryptoManager_(cryptoManager),
      database_(database),
      filesystem_(filesystem),
      manager_(manager),
      nodeCrypto_(std::make_unique<CloudTransferCrypto>(manager)) {
    (void)transport_, (void)cryptoManager_, (void)database_, (void)filesystem_;
    logAt(kStreamingManagerSite, spdlog::level::debug, "[stman] Initializing streaming manager");
    logAt(kStreamingManagerSite, spdlog::level::debug, "[strman] Streaming manager ready");
}

StreamingManager::~StreamingManager() {
    logAt(kStreamingManagerSite, spdlog::level::debug, "[stman] Deleting streaming manager");
    // No connection is inside a call of its own here: the stopped ones go at once, before the
    // transport, whose close takes their requests.
    for (auto& [key, channel] : channels_) channel->cancel(Error(kCancelled));
    channels_.clear();
}

void StreamingManager::processStreaming(std::shared_ptr<MutableActionData> action,
                                        ActionListener* listener) {
    assert(!manager_ || !manager_->getLoop() || manager_->getLoop()->isCurrentThread());
    logAt(kStreamingManagerSite, spdlog::level::debug, "[stman] New streaming received");
    // Registered first, because every path below, the immediate finishes included, ends in
    // onActionFinish, which needs this entry.
    listeners_[action] = listener;
    const auto start = action->getStartOffset();
    const auto end = action->getValue3();
    if (start < 0 || end < 0 || start > end) {
        logAt(kStreamingManagerSite, spdlog::level::warn, "[stman][{}] Invalid range {}-{}",
              action->getId(), start, end);
        finishAtOnce(action, Error(kRangeNotSatisfiable));
        return;
    }
    if (start == end) {
        action->setBytes({});
        finishAtOnce(action, Error(kSuccess));
        return;
    }
    auto key = StreamingChannel::Key::of(*action);
    auto found = channels_.find(key);
    if (found != channels_.end()) {
        logAt(kStreamingManagerSite, spdlog::level::debug,
              "[stman] Reusing an existing streaming channel");
    } else {
        logAt(kStreamingManagerSite, spdlog::level::debug,
              "[stman] Creating new streaming channel");
        // Serials only grow, so cached blocks left by a released channel can never be taken by a
        // new channel.
        auto channel = std::make_unique<StreamingChannel>(this, nextSerial_++);
        found = channels_.emplace(std::move(key), std::move(channel)).first;
    }
    StreamingChannel* channel = found->second.get();
    // A growing counter orders the channels by last use for releaseIdleChannels.
    lastUse_[channel] = ++useCounter_;
    channel->processStreaming(std::move(action));
    scheduleRelease();
}

void StreamingManager::finishAtOnce(const std::shared_ptr<MutableActionData>& action,
                                    Error error) {
    if (!error.isSuccess()) action->setError(error);
    onActionFinish(action);
}

void StreamingManager::onActionFinish(std::shared_ptr<ActionData> action) {
    auto found = listeners_.find(action);
    if (found == listeners_.end()) {
        logAt(kStreamingManagerSite, spdlog::level::err, "[stman][{}] Action not found",
              action->getId());
        return;
    }
    ActionListener* listener = found->second;
    // Erased before the listener runs, so a second finish for the same action is logged and
    // dropped instead of being reported twice.
    listeners_.erase(found);
    if (listener) listener->onActionFinish(std::move(action));
    scheduleRelease();
}

void StreamingManager::retire(std::unique_ptr<StreamingConnection> connection) {
    manager_->getLoop()->deferDelete(std::move(connection));
}

void StreamingManager::scheduleRelease() {
    // Acts only when there are more channels than kIdleChannels, and schedules at most one release
    // at a time.
    if (releaseScheduled_ || channels_.size() <= kIdleChannels) return;
    releaseScheduled_ = true;
    Loop::runOnLoop(manager_->getLoop(), guard_.wrap([this] {
        releaseScheduled_ = false;
        releaseIdleChannels();
    }));
}

void StreamingManager::releaseIdleChannels() {
    std::vector<std::pair<std::uint64_t, StreamingChannel::Key>> idle;
    for (const auto& [key, channel] : channels_) {
        if (channel->isIdle()) idle.emplace_back(lastUse_[channel.get()], key);
    }
    // Sorted by last use, oldest first; with n idle channels the loop releases the n minus
    // kIdleChannels oldest. Busy channels are never released here, so the count can stay above
    // kIdleChannels.
    std::sort(idle.begin(), idle.end());
    for (std::size_t i = 0; i + kIdleChannels < idle.size(); ++i) {
        auto found = channels_.find(idle[i].second);
        logAt(kStreamingManagerSite, spdlog::level::debug,
              "[stman] Releasing an idle streaming channel");
        // The channel's blocks leave the cache with it.
        cache_.removeChannel(found->second->getSerial());
        lastUse_.erase(found->second.get());
        channels_.erase(found);
    }
}

void StreamingManager::reset() {
    logAt(kStreamingManagerSite, spdlog::level::debug, "[stman] Resetting streaming manager");
    for (auto& [key, channel] : channels_) {
        // Unlike in the destructor, the stopped connections go to the loop's deferred deletion
        // instead of being deleted here.
        for (auto& connection : channel->cancel(Error(kCancelled))) retire(std::move(connection));
    }
    cache_.clear();
    for (auto channel = channels_.begin(); channel != channels_.end();) {
        // A channel still waiting for its link answer is not idle, since cancel leaves that
        // request running, so it stays.
        if (channel->second->isIdle()) {
            lastUse_.erase(channel->second.get());
            channel = channels_.erase(channel);
        } else {
            ++channel;
        }
    }
}

}  // namespace velmora
