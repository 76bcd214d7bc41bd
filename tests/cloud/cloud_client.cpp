/*
 * Wraps an ApiManager on a libuv loop of its own so that a test thread can drive it step by step.
 * Each call reaches the loop through onLoop. The manager's listener callbacks arrive on the loop
 * thread and record into finished_, heard_ and the event lists under one mutex, waking changed_.
 * send and await block on changed_ until the record they want appears, bounded by the ceiling or a
 * given limit. The loop must be running before the manager logs in, and it is stopped and joined
 * before the manager is released.
 */
#include "cloud_client.h"

#include <gtest/gtest.h>

#include "cloud/cache_file_name.h"
#include "http/http_module.h"
#include "support/command_output.h"
#include "support/loopback_https_service.h"
#include "support/run_on_loop.h"
#include "support/test_signal.h"
#include "velmora/event_data.h"

namespace velmora::test {

CloudClient::CloudClient(const std::string& session, const Bytes& accountKey,
                         const Bytes& fingerprintKey, const std::string& dataFolder)
    : session_(session), dataFolder_(dataFolder.empty() ? folder_.path().string() : dataFolder) {
    // The loop must run before login, because onLoop waits for the loop to pick up its body.
    loop_.start();
    const VelmoraSettings settings(dataFolder_, "cloud-test");
    manager_ = std::make_unique<ApiManager>(this, &loop_, &settings);
    manager_->getHttp()->setConnectTimeout(kLoopbackConnectTimeout);
    if (session.empty()) return;  // a client without an account
    // Shared with the login's callback, which may come after a give-up.
    auto loggedIn = std::make_shared<TestSignal>();
    onLoop([&] {
        manager_->login("owner@example.com", session, {1}, {2}, accountKey, fingerprintKey, {}, 11, 12,
                        [loggedIn] { loggedIn->set(); });
    });
    // A login that does not signal within ceiling_ fails the test but still lets the constructor
    // return. The test then goes on with a client that is not logged in.
    EXPECT_TRUE(loggedIn->wait(ceiling_)) << "not logged in";
}

CloudClient::~CloudClient() {
    // The loop thread is stopped and joined first, so no loop callback can still be running when
    // the manager is released on the next line.
    loop_.stop();
    loop_.join();
    manager_.reset();
}

bool CloudClient::onLoop(const std::function<void()>& body) {
    return runOnLoop(loop_, body, ceiling_, "the SDK loop");
}

void CloudClient::send(std::shared_ptr<NetworkRequest> request) {
    // When onLoop gives up, sendRequest never ran, so no finish can come; waiting for one would
    // only spend a second ceiling.
    if (!onLoop([&] { manager_->sendRequest(request, this); })) return;
    // The finish lands in this client's own list, so one after the give-up harms nothing.
    std::unique_lock lock(mutex_);
    // The request is found by shared_ptr identity in finished_, which is never cleared. A request
    // found once therefore stays found.
    EXPECT_TRUE(changed_.wait_for(lock, ceiling_, [&] {
        return std::find(finished_.begin(), finished_.end(), request) != finished_.end();
    })) << "no finish within " << ceiling_.count() << " ms: " << request->getTypeName();
}

std::vector<std::string> CloudClient::execute(std::shared_ptr<MutableActionData> action) {
    start(action);
    // The wait is bounded by a fixed 60 s rather than ceiling_.
    return await(action, std::chrono::seconds(60));
}

void CloudClient::start(std::shared_ptr<MutableActionData> action) {
    // The onLoop result is not checked; if the loop gives up, the action never starts and await
    // runs out its limit.
    onLoop([&] { manager_->executeAction(action); });
}

std::vector<std::string> CloudClient::await(const std::shared_ptr<MutableActionData>& action,
                                            std::chrono::seconds limit) {
    std::unique_lock lock(mutex_);
    // operator[] inserts an empty list when none exists yet. std::map nodes stay put while
    // callbacks insert other keys, so this reference stays valid through the wait.
    const auto& heard = heard_[action.get()];
    EXPECT_TRUE(changed_.wait_for(lock, limit, [&] {
        // Only a last note of "finish" ends the wait. Start, progress and error notes do not
        // notify, so the predicate is checked again only on processed, finish or request-finished
        // notifications.
        return !heard.empty() && heard.back() == "finish";
    })) << action->getTypeName();
    auto notes = heard;
    // The entry is keyed by a raw pointer, so it is erased to keep a later action at the same
    // address from inheriting these notes.
    heard_.erase(action.get());
    return notes;
}

bool CloudClient::heard(const std::shared_ptr<MutableActionData>& action, const std::string& note,
                        std::chrono::seconds limit) {
    std::unique_lock lock(mutex_);
    const auto& notes = heard_[action.get()];
    // A note pushed without a notify is seen at the next processed, finish or request-finished
    // notification. Otherwise it is seen when the limit runs out, where wait_for tests the
    // predicate one last time.
    return changed_.wait_for(lock, limit,
                             [&] { return std::find(notes.begin(), notes.end(), note) != notes.end(); });
}

void CloudClient::onActionProgress(std::shared_ptr<ActionData> action) {
    std::lock_guard lock(mutex_);
    heard_[action.get()].push_back("progress");
}

void CloudClient::onActionError(std::shared_ptr<ActionData> action) {
    std::lock_guard lock(mutex_);
    heard_[action.get()].push_back("error");
}

void CloudClient::onActionStart(std::shared_ptr<ActionData> action) {
    std::lock_guard lock(mutex_);
    heard_[action.get()].push_back("start");
}

void CloudClient::onActionProcessed(std::shared_ptr<ActionData> action) {
    std::lock_guard lock(mutex_);
    heard_[action.get()].push_back("processed");
    changed_.notify_all();
}

void CloudClient::onActionFinish(std::shared_ptr<ActionData> action) {
    std::lock_guard lock(mutex_);
    heard_[action.get()].push_back("finish");
    changed_.notify_all();
}

void CloudClient::finished(std::shared_ptr<Request> request) {
    std::lock_guard lock(mutex_);
    // finished_ keeps every finished request for the client's whole life, which is what lets send
    // find a finish that came before it started waiting.
    finished_.push_back(std::move(request));
    changed_.notify_all();
}

void CloudClient::keepEvents(bool keep) {
    std::lock_guard lock(mutex_);
    keepEvents_ = keep;
}

void CloudClient::onEvent(std::shared_ptr<EventData> event) {
    std::lock_guard lock(mutex_);
    // The flag is read on arrival: events kept before it was turned off stay in the lists.
    if (!keepEvents_) return;
    events_.push_back(event->getType());
    // A null text is stored as an empty string, so each kept event has an entry in texts_.
    texts_.emplace_back(event->getType(), event->getText() ? event->getText() : "");
}

std::vector<std::string> CloudClient::eventTexts(std::int32_t type) const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> texts;
    for (const auto& [eventType, text] : texts_) {
        if (eventType == type) texts.push_back(text);
    }
    return texts;
}

