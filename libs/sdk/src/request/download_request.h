#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "request/network_request.h"

namespace velmora {

// Asks for the download link of a file: by node id (node id 2) when number 1 is 0, otherwise by
// the public handle of a share link (key material 12), optionally within the session text 4.
// The answer fills the action: link (text 3), size (number 8), crypto scheme (number 7), type
// (number 1, -1 when absent), encrypted attributes (key material 5), metadata (key material
// 16), the link's public key (key material 12) and the owning account (node id 1).
//
// A request by public handle keeps the type in number 1 that the link itself names ("/file/",
// "/folder/", "/inbox/"): the service's type would decide whether the node needs attributes
// and a content hash at all, so a file link answered as a root would pass unverified. Only a
// folder link's node may be answered as what it is more precisely, the root of a share link.
//
// The answer's `target` names a path on the service's side; it is kept here (getTarget) and
// never written into text 5, which holds the caller's local path: the service must not choose
// where a file lands on this machine.
class DownloadRequest : public NetworkRequest {
public:
    explicit DownloadRequest(std::shared_ptr<MutableActionData> actionData);

    bool processFlatbuffer(const std::uint8_t* data, std::size_t length) override;

    // The answer's `target`, empty when it had none.
    const std::string& getTarget() const { return target_; }

private:
    std::string target_;
    bool byLink_ = false;
    std::int32_t linkType_ = 0;
};

}  // namespace velmora
