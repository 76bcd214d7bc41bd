/*
 * Finishes outgoing wire buffers and gives each wire table its embedded schema text and a verified
 * debug rendering.
 */
#include "request/wire_schema.h"

#include <fmt/format.h>

#include "config/schema_texts.h"

namespace velmora {

void finishWire(flatbuffers::FlatBufferBuilder& fbb, flatbuffers::Offset<void> root,
                std::string_view identifier) {
    // The builder copies exactly kFileIdentifierLength bytes of the identifier.
    const std::string id(identifier);
    fbb.TrackMinAlign(8);
    fbb.FinishSizePrefixed(root, id.c_str());
}

std::string_view WireSchema::schemaText() const {
    // A table named X is looked up as the schema text "X.fbs".
    return velmora::schemaText(std::string(table) + ".fbs");
}

std::string WireSchema::toText(const uint8_t* data, size_t length) const {
    if (!verify(data, length)) return fmt::format("<corrupt {}>", table);
    // The 4-byte size prefix is skipped, because the text printer starts at the root offset.
    return flatbuffers::FlatBufferToString(data + sizeof(flatbuffers::uoffset_t), typeTable());
}

}  // namespace velmora
