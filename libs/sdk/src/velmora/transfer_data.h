#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "velmora/error.h"
#include "velmora/node_data.h"
#include "velmora/optional_field.h"

namespace velmora {

// Status values of a transfer record.
enum TransferStatus : std::int32_t {
    kTransferHeld = 0,
    kTransferPending = 1,
    kTransferRetrying = 2,
    kTransferActive = 3,
    kTransferFinished = 4,
};

// One file's upload or download as reported to callers. Read-only here; the transfer engine's
// MutableTransferData writes it, and actions share it atomically between loops. Unset texts and
// byte strings read as null.
class TransferData {
public:
    TransferData() = default;
    TransferData(const TransferData&) = default;
    TransferData& operator=(const TransferData&) = default;
    virtual ~TransferData() = default;

    // The id of the owning action.
    std::int64_t getTag() const { return tag_; }
    std::int32_t getStatus() const { return status_; }
    bool isRetrying() const { return status_ == kTransferRetrying; }
    std::int32_t getNodeType() const { return nodeType_; }
    std::uint8_t getScheme() const { return scheme_; }
    std::int64_t getPriority() const { return priority_; }
    // The local file path; empty when unset.
    std::string getFile() const { return file_.value_or(std::string()); }
    const char* getSession() const { return optionalText(session_); }
    std::uint64_t getNodeId() const { return nodeId_; }
    std::int64_t getProgress() const { return progress_; }
    // The progress before its last update.
    std::int64_t getPreviousProgress() const { return previousProgress_; }
    // The transfer kind: 0 upload, 1 download.
    std::int32_t getType() const { return type_; }
    std::int64_t getSize() const { return size_; }
    std::uint8_t getRetryCount() const { return retryCount_; }
    const std::vector<std::uint8_t>* getKey() const { return optionalPtr(key_); }
    const std::vector<std::uint8_t>* getFullHash() const { return optionalPtr(fullHash_); }
    const std::vector<std::uint8_t>* getSparseHash() const { return optionalPtr(sparseHash_); }
    // The bytes of the last completed chunk.
    const std::vector<std::uint8_t>& getBuffer() const { return buffer_; }
    std::int64_t getValue() const { return value_; }
    Error getError() const { return error_; }
    std::string getErrorString() const { return errorName(error_.getCode()); }

protected:
    // Entering the retrying status counts one more retry.
    void setStatus(std::int32_t status) {
        status_ = status;
        if (status == kTransferRetrying) {
            ++retryCount_;
        }
    }

    std::int64_t tag_ = 0;
    std::int32_t status_ = kTransferPending;
    std::int32_t nodeType_ = kNodeFile;
    std::uint8_t scheme_ = 0;
    std::int64_t priority_ = 0;
    std::optional<std::string> file_;
    std::optional<std::string> session_;
    std::uint64_t nodeId_ = 0;
    std::int64_t progress_ = 0;
    std::int64_t previousProgress_ = 0;
    std::int32_t type_ = 0;
    std::int64_t size_ = 0;
    std::uint8_t retryCount_ = 0;
    std::optional<std::vector<std::uint8_t>> key_;
    std::optional<std::vector<std::uint8_t>> fullHash_;
    std::optional<std::vector<std::uint8_t>> sparseHash_;
    std::vector<std::uint8_t> buffer_;
    std::int64_t value_ = 0;
    Error error_;
};

}  // namespace velmora
