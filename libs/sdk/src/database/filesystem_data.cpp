/*
 * Builds the column schema of table "filesystem" from FilesystemData's fields. Each column pairs a
 * name with a getter and a setter, in the order the table declares: id, type, crypto, nodekey,
 * filesystemkey, source, target, permissions and ctime.
 */
#include "database/filesystem_data.h"

namespace velmora {

namespace {

std::unique_ptr<FilesystemData::Bytes> keyCopy(const std::uint8_t* data, std::size_t size) {
    // Null data gives a null key, which clears it. Non-null data with size 0 gives an empty
    // vector, which stays distinct from an unset key.
    return data ? std::make_unique<FilesystemData::Bytes>(data, data + size) : nullptr;
}

}  // namespace

// The id is stored as the signed 64-bit bit pattern and read back through setId. For example, id
// 32769 restores rootId 1 and index 1, and ids at or above 2^63 round-trip through a negative
// value.
const RecordSchema<FilesystemData>& FilesystemData::schema() {
    using R = FilesystemData;
    using C = RecordColumn<R>;
    // A function-local static, built on the first call only; C++ makes that first initialization
    // thread-safe.
    static const RecordSchema<R> kSchema(
        "filesystem",
        {
            // Restoring the id goes through setId, which also splits it into its parts.
            C::integer(
                "id", [](const R& r) { return static_cast<std::int64_t>(r.id_); },
                [](R& r, std::int64_t value) { r.setId(static_cast<std::uint64_t>(value)); }),
            C::number<&R::type_>("type"),
            C::number<&R::crypto_>("crypto"),
            C::blob(
                "nodekey", [](const R& r) { return record_field::bytes(r.nodeKey_.get()); },
                [](R& r, const std::uint8_t* data, std::size_t size) {
                    // The assignment frees the key held before. The filesystemkey setter below
                    // does the same.
                    r.nodeKey_ = keyCopy(data, size);
                }),
            C::blob(
                "filesystemkey", [](const R& r) { return record_field::bytes(r.filesystemKey_.get()); },
                [](R& r, const std::uint8_t* data, std::size_t size) {
                    r.filesystemKey_ = keyCopy(data, size);
                }),
            C::number<&R::source_>("source"),
            C::number<&R::target_>("target"),
            C::number<&R::permissions_>("permissions"),
            C::number<&R::ctime_>("ctime"),
        });
    return kSchema;
}

}  // namespace velmora
