/*
 * Answers every DatabaseRecord call for a record class by looking up Record::schema(). The
 * description calls pass the schema's arrays on. Each value call finds the column by number and
 * type, then runs that column's accessor on the record. A column number out of range or of another
 * type reads as 0 or null, and writes to it are ignored.
 */
#pragma once
#include <cstdint>

#include "database/database_record.h"
#include "database/record_schema.h"

namespace velmora {

// The DatabaseRecord part of a record class, answered from the class's column table
// (`Record::schema()`). Record classes derive from their public data class first and from
// this second.
template <class Record>
class SchemaRecord : public DatabaseRecord {
public:
    const char* getTableName() const override { return Record::schema().table(); }
    std::int32_t getColumnCount() const override { return Record::schema().columnCount(); }
    // Column 0 is always the key, matching the column order of RecordSchema.
    std::int32_t getKeyColumn() const override { return 0; }
    const char* const* getColumnNames() const override { return Record::schema().names(); }
    const std::int32_t* getColumnTypes() const override { return Record::schema().types(); }
    std::int32_t getIndexCount() const override { return Record::schema().indexCount(); }
    const std::int32_t* getIndexColumns() const override {
        return Record::schema().indexColumns();
    }

    std::int64_t getNumber(std::int32_t column) const override {
        const auto* c = Record::schema().column(column, kInteger);
        return c ? c->getNumber(self()) : 0;
    }
    void setNumber(std::int32_t column, std::int64_t value) override {
        if (const auto* c = Record::schema().column(column, kInteger)) {
            c->setNumber(self(), value);
        }
    }
    // For plainText columns the pointer points into the record's own string and lasts until that
    // field is set again.
    const char* getString(std::int32_t column) const override {
        const auto* c = Record::schema().column(column, kText);
        return c ? c->getString(self()) : nullptr;
    }
    void setString(std::int32_t column, const char* value) override {
        if (const auto* c = Record::schema().column(column, kText)) {
            c->setString(self(), value);
        }
    }
    // For plainBlob columns a NULL blob reads as null and an empty one as the shared emptyBytes
    // pointer, so the two stay apart.
    const std::uint8_t* getBytes(std::int32_t column) const override {
        const auto* c = Record::schema().column(column, kBlob);
        return c ? c->getBytes(self()).data : nullptr;
    }
    std::uint32_t getByteCount(std::int32_t column) const override {
        const auto* c = Record::schema().column(column, kBlob);
        return c ? static_cast<std::uint32_t>(c->getBytes(self()).size) : 0;
    }
    void setBytes(std::int32_t column, const std::uint8_t* data, std::uint32_t size) override {
        if (const auto* c = Record::schema().column(column, kBlob)) {
            c->setBytes(self(), data, size);
        }
    }

private:
    // Record must derive from SchemaRecord<Record>, as the record classes do; the downcast relies
    // on it.
    const Record& self() const { return static_cast<const Record&>(*this); }
    Record& self() { return static_cast<Record&>(*this); }
};

}  // namespace velmora
