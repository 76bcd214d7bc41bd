/*
 * Builds and owns the SDK's modules, holds the session state, and routes work on the SDK loop.
 * Actions get a process-wide id and go to the execution manager. Network requests are queued there
 * and also handed to the request channel, while local requests stay in the execution manager.
 * Login, link login, logout and reset rewrite the session and then initialise, remove or reset the
 * cloud cache. Asynchronous completions are wrapped in lifetime_, so they do nothing once the
 * manager is gone. Listener callbacks and events go to the dispatcher when there is one, and
 * connectivity is inferred from HTTP retry and finish reports.
 */
#include "api/api_manager.h"

#include <atomic>
#include <cstring>
#include <limits>
#include <utility>

#include "api/api_modules.h"
#include "api/batch_sync.h"
#include "api/key_rewrite_queue.h"
#include "api/plain_downloads.h"
#include "backup/backup_manager.h"
#include "cloud/cloud.h"
#include "config/deployment_settings.h"
#include "crypto/crypto_manager.h"
#include "crypto/crypto_module.h"
#include "event/event_receiver.h"
#include "event/mutable_event_data.h"
#include "execution/execution_manager.h"
#include "http/curl_http.h"
#include "http/proxy_settings.h"
#include "http/user_agent.h"
#include "metadata/metadata_manager.h"
#include "platform/system_version.h"
#include "request/network_request.h"
#include "request/rewrite_keys_request.h"
#include "request/request.h"
#include "request/request_channel.h"
#include "transfer/streaming_manager.h"
#include "transfer/transfer_manager.h"
#include "velmora/log_site.h"
#include "velmora/multi_listener.h"
#include "velmora/mutable_action_data.h"
#include "velmora/sdk_version.h"
#include "zip/tesk_zip.h"

