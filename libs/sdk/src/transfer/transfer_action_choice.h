#pragma once
#include <cstdint>

namespace velmora {

class ActionData;

// The kinds of transfer action processor an action can become.
enum class TransferActionClass {
    kNone,  // not a transfer action
    kSingleTransfer,
    kUploadFolder,
    kDownloadFolderLink,
    kDownloadFolder,
    kZipSingleDownload,
    kZipDownloadFolder,
    kBackupFile,
    kBackupFolder,
};

// Which processor runs `action`, from its type, number 1 (the type of the item to transfer),
// text 7 (a share link) and its subject node's type.
TransferActionClass chooseTransferAction(const ActionData& action);

}  // namespace velmora
