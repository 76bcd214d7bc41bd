#include "transfer/transfer_manager.h"

#include "velmora/log_site.h"

namespace velmora {

TransferManager::TransferManager(HttpModule* transport, CryptoManager* cryptoManager,
                                 SQLiteDatabase* database, FilesystemModule* filesystem,
                                 ApiManager* manager)
    : transport_(transport),
      cryptoManager_(cryptoManager),
      database_(database),
      filesystem_(filesystem),
      manager_(manager) {}

void TransferManager::reset() {
    logAt("velmora::TransferManager::reset", spdlog::level::debug,
          "[trman] Resetting transfer manager");
}

}  // namespace velmora
