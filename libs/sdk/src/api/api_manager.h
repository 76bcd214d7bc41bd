#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "http/http_listener.h"
#include "request/request_listener.h"
#include "velmora/action_listener.h"
#include "velmora/event_listener.h"
#include "velmora/velmora_settings.h"

namespace velmora {

class ExecutionManager;
class Loop;
class MultiListener;
class MutableActionData;
class NetworkRequest;
class Request;

// The SDK's central session object: it numbers and queues actions, hands API requests to the
// execution manager, keeps the session state and passes every action notification and event
// on to the callback dispatcher.
//
// This first version holds what the action framework needs: the SDK loop, the settings, the
// execution manager, the session text and user fields, action numbering, request sending and the
// reset of the execution manager on log-out. The modules (request channel, cache, crypto, HTTP,
// transfers, backups and their loops) join it as they are built; until the request channel
// does, a request handed to sendRequest waits in the execution manager's network queue.
//
// Threads: built and deleted on the thread that creates the facade; every other operation runs
// on the SDK loop, and completions are posted there, never run inline.
class ApiManager : public ActionListener,
                   public EventListener,
                   public RequestListener,
                   public HttpListener {
public:
    using Completion = std::function<void()>;
    using KeyMaterial = std::vector<std::uint8_t>;

    // `dispatcher` receives every action notification and event (may be null: they are then
    // dropped); `loop` is the SDK loop (may be null: notifications and completions then run at
    // once on the calling thread); neither is owned. The settings are copied, empty without any.
    ApiManager(MultiListener* dispatcher, Loop* loop, const VelmoraSettings* settings);
    ApiManager(const ApiManager&) = delete;
    ApiManager& operator=(const ApiManager&) = delete;
    ~ApiManager() override;

    const VelmoraSettings& getSettings() const { return settings_; }
    Loop* getLoop() const { return loop_; }

    // Gives the action the next number of the process-wide count (the first is 1), then queues
    // it in the execution manager.
    void executeAction(std::shared_ptr<MutableActionData> action);
    // Records the request in the execution manager, which reports its callbacks to `listener`.
    void sendRequest(std::shared_ptr<NetworkRequest> request, RequestListener* listener);
    // Queues a request answered without the server; `listener` hears its callbacks.
    void sendLocalRequest(std::shared_ptr<Request> request, RequestListener* listener);

    // Installs a session from a login, new-session or join answer, then posts `done`.
    void login(const std::string& email, const std::string& sessionId, KeyMaterial keyMaterial1,
               KeyMaterial keyMaterial2, KeyMaterial keyMaterial5, KeyMaterial keyMaterial6,
               KeyMaterial keyMaterial3, std::uint64_t userId, std::uint64_t accountId,
               Completion done);
    // Forgets the session and fails the requests waiting to apply their results (Error 2), then
    // posts `done`. Virtual so that request and channel tests can watch the call.
    virtual void logout(Completion done);
    // The same as logout, for the end of the SDK's run.
    virtual void reset(Completion done);

    // Copies of the session text (empty when logged out) and the e-mail address; the user id,
    // 0 when logged out.
    std::string getSession() const { return session_; }
    std::string getEmail() const { return email_; }
    std::uint64_t getUserId() const { return userId_; }

    // As the execution manager's listener: every notification goes on to the dispatcher.
    void onActionStart(std::shared_ptr<ActionData> action) override;
    void onActionProcessed(std::shared_ptr<ActionData> action) override;
    void onActionProgress(std::shared_ptr<ActionData> action) override;
    void onActionError(std::shared_ptr<ActionData> action) override;
    void onActionFinish(std::shared_ptr<ActionData> action) override;
    // Every event goes on to the dispatcher.
    void onEvent(std::shared_ptr<EventData> event) override;

private:
    void clearSession();

    MultiListener* const dispatcher_;
    Loop* const loop_;
    const VelmoraSettings settings_;
    std::unique_ptr<ExecutionManager> executionManager_;
    KeyMaterial keyMaterial1_;
    KeyMaterial keyMaterial2_;
    KeyMaterial keyMaterial3_;
    KeyMaterial keyMaterial4_;
    KeyMaterial keyMaterial5_;
    KeyMaterial keyMaterial6_;
    std::string email_;
    std::uint64_t userId_ = 0;
    std::uint64_t accountId_ = 0;
    std::string session_;
    std::uint64_t accountState_ = 0;
};

}  // namespace velmora
