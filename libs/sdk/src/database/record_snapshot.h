#pragma once
#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "database/database_record.h"

namespace velmora {

// A copy of a record's column values, taken on the caller's thread when a write is posted, so
// that the database thread never reads a record its owner may be changing. Describes the same
// table as the record it copies (the description arrays are static).
class RecordSnapshot final : public DatabaseRecord {
public:
    explicit RecordSnapshot(const DatabaseRecord& record);

    const char* getTableName() const override { return table_; }
    std::int32_t getColumnCount() const override { return static_cast<std::int32_t>(values_.size()); }
    std::int32_t getKeyColumn() const override { return keyColumn_; }
    const char* const* getColumnNames() const override { return names_; }
    const std::int32_t* getColumnTypes() const override { return types_; }
    std::int32_t getIndexCount() const override { return indexCount_; }
    const std::int32_t* getIndexColumns() const override { return indexColumns_; }

    std::int64_t getNumber(std::int32_t column) const override;
    void setNumber(std::int32_t column, std::int64_t value) override;
    const char* getString(std::int32_t column) const override;
    void setString(std::int32_t column, const char* value) override;
    const std::uint8_t* getBytes(std::int32_t column) const override;
    std::uint32_t getByteCount(std::int32_t column) const override;
    void setBytes(std::int32_t column, const std::uint8_t* data, std::uint32_t size) override;

private:
    // Empty (std::monostate) is SQL NULL.
    using Value = std::variant<std::monostate, std::int64_t, std::string, std::vector<std::uint8_t>>;

    // The value of a column of this type, or null.
    template <class T>
    const T* value(std::int32_t column, ColumnType type) const;
    bool hasType(std::int32_t column, ColumnType type) const;

    const char* table_;
    std::int32_t keyColumn_;
    const char* const* names_;
    const std::int32_t* types_;
    std::int32_t indexCount_;
    const std::int32_t* indexColumns_;
    std::vector<Value> values_;
};

}  // namespace velmora
