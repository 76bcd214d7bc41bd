#pragma once
#include <cstdint>
#include <vector>

#include "support/loopback_cloud_service.h"

namespace velmora::test {

// Registers uploaded metadata blobs with their nodes ("ADMM"), as the service does once a blob
// is stored: the token (the blob id as decimal text, as the transfer storage answers it)
// becomes the value of the node's metadata entry of the message's type, replacing an entry of
// that type. The answer carries the node's new metadata and is replayed to the other sessions.
// Unknown nodes are answered with error 1, tokens that are no number with error 5.
//
// Threads: the handler runs on the service's threads.
class LoopbackMetadataService {
public:
    // Registers its handler on `cloud`, which must outlive it.
    explicit LoopbackMetadataService(LoopbackCloudService& cloud);

    // One metadata entry as nodes hold it: type, a zero byte, the value least significant
    // byte first.
    static std::vector<std::uint8_t> entry(std::uint8_t type, std::uint64_t value);

private:
    std::vector<std::uint8_t> answerAdd(const ApiMessage& message);

    LoopbackCloudService& cloud_;
};

}  // namespace velmora::test
