#pragma once

namespace velmora {

class ApiManager;
class CryptoManager;
class FilesystemModule;
class HttpModule;
class SQLiteDatabase;

// Runs the upload and download actions and their chunk processors.
//
// Threads: SDK loop. Owned by the API manager.
//
// Until transfers are built it holds no transfer, and reset has nothing to cancel.
class TransferManager {
public:
    // None is owned; all outlive the manager.
    TransferManager(HttpModule* transport, CryptoManager* cryptoManager, SQLiteDatabase* database,
                    FilesystemModule* filesystem, ApiManager* manager);
    TransferManager(const TransferManager&) = delete;
    TransferManager& operator=(const TransferManager&) = delete;

    // Cancels and clears the transfer actions of both kinds and resets the processors
    // ("[trman] Resetting transfer manager").
    void reset();

private:
    HttpModule* const transport_;
    CryptoManager* const cryptoManager_;
    SQLiteDatabase* const database_;
    FilesystemModule* const filesystem_;
    ApiManager* const manager_;
};

}  // namespace velmora
