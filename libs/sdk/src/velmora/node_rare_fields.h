#pragma once
#include <cstdint>
#include <memory>

#include "velmora/error.h"
#include "velmora/node_records.h"
#include "velmora/optional_bytes.h"

namespace velmora {

// The fields of a node that plain files and folders leave empty: its sub-records, the extra
// number and extra data, the public handle and the error. Which sub-records the node carries is
// a few bits; every value lives behind one pointer, made when the first value is written. A
// cache holds every node of a large tree, nearly all of them plain files and folders, so such a
// node, or one whose sub-records hold nothing (one read back from the cache file carries all
// four, empty), costs a pointer and a byte instead of all these fields inline. A present
// sub-record without values of its own reads as a default one. Copying copies the values.
class NodeRareFields {
public:
    enum Kind : std::uint8_t { kBackup = 1, kSnapshot = 2, kInbox = 4, kRecord = 8 };

    NodeRareFields() = default;
    NodeRareFields(const NodeRareFields& other);
    NodeRareFields& operator=(const NodeRareFields& other);
    NodeRareFields(NodeRareFields&& other) noexcept = default;
    NodeRareFields& operator=(NodeRareFields&& other) noexcept = default;
    ~NodeRareFields();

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
    // True once some value has been written into (a sub-record or another field).
    bool holdsValues() const { return values_ != nullptr; }

    // 0, unset and success while never written.
    std::int64_t extraNumber() const { return values().extraNumber; }
    const OptionalBytes& extraData() const { return values().extraData; }
    const OptionalBytes& publicHandle() const { return values().publicHandle; }
    const Error& error() const { return values().error; }

    // Writing the empty value into a node that holds no values leaves it without any.
    void setExtraNumber(std::int64_t number);
    void setExtraData(OptionalBytes bytes);
    void setPublicHandle(OptionalBytes bytes);

private:
    struct Values {
        BackupInfo backup;
        SnapshotInfo snapshot;
        InboxInfo inbox;
        RecordInfo record;
        std::int64_t extraNumber = 0;
        OptionalBytes extraData;
        OptionalBytes publicHandle;
        Error error;
    };
    static const Values& noValues();

    const Values& values() const { return values_ ? *values_ : noValues(); }
    Values& editValues() {
        if (!values_) {
            values_ = std::make_unique<Values>();
        }
        return *values_;
    }
    template <class Info>
    const Info* find(Kind kind, Info Values::*member) const {
        if ((present_ & kind) == 0) {
            return nullptr;
        }
        return &(values().*member);
    }
    template <class Info>
    Info& edit(Kind kind, Info Values::*member) {
        present_ |= kind;
        return editValues().*member;
    }

    std::unique_ptr<Values> values_;
    std::uint8_t present_ = 0;
};

}  // namespace velmora
