#pragma once
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cloud/key_wipe.h"
#include "database/schema_record.h"
#include "velmora/transfer_data.h"

namespace velmora {

class ActionData;
class TransferListener;
class TransferProcessor;

// One chunk of a transfer with a request under way: its first byte and length in the file, and
// its plain data while it waits to be completed (released once completed).
struct TransferChunk {
    std::int64_t offset = 0;
    std::int64_t size = 0;
    std::vector<std::uint8_t> data;
    // The processor attempt the chunk belongs to, and how many times it was requested.
    std::uint64_t attempt = 0;
    int tries = 0;
    // First byte asked for: a download that starts off the cipher's 16-byte grid asks from
    // the grid line below and drops the leading bytes after decryption.
    std::int64_t requestOffset = 0;
};

// The writable record of one upload or download. Its columns (table "transfer": tag, type,
// status, nodeType, priority, file TEXT, nodeId, size, session TEXT; the system never creates
// the table) are the values a transfer is described by; the other fields are the transfer's
// run-time state and are not stored. Setters replace the previous value; byte strings are
// copied and a null source clears them.
class MutableTransferData : public TransferData, public SchemaRecord<MutableTransferData> {
public:
    static const RecordSchema<MutableTransferData>& schema();

    // The id of the owning action.
    void setTag(std::int32_t tag) { tag_ = tag; }
    // The transfer kind: 0 upload, 1 download.
    void setType(std::int32_t type) { type_ = type; }
    // Entering the retrying status (2) counts one more retry.
    void setStatus(std::int32_t status) { TransferData::setStatus(status); }
    void setNodeType(std::int32_t type) { nodeType_ = type; }
    void setPriority(std::int64_t priority) { priority_ = priority; }
    void setFile(std::string_view file) { file_ = std::string(file); }
    void setNodeId(std::uint64_t id) { nodeId_ = id; }
    void setSize(std::int64_t size) { size_ = size; }
    void setSession(std::string_view session) { session_ = std::string(session); }
    void setScheme(std::uint8_t scheme) { scheme_ = scheme; }
    void setError(Error error) { error_ = error; }
    void setKey(const std::vector<std::uint8_t>* key) { key_ = copy(key); }
    // A copy of the key (null without one) for work on another loop: the crypto module reads
    // the key it is handed until it answers, and the record may be gone by then. The copy is
    // wiped when its last holder lets it go.
    std::shared_ptr<const std::vector<std::uint8_t>> shareKey() const {
        const auto* key = getKey();
        return key ? std::make_shared<const KeyBytes>(*key) : nullptr;
    }
    void setFullHash(const std::vector<std::uint8_t>* hash) { fullHash_ = copy(hash); }
    void setSparseHash(const std::vector<std::uint8_t>* hash) { sparseHash_ = copy(hash); }
    // Keeps the previous value as the previous progress.
    void setProgress(std::int64_t progress) {
        previousProgress_ = progress_;
        progress_ = progress;
    }

    // The upload token, a new copy of the bytes.
    void setToken(const std::uint8_t* data, std::size_t size);
    const std::vector<std::uint8_t>* getToken() const { return optionalPtr(token_); }
    void setTransferLink(std::string_view link) { transferLink_ = std::string(link); }
    void clearTransferLink() { transferLink_.reset(); }
    const char* getTransferLink() const { return optionalText(transferLink_); }
    void setNextOffset(std::int64_t offset) { nextOffset_ = offset; }
    std::int64_t getNextOffset() const { return nextOffset_; }
    // The action the transfer belongs to.
    void setAction(std::shared_ptr<ActionData> action) { action_ = std::move(action); }
    const std::shared_ptr<ActionData>& getAction() const { return action_; }

    // Run-time state of the transfer engine; none of it is stored.
    // The byte range to move; a whole-file transfer runs from 0 to its size.
    void setStartOffset(std::int64_t offset) { startOffset_ = offset; }
    std::int64_t getStartOffset() const { return startOffset_; }
    void setEndOffset(std::int64_t offset) { endOffset_ = offset; }
    std::int64_t getEndOffset() const { return endOffset_; }
    void setSpeed(std::int64_t speed) { value_ = speed; }
    std::int64_t getSpeed() const { return value_; }
    // Seconds since 1970 when the transfer last entered the retrying status.
    void setRetryTime(std::int64_t seconds) { retryTime_ = seconds; }
    std::int64_t getRetryTime() const { return retryTime_; }
    // The local file's modification time (uploads).
    void setModificationTime(std::int64_t mtime) { modificationTime_ = mtime; }
    std::int64_t getModificationTime() const { return modificationTime_; }
    // The last plain chunk of a read into memory; the listener may take it.
    void setBuffer(std::vector<std::uint8_t> data) { buffer_ = std::move(data); }
    std::vector<std::uint8_t>& buffer() { return buffer_; }
    // Chunks with a request under way, by first byte.
    std::map<std::int64_t, std::shared_ptr<TransferChunk>>& chunks() { return chunks_; }
    // The processor that runs the transfer (none while it waits), and who hears its reports.
    void setProcessor(TransferProcessor* processor) { processor_ = processor; }
    TransferProcessor* getProcessor() const { return processor_; }
    void setListener(TransferListener* listener) { listener_ = listener; }
    TransferListener* getListener() const { return listener_; }

private:
    static std::optional<std::vector<std::uint8_t>> copy(const std::vector<std::uint8_t>* bytes) {
        return bytes ? std::optional<std::vector<std::uint8_t>>(*bytes) : std::nullopt;
    }

    std::optional<std::vector<std::uint8_t>> token_;
    std::optional<std::string> transferLink_;
    std::int64_t nextOffset_ = 0;
    std::shared_ptr<ActionData> action_;
    std::int64_t startOffset_ = 0;
    std::int64_t endOffset_ = 0;
    std::int64_t retryTime_ = 0;
    std::int64_t modificationTime_ = 0;
    std::map<std::int64_t, std::shared_ptr<TransferChunk>> chunks_;
    TransferProcessor* processor_ = nullptr;
    TransferListener* listener_ = nullptr;
};

}  // namespace velmora
