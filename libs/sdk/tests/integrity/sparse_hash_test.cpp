/*
 * Tests SparseHash, which computes the sparse hash by reading only the 32 sampled blocks. Its
 * addData takes the block at the current position and returns the file position it wants next, or
 * the file size when it is done or refuses the input. Results are compared with hashlib and with
 * FileSignature's sparse hash. The tests also cover files too small to have one, blocks of the
 * wrong length and calls made before initialize.
 */
#include "integrity/sparse_hash.h"

#include <gtest/gtest.h>

#include "hash_oracle.h"
#include "integrity/file_signature.h"
#include "support/log_capture.h"
#include "support/temp_folder.h"

namespace velmora {
namespace {

using spdlog::level::debug;
using spdlog::level::err;
using test::hex;

constexpr std::uint64_t MiB = 1048576;

// Drives a SparseHash as the file system module does: read the block it asks for, hand it in.
std::string sparseHashOf(const std::vector<std::uint8_t>& content, std::size_t* blocksRead) {
    SparseHash hash;
    hash.initialize(content.size());
    std::uint64_t position = 0;
    *blocksRead = 0;
    while (position < content.size()) {
        const std::uint64_t length = std::min<std::uint64_t>(MiB, content.size() - position);
        // The returned position jumps over blocks that are not sampled, so the loop runs once per
        // sampled block rather than once per MiB.
        position = hash.addData({content.data() + position, length});
        ++*blocksRead;
    }
    return hex(hash.getSparseHash());
}

TEST(SparseHash, MatchesHashlibAndFileSignatureReadingOnly32Blocks) {
    for (std::uint64_t size : {32 * MiB + 1, 40 * MiB + 5}) {
        SCOPED_TRACE(size);
        test::LogCapture log;
        test::TempFolder folder;
        const auto content = test::fileContent(size, 9);
        test::writeBytes(folder.file("content"), content);
        const auto expected = test::pythonHashes(folder.file("content"));
        ASSERT_EQ(expected.sparse.size(), 64u);

        std::size_t blocksRead = 0;
        EXPECT_EQ(sparseHashOf(content, &blocksRead), expected.sparse);
        // Both sizes (33 and 41 blocks) take exactly 32 reads, not one read per block.
        EXPECT_EQ(blocksRead, 32u);
        EXPECT_TRUE(log.contains(debug,
                                 "[fsign] (" + std::to_string(size) + " bytes) SPARSE hash ready",
                                 "velmora::SparseHash::addData"));
        EXPECT_EQ(log.count(err), 0u);

        FileSignature signature;
        signature.initialize(size);
        for (std::uint64_t at = 0; at < size; at += MiB)
            signature.addData({content.data() + at, std::min<std::uint64_t>(MiB, size - at)});
        EXPECT_EQ(hex(signature.getSparseHash()), expected.sparse);
    }
}

TEST(SparseHash, SmallFilesHaveNone) {
    test::LogCapture log;
    SparseHash hash;
    hash.initialize(0);
    EXPECT_TRUE(log.contains(debug, "[fsign] (0 bytes) Empty sparse hashready"));
    EXPECT_EQ(hash.getSparseHash(), nullptr);
    EXPECT_EQ(log.count(err), 0u);

    const auto content = test::fileContent(32 * MiB);
    hash.initialize(content.size());
    // A 32-block file has no sparse hash: the first block is refused with an error, and the size
    // is returned at once, which ends any read loop.
    EXPECT_EQ(hash.addData({content.data(), MiB}), content.size());
    EXPECT_TRUE(log.contains(err, "[fsign] (33554432 bytes) Error adding data to file signature",
                             "velmora::SparseHash::addData"));
    EXPECT_EQ(hash.getSparseHash(), nullptr);
    EXPECT_TRUE(log.contains(err, "[fsign] (33554432 bytes) Error getting sparse hash",
                             "velmora::SparseHash::getSparseHash"));
}

// A block shorter or longer than the one at the position asked for (a short read) is
// rejected instead of being hashed; the right block afterwards continues normally.
TEST(SparseHash, RejectsBlocksOfTheWrongLength) {
    const std::uint64_t size = 33 * MiB + 1;
    const auto content = test::fileContent(size, 4);
    std::size_t blocksRead = 0;
    const std::string expected = sparseHashOf(content, &blocksRead);

    test::LogCapture log;
    SparseHash hash;
    // Before initialize the size is 0, so 0 comes back and the block is refused.
    EXPECT_EQ(hash.addData({content.data(), MiB}), 0u);  // not initialized: file size 0
    hash.initialize(size);
    EXPECT_EQ(hash.addData({content.data(), MiB - 1}), size);
    EXPECT_EQ(hash.addData({content.data(), MiB + 1}), size);
    // One error each for the uninitialized call, the short block and the long block.
    EXPECT_EQ(log.count(err), 3u);
    EXPECT_EQ(hash.getSparseHash(), nullptr);

    std::uint64_t position = hash.addData({content.data(), MiB});
    // After the refusals the first good block is still accepted. The position moves to the next
    // sample, which for 34 blocks is floor(1 * 33 / 31) = block 1, at 1 MiB.
    EXPECT_EQ(position, MiB);
    while (position < size)
        position = hash.addData(
            {content.data() + position, std::min<std::uint64_t>(MiB, size - position)});
    EXPECT_EQ(hex(hash.getSparseHash()), expected);
    // Complete: further blocks are refused.
    EXPECT_EQ(hash.addData({content.data(), MiB}), size);
    EXPECT_EQ(hex(hash.getSparseHash()), expected);
}

}  // namespace
}  // namespace velmora