namespace velmora {

namespace {

// Shared by every manager of the process (a link download runs a private second one), so that
// action ids never repeat.
std::atomic<std::int32_t> actionCounter{0};

// Retry reports beyond this many failures without any HTTP status mean the network is gone.
constexpr std::int32_t kConnectivityRetries = 5;
// Speed limits are given in kilobytes of 1000 bytes. Example: a limit of 5 is stored as 5000
// bytes.
constexpr std::int32_t kBytesPerKilobyte = 1000;

std::unique_ptr<ProxySettings> makeProxy(const std::string& proxy, const char* user,
                                         const char* password) {
    // Credentials are used only when both are given; a user name without a password falls back to
    // the address alone.
    if (user != nullptr && password != nullptr) {
        return std::make_unique<ProxySettings>(proxy, user, password);
    }
    return std::make_unique<ProxySettings>(proxy);
}

}  // namespace

ApiManager::ApiManager(MultiListener* dispatcher, Loop* loop, const VelmoraSettings* settings)
    : dispatcher_(dispatcher),
      loop_(loop),
      settings_(settings != nullptr ? *settings : VelmoraSettings()) {
    logAt("velmora::ApiManager::ApiManager", spdlog::level::info,
          "Initializing VELMORA SDK version {} ({} - {})", kSdkVersion, kSdkBuildId,
          kSdkBuildType);
    // The modules are built first, because the rewrite queue needs the cloud and the user agent
    // and client id need the modules.
    modules_ = std::make_unique<ApiModules>();
    modules_->build(*this, loop_, settings_);
    rewrites_ = std::make_unique<KeyRewriteQueue>(
        *modules_->cloud, [this](std::shared_ptr<KeyRewriteQueue::EncryptedNodes> nodes) {
            sendRequest(std::make_shared<RewriteKeysRequest>(nullptr, std::move(nodes), clientId_),
                        this);
        });

    userAgent_ = buildUserAgent(settings_.getApplicationTag(), getSystemVersion());
    modules_->applyUserAgent(userAgent_);

    // Bytes 1 to 6 in memory order; bytes 0 and 7 stay 0.
    std::uint8_t random[6] = {};
    // The client id has 8 bytes: 6 random ones are copied to bytes 1 to 6, while bytes 0 and 7
    // keep the zero set just before.
    modules_->cryptoModule->generateRandomBytes(random, sizeof(random));
    clientId_ = 0;
    std::memcpy(reinterpret_cast<std::uint8_t*>(&clientId_) + 1, random, sizeof(random));
}

ApiManager::~ApiManager() {
    // The modules are torn down explicitly before the members are destroyed.
    modules_->tearDown();
}

Cloud* ApiManager::getCloud() const { return modules_->cloud.get(); }
CryptoModule* ApiManager::getCryptoModule() const { return modules_->cryptoModule.get(); }
CryptoManager* ApiManager::getCryptoManager() const { return modules_->cryptoManager.get(); }
LibuvFilesystem* ApiManager::getFilesystem() const { return modules_->filesystem.get(); }
HttpModule* ApiManager::getHttp() const { return modules_->http.get(); }
BackupManager* ApiManager::getBackupManager() const { return modules_->backupManager.get(); }
TransferManager* ApiManager::getTransferManager() const {
    return modules_->transferManager.get();
}
ZipModule* ApiManager::getZipModule() const { return modules_->zip.get(); }
StreamingManager* ApiManager::getStreamingManager() const {
    return modules_->streamingManager.get();
}
MetadataManager* ApiManager::getMetadataManager() const {
    return modules_->metadataManager.get();
}
EventReceiver* ApiManager::getEventReceiver() const { return modules_->eventReceiver.get(); }
TeardownThread* ApiManager::getTeardownThread() const { return modules_->teardowns.get(); }
BatchSync* ApiManager::getBatchSync() const { return modules_->batchSync.get(); }

std::thread::id ApiManager::getLoopThreadId() const {
    // Without a loop a default id is returned, which matches no thread.
    return loop_ != nullptr ? loop_->getThreadId() : std::thread::id();
}

void ApiManager::post(Completion task) const {
    Loop::runOnLoop(loop_, std::move(task));
}

void ApiManager::executeAction(std::shared_ptr<MutableActionData> action) {
    assertLoopThread(loop_);
    // The increment happens before reading, so the first action gets id 1, and ids never repeat
    // across managers.
    action->setId(++actionCounter);
    modules_->executionManager->enqueueAction(std::move(action));
}

void ApiManager::sendRequest(std::shared_ptr<NetworkRequest> request, RequestListener* listener) {
    assertLoopThread(loop_);
    // The request is queued with the execution manager together with its listener before the
    // channel gets it.
    modules_->executionManager->enqueueApiRequest(request, listener);
    modules_->requestChannel->addRequest(std::move(request));
}

void ApiManager::sendLocalRequest(std::shared_ptr<Request> request, RequestListener* listener) {
    assertLoopThread(loop_);
    // A local request never reaches the request channel.
    modules_->executionManager->enqueueLocalRequest(std::move(request), listener);
}

void ApiManager::beginTransaction() {
    assertLoopThread(loop_);
    modules_->batchSync->beginTransaction();
}

bool ApiManager::isTransactionOpen() const {
    return modules_->batchSync->isTransactionOpen();
}

void ApiManager::endTransaction(std::uint64_t accountState, const std::string& eventsLink,
                                Completion done) {
    assertLoopThread(loop_);
    modules_->batchSync->endTransaction(accountState, eventsLink, std::move(done));
}

void ApiManager::kickRequestChannel() {
    assertLoopThread(loop_);
    modules_->requestChannel->forceSend();
}

void ApiManager::loadCache(std::function<void(bool)> done) {
    assertLoopThread(loop_);
    logAt("velmora::ApiManager::loadCache", spdlog::level::debug, "[mngr] Loading account cache");
    if (!modules_->cloud->isCacheAvailable()) {
        logAt("velmora::ApiManager::loadCache", spdlog::level::debug,
              "[mngr] No account cache available");
        // Done is posted rather than called directly, so the caller's callback always runs later,
        // as it does on the cache path.
        post([done = std::move(done)] { done(false); });
        return;
    }
    modules_->cloud->loadCache(lifetime_.wrap([this, done = std::move(done)](bool loaded) {
        if (!loaded) {
            logAt("velmora::ApiManager::loadCache", spdlog::level::err,
                  "[mngr] Error loading account cache");
            // An unreadable cache is removed and the cloud is re-initialised empty before false is
            // reported.
            modules_->cloud->remove(lifetime_.wrap([this, done] {
                initializeCloud([done] { done(false); });
            }));
            return;
        }
        // The state comes from the cache, and an empty events link leaves the event receiver
        // untouched.
        setAccountState(modules_->cloud->getAccountStatus(), std::string());
        logAt("velmora::ApiManager::loadCache", spdlog::level::debug,
              "[mngr] Account cache loaded OK");
        // A nonzero state means the account was already synced, so pending requests are pushed and
        // loading ends here.
        if (session_.accountState != 0) {
            kickRequestChannel();
            done(true);
            return;
        }
        // With state 0, the backup manager is initialised first; the account-ready event and done
        // follow when it completes.
        modules_->backupManager->initialize(lifetime_.wrap([this, done] {
            onEvent(std::make_shared<MutableEventData>(kEventAccountReady));
            done(true);
        }));
    }));
}

void ApiManager::initializeCloud(Completion done) {
    // The cache encrypts the account's nodes with the account key.
    modules_->cloud->initialize(session_.accountKey, session_.accountFingerprintKey,
                                session_.linkKey, session_.accountPrivateKey, session_.id,
                                session_.accountId, std::move(done));
}

void ApiManager::login(const std::string& email, const std::string& sessionId,
                       KeyMaterial masterKey, KeyMaterial userPrivateKey, KeyMaterial accountKey,
                       KeyMaterial accountFingerprintKey, KeyMaterial accountPrivateKey,
                       std::uint64_t userId, std::uint64_t accountId, Completion done) {
    assertLoopThread(loop_);
    // Queued rewrites belong to the previous session.
    rewrites_->clear();
    // An account login carries no link key.
    session_.linkKey.clear();
    session_.masterKey = std::move(masterKey);
    session_.userPrivateKey = std::move(userPrivateKey);
    session_.accountPrivateKey = std::move(accountPrivateKey);
    session_.accountKey = std::move(accountKey);
    session_.accountFingerprintKey = std::move(accountFingerprintKey);
    session_.userId = userId;
    session_.accountId = accountId;
    session_.email = email;
    session_.id = sessionId;
    session_.kind = SessionKind::kAccount;
    // The callback checks the session id it captured, so a later login or logout that replaced the
    // session keeps the channels.
    initializeCloud(lifetime_.wrap([this, sessionId, done = std::move(done)] {
        // A logout or another login that came meanwhile owns the channel now.
        if (session_.id == sessionId) {
            modules_->requestChannel->setSession(session_.id);
            modules_->eventReceiver->setSession(session_.id);
        }
        done();
    }));
}

void ApiManager::loginLink(const std::string& linkId, const KeyMaterial* accountKey,
                           const KeyMaterial* linkKey, Completion done) {
    assertLoopThread(loop_);
    rewrites_->clear();
    session_.masterKey.clear();
    session_.userPrivateKey.clear();
    session_.accountPrivateKey.clear();
    session_.accountFingerprintKey.clear();
    // Copied straight into wiping buffers: a plain temporary copy would be freed unwiped.
    session_.accountKey = accountKey != nullptr ? KeyBytes(*accountKey) : KeyBytes();
    session_.linkKey = linkKey != nullptr ? KeyBytes(*linkKey) : KeyBytes();
    // A link session has no account, user or address.
    session_.accountId = 0;
    session_.userId = 0;
    session_.email.clear();
    session_.id = linkId;
    session_.kind = SessionKind::kLink;
    initializeCloud(lifetime_.wrap([this, linkId, done = std::move(done)] {
        if (session_.id == linkId) {
            // Only the request channel is given the link; the event receiver is left as it is.
            modules_->requestChannel->setLink(session_.id);
        }
        done();
    }));
}

void ApiManager::storeInboxInfo(const std::string& link, std::shared_ptr<MutableActionData> info) {
    assertLoopThread(loop_);
    // Storing again under the same link replaces the earlier info.
    inboxInfo_[link] = std::move(info);
}

std::shared_ptr<MutableActionData> ApiManager::findInboxInfo(const std::string& link) const {
    const auto found = inboxInfo_.find(link);
    // Returns null for a link with no stored info.
    return found != inboxInfo_.end() ? found->second : nullptr;
}

void ApiManager::logout(Completion done) {
    assertLoopThread(loop_);
    logAt("velmora::ApiManager::logout", spdlog::level::debug, "[mngr] Logging out");
    clearSession();
    // The session is cleared at once; done runs when the cache removal completes.
    modules_->cloud->remove(std::move(done));
}

void ApiManager::reset(Completion done) {
    assertLoopThread(loop_);
    clearSession();
    // Unlike logout, the cloud is reset rather than removed.
    modules_->cloud->reset(std::move(done));
}

void ApiManager::clearSession() {
    // Queued rewrites and the session's keys and ids go first, then the open batch transaction,
    // then each module's own state.
    rewrites_->clear();
    session_.end();
    modules_->batchSync->dropTransaction();
    modules_->transferManager->reset();
    modules_->metadataManager->reset();
    modules_->streamingManager->reset();
    modules_->requestChannel->reset();
    modules_->eventReceiver->reset();
    modules_->batchSync->stopAskingAgain();
    modules_->executionManager->reset();
    modules_->backupManager->reset();
}

void ApiManager::setAccountState(std::uint64_t accountState, const std::string& eventsLink) {
    assertLoopThread(loop_);
    // Only the first move from 0 to a nonzero state activates batch sync.
    if (session_.accountState == 0 && accountState != 0) {
        logAt("velmora::ApiManager::setAccountState", spdlog::level::debug,
              "Enabling the reception of external changes");
        modules_->batchSync->activate(this);
    }
    // Example: 0 to 5 only activates; 5 to 7 reports a move; 5 to 5 does nothing; 5 to 0 also
    // reports a move.
    if (session_.accountState != 0 && accountState != session_.accountState) {
        modules_->batchSync->statusMoved();
    }
    session_.accountState = accountState;
    // An empty events link leaves the event receiver as it is.
    if (!eventsLink.empty()) {
        modules_->eventReceiver->start(eventsLink);
    }
}

void ApiManager::queueNodeRewrite(std::uint64_t nodeId) {
    assertLoopThread(loop_);
    rewrites_->queue(nodeId);
}

void ApiManager::dequeueNodeRewrite(std::uint64_t nodeId) {
    assertLoopThread(loop_);
    rewrites_->dequeue(nodeId);
}

void ApiManager::rewriteNodes() {
    assertLoopThread(loop_);
    rewrites_->rewrite();
}

void ApiManager::updateHttpConnectivity(std::int32_t retries, std::int32_t status) {
    assertLoopThread(loop_);
    // Only changes are reported. Any nonzero status marks the network as back; status 0 marks it
    // lost only after more than kConnectivityRetries retries. Example: status 0 at 6 retries means
    // lost, at 5 it means nothing.
    if (status > 0 && !connected_) {
        reportConnectivity(true);
    } else if (status == 0 && retries > kConnectivityRetries && connected_) {
        reportConnectivity(false);
    }
}

void ApiManager::reportConnectivity(bool connected) {
    connected_ = connected;
    logAt("velmora::ApiManager::reportConnectivity", spdlog::level::info, "{}",
          connected ? "Connectivity recovered" : "Connectivity lost");
    auto event = std::make_shared<MutableEventData>(kEventConnectivityChanged);
    event->setConnectivity(connected ? 1 : 0);
    onEvent(std::move(event));
}

void ApiManager::setProxy(bool noProxy, const std::string& proxy, const char* user,
                          const char* password) {
    assertLoopThread(loop_);
    // With noProxy the module gets a null proxy, which removes it.
    modules_->http->setProxy(noProxy ? nullptr : makeProxy(proxy, user, password));
}

void ApiManager::testProxy(bool noProxy, const std::string& proxy, const char* user,
                           const char* password, DownloadCallback done) {
    assertLoopThread(loop_);
    const DeploymentSettings& deployment = deploymentSettings();
    // The test uses a download of its own with the given proxy against the deployment's API URL
    // and fixed query; the HTTP module's own proxy is not touched.
    modules_->downloads->start(deployment.apiUrl + "?" + fixedApiQuery(deployment),
                               noProxy ? nullptr : makeProxy(proxy, user, password),
                               std::move(done));
}

void ApiManager::downloadFile(const std::string& url, DownloadCallback done) {
    assertLoopThread(loop_);
    // A plain download with no proxy of its own.
    modules_->downloads->start(url, nullptr, std::move(done));
}

bool ApiManager::setTransferSpeedLimit(int direction, std::int32_t limitKilobytes) {
    assertLoopThread(loop_);
    // Negative limits are refused; zero is accepted and stored as 0 bytes.
    if (limitKilobytes < 0) {
        return false;
    }
    // The value is widened before multiplying, so 2147483647 becomes 2147483647000 bytes without
    // overflowing.
    const std::uint64_t bytes = static_cast<std::uint64_t>(limitKilobytes) * kBytesPerKilobyte;
    // Direction 0 is upload and 1 is download; any other direction changes nothing but still
    // returns true.
    if (direction == 0) {
        modules_->http->setUploadSpeedLimit(bytes);
    } else if (direction == 1) {
        modules_->http->setDownloadSpeedLimit(bytes);
    }
    return true;
}

std::int32_t ApiManager::getTransferSpeedLimit(int direction) const {
    std::uint64_t bytes = 0;
    if (direction == 0) {
        bytes = modules_->http->getUploadSpeedLimit();
    } else if (direction == 1) {
        bytes = modules_->http->getDownloadSpeedLimit();
    }
    // The division truncates: 1500 bytes reads back as 1, and an unknown direction reads as 0.
    return static_cast<std::int32_t>(bytes / kBytesPerKilobyte);
}

void ApiManager::onActionStart(std::shared_ptr<ActionData> action) {
    assertLoopThread(loop_);
    // Without a dispatcher the report is dropped.
    if (dispatcher_ != nullptr) {
        dispatcher_->onActionStart(std::move(action));
    }
}

void ApiManager::onActionProcessed(std::shared_ptr<ActionData> action) {
    assertLoopThread(loop_);
    if (dispatcher_ != nullptr) {
        dispatcher_->onActionProcessed(std::move(action));
    }
}

void ApiManager::onActionProgress(std::shared_ptr<ActionData> action) {
    assertLoopThread(loop_);
    if (dispatcher_ != nullptr) {
        dispatcher_->onActionProgress(std::move(action));
    }
}

void ApiManager::onActionError(std::shared_ptr<ActionData> action) {
    assertLoopThread(loop_);
    if (dispatcher_ != nullptr) {
        dispatcher_->onActionError(std::move(action));
    }
}

void ApiManager::onActionFinish(std::shared_ptr<ActionData> action) {
    assertLoopThread(loop_);
    if (dispatcher_ != nullptr) {
        dispatcher_->onActionFinish(std::move(action));
    }
}

void ApiManager::onEvent(std::shared_ptr<EventData> event) {
    assertLoopThread(loop_);
    if (dispatcher_ != nullptr) {
        dispatcher_->onEvent(std::move(event));
    }
}

void ApiManager::onBatchRefused() {
    // The logout's completion is empty, and the event is sent at once rather than after the cache
    // removal.
    logout([] {});
    onEvent(std::make_shared<EventData>(kEventApiBatchFailed));
}

void ApiManager::finished(std::shared_ptr<Request> request) {
    assertLoopThread(loop_);
    // Teardown finishes the requests still queued after the batch has gone: nothing follows
    // from them then.
    if (modules_->batchSync == nullptr || !modules_->batchSync->isStatusRequest(request)) {
        return;
    }
    // Once the batch's status request has finished, queued node rewrites run and then the pending
    // requests are sent.
    modules_->batchSync->statusRequestFinished([this] {
        rewriteNodes();
        modules_->requestChannel->sendPending();
    });
}

void ApiManager::onHttpRequestRetry(HttpRequest* /*request*/, std::int32_t retries,
                                    std::int32_t status) {
    assertLoopThread(loop_);
    updateHttpConnectivity(retries, status);
}

void ApiManager::onHttpRequestFinished(HttpRequest* request) {
    assertLoopThread(loop_);
    // A finish counts as exactly kConnectivityRetries retries, which is not more than the limit,
    // so a finish can only ever report the network as back, never as lost.
    updateHttpConnectivity(kConnectivityRetries, request->status.load());
}

}  // namespace velmora
