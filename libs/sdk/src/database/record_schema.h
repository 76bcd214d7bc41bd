#pragma once
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "database/database_record.h"
#include "velmora/optional_bytes.h"

namespace velmora {

// The bytes of a BLOB column: null data is SQL NULL.
struct ByteView {
    const std::uint8_t* data = nullptr;
    std::size_t size = 0;
};

// Readers and writers of plain record fields, for the column tables below.
namespace record_field {

using Bytes = std::vector<std::uint8_t>;

inline const char* text(const std::optional<std::string>& field) {
    return field ? field->c_str() : nullptr;
}

inline std::optional<std::string> text(const char* value) {
    return value ? std::optional<std::string>(value) : std::nullopt;
}

inline ByteView bytes(const Bytes* field) {
    if (field == nullptr) {
        return {};
    }
    return {field->empty() ? DatabaseRecord::emptyBytes() : field->data(), field->size()};
}

inline ByteView bytes(const std::optional<Bytes>& field) {
    return bytes(field ? &*field : nullptr);
}

inline ByteView bytes(const OptionalBytes& field) {
    return bytes(field.get());
}

inline std::optional<Bytes> bytes(const std::uint8_t* data, std::size_t size) {
    return data ? std::optional<Bytes>(Bytes(data, data + size)) : std::nullopt;
}

// Integers of any width travel as 64 bits; reading cuts them back to the field's width
// (booleans: any non-zero value is true).
template <class Field>
Field narrow(std::int64_t value) {
    if constexpr (std::is_same_v<Field, bool>) {
        return value != 0;
    } else {
        return static_cast<Field>(value);
    }
}

}  // namespace record_field

// One column of a record class: its name, its type and how a record of the class reads and
// writes it. Only the accessors of the column's type are set.
template <class Record>
struct RecordColumn {
    const char* name;
    DatabaseRecord::ColumnType type;
    std::int64_t (*getNumber)(const Record&) = nullptr;
    void (*setNumber)(Record&, std::int64_t) = nullptr;
    const char* (*getString)(const Record&) = nullptr;
    void (*setString)(Record&, const char*) = nullptr;
    ByteView (*getBytes)(const Record&) = nullptr;
    void (*setBytes)(Record&, const std::uint8_t*, std::size_t) = nullptr;

    static RecordColumn integer(const char* name, std::int64_t (*get)(const Record&),
                                void (*set)(Record&, std::int64_t)) {
        return {name, DatabaseRecord::kInteger, get, set};
    }
    static RecordColumn text(const char* name, const char* (*get)(const Record&),
                             void (*set)(Record&, const char*)) {
        return {name, DatabaseRecord::kText, nullptr, nullptr, get, set};
    }
    static RecordColumn blob(const char* name, ByteView (*get)(const Record&),
                             void (*set)(Record&, const std::uint8_t*, std::size_t)) {
        return {name, DatabaseRecord::kBlob, nullptr, nullptr, nullptr, nullptr, get, set};
    }

    // Columns that are one plain field. `Member` is named from inside the record class, which
    // may reach its base's protected fields.
    template <auto Member>
    static RecordColumn number(const char* name) {
        return integer(
            name, [](const Record& record) { return static_cast<std::int64_t>(record.*Member); },
            [](Record& record, std::int64_t value) {
                using Field = std::remove_cvref_t<decltype(record.*Member)>;
                record.*Member = record_field::narrow<Field>(value);
            });
    }
    template <auto Member>
    static RecordColumn plainText(const char* name) {
        return text(
            name, [](const Record& record) { return record_field::text(record.*Member); },
            [](Record& record, const char* value) { record.*Member = record_field::text(value); });
    }
    template <auto Member>
    static RecordColumn plainBlob(const char* name) {
        return blob(
            name, [](const Record& record) { return record_field::bytes(record.*Member); },
            [](Record& record, const std::uint8_t* data, std::size_t size) {
                record.*Member = record_field::bytes(data, size);
            });
    }
};

// The table of a record class: its name, its columns in order (column 0 is the key) and the
// columns it declares for searching. Built once per class and never changed.
template <class Record>
class RecordSchema {
public:
    RecordSchema(const char* table, std::initializer_list<RecordColumn<Record>> columns,
                 std::initializer_list<std::int32_t> indexColumns = {})
        : table_(table), columns_(columns), indexColumns_(indexColumns) {
        for (const RecordColumn<Record>& column : columns_) {
            names_.push_back(column.name);
            types_.push_back(column.type);
        }
    }
    RecordSchema(const RecordSchema&) = delete;
    RecordSchema& operator=(const RecordSchema&) = delete;

    const char* table() const { return table_; }
    std::int32_t columnCount() const { return static_cast<std::int32_t>(columns_.size()); }
    const char* const* names() const { return names_.data(); }
    const std::int32_t* types() const { return types_.data(); }
    std::int32_t indexCount() const { return static_cast<std::int32_t>(indexColumns_.size()); }
    const std::int32_t* indexColumns() const {
        return indexColumns_.empty() ? nullptr : indexColumns_.data();
    }

    // The column with this number and type, or null.
    const RecordColumn<Record>* column(std::int32_t number, DatabaseRecord::ColumnType type) const {
        if (number < 0 || number >= columnCount() || columns_[number].type != type) {
            return nullptr;
        }
        return &columns_[number];
    }

private:
    const char* const table_;
    const std::vector<RecordColumn<Record>> columns_;
    const std::vector<std::int32_t> indexColumns_;
    std::vector<const char*> names_;
    std::vector<std::int32_t> types_;
};

}  // namespace velmora
