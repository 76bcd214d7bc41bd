#include "database/mutable_node_data.h"

#include "velmora/handle.h"

namespace velmora {

namespace {

std::vector<std::uint8_t> copyOf(const std::uint8_t* data, std::size_t size) {
    return size == 0 ? std::vector<std::uint8_t>() : std::vector<std::uint8_t>(data, data + size);
}

// The sub-record, created empty when the node has none yet.
template <class Record>
Record& present(std::optional<Record>& record) {
    if (!record) {
        record.emplace();
    }
    return *record;
}

}  // namespace

void MutableNodeData::setId(std::uint64_t id) {
    id_ = id;
    handle_ = idHandleOrEmpty(id);
}

void MutableNodeData::setParent(std::uint64_t parent) {
    parent_ = parent;
    parentHandle_ = idHandleOrEmpty(parent);
}

void MutableNodeData::setMetadata(const std::uint8_t* data, std::size_t size) {
    metadata_ = copyOf(data, size);
    metadataCount_ = static_cast<std::uint32_t>(size / kMetadataEntrySize);
}

void MutableNodeData::setExtraData(const std::uint8_t* data, std::size_t size) {
    extraData_ = copyOf(data, size);
}

void MutableNodeData::setPubhandle(const std::uint8_t* data, std::size_t size) {
    publicHandle_ = copyOf(data, size);
}

void MutableNodeData::setKey(const std::uint8_t* data, std::size_t size) {
    key_ = copyOf(data, size);
}

void MutableNodeData::setSparseHash(const std::uint8_t* data, std::size_t size) {
    sparseHash_ = copyOf(data, size);
}

void MutableNodeData::setFullHash(const std::uint8_t* data, std::size_t size) {
    fullHash_ = copyOf(data, size);
}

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

void MutableNodeData::setStatus(std::uint8_t status) {
    if (isSnapshot()) {
        snapshot().status = status;
    } else {
        backup().status = status;
    }
}

void MutableNodeData::setMaxSnapshots(std::uint16_t count) {
    BackupInfo& info = backup();
    info.statusFlags = (info.statusFlags & 0xFFFF0000u) | count;
}

void MutableNodeData::setInboxKey(const std::uint8_t* data, std::size_t size) {
    inbox().key = copyOf(data, size);
}

BackupInfo& MutableNodeData::backup() {
    return present(backup_);
}

SnapshotInfo& MutableNodeData::snapshot() {
    return present(snapshot_);
}

InboxInfo& MutableNodeData::inbox() {
    return present(inbox_);
}

RecordInfo& MutableNodeData::record() {
    return present(record_);
}

}  // namespace velmora
