#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include <flatbuffers/flatbuffers.h>
#include <flatbuffers/minireflect.h>

namespace velmora {

// One root table of the wire protocol: a request message or a response. Every message travels
// size-prefixed (a 4-byte little-endian length, then the flatbuffer with its 4-character file
// identifier), built with a minimum alignment of 8, so its verifier runs over the prefix and
// the buffer together: only from the prefix on do the buffer's 8-byte fields sit on 8-byte
// boundaries. A response is a 4-byte length and a block of that many bytes; a service builds
// the block as a plain flatbuffer (aligned from its own first byte), or, as the size-prefixed
// messages are built, aligned from the length in front of it. verifyPlain checks the first.
struct WireSchema {
    std::string_view table;       // table name, also the schema file's name without ".fbs"
    std::string_view identifier;  // 4-character file identifier
    const flatbuffers::TypeTable* (*typeTable)();
    // Verifies one size-prefixed buffer (prefix included) as this table with the flatbuffers
    // verifier's defaults (depth 64, 1000000 tables, alignment checked). False for anything
    // shorter than prefix, root offset and identifier, a prefix that is not the length minus
    // 4, another identifier, or any malformed table.
    bool (*verify)(const uint8_t* data, size_t length);
    // Verifies one plain buffer (no prefix, 8-byte aligned from `data`) as this table, with the
    // same defaults. False for anything shorter than root offset and identifier, another
    // identifier, or any malformed table.
    bool (*verifyPlain)(const uint8_t* data, size_t length);

    // The schema text this table is defined in; empty if the build embedded none.
    std::string_view schemaText() const;
    // Single-line text of a size-prefixed buffer of this table (debug output); the buffer is
    // verified first and "<corrupt TABLE>" returned when it fails.
    std::string toText(const uint8_t* data, size_t length) const;
};

// Finishes a message or response under construction in `fbb`: minimum alignment raised to 8,
// then the file identifier and the 4-byte size prefix, so that the whole buffer, prefix
// included, is a multiple of 8 bytes long.
void finishWire(flatbuffers::FlatBufferBuilder& fbb, flatbuffers::Offset<void> root,
                std::string_view identifier);

namespace wire_detail {
// Size prefix, root offset and file identifier.
inline constexpr size_t kMinimumPrefixedSize = 12;

template <class Table>
const flatbuffers::TypeTable* typeTable() {
    return Table::MiniReflectTypeTable();
}

// Root offset and file identifier.
inline constexpr size_t kMinimumPlainSize = 8;

// verify (SizePrefixed) and verifyPlain of WireSchema.
template <class Table, const char* (*Identifier)(), bool SizePrefixed>
bool verifyFramed(const uint8_t* data, size_t length) {
    const size_t minimum = SizePrefixed ? kMinimumPrefixedSize : kMinimumPlainSize;
    // The verifier asserts on buffers past its maximum size instead of failing.
    if (data == nullptr || length < minimum || length >= FLATBUFFERS_MAX_BUFFER_SIZE)
        return false;
    flatbuffers::Verifier verifier(data, length);
    return SizePrefixed ? verifier.VerifySizePrefixedBuffer<Table>(Identifier())
                        : verifier.VerifyBuffer<Table>(Identifier());
}
}  // namespace wire_detail

}  // namespace velmora
