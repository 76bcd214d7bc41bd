#pragma once

namespace velmora {

class ApiManager;
class CryptoManager;
class FilesystemModule;
class HttpModule;
class SQLiteDatabase;

// Serves streaming reads of cloud files. Threads: SDK loop. Owned by the API manager.
// So far it only exists; the streams come with the transfers.
class StreamingManager {
public:
    // None is owned; all outlive the manager.
    StreamingManager(HttpModule* transport, CryptoManager* cryptoManager, SQLiteDatabase* database,
                     FilesystemModule* filesystem, ApiManager* manager)
        : transport_(transport),
          cryptoManager_(cryptoManager),
          database_(database),
          filesystem_(filesystem),
          manager_(manager) {}
    StreamingManager(const StreamingManager&) = delete;
    StreamingManager& operator=(const StreamingManager&) = delete;

private:
    HttpModule* const transport_;
    CryptoManager* const cryptoManager_;
    SQLiteDatabase* const database_;
    FilesystemModule* const filesystem_;
    ApiManager* const manager_;
};

}  // namespace velmora
