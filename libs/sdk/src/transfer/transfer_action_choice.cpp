/*
 * Maps an action's data to the class of processor that runs it. The action's type picks the
 * family. Within a family, number 1 decides between file and folder for uploads and backups. For
 * downloads, text 7 (a link) and the subject node's type decide.
 */
#include "transfer/transfer_action_choice.h"

#include "velmora/action_data.h"
#include "velmora/node_data.h"

namespace velmora {
namespace {
constexpr std::int32_t kChosenUploadType = 26;
constexpr std::int32_t kChosenDownloadType = 27;
constexpr std::int32_t kDownloadZipType = 28;
constexpr std::int32_t kBackupType = 30;
constexpr std::int32_t kUploadToRecordType = 70;
constexpr std::int32_t kChosenFileType = 20;
constexpr std::int32_t kChosenFolderType = 21;
constexpr std::int32_t kLinkRootType = 45;
}  // namespace

TransferActionClass chooseTransferAction(const ActionData& action) {
    const bool link = action.getText7() != nullptr;
    const auto node = action.getNode();
    const bool fileNode = node && node->getType() == kChosenFileType;
    switch (action.getType()) {
        case kChosenUploadType:
        case kUploadToRecordType:
            // Number 1 equal to kChosenFileType picks a single transfer, and any other value is
            // treated as a folder upload.
            return action.getNumber1() == kChosenFileType ? TransferActionClass::kSingleTransfer
                                                          : TransferActionClass::kUploadFolder;
        case kChosenDownloadType:
            // A link whose number 1 is kChosenFolderType or kLinkRootType is a folder link. For
            // example, type 27 with text 7 set and number 1 of 21 gives kDownloadFolderLink.
            if (link && (action.getNumber1() == kChosenFolderType ||
                         action.getNumber1() == kLinkRootType)) {
                return TransferActionClass::kDownloadFolderLink;
            }
            // Any other link, or a node of kChosenFileType, is a single transfer. Only a non-link
            // action whose node is missing or not a file becomes a folder download.
            return link || fileNode ? TransferActionClass::kSingleTransfer
                                    : TransferActionClass::kDownloadFolder;
        case kDownloadZipType:
            return link || fileNode ? TransferActionClass::kZipSingleDownload
                                    : TransferActionClass::kZipDownloadFolder;
        case kBackupType:
            return action.getNumber1() == kChosenFileType ? TransferActionClass::kBackupFile
                                                          : TransferActionClass::kBackupFolder;
        default:
            // Any unlisted type yields kNone, which the factory turns into no processor.
            return TransferActionClass::kNone;
    }
}

}  // namespace velmora
