/*
 * Converts a node's attributes to and from a NodeAttributes flatbuffer, the plaintext sealed into
 * attribute blobs. buildNodeAttributes writes the name, a nonzero modification time, any hashes
 * and one extended table chosen by the node's type. applyNodeAttributes verifies a received buffer
 * and writes back what it finds. Presence checks keep most absent fields from overwriting a node's
 * existing values. Backup and snapshot status and counters are the exception: they are set
 * unconditionally. Flatbuffers forbids building strings or vectors while a table is open, so every
 * one is created before the root table.
 */
#include "crypto/node_attributes.h"

#include <NodeAttributes_generated.h>

#include <cstring>
#include <string_view>
#include <vector>

#include "database/mutable_node_data.h"
#include "velmora/log_site.h"

namespace velmora {
namespace {

using flatbuffers::FlatBufferBuilder;
using flatbuffers::Offset;
using spdlog::level::debug;

// Only a starting capacity; the builder grows as needed, so large names or hashes still fit.
constexpr std::size_t kInitialBuilderSize = 1024;
// The size of uint64_t, the type alignedCopy is made of, so a copy always starts on an 8-byte
// boundary.
constexpr std::size_t kBufferAlignment = 8;

Offset<flatbuffers::String> textOrNone(FlatBufferBuilder& builder, const char* text) {
    // A zero offset is flatbuffers' null offset, which add_ calls skip, so a null text leaves the
    // field absent.
    return text != nullptr ? builder.CreateString(text) : 0;
}

Offset<flatbuffers::Vector<std::uint8_t>> bytesOrNone(FlatBufferBuilder& builder,
                                                      const std::vector<std::uint8_t>* bytes) {
    return bytes != nullptr ? builder.CreateVector(*bytes) : 0;
}

std::string_view textOf(const flatbuffers::String& text) {
    // Uses the stored length rather than a terminator search, so embedded zero bytes are kept.
    return std::string_view(text.c_str(), text.size());
}

// Whether a scalar field is in the buffer; a field absent there reads as its default, and
// "absent" must leave the node's own value alone.
bool present(const void* table, flatbuffers::voffset_t field) {
    // True only when the writer stored the field; a stored zero and an absent field both read as
    // zero, and only this tells them apart.
    return static_cast<const flatbuffers::Table*>(table)->CheckField(field);
}

// The extended member a node's type calls for; no line means none.
struct Extended {
    // NONE together with a null `line` means no extended member is written.
    ExtendedAttributes type = ExtendedAttributes::NONE;
    Offset<void> table;
    // The debug line logged when the member is added; its presence is what buildNodeAttributes
    // tests.
    const char* line = nullptr;
};

// Strings and vectors are created before their table: a flatbuffers table cannot be open
// while other objects are built.
Extended buildExtended(FlatBufferBuilder& builder, const NodeData& node) {
    // Types not listed fall to the default branch and get an empty Extended, so their buffers
    // carry no extended member.
    switch (node.getType()) {
        case kNodeBackup: {
            const auto cron = textOrNone(builder, node.getCron());
            const auto path = textOrNone(builder, node.getLpath());
            return {ExtendedAttributes::BackupAttributes,
                    CreateBackupAttributes(builder, node.getStime(), cron, path,
                                           node.getMaxSnapshots(), node.getStatus())
                        .Union(),
                    "Setting extended backup attributes"};
        }
        case kNodeSnapshot: {
            const auto cron = textOrNone(builder, node.getCron());
            const auto path = textOrNone(builder, node.getLpath());
            return {ExtendedAttributes::SnapshotAttributes,
                    CreateSnapshotAttributes(builder, node.getStime(), cron, path, node.getStatus(),
                                             static_cast<std::uint64_t>(node.getNfolders()),
                                             static_cast<std::uint64_t>(node.getNfiles()),
                                             static_cast<std::uint64_t>(node.getNtrerror()),
                                             static_cast<std::uint64_t>(node.getSize()),
                                             node.getFtime())
                        .Union(),
                    "Setting extended snapshot attributes"};
        }
        case kNodeInbox: {
            const auto message = textOrNone(builder, node.getInboxMessage());
            return {ExtendedAttributes::InboxAttributes,
                    CreateInboxAttributes(builder, message).Union(),
                    "Setting extended inbox attributes"};
        }
        case kNodeRecord: {
            const auto contact = textOrNone(builder, node.getContact());
            const auto target = textOrNone(builder, node.getInbox());
            const auto message = textOrNone(builder, node.getRecordMessage());
            return {ExtendedAttributes::RecordAttributes,
                    CreateRecordAttributes(builder, contact, target, message).Union(),
                    "Setting extended record attributes"};
        }
        case kNodeContact:
            // Contacts get an empty table; only the member type records that the node is a
            // contact.
            return {ExtendedAttributes::ContactAttributes, CreateContactAttributes(builder).Union(),
                    "Setting extended contact attributes"};
        case kNodeInboxLink: {
            const auto inboxKey = bytesOrNone(builder, node.getInboxKey());
            // An inbox link node is stored under the outbox member.
            return {ExtendedAttributes::OutboxAttributes,
                    CreateOutboxAttributes(builder, inboxKey).Union(),
                    "Setting extended outbox attributes"};
        }
        default:
            return {};
    }
}

// The schedule fields backups and snapshots share.
template <class Schedule>
void applySchedule(const Schedule& schedule, MutableNodeData& node, const char* where) {
    // Only strings stored in the buffer replace the node's cron and local path; absent ones leave
    // them as they were.
    if (const auto* cron = schedule.cronExpression()) {
        logAt(where, debug, "Cron expr of node available: {}", textOf(*cron));
        node.setCron(textOf(*cron));
    }
    if (const auto* path = schedule.localPath()) {
        logAt(where, debug, "Local path of node available: {}", textOf(*path));
        node.setLpath(textOf(*path));
    }
}

void applyBackup(const BackupAttributes& backup, MutableNodeData& node, const char* where) {
    // The start time is applied only when stored, whereas maxSnapshots and status below are set
    // unconditionally; an absent one resets the node to the schema default.
    if (present(&backup, BackupAttributes::VT_STARTTIME)) {
        logAt(where, debug, "Start time of node available: {}", backup.startTime());
        node.setStime(backup.startTime());
    }
    applySchedule(backup, node, where);
    logAt(where, debug, "Backup max snapshots: {}", backup.maxSnapshots());
    node.setMaxSnapshots(backup.maxSnapshots());
    logAt(where, debug, "Backup status: {}", backup.status());
    node.setStatus(backup.status());
}

void applySnapshot(const SnapshotAttributes& snapshot, MutableNodeData& node, const char* where) {
    if (present(&snapshot, SnapshotAttributes::VT_STARTTIME)) {
        logAt(where, debug, "Start time of node available: {}", snapshot.startTime());
        node.setStime(snapshot.startTime());
    }
    if (present(&snapshot, SnapshotAttributes::VT_FINISHTIME)) {
        logAt(where, debug, "Finish time of node available: {}", snapshot.finishTime());
        node.setFtime(snapshot.finishTime());
    }
    applySchedule(snapshot, node, where);
    logAt(where, debug, "Snapshot status: {}", snapshot.status());
    node.setStatus(snapshot.status());
    // Counts and size are set unconditionally as well, so absent ones reset the node to their
    // defaults.
    node.setNfolders(static_cast<std::int64_t>(snapshot.folderCount()));
    node.setNfiles(static_cast<std::int64_t>(snapshot.fileCount()));
    node.setNtrerror(static_cast<std::int64_t>(snapshot.transferErrorCount()));
    node.setSize(static_cast<std::int64_t>(snapshot.size()));
}

// A member number without its table, or one this version does not know, sets nothing.
void applyExtended(const NodeAttributes& attributes, MutableNodeData& node, const char* where) {
    // Each extended_as_ accessor returns null unless extended_type names that member, so at most
    // one branch runs.
    if (const auto* backup = attributes.extended_as_BackupAttributes()) {
        applyBackup(*backup, node, where);
    } else if (const auto* snapshot = attributes.extended_as_SnapshotAttributes()) {
        applySnapshot(*snapshot, node, where);
    } else if (const auto* inbox = attributes.extended_as_InboxAttributes()) {
        if (const auto* message = inbox->message())
            node.setInboxMessage(textOf(*message));
    } else if (const auto* record = attributes.extended_as_RecordAttributes()) {
        if (const auto* contact = record->contactInfo())
            node.setContact(textOf(*contact));
        if (const auto* target = record->target())
            node.setInbox(textOf(*target));
        if (const auto* message = record->message())
            node.setRecordMessage(textOf(*message));
    } else if (const auto* outbox = attributes.extended_as_OutboxAttributes()) {
        // The inbox key is copied from the buffer as raw bytes of the stored length.
        if (const auto* key = outbox->inboxKey())
            node.setInboxKey(key->data(), key->size());
    }
}

void applyFields(const NodeAttributes& attributes, MutableNodeData& node, const char* where) {
    // A missing name only logs a warning; the node keeps its old name and the buffer still counts
    // as applied.
    if (const auto* name = attributes.name())
        node.setName(textOf(*name));
    else
        logAt(where, spdlog::level::warn, "Missing node name");
    if (present(&attributes, NodeAttributes::VT_MODIFICATIONTIME)) {
        logAt(where, debug, "Modification time of node available: {}",
              attributes.modificationTime());
        node.setMtime(attributes.modificationTime());
    }
    if (const auto* hash = attributes.sparseHash()) {
        logAt(where, debug, "Sparse hash of node available");
        node.setSparseHash(hash->data(), hash->size());
    }
    if (const auto* hash = attributes.fullHash()) {
        logAt(where, debug, "Full hash of node available");
        node.setFullHash(hash->data(), hash->size());
    }
    applyExtended(attributes, node, where);
}

}  // namespace

std::unique_ptr<FlatbufferByteArray> buildNodeAttributes(const NodeData& node, const char* where) {
    FlatBufferBuilder builder(kInitialBuilderSize);
    // The name is always stored, unlike the other strings and vectors, which are optional.
    const auto name = builder.CreateString(node.getName());
    const auto sparseHash = bytesOrNone(builder, node.getSparseHash());
    const auto fullHash = bytesOrNone(builder, node.getFullHash());
    // Must come before NodeAttributesBuilder opens the root table, since the extended table cannot
    // be built while another is open.
    const Extended extended = buildExtended(builder, node);

    NodeAttributesBuilder attributes(builder);
    attributes.add_name(name);
    // Zero means no modification time: it is left out, so applying the buffer will not touch the
    // receiver's mtime.
    if (node.getMtime() != 0) {
        logAt(where, debug, "Setting modification time of node to {}", node.getMtime());
        attributes.add_modificationTime(node.getMtime());
    }
    if (!sparseHash.IsNull()) {
        logAt(where, debug, "Setting sparse hash of node");
        attributes.add_sparseHash(sparseHash);
    }
    if (!fullHash.IsNull()) {
        logAt(where, debug, "Setting full hash of node");
        attributes.add_fullHash(fullHash);
    }
    // Type and table are added together only when the node's type has a member, keeping the union
    // consistent.
    if (extended.line != nullptr) {
        logAt(where, debug, "{}", extended.line);
        attributes.add_extended_type(extended.type);
        attributes.add_extended(extended.table);
    }
    builder.Finish(attributes.Finish());
    return std::make_unique<FlatbufferByteArray>(std::move(builder));
}

bool applyNodeAttributes(const std::uint8_t* data, std::size_t size, MutableNodeData& node,
                         const char* where) {
    // The verifier checks alignment against the buffer's start and the accessors read scalars
    // in place, so the buffer itself must start on the largest scalar's boundary.
    std::vector<std::uint64_t> alignedCopy;
    const std::uint8_t* bytes = data;
    // Example: 13 bytes at an address not a multiple of 8 get a copy of (13 + 7) / 8 = 2 words, 16
    // bytes, the last 3 zero.
    if (reinterpret_cast<std::uintptr_t>(data) % kBufferAlignment != 0) {
        // Logged as an error, yet processing continues on the aligned copy.
        logAt(where, spdlog::level::err, "Unaligned attribute data");
        // An empty buffer has nothing to copy, and an empty copy no storage to point at.
        if (size != 0) {
            alignedCopy.resize((size + kBufferAlignment - 1) / kBufferAlignment);
            std::memcpy(alignedCopy.data(), data, size);
            bytes = reinterpret_cast<const std::uint8_t*>(alignedCopy.data());
        }
    } else {
        logAt(where, debug, "Aligned attribute data");
    }

    // Caps nesting at 64 and the table count at a million, so a received buffer with deeper or
    // larger structure fails verification instead of being walked.
    flatbuffers::Verifier::Options limits;
    limits.max_depth = 64;
    limits.max_tables = 1000000;
    limits.check_alignment = true;
    // Checks whichever bytes `bytes` points to, the copy or the original, with the caller's size.
    flatbuffers::Verifier verifier(bytes, size, limits);
    if (!VerifyNodeAttributesBuffer(verifier)) {
        logAt(where, spdlog::level::err, "Invalid flatbuffer node attributes");
        return false;
    }
    // Reads from the verified bytes, not `data`; after verification the result is true even when
    // no field was present.
    applyFields(*GetNodeAttributes(bytes), node, where);
    return true;
}

}  // namespace velmora
