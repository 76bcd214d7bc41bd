#pragma once
#include <cstdint>
#include <memory>

#include "velmora/node_records.h"

namespace velmora {

// Where a node keeps its sub-records. Which ones it carries is a few bits; their values live
// behind one pointer, made when the first value is written. A cache holds every node of a large
// tree, nearly all of them plain files and folders, so a node without a sub-record, or with
// sub-records that hold nothing (one read back from the cache file carries all four, empty),
// costs a pointer and a byte instead of the four records inline. A present sub-record without
// values of its own reads as a default one. Copying copies the values.
class NodeSubRecords {
public:
    enum Kind : std::uint8_t { kBackup = 1, kSnapshot = 2, kInbox = 4, kRecord = 8 };

    NodeSubRecords() = default;
    NodeSubRecords(const NodeSubRecords& other);
    NodeSubRecords& operator=(const NodeSubRecords& other);
    NodeSubRecords(NodeSubRecords&& other) noexcept = default;
    NodeSubRecords& operator=(NodeSubRecords&& other) noexcept = default;
    ~NodeSubRecords();

    // Null when the node does not carry it.
    const BackupInfo* backup() const { return find(kBackup, &Values::backup); }
    const SnapshotInfo* snapshot() const { return find(kSnapshot, &Values::snapshot); }
    const InboxInfo* inbox() const { return find(kInbox, &Values::inbox); }
    const RecordInfo* record() const { return find(kRecord, &Values::record); }

    // The sub-record to write into, made present when it was not.
    BackupInfo& editBackup() { return edit(kBackup, &Values::backup); }
    SnapshotInfo& editSnapshot() { return edit(kSnapshot, &Values::snapshot); }
    InboxInfo& editInbox() { return edit(kInbox, &Values::inbox); }
    RecordInfo& editRecord() { return edit(kRecord, &Values::record); }

    // Present from now on, with whatever values it holds (none yet: a default one).
    void markPresent(Kind kind) { present_ |= kind; }
    // True once some sub-record has been written into.
    bool holdsValues() const { return values_ != nullptr; }

private:
    struct Values {
        BackupInfo backup;
        SnapshotInfo snapshot;
        InboxInfo inbox;
        RecordInfo record;
    };
    static const Values& noValues();

    template <class Info>
    const Info* find(Kind kind, Info Values::*member) const {
        if ((present_ & kind) == 0) {
            return nullptr;
        }
        return &((values_ ? *values_ : noValues()).*member);
    }
    template <class Info>
    Info& edit(Kind kind, Info Values::*member) {
        present_ |= kind;
        if (!values_) {
            values_ = std::make_unique<Values>();
        }
        return (*values_).*member;
    }

    std::unique_ptr<Values> values_;
    std::uint8_t present_ = 0;
};

}  // namespace velmora
