/*
 * Answers "REIM" by finding the record that a public handle points to. It returns the record as a
 * root (parent 0) with its direct children and the link's target. It reads link state only through
 * the copies returned by cloud_.links() and cloud_.nodes(), and takes no lock of its own.
 * sessionNode and changeError let a caller check whether a link session opened on a record may
 * change a given node.
 */
#include "support/loopback_record_service.h"

#include "RecordInfoMessage_generated.h"
#include "RecordInfoResponse_generated.h"
#include "support/loopback_link_service.h"
#include "support/response_framing.h"

namespace velmora::test {
namespace {

constexpr std::int8_t kRecordType = 44;

}  // namespace

LoopbackRecordService::LoopbackRecordService(LoopbackCloudService& cloud) : cloud_(cloud) {
    cloud_.endpoint.handle("REIM", [this](const ApiMessage& m) { return answerRecordInfo(m); });
}

// nullopt means the batch is an account batch; 0 means a link query whose session is unknown,
// which changeError turns into kSessionNotValid.
std::optional<std::uint64_t> LoopbackRecordService::sessionNode(const std::string& query) const {
    if (!LoopbackLinkService::isLinkQuery(query)) return std::nullopt;
    const std::string text = queryValue(query, "link");
    for (const auto& session : cloud_.links().sessions()) {
        if (session.text == text) return session.node;
    }
    return 0;
}

std::int32_t LoopbackRecordService::changeError(std::uint64_t sessionNode, std::uint64_t target,
                                                bool itself, const Nodes& nodes) {
    if (sessionNode == 0) return kSessionNotValid;
    const auto record = nodes.find(sessionNode);
    if (record == nodes.end() || record->second.type != kRecordType) return kForbidden;
    // itself decides whether the session's own record may be the target; otherwise only nodes
    // below it pass.
    if (target == sessionNode) return itself ? 0 : kForbidden;
    // Up the parents from the target; a loop or a missing parent ends the walk outside.
    std::uint64_t at = target;
    // The walk takes at most nodes.size() + 1 steps, so a parent loop ends as kForbidden. Example:
    // target 9 under 8 under record 5. Node 9's parent is 8, so the walk moves to 8, whose parent
    // is 5, and the result is 0.
    for (std::size_t steps = 0; steps <= nodes.size(); ++steps) {
        const auto node = nodes.find(at);
        if (node == nodes.end()) return kForbidden;
        if (node->second.parent == sessionNode) return 0;
        at = node->second.parent;
    }
    return kForbidden;
}

std::vector<std::uint8_t> LoopbackRecordService::answerRecordInfo(const ApiMessage& message) {
    const auto* request = flatbuffers::GetSizePrefixedRoot<RecordInfoMessage>(message.bytes.data());
    const std::vector<std::uint8_t> handle =
        request->publicNode() != nullptr
            ? std::vector<std::uint8_t>(request->publicNode()->begin(), request->publicNode()->end())
            : std::vector<std::uint8_t>();
    std::optional<LoopbackLinkService::Link> link;
    for (const auto& each : cloud_.links().links()) {
        // New-record handles are skipped, so only a public handle reaches the record; the last
        // match wins.
        if (!each.newRecord && each.handle == handle) link = each;
    }
    const auto nodes = cloud_.nodes();
    const LoopbackCloudService::Node* record = nullptr;
    for (const auto& node : nodes) {
        // The handle must lead to a node of record type; a link to an inbox or a folder answers
        // kNotFound.
        if (link && node.handle == link->node && node.type == kRecordType) record = &node;
    }
    if (record == nullptr) return ApiEndpoint::errorResponse("REIR", kNotFound);
    flatbuffers::FlatBufferBuilder fbb;
    std::vector<flatbuffers::Offset<NodeMessage>> answered;
    LoopbackCloudService::Node root = *record;
    root.parent = 0;  // the record is the root of what its link shows
    answered.push_back(writeNode(fbb, root));
    for (const auto& node : nodes) {
        // Only direct children are listed. The handle check keeps a record that names itself as
        // parent from appearing twice.
        if (node.parent == record->handle && node.handle != record->handle) {
            answered.push_back(writeNode(fbb, node));
        }
    }
    const auto vector = fbb.CreateVector(answered);
    // The target is the one links() filled in from setTarget for the record's node.
    const auto target = fbb.CreateString(link->target);
    RecordInfoResponseBuilder response(fbb);
    response.add_nodes(vector);
    response.add_target(target);
    return lengthFramed(fbb, response.Finish().Union(), "REIR");
}

}  // namespace velmora::test
