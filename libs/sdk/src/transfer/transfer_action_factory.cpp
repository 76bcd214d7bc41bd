/*
 * Supplies the transfer manager's factory, which builds one processor for each class that
 * chooseTransferAction returns. Every processor receives the same three inputs: the manager, the
 * action and the caller's listener. The factory is a lambda without captures, so it holds no
 * state.
 */
#include "transfer/transfer_action_factory.h"

#include "transfer/backup_file_transfer_action.h"
#include "transfer/backup_folder_transfer_action.h"
#include "transfer/download_folder_link_transfer_action.h"
#include "transfer/download_folder_transfer_action.h"
#include "transfer/single_transfer_action.h"
#include "transfer/upload_folder_transfer_action.h"
#include "transfer/zip_download_folder_transfer_action.h"
#include "transfer/zip_single_download_transfer_action.h"

namespace velmora {

TransferManager::ActionFactory transferActionFactory() {
    return [](TransferActionClass choice, TransferManager& manager,
              std::shared_ptr<MutableActionData> action,
              ActionListener* listener) -> std::unique_ptr<TransferActionProcessor> {
        // The switch names every enumerator and has no default, so a new TransferActionClass value
        // makes compilers that check enum coverage warn here.
        switch (choice) {
            case TransferActionClass::kSingleTransfer:
                return std::make_unique<SingleTransferAction>(manager, action, listener);
            case TransferActionClass::kUploadFolder:
                return std::make_unique<UploadFolderTransferAction>(manager, action, listener);
            case TransferActionClass::kDownloadFolder:
                return std::make_unique<DownloadFolderTransferAction>(manager, action, listener);
            case TransferActionClass::kZipSingleDownload:
                return std::make_unique<ZipSingleDownloadTransferAction>(manager, action, listener);
            case TransferActionClass::kZipDownloadFolder:
                return std::make_unique<ZipDownloadFolderTransferAction>(manager, action, listener);
            case TransferActionClass::kBackupFile:
                return std::make_unique<BackupFileTransferAction>(manager, action, listener);
            case TransferActionClass::kBackupFolder:
                return std::make_unique<BackupFolderTransferAction>(manager, action, listener);
            case TransferActionClass::kDownloadFolderLink:
                return std::make_unique<DownloadFolderLinkTransferAction>(manager, action, listener);
            case TransferActionClass::kNone:
                break;
        }
        // kNone, and any value outside the enum, produce a null processor.
        return nullptr;
    };
}

}  // namespace velmora
