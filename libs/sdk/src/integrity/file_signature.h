#pragma once
#include <cryptopp/blake2.h>

#include <cstdint>
#include <set>
#include <span>
#include <vector>

struct rs_job;

namespace velmora {

// Streaming librsync signature of one file (RabinKarp rolling sums, 32-byte BLAKE2b strong sums,
// 1 MiB blocks) and, from its block digests, the file's full hash (BLAKE2b-256 over all block
// digests) and, for files of more than 32 MiB, its sparse hash (BLAKE2b-256 over 32 sampled block
// digests, the same value SparseHash computes).
//
// Use: initialize(size), then addData() with the file's chunks in order: every chunk 1 MiB except
// the last, which holds the rest. Once all bytes are in, the getters return the hashes. reset()
// (or a new initialize()) makes the object ready for the next file.
//
// Failures are reported by an error log line; a rejected chunk changes nothing, and a getter
// called on an incomplete computation logs and returns null. Not thread-safe: one user at a time.
class FileSignature {
public:
    FileSignature();
    virtual ~FileSignature();
    FileSignature(const FileSignature&) = delete;
    FileSignature& operator=(const FileSignature&) = delete;

    // Prepares a computation for a file of `fileSize` bytes, dropping any previous one. An empty
    // file is complete at once and has no hashes.
    void initialize(std::uint64_t fileSize);

    // Feeds the next chunk. Rejected (error log, no change) when not initialized, when the chunk
    // runs past the file size, or when it is not exactly 1 MiB and does not end the file.
    void addData(std::span<const std::uint8_t> chunk);

    // The 32-byte full hash once every byte is in; null for an empty file (no log line) and,
    // with an error log line, while incomplete. Owned by this object, valid until reset.
    const std::vector<std::uint8_t>* getFullHash() const;

    // The 32-byte sparse hash once every byte is in; null for files of at most 32 MiB (no log
    // line) and, with an error log line, while incomplete. Owned by this object.
    const std::vector<std::uint8_t>* getSparseHash() const;

    // Back to the uninitialized state; keeps the vectors' storage for the next file.
    void reset();

private:
    // Reads the signature bytes to compare with rdiff, and whether the librsync job is held.
    friend struct FileSignatureTestAccess;

    void freeJob();
    bool runJob(std::span<const std::uint8_t> input, bool endOfInput, std::uint8_t* output,
                std::size_t outputLength, int& result);

    bool initialized_ = false;
    std::uint64_t fileSize_ = 0;
    std::uint64_t processed_ = 0;
    std::uint64_t blockCount_ = 0;
    std::vector<std::uint8_t> signature_;
    std::vector<std::uint8_t> fullHash_;
    std::vector<std::uint8_t> sparseHash_;
    rs_job* job_ = nullptr;
    CryptoPP::BLAKE2b fullState_;
    CryptoPP::BLAKE2b sparseState_;
    std::set<std::uint64_t> samples_;  // sampled block indices not yet hashed
};

}  // namespace velmora
