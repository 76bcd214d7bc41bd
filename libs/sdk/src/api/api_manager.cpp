#include "api/api_manager.h"

#include <atomic>
#include <cstring>
#include <future>
#include <limits>
#include <utility>

#include "api/api_download_listener.h"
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
#include "request/get_events_request.h"
#include "request/get_status_request.h"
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
    action->setId(++actionCounter);
    executionManager_->enqueueAction(std::move(action));
}

void ApiManager::sendRequest(std::shared_ptr<NetworkRequest> request, RequestListener* listener) {
    executionManager_->enqueueApiRequest(request, listener);
    requestChannel_->addRequest(std::move(request));
}

void ApiManager::sendLocalRequest(std::shared_ptr<Request> request, RequestListener* listener) {
    executionManager_->enqueueLocalRequest(std::move(request), listener);
}

void ApiManager::beginTransaction() {
    if (transactionOpen_) {
        return;
    }
    transactionOpen_ = true;
    cloud_->beginTransaction();
}

void ApiManager::endTransaction(std::uint64_t accountState, const std::string& eventsLink,
                                Completion done) {
    beginTransaction();
    transactionOpen_ = false;
    cloud_->endTransaction(accountState, [this, accountState, eventsLink, done = std::move(done)] {
        if (!cloud_->hasDivergedFile()) {
            setAccountState(accountState, eventsLink);
            done();
            return;
        }
        // The file lost a batch that memory holds: nothing past the cache's status counts until
        // a full copy of the account has replaced both. A first load keeps its status so that
        // the account becomes active and its first batch can ask for that copy.
        const std::uint64_t saved = cloud_->getAccountStatus();
        setAccountState(saved != 0 ? saved : accountState, eventsLink);
        if (askForCompleteCopy()) {
            logAt("velmora::ApiManager::endTransaction", spdlog::level::warn,
                  "[mngr] The cache file missed a batch; reloading the account");
            eventReceiver_->askAgain();
        }
        done();
    });
}

bool ApiManager::askForCompleteCopy() {
    auto events = std::dynamic_pointer_cast<GetEventsRequest>(leadingRequest_);
    if (!events || events->isFullReloadWanted()) {
        return false;
    }
    events->requestFullReload();
    return true;
}

void ApiManager::kickRequestChannel() {
    requestChannel_->forceSend();
}

void ApiManager::startBatchCoverage(bool complete, bool full, std::uint64_t eventsStatus) {
    const std::uint64_t saved = cloud_->getAccountStatus();
    coverageOpen_ = true;
    coverageHeld_ = !complete;
    covered_ = saved;
    if (!complete) {
        return;
    }
    if (!full && eventsStatus < saved) {
        // Changes replayed from the cache's status cannot end before it.
        logAt("velmora::ApiManager::startBatchCoverage", spdlog::level::err,
              "[mngr] Events answer with account status {} behind the cache's {}", eventsStatus,
              saved);
        coverageHeld_ = true;
        return;
    }
    covered_ = eventsStatus;
}

void ApiManager::noteOwnChange(std::uint64_t status) {
    if (coverageOpen_ && !coverageHeld_ && status != 0 && status == covered_ + 1) {
        covered_ = status;
    }
}

std::uint64_t ApiManager::finishBatchCoverage(std::uint64_t announcedStatus) {
    std::uint64_t status = coverageOpen_ ? covered_ : cloud_->getAccountStatus();
    coverageOpen_ = false;
    statusCommitted_ = true;
    if (cloud_->takeMissedChange()) {
        // The cache lacks a node the service holds: a status past that change would hide the
        // loss for good, and replaying the changes again would miss it again.
        status = cloud_->getAccountStatus();
        logAt("velmora::ApiManager::finishBatchCoverage", spdlog::level::warn,
              "[mngr] A change could not be applied to the cache; reloading the account");
        askForCompleteCopy();
        askAgain_ = true;
        return status;
    }
    if (status >= announcedStatus) {
        cloud_->forgetRemovals();
    }
    if (announcedStatus > status) {
        logAt("velmora::ApiManager::finishBatchCoverage", spdlog::level::info,
              "[mngr] Account status kept at {}: the service announced {}; asking again", status,
              announcedStatus);
        askAgain_ = true;
    }
    return status;
}

