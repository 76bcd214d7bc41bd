#include "velmora/node_data.h"

#include <algorithm>

#include "config/deployment_settings.h"
#include "crypto/cryptopp_base64.h"

namespace velmora {

namespace {

constexpr const char* kInvalidNodeName = "Invalid name";
constexpr std::size_t kMetadataValueOffset = 2;

// The value of a metadata entry is stored in memory order, least significant byte first.
std::uint64_t readLittleEndian64(const std::uint8_t* bytes) {
    std::uint64_t value = 0;
    for (int i = 7; i >= 0; --i) {
        value = (value << 8) | bytes[i];
    }
    return value;
}

}  // namespace

const char* NodeData::getName() const {
    if (name_) {
        return name_->c_str();
    }
    switch (type_) {
        case kNodeCloudDrive:
            return "Cloud Drive";
        case kNodeBackups:
            return "Backups";
        case kNodeRecycleBin:
            return "Recycle Bin";
        case kNodeElectronicRegister:
            return "Electronic Register";
        case kNodeSharedFolders:
            return "Shared Folders";
        case kNodeContacts:
            return "Contacts";
        case kNodeFile:
            return "Unknown file name";
        case kNodeFolder:
            return "Unknown folder name";
        default:
            return kInvalidNodeName;
    }
}

std::string NodeData::getKeyBase64() const {
    if (!key_) {
        return std::string();
    }
    CryptoppBase64 base64;
    return base64.encodeText(key_->data(), key_->size());
}

const std::vector<std::uint8_t>* NodeData::getHash() const {
    return sparseHash_ ? &*sparseHash_ : optionalPtr(fullHash_);
}

const std::uint8_t* NodeData::findMetadataEntry(std::uint8_t key) const {
    if (!metadata_) {
        return nullptr;
    }
    // The count comes with the bytes; never read past either of them.
    const std::size_t entries =
        std::min<std::size_t>(metadataCount_, metadata_->size() / kMetadataEntrySize);
    for (std::size_t i = 0; i < entries; ++i) {
        const std::uint8_t* entry = metadata_->data() + i * kMetadataEntrySize;
        if (entry[0] == key) {
            return entry;
        }
    }
    return nullptr;
}

std::uint64_t NodeData::getMetadataValue(std::uint8_t key) const {
    const std::uint8_t* entry = findMetadataEntry(key);
    return entry ? readLittleEndian64(entry + kMetadataValueOffset) : 0;
}

bool NodeData::hasMetadataValue(std::uint8_t key) const {
    return findMetadataEntry(key) != nullptr;
}

std::optional<std::string> NodeData::getInboxLink() const {
    if (type_ != kNodeInboxLink || !extraData_) {
        return std::nullopt;
    }
    CryptoppBase64 base64;
    std::string link = deploymentSettings().webUrl + "/inbox/" +
                       base64.encodeUrlSafeText(extraData_->data(), extraData_->size());
    if (inbox_ && inbox_->key && !inbox_->key->empty()) {
        link += "#" + base64.encodeUrlSafeText(inbox_->key->data(), inbox_->key->size());
    }
    return link;
}

const char* NodeData::getDevice() const {
    return backup_ ? optionalText(backup_->device) : nullptr;
}

std::int64_t NodeData::getStime() const {
    if (type_ == kNodeSnapshot) {
        return snapshot_ ? snapshot_->startTime : 0;
    }
    return backup_ ? backup_->startTime : 0;
}

const char* NodeData::getCron() const {
    if (type_ == kNodeSnapshot) {
        return snapshot_ ? optionalText(snapshot_->cron) : nullptr;
    }
    return backup_ ? optionalText(backup_->cron) : nullptr;
}

const char* NodeData::getLpath() const {
    if (type_ == kNodeSnapshot) {
        return snapshot_ ? optionalText(snapshot_->localPath) : nullptr;
    }
    return backup_ ? optionalText(backup_->localPath) : nullptr;
}

const std::vector<std::uint8_t>* NodeData::getInboxKey() const {
    return inbox_ ? optionalPtr(inbox_->key) : nullptr;
}

const char* NodeData::getInboxMessage() const {
    return inbox_ ? optionalText(inbox_->message) : nullptr;
}

const char* NodeData::getContact() const {
    return record_ ? optionalText(record_->contact) : nullptr;
}

const char* NodeData::getInbox() const {
    return record_ ? optionalText(record_->inbox) : nullptr;
}

const char* NodeData::getRecordMessage() const {
    return record_ ? optionalText(record_->message) : nullptr;
}

const char* NodeData::getMessage() const {
    switch (type_) {
        case kNodeInbox:
            return getInboxMessage();
        case kNodeRecord:
            return getRecordMessage();
        default:
            return nullptr;
    }
}

std::uint8_t NodeData::getStatus() const {
    switch (type_) {
        case kNodeSnapshot:
            return snapshot_ ? snapshot_->status : 0;
        case kNodeRecord:
            return static_cast<std::uint8_t>(extraNumber_);
        default:
            return backup_ ? backup_->status : 0;
    }
}

bool NodeData::isRoot() const {
    if (type_ >= kNodeCloudDrive && type_ <= kNodeContacts) {
        return true;
    }
    const bool linkRootType =
        type_ == kNodeFolder || type_ == kNodeRecord || type_ == kNodeLinkRoot;
    return linkRootType && parent_ == 0;
}

}  // namespace velmora
