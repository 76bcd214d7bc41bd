#include "integrity/file_signature.h"

#include <librsync.h>

#include <algorithm>

#include "integrity/blake2b_kernel.h"
#include "integrity/file_blocks.h"
#include "velmora/log_site.h"

namespace velmora {
namespace {

using file_blocks::kBlockLength;
using file_blocks::kDigestLength;
using file_blocks::kSparseThreshold;

constexpr std::size_t kHeaderLength = 12;                // magic, block length, strong sum length
constexpr std::size_t kEntryLength = 4 + kDigestLength;  // rolling checksum, strong sum
// The signature grows as blocks arrive; reserving up front is only an optimisation, capped so
// that an absurd file size cannot turn into an absurd allocation (256 GiB of blocks).
constexpr std::uint64_t kMaxReservedEntries = 262144;

}  // namespace

FileSignature::FileSignature()
    : fullState_(false, static_cast<unsigned int>(kDigestLength)),
      sparseState_(false, static_cast<unsigned int>(kDigestLength)) {
    reset();
}

FileSignature::~FileSignature() {
    freeJob();
}

void FileSignature::freeJob() {
    if (job_ != nullptr)
        rs_job_free(job_);
    job_ = nullptr;
}

void FileSignature::reset() {
    signature_.clear();
    fullHash_.clear();
    sparseHash_.clear();
    initialized_ = false;
    fileSize_ = 0;
    processed_ = 0;
    blockCount_ = 0;
    freeJob();
    samples_.clear();
}

// One step of the signature job. librsync buffers input that does not fill a block and writes
// nothing for it, so a step that leaves input unread or output unwritten means the hashes would
// silently go wrong: that is a failure, as is any librsync error.
bool FileSignature::runJob(std::span<const std::uint8_t> input, bool endOfInput,
                           std::uint8_t* output, std::size_t outputLength, int& result) {
    rs_buffers_t buffers{};
    buffers.next_in = reinterpret_cast<char*>(const_cast<std::uint8_t*>(input.data()));
    buffers.avail_in = input.size();
    buffers.eof_in = endOfInput ? 1 : 0;
    buffers.next_out = reinterpret_cast<char*>(output);
    buffers.avail_out = outputLength;
    const rs_result code = rs_job_iter(job_, &buffers);
    result = code;
    const bool expected = code == (endOfInput ? RS_DONE : RS_BLOCKED);
    if (expected && buffers.avail_in == 0 && buffers.avail_out == 0)
        return true;
    logAt("velmora::FileSignature::runJob", spdlog::level::err,
          "[fsign] ({} bytes) librsync job failed: {} ({} input bytes left, {} output bytes left)",
          fileSize_, rs_strerror(code), buffers.avail_in, buffers.avail_out);
    return false;
}

void FileSignature::initialize(std::uint64_t fileSize) {
    reset();  // a second initialize must not leak the previous job
    fileSize_ = fileSize;
    blockCount_ = file_blocks::blockCount(fileSize);
    if (blockCount_ == 0) {
        logAt("velmora::FileSignature::initialize", spdlog::level::debug,
              "[fsign] ({} bytes) Empty file signature ready", fileSize_);
        initialized_ = true;
        return;
    }
    fullState_.Restart();
    // The job's strong sums go through the BLAKE2b chosen here (the first time, by measuring).
    blake2b_kernel::chosen();
    job_ = rs_sig_begin(kBlockLength, kDigestLength, RS_RK_BLAKE2_SIG_MAGIC);
    signature_.reserve(kHeaderLength + kEntryLength * std::min(blockCount_, kMaxReservedEntries));
    signature_.resize(kHeaderLength);
    int result = 0;
    if (job_ == nullptr || !runJob({}, false, signature_.data(), kHeaderLength, result)) {
        logAt("velmora::FileSignature::initialize", spdlog::level::err,
              "[fsign] ({} bytes) Error creating librsync job", fileSize_);
        reset();
        return;
    }
    logAt("velmora::FileSignature::initialize", spdlog::level::debug,
          "[fsign] ({} bytes) librsync job created", fileSize_);
    if (blockCount_ > file_blocks::kSampleCount) {
        sparseState_.Restart();
        for (std::uint64_t index : file_blocks::sampleIndices(blockCount_))
            samples_.insert(index);
    }
    initialized_ = true;
}

void FileSignature::addData(std::span<const std::uint8_t> chunk) {
    const std::uint64_t length = chunk.size();
    // Nothing is left to feed once complete (an empty file is complete at once): an empty chunk
    // is then a no-op, and the finished (or absent) job is never run again.
    if (initialized_ && processed_ == fileSize_ && length == 0)
        return;
    const bool fits = length <= kBlockLength && length <= fileSize_ - processed_;
    const bool last = fits && processed_ + length == fileSize_;
    // Every chunk but the last must be a whole block: librsync would hold a short one back and
    // the block boundaries, and so every digest after it, would no longer be those of the file.
    if (!initialized_ || job_ == nullptr || !fits || (!last && length != kBlockLength)) {
        logAt("velmora::FileSignature::addData", spdlog::level::err,
              "[fsign] ({} bytes) Error adding data to file signature", fileSize_);
        return;
    }
    const std::size_t entry = signature_.size();
    signature_.resize(entry + kEntryLength);
    int result = 0;
    const bool ran = runJob(chunk, last, signature_.data() + entry, kEntryLength, result);
    logAt("velmora::FileSignature::addData", spdlog::level::debug,
          "[fsign] ({} bytes) Block {} of {} at {}. Bytes: {}  Result: {}", fileSize_,
          processed_ / kBlockLength + 1, blockCount_, processed_, length, result);
    if (!ran) {
        // The job's state is unknown now; the computation cannot complete.
        logAt("velmora::FileSignature::addData", spdlog::level::err,
              "[fsign] ({} bytes) Error adding data to file signature", fileSize_);
        signature_.resize(entry);
        freeJob();
        initialized_ = false;
        return;
    }
    const std::uint8_t* strongSum = signature_.data() + entry + 4;
    fullState_.Update(strongSum, kDigestLength);
    if (fileSize_ > kSparseThreshold) {
        auto sample = samples_.find(processed_ / kBlockLength);
        if (sample != samples_.end()) {
            sparseState_.Update(strongSum, kDigestLength);
            samples_.erase(sample);
        }
    }
    processed_ += length;
    if (processed_ != fileSize_)
        return;
    // The job has written its last entry. Its buffers, kilobytes a file, go now rather than
    // with the next reset: a finished signature can be held long after its transfer ended.
    freeJob();
    fullHash_.resize(kDigestLength);
    fullState_.Final(fullHash_.data());
    logAt("velmora::FileSignature::addData", spdlog::level::debug,
          "[fsign] ({} bytes) FULL hash ready", fileSize_);
    if (fileSize_ > kSparseThreshold) {
        sparseHash_.resize(kDigestLength);
        sparseState_.Final(sparseHash_.data());
        logAt("velmora::FileSignature::addData", spdlog::level::debug,
              "[fsign] ({} bytes) SPARSE hash ready", fileSize_);
    }
}

const std::vector<std::uint8_t>* FileSignature::getFullHash() const {
    if (initialized_ && processed_ == fileSize_ &&
        (fileSize_ == 0 || fullHash_.size() == kDigestLength))
        return fullHash_.empty() ? nullptr : &fullHash_;
    logAt("velmora::FileSignature::getFullHash", spdlog::level::err,
          "[fsign] ({} bytes) Error getting full hash", fileSize_);
    return nullptr;
}

const std::vector<std::uint8_t>* FileSignature::getSparseHash() const {
    if (initialized_ && processed_ == fileSize_ &&
        (blockCount_ <= file_blocks::kSampleCount || !sparseHash_.empty()))
        return sparseHash_.empty() ? nullptr : &sparseHash_;
    logAt("velmora::FileSignature::getSparseHash", spdlog::level::err,
          "[fsign] ({} bytes) Error getting sparse hash", fileSize_);
    return nullptr;
}

}  // namespace velmora
