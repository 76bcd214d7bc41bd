/*
 * Tests the codec between node fields and the NodeAttributes flatbuffer. A valid plaintext is
 * built from the first node case, and layoutOf locates its table, its vtable, and the length words
 * of the name and sparseHash. The cases then damage the bytes at those spots or truncate them, and
 * applyTo decodes each result from an exact-size heap copy so that the address sanitizer catches
 * any read past the end. Refusals must log the verifier error and leave the node unchanged; other
 * tests cover alignment, empty input and an unknown union member.
 */
#include <NodeAttributes_generated.h>
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "attributes_test_support.h"
#include "crypto/node_attributes.h"
#include "support/log_capture.h"

namespace velmora::test {
namespace {

using spdlog::level::debug;
using spdlog::level::err;
using spdlog::level::warn;

// The codec between node fields and the NodeAttributes flatbuffer, on its own and through the
// manager where a blob is needed.
class NodeAttributesCodec : public AttributesTest {};

// Scalars equal to their default are left out of the buffer, so each field's presence in the
// vtable must match whether the node's value is non-zero.
TEST_F(NodeAttributesCodec, ZeroScalarsAreLeftOutOfTheBuffer) {
    for (const NodeCase& c : nodeCases()) {
        SCOPED_TRACE(c.name);
        MutableNodeData node;
        c.fill(node);
        auto buffer = buildNodeAttributes(node, "test");
        const auto* attributes = GetNodeAttributes(buffer->getData());
        const auto* table = reinterpret_cast<const flatbuffers::Table*>(attributes);
        EXPECT_EQ(table->CheckField(NodeAttributes::VT_MODIFICATIONTIME), node.getMtime() != 0);
        // Only backup cases carry this union member; other cases skip these checks.
        if (const auto* backup = attributes->extended_as_BackupAttributes()) {
            const auto* fields = reinterpret_cast<const flatbuffers::Table*>(backup);
            EXPECT_EQ(fields->CheckField(BackupAttributes::VT_MAXSNAPSHOTS),
                      node.getMaxSnapshots() != 0);
            EXPECT_EQ(fields->CheckField(BackupAttributes::VT_STATUS), node.getStatus() != 0);
            EXPECT_EQ(fields->CheckField(BackupAttributes::VT_STARTTIME), node.getStime() != 0);
        }
    }
}

// The plaintext of the file case, built by the codec and copied into an exact-size buffer.
CryptoBytes validPlaintext() {
    MutableNodeData node;
    nodeCases()[0].fill(node);
    auto buffer = buildNodeAttributes(node, "test");
    return CryptoBytes(buffer->getData(), buffer->getData() + buffer->getSize());
}

// memcpy reads an unaligned word without undefined behaviour, in host byte order.
std::uint32_t read32(const CryptoBytes& bytes, std::size_t at) {
    std::uint32_t value;
    std::memcpy(&value, bytes.data() + at, 4);
    return value;
}

void write32(CryptoBytes& bytes, std::size_t at, std::uint32_t value) {
    std::memcpy(bytes.data() + at, &value, 4);
}

// Positions inside the valid plaintext, found through the generated accessors.
struct Layout {
    std::size_t table, vtable, name, sparseHash;
};

// The root offset at position 0 gives the table; the table's first word is a signed offset back to
// its vtable, so a table at 24 with offset 8 has its vtable at 16.
Layout layoutOf(const CryptoBytes& plain) {
    Layout layout{};
    layout.table = read32(plain, 0);
    std::int32_t back;
    std::memcpy(&back, plain.data() + layout.table, 4);
    layout.vtable = layout.table - back;
    const auto* attributes = GetNodeAttributes(plain.data());
    // A flatbuffers string or vector pointer addresses its 32-bit length word, so the characters
    // begin 4 bytes later.
    layout.name = reinterpret_cast<const std::uint8_t*>(attributes->name()) - plain.data();
    layout.sparseHash =
        reinterpret_cast<const std::uint8_t*>(attributes->sparseHash()) - plain.data();
    return layout;
}

bool applyTo(MutableNodeData& node, const CryptoBytes& plain) {
    // An exact-size heap copy: any read past its end is an address sanitizer failure.
    auto exact = std::make_unique<std::uint8_t[]>(plain.size());
    std::copy(plain.begin(), plain.end(), exact.get());
    return applyNodeAttributes(exact.get(), plain.size(), node, "test");
}

// The verifier refuses damaged flatbuffers before anything is read from them.
TEST_F(NodeAttributesCodec, VerifierRefusesDamagedAttributes) {
    const CryptoBytes valid = validPlaintext();
    const Layout at = layoutOf(valid);
    auto damaged = [&](const std::function<void(CryptoBytes&)>& damage) {
        CryptoBytes copy = valid;
        damage(copy);
        return copy;
    };
    // Kept apart from the table because it is also sealed and decrypted through the manager below.
    const CryptoBytes longName = damaged([&](auto& b) { write32(b, at.name, 0x7ffffff0); });
    const struct {
        const char* name;
        CryptoBytes plain;
    } cases[] = {
        {"empty", {}},
        {"three bytes", {1, 2, 3}},
        {"cut inside the name", CryptoBytes(valid.begin(), valid.begin() + at.name + 6)},
        {"half", CryptoBytes(valid.begin(), valid.begin() + valid.size() / 2)},
        {"root offset past the end", damaged([&](auto& b) { write32(b, 0, 4096); })},
        {"root offset not aligned", damaged([&](auto& b) { write32(b, 0, at.table + 1); })},
        {"vtable outside", damaged([&](auto& b) { write32(b, at.table, 0x7ffffff0); })},
        {"name longer than the buffer", longName},
        {"name without its terminator",
         damaged([&](auto& b) { b[at.name + 4 + read32(b, at.name)] = 'x'; })},
        {"hash longer than the buffer",
         damaged([&](auto& b) { write32(b, at.sparseHash, 0x10000); })},
        {"modification time not aligned", damaged([&](auto& b) {
             std::uint16_t field;
             // Adds one to this field's vtable entry, so the field's offset in the table moves one
             // byte off its natural alignment.
             std::memcpy(&field, b.data() + at.vtable + NodeAttributes::VT_MODIFICATIONTIME, 2);
             field = static_cast<std::uint16_t>(field + 1);
             std::memcpy(b.data() + at.vtable + NodeAttributes::VT_MODIFICATIONTIME, &field, 2);
         })},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        MutableNodeData node;
        // A name set beforehand shows that a refusal writes nothing into the node.
        node.setName("kept");
        test::LogCapture log;
        EXPECT_FALSE(applyTo(node, c.plain));
        EXPECT_TRUE(log.contains(err, "Invalid flatbuffer node attributes", "test"));
        EXPECT_STREQ(node.getName(), "kept");
    }

    // Through the manager as well: the damaged bytes sealed as a valid blob.
    NodePtr node = emptyNode(kNodeFile);
    test::LogCapture log;
    EXPECT_FALSE(decrypt(0, seal(longName), node));
    EXPECT_TRUE(log.contains(err, "Invalid flatbuffer node attributes"));
    // A zero modification time shows that nothing from the refused plaintext reached the node.
    EXPECT_EQ(node->getMtime(), 0);
}

// No single damaged byte and no truncation makes decoding read outside the buffer; a refusal
// leaves the node alone.
TEST_F(NodeAttributesCodec, NoDamageReadsOutsideTheAttributes) {
    const CryptoBytes valid = validPlaintext();
    // Captures the error lines that almost every damaged case logs.
    test::LogCapture quiet;
    for (std::size_t i = 0; i < valid.size(); ++i) {
        // Each byte is damaged in three ways: its lowest bit, its highest bit, and all bits.
        for (std::uint8_t flip : {0x01, 0x80, 0xff}) {
            CryptoBytes plain = valid;
            plain[i] ^= flip;
            MutableNodeData node;
            if (!applyTo(node, plain)) {
                EXPECT_EQ(describe(node), describe(MutableNodeData()));
            }
        }
        MutableNodeData node;
        // The truncated buffer's result is not checked; only a sanitizer report can fail this
        // step.
        applyTo(node, CryptoBytes(valid.begin(), valid.begin() + i));
    }
}

// The same bytes give the same node whether or not they start on an 8-byte boundary; only
// the log line differs.
TEST_F(NodeAttributesCodec, AlignedAndUnalignedPlaintextGiveTheSameNode) {
    auto snapshot = std::make_shared<MutableNodeData>();
    nodeCases()[5].fill(*snapshot);
    auto buffer = buildNodeAttributes(*snapshot, "test");
    // The uint64 storage gives an 8-byte-aligned base, and two spare words leave room for the
    // largest offset, 8, plus any remainder of the size.
    std::vector<std::uint64_t> storage(buffer->getSize() / 8 + 2);
    for (std::size_t offset : {0, 1, 3, 4, 8}) {
        SCOPED_TRACE(offset);
        auto* start = reinterpret_cast<std::uint8_t*>(storage.data()) + offset;
        std::memcpy(start, buffer->getData(), buffer->getSize());
        MutableNodeData node;
        node.setType(kNodeSnapshot);
        test::LogCapture log;
        EXPECT_TRUE(applyNodeAttributes(start, buffer->getSize(), node, "test"));
        EXPECT_EQ(describe(node), describe(*snapshot));
        const bool aligned = offset % 8 == 0;
        EXPECT_EQ(log.contains(debug, "Aligned attribute data", "test"), aligned);
        EXPECT_EQ(log.contains(err, "Unaligned attribute data", "test"), !aligned);
    }
}

// An empty buffer is refused wherever it starts.
TEST_F(NodeAttributesCodec, EmptyAttributesAreRefusedAlignedOrNot) {
    // Two zeroed words give every offset readable memory, even though the length passed is zero.
    std::uint64_t storage[2] = {};
    for (std::size_t offset : {0, 1, 4}) {
        SCOPED_TRACE(offset);
        MutableNodeData node;
        test::LogCapture log;
        EXPECT_FALSE(
            applyNodeAttributes(reinterpret_cast<std::uint8_t*>(storage) + offset, 0, node, "test"));
        EXPECT_TRUE(log.contains(err, "Invalid flatbuffer node attributes", "test"));
    }
}

// A member number this version does not know verifies and sets nothing.
TEST_F(NodeAttributesCodec, UnknownMemberSetsNothing) {
    flatbuffers::FlatBufferBuilder builder;
    const auto name = builder.CreateString("future");
    const auto member = CreateInboxAttributes(builder, builder.CreateString("hidden"));
    NodeAttributesBuilder attributes(builder);
    attributes.add_name(name);
    // Union type 12 is not a member this code knows, yet it carries a real InboxAttributes table.
    attributes.add_extended_type(static_cast<ExtendedAttributes>(12));
    attributes.add_extended(member.Union());
    builder.Finish(attributes.Finish());
    const CryptoBytes plain(builder.GetBufferPointer(),
                            builder.GetBufferPointer() + builder.GetSize());
    NodePtr node = emptyNode(kNodeInbox);
    EXPECT_TRUE(decrypt(0, seal(plain), node));
    EXPECT_STREQ(node->getName(), "future");
    // The known name is applied, but the unknown member sets no inbox info.
    EXPECT_EQ(node->getInboxInfo(), nullptr);
}

}  // namespace
}  // namespace velmora::test
