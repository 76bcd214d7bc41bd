/*
 * Handles "ADMM" messages through cloud_.changeNode. The handler parses the message's token as a
 * decimal uint64 and writes it into the node's metadata as a fixed-size entry of the requested
 * type. The lambda gets the node (or null) and the account status. It returns the framed answer
 * paired with true when it changed the node, and false with an error answer otherwise.
 */
#include "support/loopback_metadata_service.h"

#include <charconv>
#include <string>

#include "AddMetadataMessage_generated.h"
#include "AddMetadataResponse_generated.h"
#include "support/response_framing.h"

namespace velmora::test {
namespace {
// One byte of type, one zero byte and eight value bytes; answerAdd walks stored metadata in steps
// of this size.
constexpr std::size_t kEntrySize = 10;
}  // namespace

LoopbackMetadataService::LoopbackMetadataService(LoopbackCloudService& cloud) : cloud_(cloud) {
    cloud_.endpoint.handle("ADMM", [this](const ApiMessage& m) { return answerAdd(m); });
}

std::vector<std::uint8_t> LoopbackMetadataService::entry(std::uint8_t type, std::uint64_t value) {
    std::vector<std::uint8_t> bytes(kEntrySize, 0);
    bytes[0] = type;
    // Example: a value of 0x0102 gives bytes[2] = 0x02 and bytes[3] = 0x01, and the rest stay
    // zero.
    for (int i = 0; i < 8; ++i) bytes[2 + i] = static_cast<std::uint8_t>(value >> (8 * i));
    return bytes;
}

std::vector<std::uint8_t> LoopbackMetadataService::answerAdd(const ApiMessage& message) {
    const auto* request = flatbuffers::GetSizePrefixedRoot<AddMetadataMessage>(message.bytes.data());
    const std::string token =
        request->token() ? std::string(request->token()->begin(), request->token()->end()) : "";
    std::uint64_t blob = 0;
    // The whole token must parse. "12x" fails on ptr, an empty token fails the emptiness test, and
    // a value above the uint64 range fails on ec.
    const auto parsed = std::from_chars(token.data(), token.data() + token.size(), blob);
    const bool number = !token.empty() && parsed.ec == std::errc() &&
                        parsed.ptr == token.data() + token.size();
    return cloud_.changeNode(request->node(), [&](LoopbackCloudService::Node* node,
                                                  std::uint64_t status) {
        flatbuffers::FlatBufferBuilder fbb;
        // The unknown node is tested first, so an unknown node with a bad token answers 1.
        if (!node || !number) {
            AddMetadataResponseBuilder response(fbb);
            response.add_error(!node ? 1 : 5);
            return std::make_pair(lengthFramed(fbb, response.Finish().Union(), "ADMR"), false);
        }
        std::vector<std::uint8_t> metadata;
        if (node->metadata) {
            // Stored entries of other types keep their order. A trailing piece shorter than
            // kEntrySize is dropped when the metadata is rebuilt.
            for (std::size_t at = 0; at + kEntrySize <= node->metadata->size(); at += kEntrySize) {
                if ((*node->metadata)[at] == request->type()) continue;
                metadata.insert(metadata.end(), node->metadata->begin() + at,
                                node->metadata->begin() + at + kEntrySize);
            }
        }
        const auto added = entry(request->type(), blob);
        // The new entry goes last, so replacing a type moves its entry to the end.
        metadata.insert(metadata.end(), added.begin(), added.end());
        node->metadata = metadata;
        const auto vector = fbb.CreateVector(metadata);
        AddMetadataResponseBuilder response(fbb);
        response.add_clientId(request->clientId());
        response.add_node(request->node());
        response.add_type(request->type());
        response.add_metadata(vector);
        response.add_accountStatus(status);
        return std::make_pair(lengthFramed(fbb, response.Finish().Union(), "ADMR"), true);
    });
}

}  // namespace velmora::test
