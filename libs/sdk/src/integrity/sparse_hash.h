#pragma once
#include <cryptopp/blake2.h>

#include <cstdint>
#include <deque>
#include <span>
#include <vector>

#include "integrity/file_blocks.h"

namespace velmora {

// The sparse hash of a file of more than 32 MiB computed from its 32 sampled 1 MiB blocks alone:
// BLAKE2b-256 over the BLAKE2b-256 digests of those blocks, equal to FileSignature's sparse hash.
//
// Use: initialize(size); then read the block at the returned position and hand it to addData(),
// starting at 0, until addData() returns the file size. Not thread-safe: one user at a time.
class SparseHash {
public:
    // The file system module reads these to choose between full and sparse hashing.
    static constexpr std::uint64_t kBlockSize = file_blocks::kBlockLength;
    static constexpr std::uint64_t kSampleCount = file_blocks::kSampleCount;

    SparseHash();
    SparseHash(const SparseHash&) = delete;
    SparseHash& operator=(const SparseHash&) = delete;

    // Prepares a computation for a file of `fileSize` bytes; the first block to read is at 0.
    // Files of at most 32 MiB have no sparse hash: every block is then rejected.
    void initialize(std::uint64_t fileSize);

    // Takes the block read at the current position (1 MiB, or the rest of the file for the last
    // block) and returns where to read the next one, or the file size when the hash is complete.
    // A rejected block (error log line; wrong length, no samples left, not initialized) changes
    // nothing and also returns the file size.
    std::uint64_t addData(std::span<const std::uint8_t> block);

    // The 32-byte hash once complete, owned by this object; otherwise null with an error log
    // line, except for an empty file (null, no line).
    const std::vector<std::uint8_t>* getSparseHash() const;

    void reset();

private:
    bool initialized_ = false;
    std::uint64_t fileSize_ = 0;
    std::uint64_t position_ = 0;
    std::uint64_t blockCount_ = 0;
    std::vector<std::uint8_t> sparseHash_;
    CryptoPP::BLAKE2b sparseState_;
    std::deque<std::uint64_t> samples_;  // sampled block indices not yet hashed, ascending
};

}  // namespace velmora
