#include "filesystem/file_block_reader.h"

#include <algorithm>

namespace velmora {

namespace {

struct BlockReading {
    std::shared_ptr<File> file;
    uint64_t size = 0;
    uint64_t offset = 0;
    FileBlockReader::Consume consume;
    FileBlockReader::Done done;
    // The consumed block's storage, read into again for the next block.
    std::unique_ptr<std::vector<uint8_t>> spare;
};

void finish(const std::shared_ptr<BlockReading>& reading, bool ok) {
    reading->file->close([reading, ok](bool) { reading->done(ok); });
}

void readNext(const std::shared_ptr<BlockReading>& reading) {
    if (reading->offset >= reading->size) {
        finish(reading, true);
        return;
    }
    auto length = static_cast<uint32_t>(
        std::min(FileBlockReader::kBlockSize, reading->size - reading->offset));
    reading->file->read(reading->offset, length,
                        [reading](std::unique_ptr<std::vector<uint8_t>> block) {
                            if (!block) {
                                finish(reading, false);
                                return;
                            }
                            uint64_t next = reading->consume(*block, reading->offset);
                            reading->spare = std::move(block);
                            // A consumer that asks for no progress would read forever.
                            if (next <= reading->offset) {
                                finish(reading, false);
                                return;
                            }
                            reading->offset = next;
                            readNext(reading);
                        },
                        std::move(reading->spare));
}

}  // namespace

void FileBlockReader::read(std::shared_ptr<File> file, uint64_t size, Consume consume,
                           Done done) {
    auto reading = std::make_shared<BlockReading>();
    reading->file = std::move(file);
    reading->size = size;
    reading->consume = std::move(consume);
    reading->done = std::move(done);
    readNext(reading);
}

}  // namespace velmora
