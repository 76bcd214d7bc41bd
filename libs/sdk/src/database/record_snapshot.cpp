/*
 * Copies a record's column values into one variant per column, so the copy can be read and written
 * like the record without touching it. The description pointers (table name, column names, types,
 * index columns) are shared rather than copied, and must outlive the snapshot. Every getter and
 * setter first checks the column's number and type, and SQL NULL stays distinct from empty text or
 * empty bytes.
 */
#include "database/record_snapshot.h"

namespace velmora {

RecordSnapshot::RecordSnapshot(const DatabaseRecord& record)
    : table_(record.getTableName()),
      keyColumn_(record.getKeyColumn()),
      names_(record.getColumnNames()),
      types_(record.getColumnTypes()),
      indexCount_(record.getIndexCount()),
      indexColumns_(record.getIndexColumns()) {
    const std::int32_t count = record.getColumnCount();
    values_.resize(count > 0 ? static_cast<std::size_t>(count) : 0);
    for (std::int32_t column = 0; column < count; ++column) {
        switch (types_[column]) {
            case kInteger:
                values_[column] = record.getNumber(column);
                break;
            case kText:
                // A null string stays NULL rather than becoming empty text.
                if (const char* text = record.getString(column)) {
                    values_[column].emplace<std::string>(text);
                }
                break;
            case kBlob:
                // Null bytes stay NULL; a non-null pointer with a count of 0 becomes an empty
                // blob.
                if (const std::uint8_t* data = record.getBytes(column)) {
                    values_[column].emplace<std::vector<std::uint8_t>>(
                        data, data + record.getByteCount(column));
                }
                break;
            // A column of any other type stays NULL and can never be set later, since no setter's
            // type check matches it.
            default:
                break;
        }
    }
}

bool RecordSnapshot::hasType(std::int32_t column, ColumnType type) const {
    return column >= 0 && column < getColumnCount() && types_[column] == type;
}

template <class T>
const T* RecordSnapshot::value(std::int32_t column, ColumnType type) const {
    return hasType(column, type) ? std::get_if<T>(&values_[column]) : nullptr;
}

// A NULL column, a column of another type and an out-of-range column all read as 0, the same as a
// stored 0.
std::int64_t RecordSnapshot::getNumber(std::int32_t column) const {
    const std::int64_t* number = value<std::int64_t>(column, kInteger);
    return number ? *number : 0;
}

// A column of another type, or one out of range, is ignored without notice.
void RecordSnapshot::setNumber(std::int32_t column, std::int64_t number) {
    if (hasType(column, kInteger)) {
        values_[column] = number;
    }
}

const char* RecordSnapshot::getString(std::int32_t column) const {
    const std::string* text = value<std::string>(column, kText);
    return text ? text->c_str() : nullptr;
}

void RecordSnapshot::setString(std::int32_t column, const char* text) {
    if (hasType(column, kText)) {
        if (text) {
            values_[column].emplace<std::string>(text);
        } else {
            values_[column].emplace<std::monostate>();
        }
    }
}

// An empty blob answers with the shared emptyBytes pointer, because an empty vector's data() may
// be null and would then read as NULL.
const std::uint8_t* RecordSnapshot::getBytes(std::int32_t column) const {
    const auto* bytes = value<std::vector<std::uint8_t>>(column, kBlob);
    if (!bytes) {
        return nullptr;
    }
    return bytes->empty() ? emptyBytes() : bytes->data();
}

std::uint32_t RecordSnapshot::getByteCount(std::int32_t column) const {
    const auto* bytes = value<std::vector<std::uint8_t>>(column, kBlob);
    return bytes ? static_cast<std::uint32_t>(bytes->size()) : 0;
}

// Null data makes the column NULL, whatever the size.
void RecordSnapshot::setBytes(std::int32_t column, const std::uint8_t* data, std::uint32_t size) {
    if (hasType(column, kBlob)) {
        if (data) {
            values_[column].emplace<std::vector<std::uint8_t>>(data, data + size);
        } else {
            values_[column].emplace<std::monostate>();
        }
    }
}

}  // namespace velmora
