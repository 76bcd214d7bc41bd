#pragma once
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "api/session.h"
#include "cloud/key_wipe.h"
#include "execution/action_executor.h"
#include "http/http_listener.h"
#include "loop/lifetime_guard.h"
#include "request/request_listener.h"
#include "velmora/action_listener.h"
#include "velmora/event_listener.h"
#include "velmora/velmora_settings.h"

namespace velmora {

class BackupManager;
class Base64;
class BatchSync;
class Cloud;
class CurlHttp;
class CryptoManager;
class CryptoModule;
class EncryptedNodeData;
class EventReceiver;
struct ApiModules;
class KeyRewriteQueue;
class MutableActionData;
class MutableNodeData;
class ExecutionManager;
class HttpModule;
class LibuvFilesystem;
class LibuvLoop;
class Loop;
class MetadataManager;
class MultiListener;
class MutableActionData;
class NetworkRequest;
class ProxySettings;
class Request;
class RequestChannel;
class SQLiteDatabase;
class StreamingManager;
class TeardownThread;
class TeskZip;
class TransferManager;
class ZipModule;

// The SDK's central session object. It creates and owns every module, loop and manager of one
// SDK instance (five loops of its own, each on a thread: network, database, crypto, file
// system, ZIP), numbers and queues actions, hands API requests to the execution manager and
// the request channel, keeps the session state, enables the leading events and trailing
// status requests when an account becomes active, watches HTTP connectivity, applies proxy
// settings and speed limits, and downloads single files for the update installer. Every
// action notification and event goes on to the callback dispatcher.
//
// Threads: built on the thread that creates the facade (a link download's private manager: on
// the SDK loop) and deleted there, or on a teardown thread, never on a loop thread (the
// destructor joins threads); every other operation runs on the SDK loop (asserted in debug
// builds), where the modules post their results; the const accessors may be read anywhere.
// Completions are posted to the SDK loop (run at once on the calling thread when the manager has
// no loop). Results that come back from the modules' loops are dropped once the manager is gone.
//
// Lifetime: the destructor stops and joins the five loops before any module is deleted, so
// no module work runs during destruction, and returns once every teardown handed to
// getTeardownThread() has ended.
class ApiManager : public ActionListener,
                   public EventListener,
                   public RequestListener,
                   public HttpListener,
                   public ActionExecutor {
public:
    using Completion = std::function<void()>;
    // The session installed: none, an account's (login, account creation, join) or a share
    // link's. What a session may do is decided from this, never from what it happens to know.
    using SessionKind = Session::Kind;
    using KeyMaterial = std::vector<std::uint8_t>;
    // (success: final status 200; the response body, handed over to the callback).
    using DownloadCallback = std::function<void(bool success, std::vector<std::uint8_t> body)>;

    // `dispatcher` receives every action notification and event (may be null: they are then
    // dropped); `loop` is the SDK loop (may be null: notifications and completions then run at
    // once on the calling thread); neither is owned. The settings are copied, empty without any.
    ApiManager(MultiListener* dispatcher, Loop* loop, const VelmoraSettings* settings);
    ApiManager(const ApiManager&) = delete;
    ApiManager& operator=(const ApiManager&) = delete;
    ~ApiManager() override;

    const VelmoraSettings& getSettings() const { return settings_; }
    Loop* getLoop() const { return loop_; }
    // A random 48-bit number shifted left by 8 bits, fixed for the manager's life.
    std::uint64_t getClientId() const { return clientId_; }
    // The SDK loop's thread.
    std::thread::id getLoopThreadId() const;
    // The User-Agent the manager gave its HTTP transport.
    const std::string& getUserAgent() const { return userAgent_; }

    // The modules, for the requests and actions that work with them; owned by the manager.
    Cloud* getCloud() const;
    CryptoModule* getCryptoModule() const;
    CryptoManager* getCryptoManager() const;
    LibuvFilesystem* getFilesystem() const;
    HttpModule* getHttp() const;
    BackupManager* getBackupManager() const;
    TransferManager* getTransferManager() const;
    // The ZIP writer of ZIP downloads; its results arrive on the SDK loop.
    ZipModule* getZipModule() const;
    StreamingManager* getStreamingManager() const;
    MetadataManager* getMetadataManager() const;
    EventReceiver* getEventReceiver() const;
    // Ends what must wait for threads (a link session) off the SDK loop; the manager's
    // destructor waits for what it was handed.
    TeardownThread* getTeardownThread() const;
    // For callbacks that return to the SDK loop from another loop and use the manager.
    const LifetimeGuard& lifetime() const { return lifetime_; }

    // Gives the action the next number of the process-wide count (the first is 1), then queues
    // it in the execution manager.
    void executeAction(std::shared_ptr<MutableActionData> action) override;
    // Records the request in the execution manager, which reports its callbacks to `listener`,
    // then queues it in the request channel.
    void sendRequest(std::shared_ptr<NetworkRequest> request, RequestListener* listener);
    // Queues a request answered without the server; `listener` hears its callbacks.
    void sendLocalRequest(std::shared_ptr<Request> request, RequestListener* listener);

    // The batch protocol: what the cache may claim, its transaction, asking again, the
    // complete copy. The requests of a batch report what they saw to it.
    BatchSync* getBatchSync() const;
    // A cache transaction around the results of one batch: begin before them; end stores
    // `accountState`, then runs setAccountState(accountState, eventsLink), then `done`. A begin
    // while one is open joins it; an end without one opens and commits one for the status
    // (see BatchSync).
    void beginTransaction();
    bool isTransactionOpen() const;
    void endTransaction(std::uint64_t accountState, const std::string& eventsLink, Completion done);
    // Sends a batch even with nothing queued.
    void kickRequestChannel();
    // Loads the account cache; `done` receives whether it was loaded.
    void loadCache(std::function<void(bool)> done);

    // Installs a session from a login, new-session or join answer, initialises the cache,
    // then posts `done`. The keys come in the order of the login answer.
    void login(const std::string& email, const std::string& sessionId, KeyMaterial masterKey,
               KeyMaterial userPrivateKey, KeyMaterial accountKey,
               KeyMaterial accountFingerprintKey, KeyMaterial accountPrivateKey,
               std::uint64_t userId, std::uint64_t accountId, Completion done);
    // Installs a link session (a null key empties its own), then posts `done`.
    void loginLink(const std::string& linkId, const KeyMaterial* accountKey,
                   const KeyMaterial* linkKey, Completion done);
    // Forgets the session; resets transfers, the request channel, the event receiver, the
    // execution manager and the backups; deletes the account cache; then calls `done`.
    // Virtual so that request and channel tests can watch the call.
    virtual void logout(Completion done);
    // The same without the log line, closing the account cache but keeping it on disk.
    virtual void reset(Completion done);
    // Stores the account state; the change from 0 to another state enables the leading events
    // and trailing status requests. A non-empty events link starts the event receiver.
    void setAccountState(std::uint64_t accountState, const std::string& eventsLink);

    // The nodes whose keys the next status round trip rewrites.
    void queueNodeRewrite(std::uint64_t nodeId);
    void dequeueNodeRewrite(std::uint64_t nodeId);
    // Re-encrypts the queued nodes and sends them in one rewrite request.
    void rewriteNodes();

    // Connectivity as the HTTP transport sees it: a status after a loss is "recovered", more
    // than 5 retries without any status is "lost"; each change is an event of type 9.
    void updateHttpConnectivity(std::int32_t retries, std::int32_t status);

    // The proxy of later requests; `noProxy` removes it. Credentials apply only when both are
    // given.
    void setProxy(bool noProxy, const std::string& proxy, const char* user, const char* password);
    // One request to the API endpoint through the proxy, on a transport of its own.
    void testProxy(bool noProxy, const std::string& proxy, const char* user, const char* password,
                   DownloadCallback done);
    // Downloads `url` into memory on a transport of its own. Gives up after 10 seconds without
    // progress (not after 10 seconds in all), or after 2 failed attempts.
    void downloadFile(const std::string& url, DownloadCallback done);

    // Bandwidth limits in kilobytes per second (1000 bytes), 0 = unlimited; direction 0 is
    // upload, 1 download, anything else is ignored. A negative limit is refused (false).
    bool setTransferSpeedLimit(int direction, std::int32_t limitKilobytes);
    std::int32_t getTransferSpeedLimit(int direction) const;

    // Copies of the session text (empty when logged out) and the e-mail address; the user id,
    // 0 when logged out.
    std::string getSession() const { return session_.id; }
    SessionKind getSessionKind() const { return session_.kind; }
    std::string getEmail() const { return session_.email; }
    std::uint64_t getUserId() const { return session_.userId; }
    std::uint64_t getAccountId() const { return session_.accountId; }
    std::uint64_t getAccountState() const { return session_.accountState; }
    // The session's clear keys. Copies wipe themselves when they go.
    KeyBytes getMasterKey() const { return session_.masterKey; }
    KeyBytes getUserPrivateKey() const { return session_.userPrivateKey; }
    const KeyBytes& getAccountKey() const { return session_.accountKey; }
    // The key of the link session's node (empty outside a link session).
    const KeyBytes& getLinkKey() const { return session_.linkKey; }
    // The same keys by the numbers the account actions give them: 1 the master key, 2 the
    // user's private key, 5 the account key.
    KeyBytes getKeyMaterial1() const { return getMasterKey(); }
    KeyBytes getKeyMaterial2() const { return getUserPrivateKey(); }
    const KeyBytes& getKeyMaterial5() const { return getAccountKey(); }

    // Inbox information by inbox link text: what a GET_INBOX_INFO of that link answered, kept
    // for the link login that files a new record into the inbox. An entry is replaced by the
    // next answer for the same link; null when the link was never read.
    void storeInboxInfo(const std::string& link, std::shared_ptr<MutableActionData> info);
    std::shared_ptr<MutableActionData> findInboxInfo(const std::string& link) const;

    // As the execution manager's listener: every notification goes on to the dispatcher.
    void onActionStart(std::shared_ptr<ActionData> action) override;
    void onActionProcessed(std::shared_ptr<ActionData> action) override;
    void onActionProgress(std::shared_ptr<ActionData> action) override;
    void onActionError(std::shared_ptr<ActionData> action) override;
    void onActionFinish(std::shared_ptr<ActionData> action) override;
    // Every event goes on to the dispatcher.
    void onEvent(std::shared_ptr<EventData> event) override;
    // The service refused a batch outright (the request channel's report): the session ends
    // here with a logout, and the listeners hear kEventApiBatchFailed.
    void onBatchRefused();
    // The trailing status request's finish rewrites queued nodes and sends what is pending.
    void finished(std::shared_ptr<Request> request) override;
    // The HTTP transport's reports feed updateHttpConnectivity.
    void onHttpRequestRetry(HttpRequest* request, std::int32_t retries,
                            std::int32_t status) override;
    void onHttpRequestFinished(HttpRequest* request) override;

private:
    void clearSession();
    // Stores the new connectivity, logs it and publishes it as an event of type 9.
    void reportConnectivity(bool connected);
    void initializeCloud(Completion done);
    void post(Completion task) const;

    MultiListener* const dispatcher_;
    Loop* const loop_;
    const VelmoraSettings settings_;
    std::string userAgent_;
    std::uint64_t clientId_ = 0;
    bool connected_ = true;
    // Built in the constructor's body, after the log line that opens the manager's life, and
    // torn down first in the destructor, while every other member still stands.
    std::unique_ptr<ApiModules> modules_;
    // Built right after the modules, on the cache, which it asks only while the SDK loop runs.
    // It outlives the modules' teardown: a request finished then may still take a node out.
    std::unique_ptr<KeyRewriteQueue> rewrites_;

    Session session_;
    std::map<std::string, std::shared_ptr<MutableActionData>> inboxInfo_;
    // Ends before every other member: a callback that returns from another loop checks it
    // before it touches the manager.
    LifetimeGuard lifetime_;
};

}  // namespace velmora
