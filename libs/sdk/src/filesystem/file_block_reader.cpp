/*
 * Runs a block-by-block read of a file as a chain of readFile calls. All the state lives in one
 * shared BlockReading that each completion step holds. The chain stops when the consumer's offset
 * reaches the size, a read fails, or the consumer does not advance. Then the file is closed if
 * this reading owns it, and done gets the result.
 */
#include "filesystem/file_block_reader.h"

#include "filesystem/file_loop_step.h"

#include <spdlog/spdlog.h>

#include <algorithm>

namespace velmora {

namespace {

// The state is held only by the pending step, so it lives exactly as long as the chain does.
struct BlockReading {
    File* file = nullptr;
    // Set when the reading closes the file at its end.
    std::shared_ptr<File> closing;
    uint64_t size = 0;
    uint64_t offset = 0;
    FileBlockReader::Consume consume;
    FileBlockReader::Done done;
    // The consumed block's storage, read into again for the next block.
    std::unique_ptr<std::vector<uint8_t>> spare;
};

// done gets the reading's own ok after the close completes, whatever the close itself reports.
void finishBlockReading(const std::shared_ptr<BlockReading>& reading, bool ok) {
    if (!reading->closing) {
        reading->done(ok);
        return;
    }
    spdlog::debug("[fs] Starting close");
    // Held here too: the close may complete, and its step drop the reading, before closeFile
    // returns.
    std::shared_ptr<File> file = reading->closing;
    file->closeFile(FileLoopStep<bool>(file->getTaskManager(),
                                       [reading, ok](bool) { reading->done(ok); }));
}

void readNextBlock(const std::shared_ptr<BlockReading>& reading) {
    // This also covers size 0, which calls done(true) without any read.
    if (reading->offset >= reading->size) {
        finishBlockReading(reading, true);
        return;
    }
    // With block size B and a consumer that returns offset + length, a size of 2.5B reads lengths
    // B, B and then 0.5B.
    auto length = static_cast<uint32_t>(
        std::min(FileBlockReader::kBlockSize, reading->size - reading->offset));
    spdlog::debug("[fs] Starting read of size {} at offset {}", length, reading->offset);
    File* file = reading->file;
    // Spare is null on the first block, so the back end makes a new buffer; after that each block
    // reuses the previous one's storage.
    file->readFile(
        reading->offset, length, std::move(reading->spare),
        FileLoopStep<std::unique_ptr<std::vector<uint8_t>>>(
            file->getTaskManager(), [reading](std::unique_ptr<std::vector<uint8_t>> block) {
                if (!block) {
                    finishBlockReading(reading, false);
                    return;
                }
                // The consumer may skip ahead; a returned offset past the size ends the reading at
                // the next offset check.
                uint64_t next = reading->consume(*block, reading->offset);
                reading->spare = std::move(block);
                // A consumer that asks for no progress would read forever.
                if (next <= reading->offset) {
                    finishBlockReading(reading, false);
                    return;
                }
                reading->offset = next;
                readNextBlock(reading);
            }));
}

void startBlockReading(File* file, std::shared_ptr<File> closing, uint64_t size,
                       FileBlockReader::Consume consume, FileBlockReader::Done done) {
    auto reading = std::make_shared<BlockReading>();
    reading->file = file;
    reading->closing = std::move(closing);
    reading->size = size;
    reading->consume = std::move(consume);
    reading->done = std::move(done);
    readNextBlock(reading);
}

}  // namespace

void FileBlockReader::read(std::shared_ptr<File> file, uint64_t size, Consume consume,
                           Done done) {
    // The raw pointer is taken before the shared pointer moves into closing, which then keeps the
    // file alive until the close.
    File* reading = file.get();
    startBlockReading(reading, std::move(file), size, std::move(consume), std::move(done));
}

void FileBlockReader::readOpen(File* file, uint64_t size, Consume consume, Done done) {
    // Nothing owns the file here, so finishBlockReading skips the close and calls done directly.
    startBlockReading(file, nullptr, size, std::move(consume), std::move(done));
}

}  // namespace velmora
