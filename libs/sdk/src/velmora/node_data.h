#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "velmora/error.h"
#include "velmora/node_handle_texts.h"
#include "velmora/node_rare_fields.h"
#include "velmora/optional_bytes.h"
#include "velmora/optional_field.h"

namespace velmora {

// Node types the SDK gives meaning to.
enum NodeType : std::int32_t {
    kNodeCloudDrive = 0,
    kNodeBackups = 1,
    kNodeRecycleBin = 2,
    kNodeElectronicRegister = 3,
    kNodeSharedFolders = 4,
    kNodeSecretRoot = 6,
    kNodeContacts = 7,
    kNodeFile = 20,
    kNodeFolder = 21,
    kNodeDevice = 40,
    kNodeBackup = 41,
    kNodeSnapshot = 42,
    kNodeInbox = 43,
    kNodeRecord = 44,
    kNodeLinkRoot = 45,
    kNodeContact = 46,
    kNodeInboxLink = 47,
};

// One node of the cloud tree as handed to callers: read-only here; the cache's MutableNodeData
// writes it. A plain value: copying a node copies its texts, byte strings and sub-record.
// Unset texts and byte strings read as null.
//
// A cache holds every node of a large tree in memory, so the layout is kept small: fields that
// plain files and folders leave empty live behind one pointer (NodeRareFields), and the handle
// texts are made from the ids when first read.
class NodeData {
public:
    // One metadata entry: key byte at offset 0, one further byte, 64-bit value at offset 2.
    static constexpr std::size_t kMetadataEntrySize = 10;
    static constexpr std::uint32_t kMaxShortDepth = 255;

    NodeData() = default;
    NodeData(const NodeData&) = default;
    NodeData& operator=(const NodeData& other);
    virtual ~NodeData() = default;

    std::uint64_t getId() const { return id_; }
    std::int32_t getType() const { return type_; }
    // The node's own name, or the fixed name of its type; never null.
    const char* getName() const;
    const char* getSubject() const { return getName(); }
    // False while the node's attributes never decrypted (getName() then shows a placeholder):
    // such a node must not be sent to the server under that placeholder.
    bool hasOwnName() const { return name_.has_value(); }
    // Handle texts: URL-safe Base64 of the id's low 48 bits; empty for id 0.
    const std::string& getHandle() const { return handles_.handle(id_, parent_); }
    const std::string& getParentHandle() const { return handles_.parentHandle(id_, parent_); }
    std::int64_t getSize() const { return size_; }
    std::uint64_t getParent() const { return parent_; }
    std::uint64_t getFilesystem() const { return filesystem_; }
    std::int64_t getCtime() const { return ctime_; }
    std::int64_t getMtime() const { return mtime_; }
    // The node's crypto scheme (0 key wrap, 1 RSA).
    std::uint8_t getScheme() const { return flags_; }
    bool isShared() const { return shared_ != 0; }
    bool isFull() const { return full_; }
    std::int64_t getExtraNumber() const { return rare_.extraNumber(); }
    const std::vector<std::uint8_t>* getExtraData() const { return optionalPtr(rare_.extraData()); }
    const std::vector<std::uint8_t>* getPublicHandle() const {
        return optionalPtr(rare_.publicHandle());
    }
    // Levels below the node's root (0 for a root), saturated at 255 where it must fit 8 bits;
    // getFullDepth() is not cut.
    std::uint8_t getDepth() const {
        return static_cast<std::uint8_t>(depth_ < kMaxShortDepth ? depth_ : kMaxShortDepth);
    }
    std::uint32_t getFullDepth() const { return depth_; }
    Error getError() const { return rare_.error(); }

    // The clear node key.
    const std::vector<std::uint8_t>* getKey() const { return optionalPtr(key_); }
    // The key as standard Base64; empty without a key.
    std::string getKeyBase64() const;
    const std::vector<std::uint8_t>* getSparseHash() const { return optionalPtr(sparseHash_); }
    const std::vector<std::uint8_t>* getFullHash() const { return optionalPtr(fullHash_); }
    // The sparse hash when set, else the full hash.
    const std::vector<std::uint8_t>* getHash() const;

