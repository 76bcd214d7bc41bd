#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace velmora {

// A byte string that may be unset, read as an optional byte vector is, held in one pointer. A
// node keeps six of them, mostly unset or short, and the cache holds every node of a large tree:
// an unset one costs 8 bytes instead of 32. Copying copies the bytes.
class OptionalBytes {
public:
    using Bytes = std::vector<std::uint8_t>;

    OptionalBytes() = default;
    OptionalBytes(std::nullopt_t) {}
    OptionalBytes(Bytes bytes) : bytes_(std::make_unique<Bytes>(std::move(bytes))) {}
    OptionalBytes(std::optional<Bytes> bytes)
        : bytes_(bytes ? std::make_unique<Bytes>(std::move(*bytes)) : nullptr) {}
    OptionalBytes(const OptionalBytes& other)
        : bytes_(other.bytes_ ? std::make_unique<Bytes>(*other.bytes_) : nullptr) {}
    OptionalBytes& operator=(const OptionalBytes& other) {
        if (this != &other) {
            bytes_ = other.bytes_ ? std::make_unique<Bytes>(*other.bytes_) : nullptr;
        }
        return *this;
    }
    OptionalBytes(OptionalBytes&& other) noexcept = default;
    OptionalBytes& operator=(OptionalBytes&& other) noexcept = default;

    explicit operator bool() const { return bytes_ != nullptr; }
    // Null when unset.
    const Bytes* get() const { return bytes_.get(); }
    const Bytes& operator*() const { return *bytes_; }
    const Bytes* operator->() const { return bytes_.get(); }

private:
    std::unique_ptr<Bytes> bytes_;
};

inline const std::vector<std::uint8_t>* optionalPtr(const OptionalBytes& field) {
    return field.get();
}

}  // namespace velmora
