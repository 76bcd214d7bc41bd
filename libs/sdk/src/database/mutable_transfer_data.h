#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "database/schema_record.h"
#include "velmora/transfer_data.h"

namespace velmora {

class ActionData;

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
    const char* getTransferLink() const { return optionalText(transferLink_); }
    void setNextOffset(std::int64_t offset) { nextOffset_ = offset; }
    std::int64_t getNextOffset() const { return nextOffset_; }
    // The action the transfer belongs to.
    void setAction(std::shared_ptr<ActionData> action) { action_ = std::move(action); }
    const std::shared_ptr<ActionData>& getAction() const { return action_; }

private:
    static std::optional<std::vector<std::uint8_t>> copy(const std::vector<std::uint8_t>* bytes) {
        return bytes ? std::optional<std::vector<std::uint8_t>>(*bytes) : std::nullopt;
    }

    std::optional<std::vector<std::uint8_t>> token_;
    std::optional<std::string> transferLink_;
    std::int64_t nextOffset_ = 0;
    std::shared_ptr<ActionData> action_;
};

}  // namespace velmora
