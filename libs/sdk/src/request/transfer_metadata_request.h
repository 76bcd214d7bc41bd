#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>

#include "request/network_request.h"

namespace velmora {

// Asks for the link of a node metadata blob: the download of an existing blob (node id 3, its
// id; the answer's size goes into number 8) or, when node id 3 is 0, the upload of a new blob
// of number 8 bytes. The link goes into text 3.
class TransferMetadataRequest : public NetworkRequest {
public:
    explicit TransferMetadataRequest(std::shared_ptr<MutableActionData> actionData);

    bool processFlatbuffer(const std::uint8_t* data, std::size_t length) override;
};

}  // namespace velmora
