#pragma once
#include "filesystem/file.h"
#include "integrity/sparse_hash.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace velmora {

// Reads an open file block by block, one request in flight, for the hash operations. Each block
// is at most kBlockSize bytes; the consumer takes it and returns the offset of the next block
// (the size once it needs no more). One buffer serves every block: each is read into the storage
// of the block consumed before it. When the reading ends, or a read fails, the file is closed
// (its result is not looked at) and `done` gets true or false; the file is released after that.
//
// Call on the file's loop (the file-system loop). The reads and the close go straight to the
// file's back end and every step, `consume` and `done` included, runs on that loop: a block
// never crosses to the result task manager.
class FileBlockReader {
public:
    static constexpr uint64_t kBlockSize = SparseHash::kBlockSize;

    using Consume = std::function<uint64_t(const std::vector<uint8_t>& block, uint64_t offset)>;
    using Done = std::function<void(bool ok)>;

    static void read(std::shared_ptr<File> file, uint64_t size, Consume consume, Done done);
    // The same, leaving the file open: its owner keeps it until `done`.
    static void readOpen(File* file, uint64_t size, Consume consume, Done done);
};

}  // namespace velmora
