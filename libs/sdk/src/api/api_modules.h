#pragma once
#include <memory>
#include <string>

namespace velmora {

class ApiManager;
class BackupManager;
class Base64;
class BatchSync;
class Cloud;
class CryptoManager;
class CryptoModule;
class CurlHttp;
class EventReceiver;
class ExecutionManager;
class LibuvFilesystem;
class LibuvLoop;
class Loop;
class MetadataManager;
class PlainDownloads;
class RequestChannel;
class SQLiteDatabase;
class StreamingManager;
class TeardownThread;
class TeskZip;
class TransferManager;
class VelmoraSettings;

// The loops and modules one API manager owns, built in one order and torn down in one order.
// The order is the contract: every module is built after what it uses and goes before it, and
// no module work runs while the modules go.
//
// Threads: built and torn down on the thread that builds and deletes the manager. The members
// are read by the manager's accessors; each is null before build() has made it and after
// tearDown() has let it go.
struct ApiModules {
    ApiModules() = default;
    ApiModules(const ApiModules&) = delete;
    ApiModules& operator=(const ApiModules&) = delete;
    ~ApiModules() { tearDown(); }

    // Builds every loop and module for `manager`, whose results go to `sdkLoop`, and starts the
    // five loops. The manager already holds this set while it is built: modules built later
    // reach the ones built before them through the manager.
    void build(ApiManager& manager, Loop* sdkLoop, const VelmoraSettings& settings);
    // Hands the User-Agent to the transport and returns once its loop has taken it.
    void applyUserAgent(const std::string& userAgent);
    // Stops and joins the loops, then lets every module go in the order of the contract; the
    // manager is whole meanwhile (modules that finish work while they go may call it). Last, it
    // waits for the teardowns handed off the SDK loop. Once torn down, a second call does
    // nothing. Never on a loop thread: it waits for threads to end.
    void tearDown();

    std::unique_ptr<Base64> base64;
    std::unique_ptr<LibuvLoop> networkLoop;
    std::unique_ptr<LibuvLoop> cryptoLoop;
    std::unique_ptr<LibuvLoop> filesystemLoop;
    std::unique_ptr<LibuvLoop> databaseLoop;
    std::unique_ptr<LibuvLoop> zipLoop;
    std::unique_ptr<CurlHttp> http;
    std::unique_ptr<SQLiteDatabase> cloudDatabase;
    std::unique_ptr<SQLiteDatabase> transferDatabase;
    std::unique_ptr<LibuvFilesystem> filesystem;
    std::unique_ptr<CryptoModule> cryptoModule;
    std::unique_ptr<CryptoManager> cryptoManager;
    std::unique_ptr<Cloud> cloud;
    std::unique_ptr<RequestChannel> requestChannel;
    std::unique_ptr<EventReceiver> eventReceiver;
    std::unique_ptr<ExecutionManager> executionManager;
    std::unique_ptr<TransferManager> transferManager;
    std::unique_ptr<MetadataManager> metadataManager;
    std::unique_ptr<StreamingManager> streamingManager;
    std::unique_ptr<BackupManager> backupManager;
    std::unique_ptr<TeskZip> zip;
    std::unique_ptr<BatchSync> batchSync;
    // Plain downloads and proxy tests, each on a transport of its own on the network loop.
    std::unique_ptr<PlainDownloads> downloads;
    // Where the manager's modules end what must wait for threads (a folder-link download's link
    // session), off the SDK loop. Goes after every module that may hand it a teardown, and
    // waits for those still running.
    std::unique_ptr<TeardownThread> teardowns;
};

}  // namespace velmora
