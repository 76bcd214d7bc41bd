#pragma once
#include <cstdint>
#include <memory>
#include <vector>

#include "database/schema_record.h"

namespace velmora {

// One file system of the account (the cloud drive, a secret folder, a shared folder): its id,
// type, crypto scheme, keys and sharing fields; stored in table "filesystem" (id INTEGER key,
// type, crypto, nodekey BLOB, filesystemkey BLOB, source, target, permissions, ctime). Setters
// replace the previous value.
class FilesystemData : public SchemaRecord<FilesystemData> {
public:
    using Bytes = std::vector<std::uint8_t>;

    static const RecordSchema<FilesystemData>& schema();

    // Bits of a file system id that number it within its root node.
    static constexpr unsigned kRootShift = 15;

    // Stores the id with its two parts: the id of the file system's root node (id >> 15, which
    // keys the open secret folders) and the low 15 bits.
    void setId(std::uint64_t id) {
        id_ = id;
        rootId_ = id >> kRootShift;
        index_ = static_cast<std::uint16_t>(id & ((1u << kRootShift) - 1));
    }
    void setType(std::int32_t type) { type_ = type; }
    void setCrypto(std::uint8_t scheme) { crypto_ = scheme; }
    // Take ownership of the key, freeing the previous one; null clears.
    void setNodeKey(std::unique_ptr<Bytes> key) { nodeKey_ = std::move(key); }
    void setFilesystemKey(std::unique_ptr<Bytes> key) { filesystemKey_ = std::move(key); }
    void setSource(std::uint64_t source) { source_ = source; }
    void setTarget(std::uint64_t target) { target_ = target; }
    void setPermissions(std::int32_t permissions) { permissions_ = permissions; }
    void setCtime(std::int64_t ctime) { ctime_ = ctime; }

    std::uint64_t getId() const { return id_; }
    std::uint64_t getRootId() const { return rootId_; }
    std::uint16_t getIndex() const { return index_; }
    // -1 while unknown.
    std::int32_t getType() const { return type_; }
    std::uint8_t getCrypto() const { return crypto_; }
    // Null while unset.
    const Bytes* getNodeKey() const { return nodeKey_.get(); }
    const Bytes* getFilesystemKey() const { return filesystemKey_.get(); }
    std::uint64_t getSource() const { return source_; }
    std::uint64_t getTarget() const { return target_; }
    std::int32_t getPermissions() const { return permissions_; }
    std::int64_t getCtime() const { return ctime_; }

private:
    std::uint64_t id_ = 0;
    std::uint64_t rootId_ = 0;
    std::uint16_t index_ = 0;
    std::int32_t type_ = -1;
    std::uint8_t crypto_ = 0;
    std::unique_ptr<Bytes> nodeKey_;
    std::unique_ptr<Bytes> filesystemKey_;
    std::uint64_t source_ = 0;
    std::uint64_t target_ = 0;
    std::int32_t permissions_ = 0;
    std::int64_t ctime_ = 0;
};

}  // namespace velmora
