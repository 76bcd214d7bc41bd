#include "api/api_manager.h"

#include <atomic>
#include <cstring>
#include <future>
#include <limits>
#include <utility>

#include "api/api_download_listener.h"
#include "api/batch_sync.h"
#include "backup/backup_manager.h"
#include "cloud/cloud.h"
#include "config/deployment_settings.h"
#include "crypto/cryptopp_base64.h"
#include "crypto/cryptopp_crypto.h"
#include "crypto/crypto_manager.h"
#include "crypto/crypto_module.h"
#include "database/sqlite_database.h"
#include "event/event_receiver.h"
#include "event/mutable_event_data.h"
#include "execution/execution_manager.h"
#include "filesystem/libuv_filesystem.h"
#include "http/curl_http.h"
#include "http/proxy_settings.h"
#include "http/user_agent.h"
#include "loop/libuv_loop.h"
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
#include "transfer/transfer_action_factory.h"
#include "zip/tesk_zip.h"

namespace velmora {

namespace {

// Shared by every manager of the process (a link download runs a private second one), so that
// action ids never repeat.
std::atomic<std::int32_t> actionCounter{0};

// Retry reports beyond this many failures without any HTTP status mean the network is gone.
constexpr std::int32_t kConnectivityRetries = 5;
constexpr std::int32_t kBytesPerKilobyte = 1000;

std::unique_ptr<ProxySettings> makeProxy(const std::string& proxy, const char* user,
                                         const char* password) {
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
    base64_ = std::make_unique<CryptoppBase64>();

    networkLoop_ = std::make_unique<LibuvLoop>();
    cryptoLoop_ = std::make_unique<LibuvLoop>();
    filesystemLoop_ = std::make_unique<LibuvLoop>();
    databaseLoop_ = std::make_unique<LibuvLoop>();
    zipLoop_ = std::make_unique<LibuvLoop>();
    databaseLoop_->start();
    zipLoop_->start();

    http_ = std::make_unique<CurlHttp>(networkLoop_.get(), this, loop_);
    cloudDatabase_ = std::make_unique<SQLiteDatabase>(databaseLoop_.get(), loop_);
    transferDatabase_ = std::make_unique<SQLiteDatabase>(databaseLoop_.get(), loop_);

    filesystemLoop_->start();
    cryptoLoop_->start();
    filesystem_ = std::make_unique<LibuvFilesystem>(filesystemLoop_.get(), loop_);
    cryptoModule_ = std::make_unique<CryptoppCrypto>(cryptoLoop_.get(), loop_);
    cryptoManager_ = std::make_unique<CryptoManager>(cryptoModule_.get());

    cloud_ = std::make_unique<Cloud>(cryptoManager_.get(), cloudDatabase_.get(), loop_,
                                     settings_.getDataFolder());
    const DeploymentSettings& deployment = deploymentSettings();
    requestChannel_ = std::make_unique<RequestChannel>(this, http_.get(), deployment.apiUrl,
                                                       fixedApiQuery(deployment));
    eventReceiver_ = std::make_unique<EventReceiver>(http_.get(), this);
    executionManager_ = std::make_unique<ExecutionManager>(this);
    transferManager_ = std::make_unique<TransferManager>(
        http_.get(), cryptoManager_.get(), transferDatabase_.get(), filesystem_.get(), this);
    transferManager_->setActionFactory(transferActionFactory());
    metadataManager_ = std::make_unique<MetadataManager>(http_.get(), cryptoManager_.get(),
                                                         transferDatabase_.get(), filesystem_.get());
    streamingManager_ = std::make_unique<StreamingManager>(
        http_.get(), cryptoManager_.get(), transferDatabase_.get(), filesystem_.get(), this);
    backupManager_ = std::make_unique<BackupManager>(cloud_.get(), loop_, this);
    zip_ = std::make_unique<TeskZip>(zipLoop_.get(), loop_);
    batchSync_ = std::make_unique<BatchSync>(*this, *cloud_, *eventReceiver_, *executionManager_,
                                             *requestChannel_, loop_);

    networkLoop_->start();

    userAgent_ = buildUserAgent(settings_.getApplicationTag(), getSystemVersion());
    http_->setUserAgent(userAgent_);
    // The transport takes the User-Agent on its loop; once it has, no work of the construction
    // is left running on another thread.
    std::promise<void> applied;
    networkLoop_->post([&applied] { applied.set_value(); });
    applied.get_future().wait();

    // Bytes 1 to 6 in memory order; bytes 0 and 7 stay 0.
    std::uint8_t random[6] = {};
    cryptoModule_->generateRandomBytes(random, sizeof(random));
    clientId_ = 0;
    std::memcpy(reinterpret_cast<std::uint8_t*>(&clientId_) + 1, random, sizeof(random));
}

ApiManager::~ApiManager() {
    // No module work may run while the modules go.
    for (LibuvLoop* loop : {networkLoop_.get(), cryptoLoop_.get(), databaseLoop_.get(),
                            zipLoop_.get(), filesystemLoop_.get()}) {
        loop->stop();
        loop->join();
    }
    downloads_.clear();
    // The transport goes before the modules whose exchanges it may still hold (the request
    // channel's batch, the event receiver's poll): it reads them while it lets them go.
    http_.reset();
    transferManager_.reset();
    metadataManager_.reset();
    streamingManager_.reset();
    backupManager_.reset();
    batchSync_.reset();
    eventReceiver_.reset();
    executionManager_.reset();
    requestChannel_.reset();
    cloud_.reset();
    cryptoManager_.reset();
    cryptoModule_.reset();
    cloudDatabase_.reset();
    transferDatabase_.reset();
    zip_.reset();
    filesystem_.reset();
    base64_.reset();
    networkLoop_.reset();
    cryptoLoop_.reset();
    databaseLoop_.reset();
    filesystemLoop_.reset();
    zipLoop_.reset();
}

ZipModule* ApiManager::getZipModule() const {
    return zip_.get();
}

std::thread::id ApiManager::getLoopThreadId() const {
    return loop_ != nullptr ? loop_->getThreadId() : std::thread::id();
}

HttpModule* ApiManager::getHttp() const {
    return http_.get();
}

void ApiManager::post(Completion task) const {
    Loop::runOnLoop(loop_, std::move(task));
}

void ApiManager::executeAction(std::shared_ptr<MutableActionData> action) {
    assertLoopThread(loop_);
    action->setId(++actionCounter);
    executionManager_->enqueueAction(std::move(action));
}

void ApiManager::sendRequest(std::shared_ptr<NetworkRequest> request, RequestListener* listener) {
    assertLoopThread(loop_);
    executionManager_->enqueueApiRequest(request, listener);
    requestChannel_->addRequest(std::move(request));
}

void ApiManager::sendLocalRequest(std::shared_ptr<Request> request, RequestListener* listener) {
    assertLoopThread(loop_);
    executionManager_->enqueueLocalRequest(std::move(request), listener);
}

void ApiManager::beginTransaction() {
    assertLoopThread(loop_);
    batchSync_->beginTransaction();
}

bool ApiManager::isTransactionOpen() const {
    return batchSync_->isTransactionOpen();
}

void ApiManager::endTransaction(std::uint64_t accountState, const std::string& eventsLink,
                                Completion done) {
    assertLoopThread(loop_);
    batchSync_->endTransaction(accountState, eventsLink, std::move(done));
}

void ApiManager::kickRequestChannel() {
    assertLoopThread(loop_);
    requestChannel_->forceSend();
}

void ApiManager::loadCache(std::function<void(bool)> done) {
    assertLoopThread(loop_);
    logAt("velmora::ApiManager::loadCache", spdlog::level::debug, "[mngr] Loading account cache");
    if (!cloud_->isCacheAvailable()) {
        logAt("velmora::ApiManager::loadCache", spdlog::level::debug,
              "[mngr] No account cache available");
        post([done = std::move(done)] { done(false); });
        return;
    }
    cloud_->loadCache(lifetime_.wrap([this, done = std::move(done)](bool loaded) {
        if (!loaded) {
            logAt("velmora::ApiManager::loadCache", spdlog::level::err,
                  "[mngr] Error loading account cache");
            cloud_->remove(lifetime_.wrap([this, done] {
                initializeCloud([done] { done(false); });
            }));
            return;
        }
        setAccountState(cloud_->getAccountStatus(), std::string());
        logAt("velmora::ApiManager::loadCache", spdlog::level::debug,
              "[mngr] Account cache loaded OK");
        if (accountState_ != 0) {
            kickRequestChannel();
            done(true);
            return;
        }
        backupManager_->initialize(lifetime_.wrap([this, done] {
            onEvent(std::make_shared<MutableEventData>(kEventAccountReady));
            done(true);
        }));
    }));
}

void ApiManager::initializeCloud(Completion done) {
    cloud_->initialize(keyMaterial5_, keyMaterial6_, keyMaterial4_, keyMaterial3_, session_,
                       accountId_, std::move(done));
}

void ApiManager::login(const std::string& email, const std::string& sessionId,
                       KeyMaterial keyMaterial1, KeyMaterial keyMaterial2, KeyMaterial keyMaterial5,
                       KeyMaterial keyMaterial6, KeyMaterial keyMaterial3, std::uint64_t userId,
                       std::uint64_t accountId, Completion done) {
    assertLoopThread(loop_);
    rewriteQueue_.clear();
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
    sessionKind_ = SessionKind::kAccount;
    initializeCloud(lifetime_.wrap([this, sessionId, done = std::move(done)] {
        // A logout or another login that came meanwhile owns the channel now.
        if (session_ == sessionId) {
            requestChannel_->setSession(session_);
            eventReceiver_->setSession(session_);
        }
        done();
    }));
}

void ApiManager::loginLink(const std::string& linkId, const KeyMaterial* keyMaterial5,
                           const KeyMaterial* keyMaterial4, Completion done) {
    assertLoopThread(loop_);
    rewriteQueue_.clear();
    keyMaterial1_.clear();
    keyMaterial2_.clear();
    keyMaterial3_.clear();
    keyMaterial6_.clear();
    // Copied straight into wiping buffers: a plain temporary copy would be freed unwiped.
    keyMaterial5_ = keyMaterial5 != nullptr ? KeyBytes(*keyMaterial5) : KeyBytes();
    keyMaterial4_ = keyMaterial4 != nullptr ? KeyBytes(*keyMaterial4) : KeyBytes();
    accountId_ = 0;
    userId_ = 0;
    email_.clear();
    session_ = linkId;
    sessionKind_ = SessionKind::kLink;
    initializeCloud(lifetime_.wrap([this, linkId, done = std::move(done)] {
        if (session_ == linkId) {
            requestChannel_->setLink(session_);
        }
        done();
    }));
}

void ApiManager::storeInboxInfo(const std::string& link, std::shared_ptr<MutableActionData> info) {
    assertLoopThread(loop_);
    inboxInfo_[link] = std::move(info);
}

std::shared_ptr<MutableActionData> ApiManager::findInboxInfo(const std::string& link) const {
    const auto found = inboxInfo_.find(link);
    return found != inboxInfo_.end() ? found->second : nullptr;
}

void ApiManager::logout(Completion done) {
    assertLoopThread(loop_);
    logAt("velmora::ApiManager::logout", spdlog::level::debug, "[mngr] Logging out");
    clearSession();
    cloud_->remove(std::move(done));
}

void ApiManager::reset(Completion done) {
    assertLoopThread(loop_);
    clearSession();
    cloud_->reset(std::move(done));
}

void ApiManager::clearSession() {
    rewriteQueue_.clear();
    keyMaterial1_.clear();
    keyMaterial2_.clear();
    keyMaterial3_.clear();
    keyMaterial4_.clear();
    keyMaterial5_.clear();
    keyMaterial6_.clear();
    userId_ = 0;
    accountState_ = 0;
    batchSync_->dropTransaction();
    email_.clear();
    session_.clear();
    sessionKind_ = SessionKind::kNone;
    transferManager_->reset();
    metadataManager_->reset();
    streamingManager_->reset();
    requestChannel_->reset();
    eventReceiver_->reset();
    batchSync_->stopAskingAgain();
    executionManager_->reset();
    backupManager_->reset();
}

void ApiManager::setAccountState(std::uint64_t accountState, const std::string& eventsLink) {
    assertLoopThread(loop_);
    if (accountState_ == 0 && accountState != 0) {
        logAt("velmora::ApiManager::setAccountState", spdlog::level::debug,
              "Enabling the reception of external changes");
        batchSync_->activate(this);
    }
    if (accountState_ != 0 && accountState != accountState_) {
        batchSync_->statusMoved();
    }
    accountState_ = accountState;
    if (!eventsLink.empty()) {
        eventReceiver_->start(eventsLink);
    }
}

void ApiManager::queueNodeRewrite(std::uint64_t nodeId) {
    assertLoopThread(loop_);
    rewriteQueue_.insert(nodeId);
}

void ApiManager::dequeueNodeRewrite(std::uint64_t nodeId) {
    assertLoopThread(loop_);
    rewriteQueue_.erase(nodeId);
}

void ApiManager::rewriteNodes() {
    assertLoopThread(loop_);
    if (rewriteQueue_.empty()) {
        return;
    }
    auto pending = std::make_shared<std::set<std::uint64_t>>(std::move(rewriteQueue_));
    rewriteQueue_.clear();
    logAt("velmora::ApiManager::rewriteNodes", spdlog::level::debug, "{} nodes queued for rewrite",
          pending->size());
    rewriteNext(pending, std::make_shared<RewriteResults>(), false);
}

void ApiManager::rewriteNext(std::shared_ptr<std::set<std::uint64_t>> pending,
                             std::shared_ptr<RewriteResults> results, bool lastWasEncryption) {
    if (pending->empty()) {
        if (results->empty()) {
            if (lastWasEncryption) {
                logAt("velmora::ApiManager::rewriteNext", spdlog::level::err,
                      "Unable to rewrite any node");
            } else {
                logAt("velmora::ApiManager::rewriteNext", spdlog::level::debug,
                      "There isn't any node to rewrite");
            }
            return;
        }
        logAt("velmora::ApiManager::rewriteNext", spdlog::level::debug,
              "Rewritting keys for {} nodes", results->size());
        auto nodes = std::make_shared<EncryptedNodeList>(std::move(*results));
        sendRequest(std::make_shared<RewriteKeysRequest>(nullptr, std::move(nodes), clientId_),
                    this);
        return;
    }
    const std::uint64_t id = *pending->begin();
    cloud_->getNodeById(id, lifetime_.wrap([this, id, pending,
                                            results](std::shared_ptr<MutableNodeData> node) {
        if (!node) {
            pending->erase(id);
            rewriteNext(pending, results, false);
            return;
        }
        auto store = [this, id, pending, results](std::shared_ptr<EncryptedNodeData> encrypted) {
            if (encrypted) {
                results->push_back(std::move(encrypted));
            } else {
                logAt("velmora::ApiManager::rewriteNext", spdlog::level::err,
                      "Encryption of node {} has failed", id);
            }
            pending->erase(id);
            rewriteNext(pending, results, true);
        };
        cloud_->encryptNode(node, lifetime_.wrap(std::move(store)));
    }));
}

void ApiManager::updateHttpConnectivity(std::int32_t retries, std::int32_t status) {
    assertLoopThread(loop_);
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
    http_->setProxy(noProxy ? nullptr : makeProxy(proxy, user, password));
}

void ApiManager::testProxy(bool noProxy, const std::string& proxy, const char* user,
                           const char* password, DownloadCallback done) {
    assertLoopThread(loop_);
    const DeploymentSettings& deployment = deploymentSettings();
    sendDownload(deployment.apiUrl + "?" + fixedApiQuery(deployment),
                 noProxy ? nullptr : makeProxy(proxy, user, password), std::move(done));
}

void ApiManager::downloadFile(const std::string& url, DownloadCallback done) {
    assertLoopThread(loop_);
    sendDownload(url, nullptr, std::move(done));
}

void ApiManager::sendDownload(const std::string& url, std::unique_ptr<ProxySettings> proxy,
                              DownloadCallback done) {
    // Called once the download's transport holds nothing of its request: it may go at once.
    auto download = std::make_unique<ApiDownloadListener>(
        networkLoop_.get(), loop_, userAgent_, std::move(done),
        lifetime_.wrap([this](ApiDownloadListener* closed) { downloads_.erase(closed); }));
    if (proxy) {
        download->setProxy(std::move(proxy));
    }
    download->setConnectTimeout(http_->getConnectTimeout());
    ApiDownloadListener* started = download.get();
    downloads_.emplace(started, std::move(download));
    started->start(url);
}

bool ApiManager::setTransferSpeedLimit(int direction, std::int32_t limitKilobytes) {
    assertLoopThread(loop_);
    if (limitKilobytes < 0) {
        return false;
    }
    const std::uint64_t bytes = static_cast<std::uint64_t>(limitKilobytes) * kBytesPerKilobyte;
    if (direction == 0) {
        http_->setUploadSpeedLimit(bytes);
    } else if (direction == 1) {
        http_->setDownloadSpeedLimit(bytes);
    }
    return true;
}

std::int32_t ApiManager::getTransferSpeedLimit(int direction) const {
    std::uint64_t bytes = 0;
    if (direction == 0) {
        bytes = http_->getUploadSpeedLimit();
    } else if (direction == 1) {
        bytes = http_->getDownloadSpeedLimit();
    }
    return static_cast<std::int32_t>(bytes / kBytesPerKilobyte);
}

void ApiManager::onActionStart(std::shared_ptr<ActionData> action) {
    assertLoopThread(loop_);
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

void ApiManager::finished(std::shared_ptr<Request> request) {
    assertLoopThread(loop_);
    // Teardown finishes the requests still queued after the batch has gone: nothing follows
    // from them then.
    if (batchSync_ == nullptr || !batchSync_->isStatusRequest(request)) {
        return;
    }
    batchSync_->statusRequestFinished([this] {
        rewriteNodes();
        requestChannel_->sendPending();
    });
}

void ApiManager::onHttpRequestRetry(HttpRequest* /*request*/, std::int32_t retries,
                                    std::int32_t status) {
    assertLoopThread(loop_);
    updateHttpConnectivity(retries, status);
}

void ApiManager::onHttpRequestFinished(HttpRequest* request) {
    assertLoopThread(loop_);
    updateHttpConnectivity(kConnectivityRetries, request->status.load());
}

}  // namespace velmora
