/*
 * Computes a large file's sparse hash from sampled blocks only, which the caller reads at the
 * offsets this code hands back. initialize() queues the sampled block indices when there are more
 * blocks than samples. Each accepted addData() takes a BLAKE2b-256 digest of the block, feeds it
 * to a running BLAKE2b state, pops the index and returns the next sample's offset. Once the queue
 * is empty, the state is finalized and the position set to the file size, which getSparseHash()
 * requires.
 */
#include "integrity/sparse_hash.h"

#include "integrity/blake2b_kernel.h"
#include "velmora/log_site.h"

namespace velmora {
namespace {

using file_blocks::kBlockLength;
using file_blocks::kDigestLength;

}  // namespace

// Non-tree BLAKE2b whose output length is kDigestLength, the size that Final later writes into
// sparseHash_.
SparseHash::SparseHash()
    : sparseState_(false, static_cast<unsigned int>(kDigestLength)) {
    reset();
}

void SparseHash::reset() {
    initialized_ = false;
    fileSize_ = 0;
    position_ = 0;
    blockCount_ = 0;
    sparseHash_.clear();
    samples_.clear();
}

void SparseHash::initialize(std::uint64_t fileSize) {
    reset();
    fileSize_ = fileSize;
    blockCount_ = file_blocks::blockCount(fileSize);
    // Smaller files get an empty queue, so addData rejects every block. For an empty file the
    // position already equals the size, so getSparseHash returns null without a log line.
    if (blockCount_ > kSampleCount) {
        sparseState_.Restart();
        for (std::uint64_t index : file_blocks::sampleIndices(blockCount_))
            samples_.push_back(index);
    } else {
        logAt("velmora::SparseHash::initialize", spdlog::level::debug,
              "[fsign] ({} bytes) Empty sparse hashready", fileSize_);
    }
    initialized_ = true;
}

std::uint64_t SparseHash::addData(std::span<const std::uint8_t> block) {
    // The block must be the whole block at the position asked for: a short read would otherwise
    // go into the hash unnoticed.
    const bool accepted = initialized_ && fileSize_ > file_blocks::kSparseThreshold &&
                          !samples_.empty() &&
                          block.size() == file_blocks::blockLengthAt(fileSize_, position_);
    if (!accepted) {
        logAt("velmora::SparseHash::addData", spdlog::level::err,
              "[fsign] ({} bytes) Error adding data to file signature", fileSize_);
        return fileSize_;
    }
    std::uint8_t digest[kDigestLength];
    // The same BLAKE2b as the signature's strong sums (its fastest implementation here).
    blake2b_kernel::digest256(block, digest);
    sparseState_.Update(digest, kDigestLength);
    samples_.pop_front();
    if (!samples_.empty()) {
        // Index times block length gives the byte offset to read next; with 1 MiB blocks, sample
        // index 5 returns 5242880.
        position_ = samples_.front() * kBlockLength;
        return position_;
    }
    // Reaching the file size is the completion signal both for the caller and for getSparseHash.
    position_ = fileSize_;
    sparseHash_.resize(kDigestLength);
    sparseState_.Final(sparseHash_.data());
    logAt("velmora::SparseHash::addData", spdlog::level::debug,
          "[fsign] ({} bytes) SPARSE hash ready", fileSize_);
    return position_;
}

const std::vector<std::uint8_t>* SparseHash::getSparseHash() const {
    if (initialized_ && position_ == fileSize_ &&
        (blockCount_ <= kSampleCount || !sparseHash_.empty()))
        return sparseHash_.empty() ? nullptr : &sparseHash_;
    logAt("velmora::SparseHash::getSparseHash", spdlog::level::err,
          "[fsign] ({} bytes) Error getting sparse hash", fileSize_);
    return nullptr;
}

}  // namespace velmora
