#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "transfer/transfer_processor.h"
#include "transfer/uploads_in_flight.h"

namespace velmora {

class FileSignature;
class MutableNodeData;
struct NodeCreation;

// The upload side: hashes the local file and reuses a node with the same content (in the node
// cache, then on the service by keyed fingerprint); otherwise asks for an upload link, reads,
// signs, encrypts (counter mode at the chunk's offset) and sends 1 MiB chunks, takes the upload
// token from a successful chunk answer, checks that the file did not change and creates the
// node. Every doubt about the file restarts the upload from offset 0 (at most 90 times), at
// least 10 seconds later. A chunk the storage refuses (after the HTTP module's own retries)
// restarts it too.
//
// Before its lookups, an upload holds its content in the owner's UploadsInFlight; while another
// upload of the owner holds the same content, it waits for that one's end. Then it opens and
// hashes its file again and checks it as after sending: a file still as hashed reuses the node
// that one made, or, when it made none, goes on by itself; a changed file goes on with its new
// content.
class UploadTransferProcessor : public TransferProcessor {
public:
    UploadTransferProcessor(HttpModule* http, CryptoManager* crypto, TransferCrypto* nodeCrypto,
                            FilesystemModule* filesystem, TransferManager* owner,
                            ApiManager* manager);

    void onHttpRequestFinished(HttpRequest* request) override;

    static constexpr int kMaxRetries = 90;

protected:
    void attach() override;
    bool sendNextRequest(HttpRequest* request, std::int64_t offset) override;
    void closed() override;
    void detached() override;

private:
    // The name a new node takes: what follows the last "/" of the path.
    static std::string baseName(const std::string& path);
    // Both present and equal.
    static bool sameBytes(const std::vector<std::uint8_t>* a, const std::vector<std::uint8_t>* b);
    // "Metadata for ...": what the hash pass found, logged whether or not the attempt lives on.
    void logHashed(std::int64_t mtime, std::uint64_t size, bool ok) const;
    // Hears the hash pass of a file that opened and hashed: full hash, sparse hash (either may
    // be empty), size, modification time.
    using HashedFile = std::function<void(std::vector<std::uint8_t> full,
                                          std::vector<std::uint8_t> sparse, std::uint64_t size,
                                          std::int64_t mtime)>;
    // Opens the record's file and hashes it through that open; the handle becomes the
    // attempt's file. An open that fails finishes the record with "I/O error"; a hash that
    // fails restarts the upload (metadataFailed); otherwise `then` goes on.
    void openAndHash(HashedFile then);
    // "Error getting metadata ...": the hash pass failed (`ok` false) or found another `size`
    // (taken into the record); the upload restarts.
    void metadataFailed(bool ok, std::uint64_t size);
    void hashed(std::vector<std::uint8_t> fullHash, std::vector<std::uint8_t> sparseHash,
                std::uint64_t size, std::int64_t mtime);
    // Holds the content for this attempt and looks it up, or waits for the upload that holds it.
    void holdOrWait();
    // The upload this one waited for ended, with the node it made (or null).
    void waited(std::shared_ptr<MutableNodeData> node);
    // Lets go of what this attempt holds or waits for; a held content ends with `made`.
    void letGo(std::shared_ptr<MutableNodeData> made);
    // Whether `node` holds this record's content: the same size, and the same full hash, or the
    // same sparse hash and modification time.
    bool holdsThisContent(const MutableNodeData& node) const;
    void lookUp();
    void lookedUp(std::shared_ptr<MutableNodeData> node, bool identical);
    void addFoundExistingNode(const std::shared_ptr<MutableNodeData>& node);
    // The creation of `node` as the record's file under the record's folder.
    NodeCreation fileNodeCreation(std::shared_ptr<MutableNodeData> node) const;
    void uploadLinkAnswered(TransferLinkAnswer answer);
    void fingerprintAnswered(FingerprintAnswer answer);
    // The service's answer to the new node: the record finishes with its error.
    void nodeAdded(NodeAnswer created);
    // Prepares the signature for a fresh read and asks for the upload link.
    void requestLink();
    void read(HttpRequest* request, std::int64_t offset, std::int64_t end);
    // A chunk's next step found the attempt it belongs to ended: its request is released.
    void dropChunk(HttpRequest* request);
    void encrypt(HttpRequest* request, std::int64_t offset, std::int64_t end,
                 std::unique_ptr<std::vector<std::uint8_t>> data);
    // A fresh signature for an attempt of `size` bytes.
    void startSignature(std::uint64_t size);
    void verify(std::int64_t mtime, std::uint64_t size, bool ok);
    // Whether the file, as a stat or hash pass found it (`ok`, `mtime`, `size`, and the hashes
    // of the bytes read from it, null when absent), still holds the content hashed at
    // `hashedMtime` into the record. When not, logs "File modified during upload ..." and takes
    // a size it found into the record.
    bool unchangedSinceHashed(std::int64_t hashedMtime, bool ok, std::int64_t mtime,
                              std::uint64_t size, const std::vector<std::uint8_t>* full,
                              const std::vector<std::uint8_t>* sparse);
    // The stat that checks the file once every chunk is taken, sent beside the close rather
    // than after it: the close of a file only read changes nothing the stat reports.
    void startFinalStat();
    // Closes the file, then updates the size from a new stat and retries.
    void restatAndRetry();
    // Closes the attempt's file, if open, without waiting for the close.
    void closeFile();
    void retryTransfer();

    bool reading_ = false;
    // Bodies of chunks the service has taken, read into again for the next chunks: a new
    // buffer would be zero-filled and its pages touched for the first time before the read
    // overwrites them. At most one per request of the pool; freed when the file is done.
    std::vector<std::unique_ptr<std::vector<std::uint8_t>>> spareBodies_;
    std::int64_t localModificationTime_ = 0;
    // The content this attempt holds in the owner's UploadsInFlight, if any, and the wait it
    // is in there (0: none).
    std::optional<UploadsInFlight::Content> held_;
    UploadsInFlight::Ticket waiting_ = 0;
    std::vector<std::uint8_t> token_;
    // The current attempt's final stat: asked for, its result (once it arrived), and whether
    // the close already came back and waits for it.
    struct FinalStat {
        bool asked = false;
        bool arrived = false;
        bool awaited = false;
        std::int64_t mtime = 0;
        std::uint64_t size = 0;
        bool ok = false;
    };
    FinalStat finalStat_;
    // The current attempt's signature. Chunks are signed on the crypto loop (a file of one
    // small chunk on this loop), so an attempt that ends leaves its object to the work still
    // queued there and the next one makes its own.
    std::shared_ptr<FileSignature> attemptSignature_;
};

}  // namespace velmora
