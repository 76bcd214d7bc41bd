#include "api/api_modules.h"

#include <future>

#include "api/api_manager.h"
#include "api/batch_sync.h"
#include "api/plain_downloads.h"
#include "backup/backup_manager.h"
#include "cloud/cloud.h"
#include "config/deployment_settings.h"
#include "crypto/crypto_manager.h"
#include "crypto/crypto_module.h"
#include "crypto/cryptopp_base64.h"
#include "crypto/cryptopp_crypto.h"
#include "database/sqlite_database.h"
#include "event/event_receiver.h"
#include "execution/execution_manager.h"
#include "filesystem/libuv_filesystem.h"
#include "http/curl_http.h"
#include "loop/libuv_loop.h"
#include "loop/teardown_thread.h"
#include "metadata/metadata_manager.h"
#include "request/request_channel.h"
#include "transfer/streaming_manager.h"
#include "transfer/transfer_action_factory.h"
#include "transfer/transfer_manager.h"
#include "velmora/velmora_settings.h"
#include "zip/tesk_zip.h"

namespace velmora {

void ApiModules::build(ApiManager& manager, Loop* sdkLoop, const VelmoraSettings& settings) {
    base64 = std::make_unique<CryptoppBase64>();
    teardowns = std::make_unique<TeardownThread>();

    networkLoop = std::make_unique<LibuvLoop>();
    cryptoLoop = std::make_unique<LibuvLoop>();
    filesystemLoop = std::make_unique<LibuvLoop>();
    databaseLoop = std::make_unique<LibuvLoop>();
    zipLoop = std::make_unique<LibuvLoop>();
    databaseLoop->start();
    zipLoop->start();

    http = std::make_unique<CurlHttp>(networkLoop.get(), &manager, sdkLoop);
    cloudDatabase = std::make_unique<SQLiteDatabase>(databaseLoop.get(), sdkLoop);
    transferDatabase = std::make_unique<SQLiteDatabase>(databaseLoop.get(), sdkLoop);

    filesystemLoop->start();
    cryptoLoop->start();
    filesystem = std::make_unique<LibuvFilesystem>(filesystemLoop.get(), sdkLoop);
    cryptoModule = std::make_unique<CryptoppCrypto>(cryptoLoop.get(), sdkLoop);
    cryptoManager = std::make_unique<CryptoManager>(cryptoModule.get());

    cloud = std::make_unique<Cloud>(cryptoManager.get(), cloudDatabase.get(), sdkLoop,
                                    settings.getDataFolder());
    const DeploymentSettings& deployment = deploymentSettings();
    requestChannel = std::make_unique<RequestChannel>(
        sdkLoop, [&manager] { manager.onBatchRefused(); }, http.get(), deployment.apiUrl,
        fixedApiQuery(deployment));
    eventReceiver = std::make_unique<EventReceiver>(http.get(), sdkLoop, requestChannel.get());
    executionManager = std::make_unique<ExecutionManager>(&manager);
    transferManager = std::make_unique<TransferManager>(
        http.get(), cryptoManager.get(), transferDatabase.get(), filesystem.get(), &manager);
    transferManager->setActionFactory(transferActionFactory());
    metadataManager = std::make_unique<MetadataManager>(http.get(), cryptoManager.get(),
                                                        transferDatabase.get(), filesystem.get());
    streamingManager = std::make_unique<StreamingManager>(
        http.get(), cryptoManager.get(), transferDatabase.get(), filesystem.get(), &manager);
    backupManager =
        std::make_unique<BackupManager>(cloud.get(), sdkLoop, &manager, transferManager.get());
    zip = std::make_unique<TeskZip>(zipLoop.get(), sdkLoop);
    batchSync = std::make_unique<BatchSync>(manager, *cloud, *eventReceiver, *executionManager,
                                            *requestChannel, sdkLoop);
    downloads = std::make_unique<PlainDownloads>(networkLoop.get(), sdkLoop, http.get());

    // Last: nothing reaches the network before every module that hears from it exists.
    networkLoop->start();
}

void ApiModules::applyUserAgent(const std::string& userAgent) {
    http->setUserAgent(userAgent);
    downloads->setUserAgent(userAgent);
    // The transport takes the User-Agent on its loop; once it has, no work of the construction
    // is left running on another thread.
    std::promise<void> applied;
    networkLoop->post([&applied] { applied.set_value(); });
    applied.get_future().wait();
}

void ApiModules::tearDown() {
    // No module work may run while the modules go.
    for (const std::unique_ptr<LibuvLoop>* loop :
         {&networkLoop, &cryptoLoop, &databaseLoop, &zipLoop, &filesystemLoop}) {
        if (*loop) {
            (*loop)->stop();
            (*loop)->join();
        }
    }
    // Downloads still running hand their transports over while the network loop has ended, so
    // those go at once, before the main transport.
    downloads.reset();
    // The processors' owners go before the transport: their requests go through its close,
    // which, with the network loop ended, leaves each with the transport until it goes.
    transferManager.reset();
    metadataManager.reset();
    streamingManager.reset();
    // The transport goes before the modules whose exchanges it may still hold (the request
    // channel's batch, the event receiver's poll): it reads them while it lets them go.
    http.reset();
    backupManager.reset();
    // Before the execution manager: the requests its reset finishes find no batch, and ask
    // nothing of it (ApiManager::finished).
    batchSync.reset();
    eventReceiver.reset();
    executionManager.reset();
    requestChannel.reset();
    // The cache goes before the crypto it encrypts with and the database it stores in.
    cloud.reset();
    cryptoManager.reset();
    cryptoModule.reset();
    cloudDatabase.reset();
    transferDatabase.reset();
    zip.reset();
    filesystem.reset();
    base64.reset();
    // After the transfer manager, whose processors may have handed their link sessions over as
    // they went; waits for every teardown, so none outlives the manager.
    teardowns.reset();
    // The loops last: every module that posted to one has gone.
    networkLoop.reset();
    cryptoLoop.reset();
    databaseLoop.reset();
    filesystemLoop.reset();
    zipLoop.reset();
}

}  // namespace velmora
