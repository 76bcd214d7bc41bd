#pragma once
#include <cryptopp/misc.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

namespace velmora {

// Clear keys are overwritten before their memory goes back to the allocator.
inline void wipeKey(std::vector<std::uint8_t>* key) {
    if (key != nullptr && !key->empty()) {
        CryptoPP::SecureWipeBuffer(key->data(), key->size());
    }
}

inline void wipeKey(const std::unique_ptr<std::vector<std::uint8_t>>& key) {
    wipeKey(key.get());
}

// A clear key that is kept for a while (a session's keys, the copy a pending operation holds):
// a byte vector that wipes its bytes whenever it lets them go: when cleared, when another key is
// assigned over it and when it is destroyed. It reads as the byte vector it is; change it only
// through its own members (the vector's resize and the like would free old bytes unwiped).
class KeyBytes : public std::vector<std::uint8_t> {
public:
    using Bytes = std::vector<std::uint8_t>;

    KeyBytes() = default;
    KeyBytes(const Bytes& bytes) : Bytes(bytes) {}
    KeyBytes(Bytes&& bytes) noexcept : Bytes(std::move(bytes)) {}
    KeyBytes(const KeyBytes& other) : Bytes(other) {}
    KeyBytes(KeyBytes&& other) noexcept : Bytes(std::move(other)) {}
    ~KeyBytes() { wipe(); }

    KeyBytes& operator=(const Bytes& bytes) {
        if (static_cast<const Bytes*>(this) != &bytes) {
            clear();
            Bytes::operator=(bytes);
        }
        return *this;
    }
    KeyBytes& operator=(Bytes&& bytes) noexcept {
        if (static_cast<Bytes*>(this) != &bytes) {
            clear();
            Bytes::operator=(std::move(bytes));
        }
        return *this;
    }
    KeyBytes& operator=(const KeyBytes& other) { return *this = static_cast<const Bytes&>(other); }
    KeyBytes& operator=(KeyBytes&& other) noexcept { return *this = static_cast<Bytes&&>(other); }

    // Wipes the bytes and gives their memory back.
    void clear() noexcept {
        wipe();
        Bytes().swap(*this);
    }

private:
    void wipe() noexcept {
        if (!empty()) {
            CryptoPP::SecureWipeBuffer(data(), size());
        }
    }
};

// Shared ownership of a clear key that is wiped when the last owner lets it go.
inline std::shared_ptr<std::vector<std::uint8_t>> sharedWipedKey(
    std::unique_ptr<std::vector<std::uint8_t>> key) {
    return std::shared_ptr<std::vector<std::uint8_t>>(key.release(),
                                                      [](std::vector<std::uint8_t>* bytes) {
                                                          wipeKey(bytes);
                                                          delete bytes;
                                                      });
}

}  // namespace velmora
