#pragma once
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "filesystem/part_file.h"
#include "transfer/transfer_processor.h"

namespace velmora {

// The download side: asks for the download link (unless the record carries one), learns the
// expected full hash from the node's attributes, requests 1 MiB chunks over the pool, decrypts each
// at its offset and completes them in file order through a reorder map, writing them to a temporary
// file beside the target (PartFile) and feeding the signature. When the whole file is in and its
// hash matches (or there is no hash to compare), the temporary file replaces the target; on any
// failure or abort it is removed and the target stays as it was. A record without a file (a read
// into memory) hands each chunk's plain data over in the record's buffer instead
// (TransferListener::onTransferData), one chunk at a time: the next is handed over, and the window
// below moves, only once the listener has taken the previous one. A whole file read into memory is
// hash-checked as a file is: a mismatch fails it with error kUnknownError before its last chunk is
// counted complete.
//
// Bounds: chunks are never requested more than kReorderWindow bytes past the first byte not yet
// written (or handed over), so a stalled chunk cannot make the reorder map grow toward the file
// size. A chunk answer with a failed status, or with a body of another length than the range, is
// requested again (kChunkAttempts in all) and then fails the transfer with "I/O error".
class DownloadTransferProcessor : public TransferProcessor {
public:
    DownloadTransferProcessor(HttpModule* http, CryptoManager* crypto, TransferCrypto* nodeCrypto,
                            FilesystemModule* filesystem, TransferManager* owner,
                            ApiManager* manager);

    void onHttpRequestFinished(HttpRequest* request) override;

    static constexpr std::int64_t kReorderWindow = 4 * 1048576;
    static constexpr int kChunkAttempts = 3;

protected:
    void attach() override;
    bool sendNextRequest(HttpRequest* request, std::int64_t offset) override;
    void closed() override;
    std::function<void()> closedAfterDetach() override;

private:
    void downloadLinkAnswered(TransferLinkAnswer answer);
    void decryptAttributes(const std::vector<std::uint8_t>* attributes);
    // False, and the record finished with its error, when the record's size or range cannot
    // be downloaded: a negative size, an empty file with a hash, a range outside the file.
    bool runnable();
    void open();
    void decrypted(std::shared_ptr<TransferChunk> chunk,
                   std::unique_ptr<std::vector<std::uint8_t>> plain);
    // Hands `chunk` over (written, or given to the listener), then every chunk of the reorder
    // map that follows it without a gap.
    void completeChunk(std::shared_ptr<TransferChunk> chunk);
    void write(const std::shared_ptr<TransferChunk>& chunk);
    // Gives the chunk to the listener of a read into memory; completes it when taken.
    void handOver(const std::shared_ptr<TransferChunk>& chunk);
    // The full-hash check of finished data: error kUnknownError ("Corrupt transfer data") when
    // its hash differs from the node's; success when they match, and also when there is
    // nothing to compare (a range, a hash missing on either side: "Unable to verify transfer
    // data").
    Error checkContent() const;
    // Removes the temporary file, then finishes with `error`.
    void removePart(Error error, const char* line);
    // Counts a chunk as done; true when that completed the transfer.
    bool chunkCompleted(const std::shared_ptr<TransferChunk>& chunk);
    // Ends the transfer: a successful one moves the temporary file over the target.
    void conclude(Error error, const char* line);
    bool wholeFile() const;

    std::map<std::int64_t, std::shared_ptr<TransferChunk>> reorder_;
    // First byte of the next chunk to hand over in file order.
    std::int64_t nextInOrder_ = 0;
    // A chunk of a read into memory is with the listener; the next waits in the reorder map.
    bool handingOver_ = false;
    // Storage of chunks already written, handed to the next chunk requests to receive their
    // bodies in: memory already mapped, not fresh pages for every chunk. At most one per
    // request of the pool.
    std::vector<std::vector<std::uint8_t>> spareBuffers_;
    // The temporary file of the record being written, a new one for each record.
    std::shared_ptr<PartFile> part_;
};

}  // namespace velmora
