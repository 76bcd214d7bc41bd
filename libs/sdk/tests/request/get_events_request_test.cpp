// Reading the events answer: the run of changes, what makes a batch incomplete (so that its
// status is not committed), and the full copy that must not be empty.
#include <gtest/gtest.h>

#include "AddNodesResponse_generated.h"
#include "GetEventsResponse_generated.h"
#include "MoveNodeResponse_generated.h"
#include "request/get_events_request.h"
#include "support/log_capture.h"
#include "support/response_framing.h"

namespace velmora {
namespace {

using Bytes = std::vector<std::uint8_t>;

// One length-framed "ADNR" item holding a single node message, standing for one change in an
// events run.
Bytes addNodesItem() {
    flatbuffers::FlatBufferBuilder fbb;
    std::vector<flatbuffers::Offset<NodeMessage>> nodes{CreateNodeMessage(fbb, 44, 0, 0, 1, 21)};
    const auto vector = fbb.CreateVector(nodes);
    AddNodesResponseBuilder response(fbb);
    response.add_clientId(5);
    response.add_nodes(vector);
    return test::lengthFramed(fbb, response.Finish().Union(), "ADNR");
}

// One length-framed "MONR" item, a change that moves node 44 under parent 2.
Bytes moveItem() {
    flatbuffers::FlatBufferBuilder fbb;
    MoveNodeResponseBuilder response(fbb);
    response.add_node(44);
    response.add_parent(2);
    return test::lengthFramed(fbb, response.Finish().Union(), "MONR");
}

Bytes unknownItem() {
    Bytes item = moveItem();
    // The item stays well-formed in size and layout; only its kind no longer matches any known
    // identifier.
    item[8] = 'Z';  // the identifier's first letter
    return item;
}

// A plain events answer carrying `run`, or a full copy of `nodeCount` nodes.
std::vector<std::uint64_t> eventsAnswer(const Bytes& run, bool full = false, int nodeCount = 0) {
    flatbuffers::FlatBufferBuilder fbb;
    const auto events = fbb.CreateVector(run);
    std::vector<flatbuffers::Offset<NodeMessage>> nodes;
    for (int i = 0; i < nodeCount; ++i) nodes.push_back(CreateNodeMessage(fbb, 100 + i));
    const auto nodeVector = fbb.CreateVector(nodes);
    GetEventsResponseBuilder response(fbb);
    response.add_events(events);
    response.add_accountStatus(9);
    response.add_full(full);
    response.add_nodes(nodeVector);
    const Bytes framed = test::lengthFramed(fbb, response.Finish().Union(), "GEER");
    // Drops the 4-byte length prefix and copies the rest into 64-bit words, so the data starts
    // 8-aligned, then adds one more word for the length. For example, 52 framed bytes leave 48,
    // which fills (48 + 7) / 8 = 6 words; the seventh word is the length.
    std::vector<std::uint64_t> aligned((framed.size() - 4 + 7) / 8 + 1);
    std::memcpy(aligned.data(), framed.data() + 4, framed.size() - 4);
    aligned.back() = framed.size() - 4;  // the length, kept after the block
    return aligned;
}

// The three results each case is checked on: the count of changes read, whether the batch is
// complete, and the request's error.
struct Read {
    std::size_t changes;
    bool complete;
    std::int32_t error;
};

// The request has no action. The answer is verified and processed as a plain, unprefixed response
// whose length comes from the last word.
Read readAnswer(const std::vector<std::uint64_t>& answer) {
    GetEventsRequest request(nullptr);
    const auto* data = reinterpret_cast<const std::uint8_t*>(answer.data());
    const std::size_t length = answer.back();
    EXPECT_TRUE(request.verifyPlainResponse(data, length));
    EXPECT_TRUE(request.processFlatbuffer(data, length));
    return {request.getExternalEventCount(), request.isComplete(), request.getError()};
}

Bytes concat(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const Bytes& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
}

TEST(GetEventsRequest, RunsOfChanges) {
    const Bytes cut = {0xE8, 0x03, 0, 0, 1, 2, 3};  // announces 1000 bytes, 3 follow
    Bytes damaged = moveItem();
    damaged[4] = 0xFF;  // root offset past the end
    // As the cases show, an unknown or damaged item is skipped and the batch stays complete.
    // Leftover bytes too few for an item, or an item announcing more bytes than remain, stop the
    // run and mark the batch incomplete.
    const struct {
        const char* name;
        Bytes run;
        Read expected;
        const char* line;
    } cases[] = {
        {"empty", {}, {0, true, 0}, nullptr},
        // A change that can never be applied is passed over: it holds nothing back.
        {"add, unknown, move", concat({addNodesItem(), unknownItem(), moveItem()}), {2, true, 0},
         "External event not recognized"},
        {"cut item after a good one", concat({addNodesItem(), cut}), {1, false, 0}, "Corrupt external events"},
        {"three stray bytes", concat({moveItem(), Bytes{1, 2, 3}}), {1, false, 0}, "Corrupt external events"},
        {"damaged item", concat({damaged, moveItem()}), {1, true, 0}, "Error verifying event: MoveNode"},
    };
    // A fresh capture per case keeps one case's log lines from satisfying another case's
    // expectation.
    for (const auto& c : cases) {
        test::LogCapture log;
        const Read read = readAnswer(eventsAnswer(c.run));
        EXPECT_EQ(read.changes, c.expected.changes) << c.name;
        EXPECT_EQ(read.complete, c.expected.complete) << c.name;
        EXPECT_EQ(read.error, c.expected.error) << c.name;
        if (c.line != nullptr) {
            bool found = false;
            // A line must equal the expected text exactly; a line that merely contains it does not
            // count.
            for (const auto& line : log.lines()) found = found || line.text == c.line;
            EXPECT_TRUE(found) << c.name << ": " << c.line;
        }
    }
}

// A full copy with no nodes reads error 9, the same number `eventsAnswer` writes as the account
// status, and is not complete. The same answer carrying two nodes has no error.
TEST(GetEventsRequest, AnEmptyFullCopyIsAnError) {
    test::LogCapture log;
    const Read empty = readAnswer(eventsAnswer({}, true, 0));
    EXPECT_EQ(empty.error, 9);
    EXPECT_FALSE(empty.complete);
    const Read copy = readAnswer(eventsAnswer({}, true, 2));
    EXPECT_EQ(copy.error, 0);
    EXPECT_TRUE(copy.complete);
}

}  // namespace
}  // namespace velmora