std::vector<std::int32_t> CloudClient::eventTypes() const {
    std::lock_guard lock(mutex_);
    return events_;
}

// Polls every 20 ms. Each check is one onLoop, which may itself wait up to ceiling_, so the whole
// call can run past `limit`. The condition runs on the loop, so it may read loop-owned cache
// state.
bool CloudClient::eventually(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        bool holds = false;
        onLoop([&] { holds = condition(); });
        if (holds) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

std::string CloudClient::cacheFile() const {
    // The name comes from the folder and the session alone, so a second client on the same folder
    // and session opens the same cache file.
    return cloudCacheFileName(dataFolder_, session_);
}

std::string CloudClient::dumpNodes() const {
    // hex(name) puts names in the output as hex text, whatever bytes they hold. The sqlite3 shell
    // separates columns with '|'.
    return commandOutput("sqlite3 '" + cacheFile() +
                         "' \"SELECT id, parent, type, hex(name), filesystem FROM nodes ORDER BY id\"");
}

LoopbackCloudService::Node serviceNode(const EncryptedNodeData& node) {
    LoopbackCloudService::Node sent;
    sent.handle = node.getId();
    sent.parent = node.getParent();
    // The node type is narrowed to the service's 8-bit field.
    sent.type = static_cast<std::int8_t>(node.getType());
    sent.crypto = node.getScheme();
    // Each encrypted field the node lacks (a null pointer) becomes std::nullopt; a present one is
    // copied into the service node.
    auto copy = [](const std::vector<std::uint8_t>* bytes) {
        return bytes ? LoopbackCloudService::OptionalBytes(*bytes) : std::nullopt;
    };
    sent.nodekey = copy(node.getEncryptedNodeKey());
    sent.childkey = copy(node.getEncryptedChildKey());
    sent.attributes = copy(node.getEncryptedAttributes());
    sent.filesystem = node.getFilesystem();
    return sent;
}

}  // namespace velmora::test
