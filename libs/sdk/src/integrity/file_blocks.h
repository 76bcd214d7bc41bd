#pragma once
#include <cstdint>
#include <vector>

namespace velmora::file_blocks {

// A file is hashed in blocks of 1 MiB; every block but the last is full.
inline constexpr std::uint64_t kBlockLength = 1048576;
// Length of a block digest (BLAKE2b-256) and of the full and sparse hashes.
inline constexpr std::uint64_t kDigestLength = 32;
// A sparse hash covers this many blocks sampled evenly across the file...
inline constexpr std::uint64_t kSampleCount = 32;
// ...and exists only for files with more blocks than samples (more than 32 MiB).
inline constexpr std::uint64_t kSparseThreshold = kSampleCount * kBlockLength;

// ceil(size / 1 MiB); 0 for an empty file.
std::uint64_t blockCount(std::uint64_t fileSize);

// Length of the block that starts at `offset` (1 MiB, or the rest of the file for the last one).
std::uint64_t blockLengthAt(std::uint64_t fileSize, std::uint64_t offset);

// The 32 sampled block indices floor(i * (n - 1) / 31), ascending. For n > 32 they are distinct,
// the first 0 and the last n - 1. Empty when n <= 32: such files have no sparse hash.
std::vector<std::uint64_t> sampleIndices(std::uint64_t blockCount);

}  // namespace velmora::file_blocks
