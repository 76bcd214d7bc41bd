#include "transfer/transfer_action_choice.h"

#include "velmora/action_data.h"
#include "velmora/node_data.h"

namespace velmora {
namespace {
constexpr std::int32_t kUploadType = 26;
constexpr std::int32_t kDownloadType = 27;
constexpr std::int32_t kDownloadZipType = 28;
constexpr std::int32_t kBackupType = 30;
constexpr std::int32_t kUploadToRecordType = 70;
constexpr std::int32_t kFileType = 20;
constexpr std::int32_t kFolderType = 21;
constexpr std::int32_t kLinkRootType = 45;
}  // namespace

TransferActionClass chooseTransferAction(const ActionData& action) {
    const bool link = action.getText7() != nullptr;
    const auto node = action.getNode();
    const bool fileNode = node && node->getType() == kFileType;
    switch (action.getType()) {
        case kUploadType:
        case kUploadToRecordType:
            return action.getNumber1() == kFileType ? TransferActionClass::kSingleTransfer
                                                    : TransferActionClass::kUploadFolder;
        case kDownloadType:
            if (link && (action.getNumber1() == kFolderType ||
                         action.getNumber1() == kLinkRootType)) {
                return TransferActionClass::kDownloadFolderLink;
            }
            return link || fileNode ? TransferActionClass::kSingleTransfer
                                    : TransferActionClass::kDownloadFolder;
        case kDownloadZipType:
            return link || fileNode ? TransferActionClass::kZipSingleDownload
                                    : TransferActionClass::kZipDownloadFolder;
        case kBackupType:
            return action.getNumber1() == kFileType ? TransferActionClass::kBackupFile
                                                    : TransferActionClass::kBackupFolder;
        default:
            return TransferActionClass::kNone;
    }
}

}  // namespace velmora