    const std::vector<std::uint8_t>* getMetadata() const { return optionalPtr(metadata_); }
    std::uint32_t getMetadataCount() const { return metadataCount_; }
    // The value of the first metadata entry with this key byte, 0 when there is none.
    std::uint64_t getMetadataValue(std::uint8_t key) const;
    bool hasMetadataValue(std::uint8_t key) const;

    // The share link of an inbox-link node (kNodeInboxLink with extra data): the service's web
    // address, "/inbox/", the URL-safe Base64 of the extra data and, when the inbox key is not
    // empty, "#" and its URL-safe Base64. Null for every other node.
    std::optional<std::string> getInboxLink() const;
    std::string getInboxLinkString() const { return getInboxLink().value_or(std::string()); }

    // Sub-record values; null or 0 when the node has no such sub-record.
    const BackupInfo* getBackupInfo() const { return rare_.backup(); }
    const SnapshotInfo* getSnapshotInfo() const { return rare_.snapshot(); }
    const InboxInfo* getInboxInfo() const { return rare_.inbox(); }
    const RecordInfo* getRecordInfo() const { return rare_.record(); }
    const char* getDevice() const;
    std::uint32_t getBackupStatusFlags() const {
        const BackupInfo* backup = getBackupInfo();
        return backup ? backup->statusFlags : 0;
    }
    std::uint16_t getMaxSnapshots() const {
        return static_cast<std::uint16_t>(getBackupStatusFlags());
    }
    std::int64_t getNfiles() const { return snapshotValue(&SnapshotInfo::fileCount); }
    std::int64_t getNfolders() const { return snapshotValue(&SnapshotInfo::folderCount); }
    std::int64_t getNtrerror() const { return snapshotValue(&SnapshotInfo::transferErrorCount); }
    std::int64_t getFtime() const { return snapshotValue(&SnapshotInfo::finishTime); }
    // From the snapshot for kNodeSnapshot, from the backup otherwise.
    std::int64_t getStime() const;
    const char* getCron() const;
    const char* getLpath() const;
    const std::vector<std::uint8_t>* getInboxKey() const;
    const char* getInboxMessage() const;
    const char* getContact() const;
    const char* getInbox() const;
    const char* getRecordMessage() const;
    // The inbox message for kNodeInbox, the record message for kNodeRecord, else null.
    const char* getMessage() const;

    // kNodeSnapshot: the snapshot's status; kNodeRecord: the extra number's low byte; otherwise the
    // backup's status.
    std::uint8_t getStatus() const;
    bool isActive() const { return (getStatus() & 0x1) == 0; }
    bool isPending() const { return (getStatus() & 0x3) == 2; }
    bool isFile() const { return type_ == kNodeFile; }
    bool isFolder() const { return type_ != kNodeFile; }
    // The fixed roots (types 0 to 7) and the roots of public links (folders, records and link
    // roots without a parent).
    bool isRoot() const;

protected:
    // The first metadata entry with this key byte, or null.
    const std::uint8_t* findMetadataEntry(std::uint8_t key) const;
    std::int64_t snapshotValue(std::int64_t SnapshotInfo::*field) const {
        const SnapshotInfo* snapshot = getSnapshotInfo();
        return snapshot ? snapshot->*field : 0;
    }

    // Ordered so that the small fields share words. A new field is also copied by operator=.
    std::uint64_t id_ = 0;
    std::int32_t type_ = -1;
    std::uint32_t metadataCount_ = 0;
    std::int64_t size_ = 0;
    std::uint64_t parent_ = 0;
    std::uint64_t filesystem_ = 0;
    std::int64_t ctime_ = 0;
    std::int64_t mtime_ = 0;
    // Wider than the 8-bit getter: server trees can be deeper than 255 levels.
    std::uint32_t depth_ = 0;
    std::uint8_t flags_ = 0;
    std::uint8_t shared_ = 0;
    bool full_ = false;
    std::optional<std::string> name_;
    OptionalBytes key_;
    OptionalBytes metadata_;
    OptionalBytes sparseHash_;
    OptionalBytes fullHash_;
    // Extra number, extra data, public handle, error and the sub-record.
    NodeRareFields rare_;
    NodeHandleTexts handles_;
};

}  // namespace velmora
