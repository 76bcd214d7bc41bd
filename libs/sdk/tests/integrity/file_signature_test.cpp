/*
 * Tests FileSignature, which is initialized with a file size, takes the file in 1 MiB chunks, and
 * produces librsync signature bytes, a full BLAKE2b hash and, above 32 blocks, a sparse one.
 * Results are compared with the rdiff tool and a Python hashlib script. Further tests cover the
 * log lines, chunks that do not fit the block layout, calls out of order, release of the librsync
 * job once the last byte arrives, and reuse of one object for another file.
 */
#include "integrity/file_signature.h"

#include <gtest/gtest.h>

#include "hash_oracle.h"
#include "integrity/sparse_hash.h"
#include "support/command_output.h"
#include "support/log_capture.h"
#include "support/temp_folder.h"

namespace velmora {

// Reads the private signature bytes and job pointer of a FileSignature, which its public interface
// does not expose.
struct FileSignatureTestAccess {
    static const std::vector<std::uint8_t>& signature(const FileSignature& s) {
        return s.signature_;
    }
    static bool holdsJob(const FileSignature& s) { return s.job_ != nullptr; }
};

namespace {

using spdlog::level::debug;
using spdlog::level::err;
using test::hex;

constexpr std::uint64_t kMiB = 1048576;

// Feeds the file's chunks from byte `from` (a block boundary) to the end.
void feed(FileSignature& signature, const std::vector<std::uint8_t>& content,
          std::uint64_t from = 0) {
    // Every chunk is a whole MiB except the last, which is the remainder. `from` must be a
    // multiple of kMiB for the chunks to line up with the blocks.
    for (std::uint64_t at = from; at < content.size(); at += kMiB)
        signature.addData(
            {content.data() + at, std::min<std::uint64_t>(kMiB, content.size() - at)});
}

std::string fullHashOf(const std::vector<std::uint8_t>& content) {
    FileSignature signature;
    signature.initialize(content.size());
    feed(signature, content);
    return hex(signature.getFullHash());
}

// Runs rdiff with the same block size, 32-byte strong sums, BLAKE2 and Rabin-Karp rolling sums, so
// its signature file can be compared byte for byte.
std::vector<std::uint8_t> rdiffSignature(const test::TempFolder& folder) {
    test::commandOutput("rdiff -f -b 1048576 -S 32 -H blake2 -R rabinkarp signature '" +
                        folder.file("content") + "' '" + folder.file("content.sig") + "'");
    return test::readBytes(folder.file("content.sig"));
}

// Signature bytes equal rdiff's with the same parameters; both hashes equal hashlib's.
TEST(FileSignature, MatchesRdiffAndHashlib) {
    // The sizes cover one partial block, exactly one block, one byte over, an unaligned middle
    // size, and the 32-block and 33-block edges where the sparse hash starts.
    const std::uint64_t sizes[] = {1, kMiB, kMiB + 1, 3 * kMiB + 12345, 32 * kMiB, 32 * kMiB + 1};
    for (std::uint64_t size : sizes) {
        SCOPED_TRACE(size);
        test::TempFolder folder;
        const auto content = test::fileContent(size, static_cast<std::uint32_t>(size));
        test::writeBytes(folder.file("content"), content);
        const auto expected = test::pythonHashes(folder.file("content"));
        ASSERT_EQ(expected.full.size(), 64u);

        FileSignature signature;
        signature.initialize(size);
        feed(signature, content);
        EXPECT_EQ(FileSignatureTestAccess::signature(signature), rdiffSignature(folder));
        // 12 bytes plus 36 per block, rounded up: 3 MiB + 12345 bytes is 4 blocks, so 156 bytes.
        EXPECT_EQ(FileSignatureTestAccess::signature(signature).size(),
                  12 + 36 * ((size + kMiB - 1) / kMiB));
        EXPECT_EQ(hex(signature.getFullHash()), expected.full);
        EXPECT_EQ(hex(signature.getSparseHash()), expected.sparse);
        // Only files over 32 MiB, that is over 32 blocks, have a sparse hash.
        EXPECT_EQ(signature.getSparseHash() != nullptr, size > 32 * kMiB);
    }
}

TEST(FileSignature, EmptyFileIsCompleteAtOnceWithoutHashes) {
    test::LogCapture log;
    FileSignature signature;
    // Size 0 is complete as soon as initialize runs: there is nothing to hash, and both getters
    // return null without logging an error.
    signature.initialize(0);
    EXPECT_TRUE(log.contains(debug, "[fsign] (0 bytes) Empty file signature ready",
                             "velmora::FileSignature::initialize"));
    signature.addData({});  // nothing to feed: no job exists and none is run
    EXPECT_EQ(signature.getFullHash(), nullptr);
    EXPECT_EQ(signature.getSparseHash(), nullptr);
    EXPECT_EQ(log.count(err), 0u);

    const std::uint8_t byte = 7;
    // Any byte fed to a completed empty signature is an error.
    signature.addData({&byte, 1});
    EXPECT_TRUE(log.contains(err, "[fsign] (0 bytes) Error adding data to file signature"));
}

TEST(FileSignature, LogsEachBlockAndTheFinishedHashes) {
    test::LogCapture log;
    const auto content = test::fileContent(kMiB + 1);
    FileSignature signature;
    signature.initialize(content.size());
    feed(signature, content);
    // The log shows the block number counted from 1, its byte offset and its length. Result is 1
    // after the first block and 0 after the last.
    for (const char* line : {"[fsign] (1048577 bytes) librsync job created",
                             "[fsign] (1048577 bytes) Block 1 of 2 at 0. Bytes: 1048576  Result: 1",
                             "[fsign] (1048577 bytes) Block 2 of 2 at 1048576. Bytes: 1  Result: 0",
                             "[fsign] (1048577 bytes) FULL hash ready"})
        EXPECT_TRUE(log.contains(debug, line)) << line;
    // Two blocks are fewer than the 33 a sparse hash needs, so no SPARSE line appears.
    EXPECT_FALSE(log.contains(debug, "[fsign] (1048577 bytes) SPARSE hash ready"));
    EXPECT_EQ(log.count(err), 0u);
}

// A rejected chunk logs, changes nothing, and the right chunks afterwards still give the hash
// of the file; in particular a short chunk in the middle is never hashed as if it were a block.
TEST(FileSignature, RejectsChunksThatDoNotFitTheBlocks) {
    const auto content = test::fileContent(3 * kMiB + 10);
    const std::string expected = fullHashOf(content);
    const std::vector<std::uint8_t> oversized(kMiB + 1, 1), shortChunk(kMiB - 1, 1), empty;

    // Each case feeds blocksBefore good blocks and then the bad chunk. In "runs past the end", a
    // chunk of 1 MiB minus one byte comes at 3 MiB, where only 10 bytes remain.
    const struct {
        const char* name;
        std::uint64_t blocksBefore;  // whole blocks fed before the bad chunk
        const std::vector<std::uint8_t>* chunk;
    } cases[] = {{"longer than a block", 0, &oversized},
                 {"short chunk that does not end the file", 1, &shortChunk},
                 {"empty chunk in the middle", 1, &empty},
                 {"runs past the end", 3, &shortChunk}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::LogCapture log;
        FileSignature signature;
        signature.initialize(content.size());
        for (std::uint64_t b = 0; b < c.blocksBefore; ++b)
            signature.addData({content.data() + b * kMiB, kMiB});
        signature.addData(*c.chunk);
        EXPECT_TRUE(log.contains(err, "[fsign] (3145738 bytes) Error adding data to file signature",
                                 "velmora::FileSignature::addData"));
        // The full hash is null while the file is incomplete, and asking for it logs an error of
        // its own.
        EXPECT_EQ(signature.getFullHash(), nullptr);
        EXPECT_TRUE(log.contains(err, "[fsign] (3145738 bytes) Error getting full hash"));
        // Resuming at the block after the good ones must give the hash of an untouched run, which
        // shows the rejected chunk left no state behind.
        feed(signature, content, c.blocksBefore * kMiB);
        EXPECT_EQ(hex(signature.getFullHash()), expected);
    }
}

TEST(FileSignature, RejectsDataBeforeInitializeAndAfterCompletion) {
    test::LogCapture log;
    const std::vector<std::uint8_t> chunk(10, 3);
    FileSignature signature;
    // Before initialize the size is 0, as the log prefix shows, and every call is an error.
    signature.addData(chunk);
    EXPECT_TRUE(log.contains(err, "[fsign] (0 bytes) Error adding data to file signature"));
    EXPECT_EQ(signature.getFullHash(), nullptr);
    EXPECT_TRUE(log.contains(err, "[fsign] (0 bytes) Error getting full hash"));
    EXPECT_EQ(signature.getSparseHash(), nullptr);
    EXPECT_TRUE(log.contains(err, "[fsign] (0 bytes) Error getting sparse hash"));

    signature.initialize(chunk.size());
    signature.addData(chunk);
    const std::string full = hex(signature.getFullHash());
    log.clear();
    // A signature that has taken all 10 bytes refuses more, and its hash does not change.
    signature.addData(chunk);
    EXPECT_TRUE(log.contains(err, "[fsign] (10 bytes) Error adding data to file signature"));
    EXPECT_EQ(hex(signature.getFullHash()), full);
}

TEST(FileSignature, HashesAreUnavailableUntilTheLastChunk) {
    test::LogCapture log;
    const auto content = test::fileContent(33 * kMiB + 1);
    FileSignature signature;
    signature.initialize(content.size());
    // Only 1 of the 34 blocks has been fed, so neither hash exists yet and each getter logs its
    // own error.
    signature.addData({content.data(), kMiB});
    EXPECT_EQ(signature.getFullHash(), nullptr);
    EXPECT_TRUE(log.contains(err, "[fsign] (34603009 bytes) Error getting full hash",
                             "velmora::FileSignature::getFullHash"));
    EXPECT_EQ(signature.getSparseHash(), nullptr);
    EXPECT_TRUE(log.contains(err, "[fsign] (34603009 bytes) Error getting sparse hash"));
}

// Reusing one object: after reset, and after a second initialize without reset (which must
// not leak the first job), the same chunks give the same hashes.
// The librsync job holds kilobytes of buffers: a signature that took the file's last byte lets
// it go, and its hashes and signature bytes stay readable.
TEST(FileSignature, AFinishedSignatureHoldsNoJob) {
    // 16 bytes is a single partial block, 1 MiB a single whole block, and 2 MiB + 5 is three
    // blocks with a short last one.
    for (const std::uint64_t size : {std::uint64_t{16}, kMiB, 2 * kMiB + 5}) {
        const auto content = test::fileContent(size);
        FileSignature signature;
        signature.initialize(content.size());
        EXPECT_TRUE(FileSignatureTestAccess::holdsJob(signature)) << size;
        feed(signature, content);
        // The job is already gone right after the last chunk, before any getter is called.
        EXPECT_FALSE(FileSignatureTestAccess::holdsJob(signature)) << size;
        ASSERT_NE(signature.getFullHash(), nullptr) << size;
        EXPECT_EQ(signature.getFullHash()->size(), 32u) << size;
        EXPECT_EQ(FileSignatureTestAccess::signature(signature).size(),
                  12 + 36 * ((size + kMiB - 1) / kMiB))
            << size;
    }
}

TEST(FileSignature, CanBeReusedForTheNextFile) {
    const auto content = test::fileContent(2 * kMiB + 5);
    const std::string first = fullHashOf(content);
    FileSignature signature;
    signature.initialize(content.size());
    feed(signature, content);
    // reset empties the signature bytes, and the next initialize starts from scratch.
    signature.reset();
    EXPECT_TRUE(FileSignatureTestAccess::signature(signature).empty());
    signature.initialize(content.size());
    feed(signature, content);
    EXPECT_EQ(hex(signature.getFullHash()), first);

    // Here the second initialize follows one chunk of an unfinished file with no reset in between,
    // and the fresh run must not be affected by that chunk.
    signature.initialize(content.size());
    signature.addData({content.data(), kMiB});
    signature.initialize(content.size());
    feed(signature, content);
    EXPECT_EQ(hex(signature.getFullHash()), first);
}

}  // namespace
}  // namespace velmora
