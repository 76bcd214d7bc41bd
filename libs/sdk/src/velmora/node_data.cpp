/*
 * Reads a node's stored fields: names with fallbacks by type, the key as Base64, the hash,
 * fixed-size metadata entries, an inbox link, and texts and numbers of the backup, snapshot, inbox
 * and record sub-records. Several getters pick the sub-record by node type, so one call reads
 * different fields per type. Absent data gives null, zero or an empty value rather than failing.
 */
#include "velmora/node_data.h"

#include <algorithm>

#include "config/deployment_settings.h"
#include "crypto/cryptopp_base64.h"

namespace velmora {

namespace {

// Returned for a node with no stored name whose type has no fixed name.
constexpr const char* kInvalidNodeName = "Invalid name";
// Within an entry, which begins with its key byte, the 8-byte value is read from this offset.
constexpr std::size_t kMetadataValueOffset = 2;

// The value of a metadata entry is stored in memory order, least significant byte first.
std::uint64_t readLittleEndian64(const std::uint8_t* bytes) {
    std::uint64_t value = 0;
    // Walks from the last byte down so byte 0 ends lowest: bytes 01 00 00 00 00 00 00 00 give 1,
    // and 00 01 00 00 00 00 00 00 give 256.
    for (int i = 7; i >= 0; --i) {
        value = (value << 8) | bytes[i];
    }
    return value;
}

// A text of a sub-record, null when the node does not carry that sub-record.
template <class Info>
const char* textOf(const Info* info, std::optional<std::string> Info::*field) {
    return info != nullptr ? optionalText(info->*field) : nullptr;
}

}  // namespace

NodeData& NodeData::operator=(const NodeData& other) {
    if (this == &other) {
        return *this;
    }
    id_ = other.id_;
    type_ = other.type_;
    metadataCount_ = other.metadataCount_;
    size_ = other.size_;
    parent_ = other.parent_;
    filesystem_ = other.filesystem_;
    ctime_ = other.ctime_;
    mtime_ = other.mtime_;
    depth_ = other.depth_;
    flags_ = other.flags_;
    shared_ = other.shared_;
    full_ = other.full_;
    name_ = other.name_;
    key_ = other.key_;
    metadata_ = other.metadata_;
    sparseHash_ = other.sparseHash_;
    fullHash_ = other.fullHash_;
    rare_ = other.rare_;
    // handles_ is not copied from the other node: it is rebuilt from the id and parent just
    // assigned, so its texts match them.
    handles_.refresh(id_, parent_);
    return *this;
}

const char* NodeData::getName() const {
    if (name_) {
        return name_->c_str();
    }
    // Without a stored name, root types get fixed display names and a nameless file or folder gets
    // a placeholder, so the result is never null.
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
    // A sparse hash, when present, is preferred over the full one; the result is null when neither
    // is set.
    return sparseHash_ ? sparseHash_.get() : fullHash_.get();
}

const std::uint8_t* NodeData::findMetadataEntry(std::uint8_t key) const {
    if (!metadata_) {
        return nullptr;
    }
    // The count comes with the bytes; never read past either of them.
    const std::size_t entries =
        std::min<std::size_t>(metadataCount_, metadata_->size() / kMetadataEntrySize);
    // With a count of 5 but bytes for only 3 entries, only 3 are scanned.
    for (std::size_t i = 0; i < entries; ++i) {
        const std::uint8_t* entry = metadata_->data() + i * kMetadataEntrySize;
        // The first entry with the key wins; later duplicates are never reached.
        if (entry[0] == key) {
            return entry;
        }
    }
    return nullptr;
}

std::uint64_t NodeData::getMetadataValue(std::uint8_t key) const {
    const std::uint8_t* entry = findMetadataEntry(key);
    // A missing key reads as 0, so only hasMetadataValue() tells a stored 0 from an absent entry.
    return entry ? readLittleEndian64(entry + kMetadataValueOffset) : 0;
}

bool NodeData::hasMetadataValue(std::uint8_t key) const {
    return findMetadataEntry(key) != nullptr;
}

std::optional<std::string> NodeData::getInboxLink() const {
    const std::vector<std::uint8_t>* extraData = getExtraData();
    if (type_ != kNodeInboxLink || extraData == nullptr) {
        return std::nullopt;
    }
    CryptoppBase64 base64;
    // The link is the web address, "/inbox/" and the URL-safe Base64 of the extra data, with "#"
    // and the key's encoding appended only when a non-empty key exists.
    std::string link = deploymentSettings().webUrl + "/inbox/" +
                       base64.encodeUrlSafeText(extraData->data(), extraData->size());
    const std::vector<std::uint8_t>* key = getInboxKey();
    if (key != nullptr && !key->empty()) {
        link += "#" + base64.encodeUrlSafeText(key->data(), key->size());
    }
    return link;
}

const char* NodeData::getDevice() const {
    return textOf(getBackupInfo(), &BackupInfo::device);
}

std::int64_t NodeData::getStime() const {
    // Snapshots keep their start time in the snapshot sub-record; every other type reads the
    // backup's, or 0 without one.
    if (type_ == kNodeSnapshot) {
        return snapshotValue(&SnapshotInfo::startTime);
    }
    const BackupInfo* backup = getBackupInfo();
    return backup ? backup->startTime : 0;
}

const char* NodeData::getCron() const {
    if (type_ == kNodeSnapshot) {
        return textOf(getSnapshotInfo(), &SnapshotInfo::cron);
    }
    return textOf(getBackupInfo(), &BackupInfo::cron);
}

const char* NodeData::getLpath() const {
    if (type_ == kNodeSnapshot) {
        return textOf(getSnapshotInfo(), &SnapshotInfo::localPath);
    }
    return textOf(getBackupInfo(), &BackupInfo::localPath);
}

const std::vector<std::uint8_t>* NodeData::getInboxKey() const {
    const InboxInfo* inbox = getInboxInfo();
    return inbox != nullptr ? optionalPtr(inbox->key) : nullptr;
}

const char* NodeData::getInboxMessage() const {
    return textOf(getInboxInfo(), &InboxInfo::message);
}

const char* NodeData::getContact() const {
    return textOf(getRecordInfo(), &RecordInfo::contact);
}

const char* NodeData::getInbox() const {
    return textOf(getRecordInfo(), &RecordInfo::inbox);
}

const char* NodeData::getRecordMessage() const {
    return textOf(getRecordInfo(), &RecordInfo::message);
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
        case kNodeSnapshot: {
            const SnapshotInfo* snapshot = getSnapshotInfo();
            return snapshot ? snapshot->status : 0;
        }
        case kNodeRecord:
            // Records keep their status in the extra number, cut to its low 8 bits: 0x105 gives 5.
            return static_cast<std::uint8_t>(getExtraNumber());
        default: {
            const BackupInfo* backup = getBackupInfo();
            return backup ? backup->status : 0;
        }
    }
}

bool NodeData::isRoot() const {
    // Every type value from the cloud drive type to the contacts type counts as a root, whatever
    // its parent.
    if (type_ >= kNodeCloudDrive && type_ <= kNodeContacts) {
        return true;
    }
    // Folders, records and link roots are roots only when their parent is 0.
    const bool linkRootType =
        type_ == kNodeFolder || type_ == kNodeRecord || type_ == kNodeLinkRoot;
    return linkRootType && parent_ == 0;
}

}  // namespace velmora
