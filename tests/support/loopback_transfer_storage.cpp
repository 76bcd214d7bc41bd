/*
 * Runs the loopback cloud's file storage. The API handlers answer upload, download and metadata
 * link requests with URLs under "/storage/" on the same HTTPS service, and answerChunk serves
 * those URLs. answerUpload creates an empty file per token; uploaded chunks are written into it
 * with pwrite and counted, and the chunk that brings the count to the declared size is answered
 * with the token. answerDownload resolves a node to its upload through uploadOf and hands out a
 * "dl/" link whose chunks are read back with pread. The maps, counters, request log and fault
 * queues are guarded by mutex_, which is released around file I/O; a scripted fault is taken from
 * its queue under the lock and applied to the finished response.
 */
#include "support/loopback_transfer_storage.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <fstream>
#include <sstream>

#include "DownloadMessage_generated.h"
#include "DownloadResponse_generated.h"
#include "UploadMessage_generated.h"
#include "TransferMetadataMessage_generated.h"
#include "TransferMetadataResponse_generated.h"
#include "UploadResponse_generated.h"
#include "support/response_framing.h"

namespace velmora::test {
namespace {

constexpr const char* kPrefix = "/storage/";
// A chunk reaches the disk in writes of this size, as rclone's server and the SDK itself write:
// the kernel sizes page-cache folios by a write's length, and large folios are costly to get
// on a busy machine, which would charge this stand-in for the service (on the client's cores
// in the benchmarks) for a write pattern no server needs.
constexpr std::size_t kWritePiece = 32 * 1024;

// Writes all of `size` bytes at `offset` in pieces of kWritePiece.
bool writeInPieces(int fd, const char* data, std::size_t size, std::int64_t offset) {
    // pwrite may write less than asked, so the loop resumes from `done`; a return of 0 or -1 ends
    // it with false. Example: 100000 bytes go out as 32768, 32768, 32768 and 1696.
    for (std::size_t done = 0; done < size;) {
        const std::size_t piece = std::min(kWritePiece, size - done);
        const auto at = offset + static_cast<std::int64_t>(done);
        const auto written = ::pwrite(fd, data + done, piece, at);
        if (written <= 0) return false;
        done += static_cast<std::size_t>(written);
    }
    return true;
}

// An absent token becomes an empty string, which uploadOf treats as no token.
std::string tokenText(const LoopbackCloudService::OptionalBytes& token) {
    return token ? std::string(token->begin(), token->end()) : std::string();
}

// "<first>-<last>" at the end of `path`; false when it does not parse.
bool parseRange(const std::string& path, std::int64_t& first, std::int64_t& last) {
    // The range is searched from the last '/', so "/storage/up/u1/0-65535" gives first 0 and last
    // 65535. An empty first number fails to parse, and a range with first > last is rejected.
    const auto slash = path.rfind('/');
    const auto dash = path.find('-', slash);
    if (slash == std::string::npos || dash == std::string::npos) return false;
    const char* begin = path.data() + slash + 1;
    const char* middle = path.data() + dash;
    const char* end = path.data() + path.size();
    return std::from_chars(begin, middle, first).ec == std::errc() &&
           std::from_chars(middle + 1, end, last).ec == std::errc() && first <= last;
}

}  // namespace

// XOR with 0x01 flips the lowest bit. An index past the body leaves it unchanged, so the fault can
// target a byte the chunk may not have.
ServiceFault flipByte(std::size_t index) {
    return [index](ServiceResponse& response) {
        if (index < response.body.size()) response.body[index] ^= 0x01;
    };
}

// When `kept` is not below the body's size, the body is left whole.
ServiceFault shortBody(std::size_t kept) {
    return [kept](ServiceResponse& response) {
        if (kept < response.body.size()) response.body.resize(kept);
    };
}

ServiceFault longBody(std::size_t extra) {
    return [extra](ServiceResponse& response) { response.body.append(extra, '\x5a'); };
}

// Each handler captures `this`, so none may run after destruction; the destructor stops the
// service for that reason.
LoopbackTransferStorage::LoopbackTransferStorage(LoopbackCloudService& cloud) : cloud_(cloud) {
    cloud_.endpoint.handle("UPLM", [this](const ApiMessage& m) { return answerUpload(m); });
    cloud_.endpoint.handle("DOWM", [this](const ApiMessage& m) { return answerDownload(m); });
    cloud_.endpoint.handle("TRMM", [this](const ApiMessage& m) { return answerMetadataLink(m); });
    cloud_.service.handlePrefix(kPrefix, [this](const RecordedRequest& r) { return answerChunk(r); });
}

LoopbackTransferStorage::~LoopbackTransferStorage() {
    cloud_.service.stop();
}

// The token is "u" plus a counter taken under the lock, so concurrent uploads never share one.
// Example: the first upload gets "u1" and the link ".../storage/up/u1", to which the client
// appends "/<first>-<last>".
std::vector<std::uint8_t> LoopbackTransferStorage::answerUpload(const ApiMessage& message) {
    const auto* request = rootOf<UploadMessage>(message);
    std::string token;
    {
        std::lock_guard lock(mutex_);
        token = "u" + std::to_string(nextUpload_++);
        Upload upload;
        upload.size = static_cast<std::int64_t>(request->size());
        upload.file = (folder_.path() / token).string();
        // The file is created empty here because answerChunk opens it with O_WRONLY and no
        // O_CREAT.
        std::ofstream(upload.file, std::ios::binary).flush();
        uploads_[token] = upload;
    }
    flatbuffers::FlatBufferBuilder fbb;
    const auto link = fbb.CreateString(cloud_.service.url(kPrefix + std::string("up/") + token));
    UploadResponseBuilder response(fbb);
    response.add_link(link);
    return lengthFramed(fbb, response.Finish().Union(), "UPLR");
}

const std::map<std::string, LoopbackTransferStorage::Upload>::value_type*
LoopbackTransferStorage::uploadOf(std::uint64_t node) const {
    // A serveAs entry is followed one step only. When the node has no token of its own, the last
    // node in the fingerprint list that has one supplies it. The caller holds mutex_.
    if (auto source = servedAs_.find(node); source != servedAs_.end()) node = source->second;
    const auto found = cloud_.node(node);
    if (!found) return nullptr;
    auto token = tokenText(found->token);
    if (token.empty() && found->fingerprint) {
        for (const auto& other : cloud_.nodesWithFingerprint(*found->fingerprint)) {
            if (other.token) token = tokenText(other.token);
        }
    }
    auto upload = uploads_.find(token);
    return upload == uploads_.end() ? nullptr : &*upload;
}

// Resolves the node, either by private id or by public handle, then the link service's verdict,
// then the stored upload, and answers with a "dl/" link plus what the optionally lying answer
// tells.
std::vector<std::uint8_t> LoopbackTransferStorage::answerDownload(const ApiMessage& message) {
    const auto* request = rootOf<DownloadMessage>(message);
    std::uint64_t id = request->privateNode();
    bool published = false;
    // An unpublished handle leaves id 0, so the node is found only if the link service answers
    // with throughLink.
    if (request->publicNode()) {
        std::lock_guard lock(mutex_);
        auto found = published_.find(
            std::vector<std::uint8_t>(request->publicNode()->begin(), request->publicNode()->end()));
        published = found != published_.end();
        id = published ? found->second : 0;
    }
    // Handles published here directly come first; the link service answers the others.
    LoopbackLinkService::LinkDownload viaLink;
    // For a handle published here, the link service is skipped and the default LinkDownload is
    // used.
    if (!published) viaLink = cloud_.links().download(*request, message.query);
    if (viaLink.error != 0) return ApiEndpoint::errorResponse("DOWR", viaLink.error);
    if (viaLink.throughLink) id = viaLink.node;
    const auto found = cloud_.node(id);
    std::string token;
    if (found) {
        std::lock_guard lock(mutex_);
        if (const auto* upload = uploadOf(id)) token = upload->first;
    }
    flatbuffers::FlatBufferBuilder fbb;
    // A node of size 0 needs no upload; it gets a link with an empty token. A sized node with no
    // upload is answered with error 1.
    if (!found || (found->size != 0 && token.empty())) {
        DownloadResponseBuilder response(fbb);
        response.add_error(1);  // not found
        return lengthFramed(fbb, response.Finish().Union(), "DOWR");
    }
    const auto& node = *found;
    // The crypto field below is always taken from the node; only size, type and whether attributes
    // are sent pass through the lie.
    DownloadAnswer told{node.size, node.type, node.attributes.has_value()};
    {
        std::lock_guard lock(mutex_);
        if (downloadLie_) downloadLie_(told);
    }
    const auto link = fbb.CreateString(cloud_.service.url(kPrefix + std::string("dl/") + token));
    // Offset 0 means "absent"; the IsNull checks below leave those fields out of the answer.
    const auto attributes =
        node.attributes && told.attributes ? fbb.CreateVector(*node.attributes) : 0;
    const auto target = viaLink.target.empty() ? 0 : fbb.CreateString(viaLink.target);
    const auto publicKey = viaLink.publicKey.empty() ? 0 : fbb.CreateVector(viaLink.publicKey);
    DownloadResponseBuilder response(fbb);
    response.add_link(link);
    response.add_size(told.size);
    response.add_crypto(node.crypto);
    if (!attributes.IsNull()) response.add_attributes(attributes);
    response.add_type(told.type);
    if (!target.IsNull()) response.add_target(target);
    if (!publicKey.IsNull()) response.add_publicKey(publicKey);
    return lengthFramed(fbb, response.Finish().Union(), "DOWR");
}

// Example: "/storage/up/u1/0-65535" gives rest "up/u1/0-65535", tokenEnd 5, token "u1", range 0 to
// 65535.
ServiceResponse LoopbackTransferStorage::answerChunk(const RecordedRequest& request) {
    ServiceResponse response;
    const std::string rest = request.path.substr(std::string(kPrefix).size());
    if (rest.starts_with("mu/") || rest.starts_with("md/")) {
        std::uint64_t id = 0;
        const auto digits = std::from_chars(rest.data() + 3, rest.data() + rest.size(), id);
        // The id must use every remaining character, so "mu/3x" is answered with 400.
        if (digits.ec != std::errc() || digits.ptr != rest.data() + rest.size()) {
            response.status = 400;
            return response;
        }
        return answerMetadata(request, rest.starts_with("mu/"), id);
    }
    const bool upload = rest.starts_with("up/");
    const auto tokenEnd = rest.find('/', 3);
    std::int64_t first = 0;
    std::int64_t last = 0;
    // An unknown prefix or a path without a range gets 400 before it is logged, so it does not
    // appear in chunkRequests().
    if ((!upload && !rest.starts_with("dl/")) || tokenEnd == std::string::npos ||
        !parseRange(request.path, first, last)) {
        response.status = 400;
        return response;
    }
    const std::string token = rest.substr(3, tokenEnd - 3);
    const Direction direction = upload ? kUpload : kDownload;
    ServiceFault fault;
    std::string file;
    std::int64_t size = 0;
    {
        std::lock_guard lock(mutex_);
        // The request is logged before the token lookup, so a chunk for an unknown token still
        // counts in chunkRequests() and chunkCount().
        requests_.push_back({direction, first, last, std::chrono::steady_clock::now()});
        auto queue = faults_.find({direction, first});
        if (queue != faults_.end() && !queue->second.empty()) {
            fault = std::move(queue->second.front());
            queue->second.pop_front();
        }
        auto found = uploads_.find(token);
        if (found == uploads_.end()) {
            response.status = 404;
            return response;
        }
        file = found->second.file;
        size = found->second.size;
    }
    // The range is inclusive: 0-65535 gives a length of 65536.
    const std::int64_t length = last - first + 1;
    // `size` is the one declared in the UploadMessage. A range ending at or past it gets 416 in
    // both directions.
    if (last >= size) {
        response.status = 416;
    } else if (upload) {
        if (static_cast<std::int64_t>(request.body.size()) != length) {
            response.status = 400;
        } else {
            const int fd = ::open(file.c_str(), O_WRONLY);
            const bool written =
                fd >= 0 && writeInPieces(fd, request.body.data(), request.body.size(), first);
            if (fd >= 0) ::close(fd);
            std::lock_guard lock(mutex_);
            // The entry is looked up again because the lock was dropped for the write.
            auto& stored = uploads_[token];
            // Only successful writes count toward `received`, and completion requires an exact
            // match with the declared size.
            stored.received += written ? length : 0;
            response.status = written ? 200 : 500;
            // The chunk that completes the upload is answered with the token.
            if (written && stored.received == stored.size) response.body = token;
        }
    } else {
        response.body.resize(static_cast<std::size_t>(length));
        const int fd = ::open(file.c_str(), O_RDONLY);
        // A short read gives 500 with an empty body.
        const bool read = fd >= 0 && ::pread(fd, response.body.data(), response.body.size(), first) == length;
        if (fd >= 0) ::close(fd);
        if (!read) {
            response.status = 500;
            response.body.clear();
        }
    }
    // The fault runs outside the lock, on the fully built response, so it can alter a status as
    // well as a body.
    if (fault) fault(response);
    return response;
}

// A nonzero metadata() names a stored blob. Zero reserves the next id, which is stored only when
// its "mu/" upload arrives. Example: the first reservation gets "mu/1".
std::vector<std::uint8_t> LoopbackTransferStorage::answerMetadataLink(const ApiMessage& message) {
    const auto* request = rootOf<TransferMetadataMessage>(message);
    flatbuffers::FlatBufferBuilder fbb;
    std::string path;
    std::uint64_t size = 0;
    {
        std::lock_guard lock(mutex_);
        if (request->metadata() != 0) {
            auto found = metadata_.find(request->metadata());
            if (found == metadata_.end()) {
                TransferMetadataResponseBuilder response(fbb);
                response.add_error(1);  // not found
                return lengthFramed(fbb, response.Finish().Union(), "TRMR");
            }
            path = "md/" + std::to_string(found->first);
            size = found->second.size();
        } else {
            path = "mu/" + std::to_string(nextMetadata_++);
        }
    }
    const auto link = fbb.CreateString(cloud_.service.url(kPrefix + path));
    TransferMetadataResponseBuilder response(fbb);
    response.add_link(link);
    // A blob of size 0, possible only through addMetadata, is answered without a size.
    if (size != 0) response.add_size(size);
    return lengthFramed(fbb, response.Finish().Union(), "TRMR");
}

ServiceResponse LoopbackTransferStorage::answerMetadata(const RecordedRequest& request,
                                                        bool upload, std::uint64_t id) {
    ServiceResponse response;
    ServiceFault fault;
    {
        std::lock_guard lock(mutex_);
        // Blob requests are logged as kMetadata with range 0..size-1; an empty body logs last =
        // -1.
        requests_.push_back({kMetadata, 0, static_cast<std::int64_t>(request.body.size()) - 1,
                             std::chrono::steady_clock::now()});
        auto queue = faults_.find({kMetadata, 0});
        if (queue != faults_.end() && !queue->second.empty()) {
            fault = std::move(queue->second.front());
            queue->second.pop_front();
        }
        if (upload) {
            // Only an id already handed out may be uploaded, and uploading it again replaces the
            // stored blob.
            if (id == 0 || id >= nextMetadata_ || request.body.empty()) {
                response.status = 400;
            } else {
                metadata_[id] = std::string(request.body.begin(), request.body.end());
                response.body = std::to_string(id);
            }
        } else {
            auto found = metadata_.find(id);
            if (found == metadata_.end()) {
                response.status = 404;
            } else {
                response.body = found->second;
            }
        }
    }
    if (fault) fault(response);
    return response;
}

// Publishing the same handle again points it at the new node.
void LoopbackTransferStorage::publish(std::uint64_t node, std::vector<std::uint8_t> handle) {
    std::lock_guard lock(mutex_);
    published_[std::move(handle)] = node;
}

std::string LoopbackTransferStorage::storedMetadata(std::uint64_t id) const {
    std::lock_guard lock(mutex_);
    auto found = metadata_.find(id);
    return found == metadata_.end() ? std::string() : found->second;
}

std::uint64_t LoopbackTransferStorage::addMetadata(std::string blob) {
    std::lock_guard lock(mutex_);
    // The id shares the counter used for upload links, so fixture ids and reserved ids never
    // collide.
    const auto id = nextMetadata_++;
    metadata_[id] = std::move(blob);
    return id;
}

void LoopbackTransferStorage::script(Direction direction, std::int64_t first,
                                     std::vector<ServiceFault> faults) {
    std::lock_guard lock(mutex_);
    // Faults are appended after any still queued for the same direction and start byte.
    auto& queue = faults_[{direction, first}];
    for (auto& fault : faults) queue.push_back(std::move(fault));
}

std::vector<LoopbackTransferStorage::ChunkRequest> LoopbackTransferStorage::chunkRequests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

std::size_t LoopbackTransferStorage::chunkCount(Direction direction) const {
    std::lock_guard lock(mutex_);
    std::size_t count = 0;
    for (const auto& request : requests_) count += request.direction == direction ? 1 : 0;
    return count;
}

void LoopbackTransferStorage::clearChunkRequests() {
    std::lock_guard lock(mutex_);
    requests_.clear();
}

// The file path is copied under the lock and the file is read after releasing it; an unknown node
// returns an empty string without reading.
std::string LoopbackTransferStorage::storedFile(std::uint64_t node) const {
    std::string file;
    {
        std::lock_guard lock(mutex_);
        const auto* upload = uploadOf(node);
        if (!upload) return {};
        file = upload->second.file;
    }
    std::ifstream in(file, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

void LoopbackTransferStorage::lieInDownloadAnswers(std::function<void(DownloadAnswer&)> lie) {
    std::lock_guard lock(mutex_);
    downloadLie_ = std::move(lie);
}

void LoopbackTransferStorage::serveAs(std::uint64_t node, std::uint64_t source) {
    std::lock_guard lock(mutex_);
    servedAs_[node] = source;
}

}  // namespace velmora::test
