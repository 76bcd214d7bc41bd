#pragma once

namespace velmora {

class CryptoManager;
class FilesystemModule;
class HttpModule;
class SQLiteDatabase;

// Runs the node metadata uploads and downloads. Threads: SDK loop. Owned by the API manager.
// So far it only exists; the metadata transfers come with the transfers.
class MetadataManager {
public:
    // None is owned; all outlive the manager.
    MetadataManager(HttpModule* transport, CryptoManager* cryptoManager, SQLiteDatabase* database,
                    FilesystemModule* filesystem)
        : transport_(transport),
          cryptoManager_(cryptoManager),
          database_(database),
          filesystem_(filesystem) {}
    MetadataManager(const MetadataManager&) = delete;
    MetadataManager& operator=(const MetadataManager&) = delete;

private:
    HttpModule* const transport_;
    CryptoManager* const cryptoManager_;
    SQLiteDatabase* const database_;
    FilesystemModule* const filesystem_;
};

}  // namespace velmora
