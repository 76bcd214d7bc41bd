#pragma once
#include <cstdint>

namespace velmora {

// A value the local database can store: the record names its table, describes the table's
// columns and reads and writes its fields by column number. The store builds all of its SQL
// and all of its binding from this description, so a record class is also the schema of its
// table, and its column names and types are a file format: they must not change.
//
// Column numbers run from 0 to getColumnCount() - 1. A getter asked for a column that is out
// of range or of another type answers 0, null or 0 bytes; such a setter does nothing.
class DatabaseRecord {
public:
    // Column types; the numbers are the ones the record classes declare.
    enum ColumnType : std::int32_t {
        kInteger = 0,
        kText = 1,
        kBlob = 2,
    };

    virtual ~DatabaseRecord() = default;

    // The table's name. The returned arrays and texts of the description are static: they
    // outlive every record of the class.
    virtual const char* getTableName() const = 0;
    virtual std::int32_t getColumnCount() const = 0;
    // The primary key column: 0 in every record class.
    virtual std::int32_t getKeyColumn() const = 0;
    virtual const char* const* getColumnNames() const = 0;
    virtual const std::int32_t* getColumnTypes() const = 0;
    // The columns the record is usually searched by. A declaration only: the store creates no
    // index and searches any column.
    virtual std::int32_t getIndexCount() const = 0;
    // Null when the record declares none.
    virtual const std::int32_t* getIndexColumns() const = 0;

    // An INTEGER column, widened to 64 bits (unsigned fields keep their bit pattern).
    virtual std::int64_t getNumber(std::int32_t column) const = 0;
    // Stores an INTEGER column, cut back to the field's width.
    virtual void setNumber(std::int32_t column, std::int64_t value) = 0;
    // A TEXT column; null is SQL NULL. Valid until the record changes.
    virtual const char* getString(std::int32_t column) const = 0;
    // Stores a copy of a TEXT column; null clears the field.
    virtual void setString(std::int32_t column, const char* value) = 0;
    // A BLOB column's bytes, null for SQL NULL; an empty value is a non-null pointer with a
    // count of 0. Valid until the record changes.
    virtual const std::uint8_t* getBytes(std::int32_t column) const = 0;
    virtual std::uint32_t getByteCount(std::int32_t column) const = 0;
    // Stores a copy of a BLOB column; null data clears the field, non-null data with a count
    // of 0 stores an empty value.
    virtual void setBytes(std::int32_t column, const std::uint8_t* data, std::uint32_t size) = 0;

    // A non-null pointer for empty values.
    static const std::uint8_t* emptyBytes() {
        static const std::uint8_t kNone = 0;
        return &kNone;
    }
};

}  // namespace velmora