void ApiManager::loadCache(std::function<void(bool)> done) {
    logAt("velmora::ApiManager::loadCache", spdlog::level::debug, "[mngr] Loading account cache");
    if (!cloud_->isCacheAvailable()) {
        logAt("velmora::ApiManager::loadCache", spdlog::level::debug,
              "[mngr] No account cache available");
        post([done = std::move(done)] { done(false); });
        return;
    }
    cloud_->loadCache([this, done = std::move(done)](bool loaded) {
        if (!loaded) {
            logAt("velmora::ApiManager::loadCache", spdlog::level::err,
                  "[mngr] Error loading account cache");
            cloud_->remove([this, done] { initializeCloud([done] { done(false); }); });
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
        backupManager_->initialize([this, done] {
            onEvent(std::make_shared<MutableEventData>(kEventAccountReady));
            done(true);
        });
    });
}

void ApiManager::initializeCloud(Completion done) {
    cloud_->initialize(keyMaterial5_, keyMaterial6_, keyMaterial4_, keyMaterial3_, session_,
                       accountId_, std::move(done));
}

void ApiManager::login(const std::string& email, const std::string& sessionId,
                       KeyMaterial keyMaterial1, KeyMaterial keyMaterial2, KeyMaterial keyMaterial5,
                       KeyMaterial keyMaterial6, KeyMaterial keyMaterial3, std::uint64_t userId,
                       std::uint64_t accountId, Completion done) {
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
    initializeCloud([this, sessionId, done = std::move(done)] {
        // A logout or another login that came meanwhile owns the channel now.
        if (session_ == sessionId) {
            requestChannel_->setSession(session_);
            eventReceiver_->setSession(session_);
        }
        done();
    });
}

void ApiManager::loginLink(const std::string& linkId, const KeyMaterial* keyMaterial5,
                           const KeyMaterial* keyMaterial4, Completion done) {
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
    initializeCloud([this, linkId, done = std::move(done)] {
        if (session_ == linkId) {
            requestChannel_->setLink(session_);
        }
        done();
    });
}

void ApiManager::storeInboxInfo(const std::string& link, std::shared_ptr<MutableActionData> info) {
    inboxInfo_[link] = std::move(info);
}

std::shared_ptr<MutableActionData> ApiManager::findInboxInfo(const std::string& link) const {
    const auto found = inboxInfo_.find(link);
    return found != inboxInfo_.end() ? found->second : nullptr;
}

void ApiManager::logout(Completion done) {
    logAt("velmora::ApiManager::logout", spdlog::level::debug, "[mngr] Logging out");
    clearSession();
    cloud_->remove(std::move(done));
}

void ApiManager::reset(Completion done) {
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
    transactionOpen_ = false;
    email_.clear();
    session_.clear();
    sessionKind_ = SessionKind::kNone;
    transferManager_->reset();
    metadataManager_->reset();
    streamingManager_->reset();
    requestChannel_->reset();
    eventReceiver_->reset();
    executionManager_->reset();
    backupManager_->reset();
}

void ApiManager::setAccountState(std::uint64_t accountState, const std::string& eventsLink) {
    if (accountState_ == 0 && accountState != 0) {
        logAt("velmora::ApiManager::setAccountState", spdlog::level::debug,
              "Enabling the reception of external changes");
        auto events = std::make_shared<GetEventsRequest>(this);
        leadingRequest_ = events;
        trailingRequest_ = std::make_shared<GetStatusRequest>(this, events);
        executionManager_->addPersistentNetworkRequest(leadingRequest_, this);
        requestChannel_->setLeadingRequest(leadingRequest_);
        executionManager_->addPersistentNetworkRequest(trailingRequest_, this);
        requestChannel_->setTrailingRequest(trailingRequest_);
    }
    if (accountState_ != 0 && accountState != accountState_) {
        // Changes that follow one another quickly answer each poll at once; only a batch
        // that applies nothing is the spin the back-off guards against.
        eventReceiver_->changesApplied();
    }
    accountState_ = accountState;
    if (!eventsLink.empty()) {
        eventReceiver_->start(eventsLink);
    }
}

void ApiManager::queueNodeRewrite(std::uint64_t nodeId) {
    rewriteQueue_.insert(nodeId);
}

void ApiManager::dequeueNodeRewrite(std::uint64_t nodeId) {
    rewriteQueue_.erase(nodeId);
}

void ApiManager::rewriteNodes() {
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
    cloud_->getNodeById(id, [this, id, pending, results](std::shared_ptr<MutableNodeData> node) {
        if (!node) {
            pending->erase(id);
            rewriteNext(pending, results, false);
            return;
        }
        cloud_->encryptNode(node, [this, id, pending,
                                   results](std::shared_ptr<EncryptedNodeData> encrypted) {
            if (encrypted) {
                results->push_back(std::move(encrypted));
            } else {
                logAt("velmora::ApiManager::rewriteNext", spdlog::level::err,
                      "Encryption of node {} has failed", id);
            }
            pending->erase(id);
            rewriteNext(pending, results, true);
        });
    });
}

void ApiManager::updateHttpConnectivity(std::int32_t retries, std::int32_t status) {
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
    http_->setProxy(noProxy ? nullptr : makeProxy(proxy, user, password));
}

void ApiManager::testProxy(bool noProxy, const std::string& proxy, const char* user,
                           const char* password, DownloadCallback done) {
    const DeploymentSettings& deployment = deploymentSettings();
    sendDownload(deployment.apiUrl + "?" + fixedApiQuery(deployment),
                 noProxy ? nullptr : makeProxy(proxy, user, password), std::move(done));
}

void ApiManager::downloadFile(const std::string& url, DownloadCallback done) {
    sendDownload(url, nullptr, std::move(done));
}

void ApiManager::sendDownload(const std::string& url, std::unique_ptr<ProxySettings> proxy,
                              DownloadCallback done) {
    auto download = std::make_unique<ApiDownloadListener>(
        networkLoop_.get(), loop_, userAgent_, std::move(done),
        [this](ApiDownloadListener* finished) {
            auto found = downloads_.find(finished);
            if (found == downloads_.end()) {
                return;
            }
            std::unique_ptr<ApiDownloadListener> download = std::move(found->second);
            downloads_.erase(found);
            download->releaseTransport();
            // It is still reporting: it goes at the start of the next pass of the loop it
            // reports on (the network loop when the manager has no SDK loop).
            Loop* reporting = loop_ != nullptr ? loop_ : networkLoop_.get();
            reporting->deferDelete(std::move(download));
        });
    if (proxy) {
        download->setProxy(std::move(proxy));
    }
    download->setConnectTimeout(http_->getConnectTimeout());
    ApiDownloadListener* started = download.get();
    downloads_.emplace(started, std::move(download));
    started->start(url);
}

bool ApiManager::setTransferSpeedLimit(int direction, std::int32_t limitKilobytes) {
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

void ApiManager::finished(std::shared_ptr<Request> request) {
    if (request == nullptr || request != trailingRequest_) {
        return;
    }
    // A batch that did not bring the cache up to what the service holds (its status never
    // came, was an error, or announced more than the batch applied) asks again: the long poll
    // was told the newer status and would wait for the next change elsewhere.
    const bool again = askAgain_ || !statusCommitted_;
    askAgain_ = false;
    statusCommitted_ = false;
    coverageOpen_ = false;
    auto next = [this, again] {
        rewriteNodes();
        requestChannel_->sendPending();
        if (again && accountState_ != 0) {
            eventReceiver_->askAgain();
        }
    };
    if (transactionOpen_) {
        // The status never came or was an error: what the batch applied is kept, the status
        // stays where it was, so that the changes are asked for again.
        endTransaction(accountState_, std::string(), next);
        return;
    }
    next();
}

void ApiManager::onHttpRequestRetry(HttpRequest* /*request*/, std::int32_t retries,
                                    std::int32_t status) {
    updateHttpConnectivity(retries, status);
}

void ApiManager::onHttpRequestFinished(HttpRequest* request) {
    updateHttpConnectivity(kConnectivityRetries, request->status.load());
}

}  // namespace velmora
