#pragma once
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "support/api_endpoint.h"

namespace velmora::test {

// Looks for clear keys in everything clients sent to the loopback API endpoint: every message
// received so far is searched for each watched key, as raw bytes and as its Base64 texts in
// both alphabets (with and without padding), so a key that travels inside a text field is found
// too. A service of an end-to-end encrypted cloud must never see one.
//
// Threads: any; the endpoint's record of messages is read under its own lock.
class ClearKeyWatch {
public:
    using Bytes = std::vector<std::uint8_t>;

    // `endpoint` must outlive the watch.
    explicit ClearKeyWatch(const ApiEndpoint& endpoint) : endpoint_(endpoint) {}

    // Keys shorter than 16 bytes are too likely to occur by chance and are refused (false).
    bool watch(const std::string& name, const Bytes& key);
    // One line per message and key found in it ("LILM #3 holds the record key"); empty when no
    // message holds a watched key.
    std::vector<std::string> leaks() const;
    // How many messages the last leaks() call searched.
    std::size_t searched() const { return searched_; }

private:
    const ApiEndpoint& endpoint_;
    std::vector<std::pair<std::string, std::vector<Bytes>>> keys_;
    mutable std::size_t searched_ = 0;
};

}  // namespace velmora::test
