#include "integrity/file_blocks.h"

#include <algorithm>

namespace velmora::file_blocks {

std::uint64_t blockCount(std::uint64_t fileSize) {
    // Written without size + 1 MiB - 1 so that sizes near 2^64 cannot wrap.
    return fileSize / kBlockLength + (fileSize % kBlockLength != 0 ? 1 : 0);
}

std::uint64_t blockLengthAt(std::uint64_t fileSize, std::uint64_t offset) {
    return offset >= fileSize ? 0 : std::min(kBlockLength, fileSize - offset);
}

std::vector<std::uint64_t> sampleIndices(std::uint64_t blockCount) {
    std::vector<std::uint64_t> indices;
    if (blockCount <= kSampleCount)
        return indices;
    indices.reserve(kSampleCount);
    // blockCount <= 2^44 for any 64-bit size, so i * (n - 1) stays far below 2^64.
    for (std::uint64_t i = 0; i < kSampleCount; ++i)
        indices.push_back(i * (blockCount - 1) / (kSampleCount - 1));
    return indices;
}

}  // namespace velmora::file_blocks
