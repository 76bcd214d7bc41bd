/*
 * Checks two byte arrays: one takes over a finished FlatBufferBuilder's buffer, and the other
 * holds a vector.
 */
#include <flatbuffers/flatbuffers.h>
#include <gtest/gtest.h>

#include "velmora/flatbuffer_byte_array.h"
#include "velmora/vector_byte_array.h"

namespace velmora {
namespace {

TEST(ByteArray, FlatbufferIsTakenOverWithoutCopy) {
    flatbuffers::FlatBufferBuilder builder;
    builder.Finish(builder.CreateString("hello"), "TSTM");
    const std::vector<std::uint8_t> expected(builder.GetBufferPointer(),
                                             builder.GetBufferPointer() + builder.GetSize());
    const std::uint8_t* start = builder.GetBufferPointer();

    // After the move, the array points at the same buffer the builder built, and the builder is
    // left empty, so no bytes are copied.
    const FlatbufferByteArray array(std::move(builder));
    EXPECT_EQ(builder.GetSize(), 0u);  // NOLINT(bugprone-use-after-move): the source is emptied
    EXPECT_EQ(array.getData(), start);
    ASSERT_EQ(array.getSize(), expected.size());
    EXPECT_EQ(std::vector<std::uint8_t>(array.getData(), array.getData() + array.getSize()),
              expected);
    // Byte 4 is the first byte of the file identifier, which FlatBuffers places right after the
    // 4-byte root offset.
    EXPECT_EQ(array.getByte(4), 'T');
    EXPECT_TRUE(flatbuffers::BufferHasIdentifier(array.getData(), "TSTM"));
}

TEST(ByteArray, VectorIsOwned) {
    const VectorByteArray array({4, 5, 6});
    EXPECT_EQ(array.getSize(), 3u);
    EXPECT_EQ(array.getByte(2), 6);
    EXPECT_EQ(array.getData()[0], 4);
}

}  // namespace
}  // namespace velmora
