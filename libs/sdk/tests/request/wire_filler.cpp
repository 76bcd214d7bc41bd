/*
 * Builds a framed buffer for any wire table from its flatbuffers mini-reflection type table,
 * giving every field a distinct value and writing the JSON that flatc should print for it at the
 * same time. fillMessage turns on ForceDefaults and fills the root through fillTable. fillTable
 * first builds every string, vector and nested table through fillOutOfLine, which recurses back
 * into fillTable, and then opens the table and adds scalars and the collected offsets. finish
 * frames the root with the identifier. emptyMessage frames a table with no fields, and nestedBytes
 * supplies the cached empty flatbuffer that every byte vector holds.
 */
#include "wire_filler.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "request/wire_schema.h"

namespace velmora::test {
namespace {

// Frames the root with the identifier through finishWire. It then copies the finished bytes out,
// because the builder's buffer lives only as long as the builder.
std::vector<uint8_t> finish(flatbuffers::FlatBufferBuilder& fbb, flatbuffers::uoffset_t root,
                            const char* identifier) {
    finishWire(fbb, flatbuffers::Offset<void>(root), identifier);
    return {fbb.GetBufferPointer(), fbb.GetBufferPointer() + fbb.GetSize()};
}

// An empty table finished without identifier: the smallest buffer every table type accepts.
const std::vector<uint8_t>& nestedBytes() {
    // A function-local static, built once on first use. It is finished without an identifier.
    static const std::vector<uint8_t> bytes = [] {
        flatbuffers::FlatBufferBuilder fbb;
        fbb.Finish(flatbuffers::Offset<void>(fbb.EndTable(fbb.StartTable())));
        return std::vector<uint8_t>(fbb.GetBufferPointer(), fbb.GetBufferPointer() + fbb.GetSize());
    }();
    return bytes;
}

// Prints a plain byte vector the way flatc does; for example, bytes 4,0,0,0 become [4,0,0,0].
std::string jsonArray(const std::vector<uint8_t>& bytes) {
    return fmt::format("[{}]", fmt::join(bytes, ","));
}

// Declared ahead because fillTable and fillOutOfLine call each other for nested tables.
flatbuffers::uoffset_t fillTable(flatbuffers::FlatBufferBuilder& fbb, const flatbuffers::TypeTable* table,
                                 std::string& json);

// Offsets of a field's out-of-line value (string, vector or table), built before the table.
flatbuffers::uoffset_t fillOutOfLine(flatbuffers::FlatBufferBuilder& fbb, const flatbuffers::TypeTable* table,
                                     size_t i, std::string& json) {
    const auto code = table->type_codes[i];
    const auto type = static_cast<flatbuffers::ElementaryType>(code.base_type);
    const std::string name = table->names[i];
    if (!code.is_repeating) {
        if (type == flatbuffers::ET_STRING) {
            auto text = fmt::format("{} text", name);
            json = fmt::format("\"{}\"", text);
            return fbb.CreateString(text).o;
        }
        // fillTable only sends non-repeating fields here when they are strings or sequences, so
        // anything left is filled as the referenced table.
        return fillTable(fbb, table->type_refs[code.sequence_ref](), json);
    }
    if (type == flatbuffers::ET_SEQUENCE) {
        std::vector<flatbuffers::Offset<void>> elements;
        std::vector<std::string> texts;
        // Two elements, each filled on its own, so the vector holds more than one distinct entry.
        for (int k = 0; k < 2; ++k) {
            std::string text;
            elements.emplace_back(fillTable(fbb, table->type_refs[code.sequence_ref](), text));
            texts.push_back(text);
        }
        json = fmt::format("[{}]", fmt::join(texts, ","));
        return fbb.CreateVector(elements).o;
    }
    if (type == flatbuffers::ET_STRING) {
        auto a = fbb.CreateString(name + " 0"), b = fbb.CreateString(name + " 1");
        json = fmt::format("[\"{} 0\",\"{} 1\"]", name, name);
        return fbb.CreateVector(std::vector{a, b}).o;
    }
    if (type == flatbuffers::ET_UCHAR) {
        // flatc prints a byte vector declared as a nested flatbuffer as that table (here empty).
        json = name == "updateInfo" ? "{}" : jsonArray(nestedBytes());
        // Both cases store the same bytes; only the expected JSON differs.
        return fbb.CreateVector(nestedBytes()).o;
    }
    // No other scalar vectors travel in the protocol; a new one fails the catalogue test here.
    json = "null";
    return 0;
}

flatbuffers::uoffset_t fillTable(flatbuffers::FlatBufferBuilder& fbb, const flatbuffers::TypeTable* table,
                                 std::string& json) {
    // An offset of 0 means "inline scalar" in the second pass. Out-of-line values must all exist
    // before StartTable, because the builder allows no new objects while a table is open.
    std::vector<flatbuffers::uoffset_t> offsets(table->num_elems, 0);
    std::vector<std::string> texts(table->num_elems);
    for (size_t i = 0; i < table->num_elems; ++i) {
        const auto code = table->type_codes[i];
        const auto type = static_cast<flatbuffers::ElementaryType>(code.base_type);
        if (code.is_repeating || type == flatbuffers::ET_STRING || type == flatbuffers::ET_SEQUENCE)
            offsets[i] = fillOutOfLine(fbb, table, i, texts[i]);
    }
    const auto start = fbb.StartTable();
    for (size_t i = 0; i < table->num_elems; ++i) {
        const auto code = table->type_codes[i];
        // Slot i sits at vtable offset 4 + 2·i, so field 3 is at 10.
        const auto field = flatbuffers::FieldIndexToOffset(static_cast<flatbuffers::voffset_t>(i));
        // 100 + i differs from every default the schemas declare and fits every integer width.
        const auto value = static_cast<int64_t>(100 + i);
        if (offsets[i] != 0) {
            fbb.AddOffset(field, flatbuffers::Offset<void>(offsets[i]));
            continue;
        }
        switch (static_cast<flatbuffers::ElementaryType>(code.base_type)) {
            // A bool is always written as 1, so it differs from a false default and prints as
            // true.
            case flatbuffers::ET_BOOL: fbb.AddElement<uint8_t>(field, 1, 0); texts[i] = "true"; continue;
            case flatbuffers::ET_CHAR: fbb.AddElement<int8_t>(field, value, 0); break;
            case flatbuffers::ET_UCHAR: fbb.AddElement<uint8_t>(field, value, 0); break;
            case flatbuffers::ET_SHORT: fbb.AddElement<int16_t>(field, value, 0); break;
            case flatbuffers::ET_USHORT: fbb.AddElement<uint16_t>(field, value, 0); break;
            case flatbuffers::ET_INT: fbb.AddElement<int32_t>(field, value, 0); break;
            case flatbuffers::ET_UINT: fbb.AddElement<uint32_t>(field, value, 0); break;
            case flatbuffers::ET_LONG: fbb.AddElement<int64_t>(field, value, 0); break;
            case flatbuffers::ET_ULONG: fbb.AddElement<uint64_t>(field, value, 0); break;
            default: texts[i] = "null"; continue;  // floats, unions: not in the protocol
        }
        texts[i] = std::to_string(value);
    }
    std::vector<std::string> members;
    for (size_t i = 0; i < table->num_elems; ++i) {
        // Generated code escapes C++ keywords ("delete" becomes "delete_"); flatc prints the
        // schema's own name.
        std::string name = table->names[i];
        if (name.ends_with('_')) name.pop_back();
        members.push_back(fmt::format("\"{}\":{}", name, texts[i]));
    }
    // The doubled braces are fmt escapes and print literal braces. For example, this gives
    // {"id":100,"name":"name text"}.
    json = fmt::format("{{{}}}", fmt::join(members, ","));
    return fbb.EndTable(start);
}

}  // namespace

FilledMessage fillMessage(const flatbuffers::TypeTable* table, const char* identifier) {
    flatbuffers::FlatBufferBuilder fbb;
    // Keeps every scalar on the wire even when it equals the default passed to AddElement, so both
    // flatc and the verifiers see all fields present.
    fbb.ForceDefaults(true);
    FilledMessage message;
    const auto root = fillTable(fbb, table, message.json);
    message.bytes = finish(fbb, root, identifier);
    return message;
}

// The bare minimum for each table type: an empty vtable, framed with the given identifier.
std::vector<uint8_t> emptyMessage(const char* identifier) {
    flatbuffers::FlatBufferBuilder fbb;
    return finish(fbb, fbb.EndTable(fbb.StartTable()), identifier);
}

}  // namespace velmora::test
