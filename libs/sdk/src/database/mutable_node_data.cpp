/*
 * Keeps a writable node's derived state in step and maps the node to its table. Setting the id or
 * parent rebuilds both handle texts, flags split into a scheme byte and a shared bit, and metadata
 * keeps a count of whole entries. The schedule setters pick the snapshot or backup sub-record by
 * type, so the type should be set first. Restoring a sub-record column goes through
 * restoresNothing, so empty values only mark the sub-record present until one holds a value.
 */
#include "database/mutable_node_data.h"

#include <algorithm>

#include "velmora/handle.h"

namespace velmora {

namespace {

using record_field::bytes;
using record_field::text;

// Bit of the flags column that holds the shared flag: scheme 3 and shared give 3 | 1 << 8 = 259.
constexpr unsigned kSharedBit = 8;
// Shift of the maximum number of snapshots above the status byte: status 2 with a maximum of 5 is
// stored as 2 | 5 << 8 = 1282.
constexpr unsigned kMaxSnapshotsShift = 8;

}  // namespace

// The base copy brings every field, then setId and setParent run again so handles_ is rebuilt from
// the copied ids.
MutableNodeData::MutableNodeData(const NodeData& node) : NodeData(node) {
    setId(node.getId());
    setParent(node.getParent());
}

// handles_ is refreshed from both ids each time, so setId and setParent may be called in either
// order.
void MutableNodeData::setId(std::uint64_t id) {
    id_ = id;
    handles_.refresh(id_, parent_);
}

void MutableNodeData::setParent(std::uint64_t parent) {
    parent_ = parent;
    handles_.refresh(id_, parent_);
}

// Bits 0-7 become the scheme and bit 8 the shared flag; higher bits are dropped. For 0x1A3 the
// scheme is 0xA3 and shared is 1.
void MutableNodeData::setFlags(std::uint32_t flags) {
    flags_ = static_cast<std::uint8_t>(flags);
    shared_ = (flags >> kSharedBit) & 1;
}

void MutableNodeData::setMetadata(const std::uint8_t* data, std::size_t size) {
    metadata_ = bytes(data, size);
    // The count truncates: a 25-byte blob gives 2 entries, and its last 5 bytes are kept but not
    // counted. A cleared blob gives 0.
    metadataCount_ = metadata_ ? static_cast<std::uint32_t>(size / kMetadataEntrySize) : 0;
}

void MutableNodeData::setExtraData(const std::uint8_t* data, std::size_t size) {
    rare_.setExtraData(bytes(data, size));
}

void MutableNodeData::setPubhandle(const std::uint8_t* data, std::size_t size) {
    rare_.setPublicHandle(bytes(data, size));
}

void MutableNodeData::setKey(const std::uint8_t* data, std::size_t size) {
    key_ = bytes(data, size);
}

void MutableNodeData::setSparseHash(const std::uint8_t* data, std::size_t size) {
    sparseHash_ = bytes(data, size);
}

void MutableNodeData::setFullHash(const std::uint8_t* data, std::size_t size) {
    fullHash_ = bytes(data, size);
}

// The type picks the sub-record, so it must be set before this; changing the type later leaves the
// time in the other sub-record.
void MutableNodeData::setStime(std::int64_t time) {
    if (isSnapshot()) {
        snapshot().startTime = time;
    } else {
        backup().startTime = time;
    }
}

void MutableNodeData::setCron(std::string_view cron) {
    if (isSnapshot()) {
        snapshot().cron = std::string(cron);
    } else {
        backup().cron = std::string(cron);
    }
}

void MutableNodeData::setLpath(std::string_view path) {
    if (isSnapshot()) {
        snapshot().localPath = std::string(path);
    } else {
        backup().localPath = std::string(path);
    }
}

// The status byte follows the same choice as the start time, while setMaxSnapshots always writes
// the backup, so a snapshot node can end up with both.
void MutableNodeData::setStatus(std::uint8_t status) {
    if (isSnapshot()) {
        snapshot().status = status;
    } else {
        backup().status = status;
    }
}

void MutableNodeData::setMaxSnapshots(std::uint16_t count) {
    BackupInfo& info = backup();
    // Keeps the high 16 bits of the status flags and replaces the low 16: flags 0x00030007 with
    // count 5 become 0x00030005.
    info.statusFlags = (info.statusFlags & 0xFFFF0000u) | count;
}

void MutableNodeData::setInboxKey(const std::uint8_t* data, std::size_t size) {
    inbox().key = bytes(data, size);
}

void MutableNodeData::setMessage(std::string_view message) {
    if (type_ == kNodeInbox) {
        setInboxMessage(message);
    } else if (type_ == kNodeRecord) {
        setRecordMessage(message);
    }
}

BackupInfo& MutableNodeData::backup() {
    return rare_.editBackup();
}

SnapshotInfo& MutableNodeData::snapshot() {
    return rare_.editSnapshot();
}

InboxInfo& MutableNodeData::inbox() {
    return rare_.editInbox();
}

RecordInfo& MutableNodeData::record() {
    return rare_.editRecord();
}

// Answers false, which lets the caller write, when the value is not empty or rare_ already holds
// values; otherwise it only marks kind present. So a snapshot read back with stime 0 and a NULL
// cron is only marked, but once a column stores a value, later empty columns are written too.
bool MutableNodeData::restoresNothing(NodeRareFields::Kind kind, bool empty) {
    if (!empty || rare_.holdsValues()) {
        return false;
    }
    rare_.markPresent(kind);
    return true;
}

// The member pointer picks which snapshot number to restore, so ftime, nfolders, nfiles and
// ntrerror share this path, with 0 counting as empty.
void MutableNodeData::restoreSnapshotCount(std::int64_t SnapshotInfo::*field, std::int64_t value) {
    if (!restoresNothing(NodeRareFields::kSnapshot, value == 0)) {
        snapshot().*field = value;
    }
}

const RecordSchema<MutableNodeData>& MutableNodeData::schema() {
    using R = MutableNodeData;
    using C = RecordColumn<R>;
    // Both name columns hold the node's own name, a root's the fixed name of its type (roots
    // carry no attributes). NULL keeps the mark of any other node whose attributes never
    // decrypted, so a reload does not turn its placeholder into a name it would send.
    const auto getName = [](const R& r) { return r.name_ || r.isRoot() ? r.getName() : nullptr; };
    // Name and subject both restore through this setter, straight into name_ rather than through
    // setName, so the column restored last decides the name.
    const auto setName = [](R& r, const char* value) { r.name_ = text(value); };
    // The schedule columns belong to the snapshot for kNodeSnapshot and to the backup otherwise.
    // Restoring a sub-record column makes the sub-record present even for NULL or 0, so a node
    // read back carries all four; while none holds a value, that only marks them.
    using Sub = NodeRareFields;
    // Built once on the first call and then shared. The last list gives column positions 8, 5 and
    // 6, which are parent, shash and fhash in the order below.
    static const RecordSchema<R> kSchema(
        "nodes",
        {
            C::integer(
                "id", [](const R& r) { return static_cast<std::int64_t>(r.id_); },
                [](R& r, std::int64_t value) { r.setId(static_cast<std::uint64_t>(value)); }),
            C::number<&R::type_>("type"),
            C::text("name", getName, setName),
            C::plainBlob<&R::key_>("key"),
            // Only whole entries are stored.
            C::blob(
                "metadata",
                [](const R& r) {
                    // With 3 counted entries and a 35-byte blob, only min(35, 3 * 10) = 30 bytes
                    // are written.
                    ByteView view = record_field::bytes(r.metadata_);
                    view.size = std::min<std::size_t>(
                        view.size, std::size_t(r.metadataCount_) * kMetadataEntrySize);
                    return view;
                },
                [](R& r, const std::uint8_t* data, std::size_t size) {
                    r.setMetadata(data, size);
                }),
            C::plainBlob<&R::sparseHash_>("shash"),
            C::plainBlob<&R::fullHash_>("fhash"),
            C::number<&R::size_>("size"),
            C::integer(
                "parent", [](const R& r) { return static_cast<std::int64_t>(r.parent_); },
                [](R& r, std::int64_t value) { r.setParent(static_cast<std::uint64_t>(value)); }),
            C::number<&R::filesystem_>("filesystem"),
            C::number<&R::ctime_>("ctime"),
            C::number<&R::mtime_>("mtime"),
            C::integer(
                "flags",
                [](const R& r) {
                    return std::int64_t(r.flags_) | (std::int64_t(r.shared_ ? 1 : 0) << kSharedBit);
                },
                [](R& r, std::int64_t value) { r.setFlags(static_cast<std::uint32_t>(value)); }),
            C::text(
                "device", [](const R& r) { return r.getDevice(); },
                [](R& r, const char* value) {
                    // The device always belongs to the backup, whatever the node type.
                    if (!r.restoresNothing(Sub::kBackup, value == nullptr)) {
                        r.backup().device = text(value);
                    }
                }),
            C::integer(
                "stime", [](const R& r) { return r.getStime(); },
                [](R& r, std::int64_t value) {
                    // A start time of 0 counts as empty. scheduleKind reads type_, so the type
                    // column must be restored before this one for the right sub-record to be
                    // chosen.
                    if (!r.restoresNothing(r.scheduleKind(), value == 0)) {
                        r.setStime(value);
                    }
                }),
            C::text(
                "cron", [](const R& r) { return r.getCron(); },
                [](R& r, const char* value) {
                    if (!r.restoresNothing(r.scheduleKind(), value == nullptr)) {
                        (r.isSnapshot() ? r.snapshot().cron : r.backup().cron) = text(value);
                    }
                }),
            C::text(
                "lpath", [](const R& r) { return r.getLpath(); },
                [](R& r, const char* value) {
                    if (!r.restoresNothing(r.scheduleKind(), value == nullptr)) {
                        (r.isSnapshot() ? r.snapshot().localPath : r.backup().localPath) =
                            text(value);
                    }
                }),
            C::integer(
                "status",
                [](const R& r) {
                    // A missing sub-record gives status byte 0. A backup node with status 3 and a
                    // maximum of 10 snapshots stores 3 | 10 << 8 = 2563.
                    const BackupInfo* backup = r.getBackupInfo();
                    const SnapshotInfo* snapshot = r.getSnapshotInfo();
                    const std::uint8_t status = r.isSnapshot() ? (snapshot ? snapshot->status : 0)
                                                               : (backup ? backup->status : 0);
                    return std::int64_t(status) |
                           (std::int64_t(r.getMaxSnapshots()) << kMaxSnapshotsShift);
                },
                [](R& r, std::int64_t value) {
                    // The maximum number of snapshots always goes to the backup.
                    if (r.restoresNothing(r.scheduleKind(), value == 0) &&
                        r.restoresNothing(Sub::kBackup, true)) {
                        // Returns only when both calls answer true, and && skips the second call
                        // when the first answers false. With value 0 and nothing held, a snapshot
                        // node marks both snapshot and backup present.
                        return;
                    }
                    // The cast keeps the low 8 bits as the status; the shift below hands the next
                    // 16 bits to the backup's maximum.
                    r.setStatus(static_cast<std::uint8_t>(value));
                    r.setMaxSnapshots(static_cast<std::uint16_t>(value >> kMaxSnapshotsShift));
                }),
            C::text(
                "message", [](const R& r) { return r.getMessage(); },
                [](R& r, const char* value) {
                    // Only inbox and record nodes use this column; for other types the message is
                    // dropped and no sub-record is marked.
                    if (r.type_ == kNodeInbox &&
                        !r.restoresNothing(Sub::kInbox, value == nullptr)) {
                        r.inbox().message = text(value);
                    } else if (r.type_ == kNodeRecord &&
                               !r.restoresNothing(Sub::kRecord, value == nullptr)) {
                        r.record().message = text(value);
                    }
                }),
            C::text(
                "contact", [](const R& r) { return r.getContact(); },
                [](R& r, const char* value) {
                    if (!r.restoresNothing(Sub::kRecord, value == nullptr)) {
                        r.record().contact = text(value);
                    }
                }),
            C::text("subject", getName, setName),
            C::number<&R::full_>("full"),
            C::text(
                "inbox", [](const R& r) { return r.getInbox(); },
                [](R& r, const char* value) {
                    if (!r.restoresNothing(Sub::kRecord, value == nullptr)) {
                        r.record().inbox = text(value);
                    }
                }),
            C::blob(
                "inboxKey", [](const R& r) { return record_field::bytes(r.getInboxKey()); },
                [](R& r, const std::uint8_t* data, std::size_t size) {
                    if (!r.restoresNothing(Sub::kInbox, data == nullptr)) {
                        r.inbox().key = bytes(data, size);
                    }
                }),
            C::integer(
                "extranumber", [](const R& r) { return r.getExtraNumber(); },
                [](R& r, std::int64_t value) { r.setExtraNumber(value); }),
            C::blob(
                "extradata", [](const R& r) { return record_field::bytes(r.getExtraData()); },
                [](R& r, const std::uint8_t* data, std::size_t size) {
                    r.setExtraData(data, size);
                }),
            C::integer(
                "ftime", [](const R& r) { return r.getFtime(); },
                [](R& r, std::int64_t value) {
                    // A finish time of 0 is empty and may only mark the snapshot present.
                    r.restoreSnapshotCount(&SnapshotInfo::finishTime, value);
                }),
            C::integer(
                "nfolders", [](const R& r) { return r.getNfolders(); },
                [](R& r, std::int64_t value) {
                    r.restoreSnapshotCount(&SnapshotInfo::folderCount, value);
                }),
            C::integer(
                "nfiles", [](const R& r) { return r.getNfiles(); },
                [](R& r, std::int64_t value) {
                    r.restoreSnapshotCount(&SnapshotInfo::fileCount, value);
                }),
            C::integer(
                "ntrerror", [](const R& r) { return r.getNtrerror(); },
                [](R& r, std::int64_t value) {
                    r.restoreSnapshotCount(&SnapshotInfo::transferErrorCount, value);
                }),
            C::number<&R::depth_>("depth"),
        },
        {8, 5, 6});
    return kSchema;
}

}  // namespace velmora
