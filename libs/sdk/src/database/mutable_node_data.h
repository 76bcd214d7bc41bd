#pragma once
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "database/schema_record.h"
#include "velmora/node_data.h"

namespace velmora {

// The writable node, as the cache keeps and stores it and as requests fill it; stored in table
// "nodes" (31 columns, key id, searched by parent, shash and fhash).
//
// Each setter replaces the previous value; texts and byte strings are copied, and a null byte
// source clears the field. The backup, snapshot, inbox and record setters create their
// sub-record when the node has none yet.
//
// Stored form: the name and subject columns hold the node's own name (a root's: the fixed name
// of its type), NULL for any other nameless node, which reads back nameless; flags = scheme |
// shared << 8; status = status byte | maximum snapshots << 8; the metadata blob is written as
// whole 10-byte entries. A node without a sub-record writes NULL or 0 in its columns; a restored
// node has all four sub-records (those that hold only NULL and 0 are marked present, with no
// values behind them: see NodeRareFields).
class MutableNodeData : public NodeData, public SchemaRecord<MutableNodeData> {
public:
    static const RecordSchema<MutableNodeData>& schema();

    MutableNodeData() = default;
    // A copy of `node` with both handle texts rebuilt from the ids.
    explicit MutableNodeData(const NodeData& node);

    // The id and its handle text (empty for id 0).
    void setId(std::uint64_t id);
    // The parent's id and its handle text (empty for id 0).
    void setParent(std::uint64_t parent);
    void setType(std::int32_t type) { type_ = type; }
    void setScheme(std::uint8_t scheme) { flags_ = scheme; }
    void setShared(bool shared) { shared_ = shared ? 1 : 0; }
    // Both at once, packed as the flags column holds them: scheme in bits 0-7, shared bit 8.
    void setFlags(std::uint32_t flags);
    void setFull(bool full) { full_ = full; }
    void setSize(std::int64_t size) { size_ = size; }
    void setFilesystem(std::uint64_t filesystem) { filesystem_ = filesystem; }
    void setCtime(std::int64_t ctime) { ctime_ = ctime; }
    void setMtime(std::int64_t mtime) { mtime_ = mtime; }
    void setExtraNumber(std::int64_t number) { rare_.setExtraNumber(number); }
    // Held in full: server trees can be deeper than the 8-bit getter shows.
    void setDepth(std::uint32_t depth) { depth_ = depth; }
    // The metadata blob; its entry count is its length / 10.
    void setMetadata(const std::uint8_t* data, std::size_t size);
    void setExtraData(const std::uint8_t* data, std::size_t size);
    void setPubhandle(const std::uint8_t* data, std::size_t size);
    // The clear node key.
    void setKey(const std::uint8_t* data, std::size_t size);
    void setName(std::string_view name) { name_ = std::string(name); }
    void setSparseHash(const std::uint8_t* data, std::size_t size);
    void setFullHash(const std::uint8_t* data, std::size_t size);

    // Backup sub-record.
    void setDevice(std::string_view device) { backup().device = std::string(device); }
    // Into the snapshot sub-record for a snapshot (kNodeSnapshot), the backup sub-record otherwise.
    void setStime(std::int64_t time);
    void setCron(std::string_view cron);
    void setLpath(std::string_view path);
    void setStatus(std::uint8_t status);
    // The backup's maximum number of snapshots (the low 16 bits of its status flags).
    void setMaxSnapshots(std::uint16_t count);
    // Snapshot sub-record.
    void setFtime(std::int64_t time) { snapshot().finishTime = time; }
    void setNfolders(std::int64_t count) { snapshot().folderCount = count; }
    void setNfiles(std::int64_t count) { snapshot().fileCount = count; }
    void setNtrerror(std::int64_t count) { snapshot().transferErrorCount = count; }
    // Inbox sub-record.
    void setInboxMessage(std::string_view message) { inbox().message = std::string(message); }
    void setInboxKey(const std::uint8_t* data, std::size_t size);
    void setInboxKey(const std::vector<std::uint8_t>& key) { setInboxKey(key.data(), key.size()); }
    // Record sub-record.
    void setContact(std::string_view contact) { record().contact = std::string(contact); }
    void setInbox(std::string_view inbox) { record().inbox = std::string(inbox); }
    void setRecordMessage(std::string_view message) { record().message = std::string(message); }
    // The inbox message for an inbox (kNodeInbox), the record message for a record (kNodeRecord);
    // ignored for every other type.
    void setMessage(std::string_view message);

    // Set by the node cache once all children of the node are in memory.
    bool childrenLoaded() const { return childrenLoaded_; }
    void setChildrenLoaded(bool loaded) { childrenLoaded_ = loaded; }

private:
    bool isSnapshot() const { return type_ == kNodeSnapshot; }
    // The sub-record the schedule fields (start time, cron, local path, status) go to.
    NodeRareFields::Kind scheduleKind() const {
        return isSnapshot() ? NodeRareFields::kSnapshot : NodeRareFields::kBackup;
    }
    // For a column being restored: when `empty` (NULL or 0) and no sub-record holds values
    // yet, only marks `kind` present and answers true; the caller writes the value otherwise.
    bool restoresNothing(NodeRareFields::Kind kind, bool empty);
    void restoreSnapshotCount(std::int64_t SnapshotInfo::*field, std::int64_t value);
    BackupInfo& backup();
    SnapshotInfo& snapshot();
    InboxInfo& inbox();
    RecordInfo& record();

    bool childrenLoaded_ = false;
};

}  // namespace velmora
