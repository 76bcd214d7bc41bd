#pragma once
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "support/loopback_cloud_service.h"
#include "support/temp_folder.h"

namespace velmora::test {

// The file storage of the loopback cloud: it answers upload ("UPLM") and download ("DOWM")
// link requests on the cloud's API endpoint and serves the chunk requests of those links on the
// same HTTPS service, under "/storage/". Uploaded chunks are stored on disk exactly as sent
// (encrypted), one file per upload; the chunk that completes an upload is answered with its
// token, which the node created from it names. A download link serves the stored bytes of the
// node's upload: a copy's is the one of the node it was copied from; only a copy of no known
// node takes that of another node with the same content fingerprint.
//
// Chunk paths: "/storage/up/<n>/<first>-<last>" and "/storage/dl/<n>/<first>-<last>", the range
// inclusive. Scripted faults apply to the next chunk request of one direction whose range
// starts at a given byte.
//
// Metadata blobs ("TRMM"): a link request with a size gets an upload link "/storage/mu/<id>",
// whose request body is stored as blob <id> and answered with the token "<id>"; one naming
// blob <id> gets the download link "/storage/md/<id>" and the blob's size. Faults scripted for
// kMetadata at byte 0 apply to the next blob request of either kind. A download link request
// may also name a file by a share link's public handle, once published() or linked through
// the cloud's link service, which also checks downloads inside a link session.
//
// Threads: handlers run on the service's threads; every method may be called from any thread.
class LoopbackTransferStorage {
public:
    enum Direction { kUpload = 0, kDownload = 1, kMetadata = 2 };
    struct ChunkRequest {
        Direction direction;
        std::int64_t first = 0;
        std::int64_t last = 0;
        std::chrono::steady_clock::time_point at;
    };

    // Registers its handlers on `cloud`, which must outlive it.
    explicit LoopbackTransferStorage(LoopbackCloudService& cloud);
    // Stops the service first: its threads may still be answering a chunk from this storage.
    ~LoopbackTransferStorage();
    LoopbackTransferStorage(const LoopbackTransferStorage&) = delete;
    LoopbackTransferStorage& operator=(const LoopbackTransferStorage&) = delete;

    // Faults for the next chunk requests of `direction` that start at byte `first`, in order.
    void script(Direction direction, std::int64_t first, std::vector<ServiceFault> faults);
    // What a download link answer tells of its node, as a lying service may change it.
    struct DownloadAnswer {
        std::uint64_t size = 0;
        std::int8_t type = -1;
        bool attributes = true;  // false: the answer carries none
    };
    // Rewrites every later download link answer; an empty function makes them honest again.
    void lieInDownloadAnswers(std::function<void(DownloadAnswer&)> lie);
    // Every chunk request received so far, oldest first.
    std::vector<ChunkRequest> chunkRequests() const;
    std::size_t chunkCount(Direction direction) const;
    void clearChunkRequests();
    // The stored (encrypted) bytes of the upload that `node` was made from; empty when unknown.
    std::string storedFile(std::uint64_t node) const;
    // Downloads of `node` (made without an upload, by a test) serve the stored bytes of
    // `source`'s upload.
    void serveAs(std::uint64_t node, std::uint64_t source);
    // Makes `node` downloadable through a share link whose public handle is `handle`.
    void publish(std::uint64_t node, std::vector<std::uint8_t> handle);
    // The stored (encrypted) metadata blob <id>; empty when unknown.
    std::string storedMetadata(std::uint64_t id) const;
    // Stores a blob as an upload would (test fixtures); its id.
    std::uint64_t addMetadata(std::string blob);

private:
    struct Upload {
        std::int64_t size = 0;
        std::int64_t received = 0;
        std::string file;
    };
    std::vector<std::uint8_t> answerUpload(const ApiMessage& message);
    std::vector<std::uint8_t> answerDownload(const ApiMessage& message);
    ServiceResponse answerChunk(const RecordedRequest& request);
    std::vector<std::uint8_t> answerMetadataLink(const ApiMessage& message);
    ServiceResponse answerMetadata(const RecordedRequest& request, bool upload, std::uint64_t id);
    // The stored upload (token and record) behind a node's token, following the content
    // fingerprint for a node without one (mutex held).
    const std::map<std::string, Upload>::value_type* uploadOf(std::uint64_t node) const;

    LoopbackCloudService& cloud_;
    TempFolder folder_;
    mutable std::mutex mutex_;
    std::map<std::string, Upload> uploads_;  // by token ("u<n>")
    std::uint64_t nextUpload_ = 1;
    std::vector<ChunkRequest> requests_;
    std::map<std::pair<int, std::int64_t>, std::deque<ServiceFault>> faults_;
    std::function<void(DownloadAnswer&)> downloadLie_;
    std::map<std::uint64_t, std::uint64_t> servedAs_;
    std::map<std::vector<std::uint8_t>, std::uint64_t> published_;
    // Metadata blobs by id; an id is handed out with its upload link, stored when uploaded.
    std::map<std::uint64_t, std::string> metadata_;
    std::uint64_t nextMetadata_ = 1;
};

// A fault that flips one bit of the body's byte at `index` (a corrupted chunk).
ServiceFault flipByte(std::size_t index);
// A fault that answers 200 with only the first `kept` bytes of the body, the length honest.
ServiceFault shortBody(std::size_t kept);
// A fault that answers 200 with `extra` bytes more than the range asked for, the length honest.
ServiceFault longBody(std::size_t extra);

}  // namespace velmora::test
