// The create-link request: its message, the handle text of its response and the share link it
// builds from the action's node and the web address setting.
#include <gtest/gtest.h>

#include "CreateLinkMessage_generated.h"
#include "CreateLinkResponse_generated.h"
#include "config/deployment_settings.h"
#include "request/create_link_request.h"
#include "support/fake_api_manager.h"
#include "support/take_message.h"
#include "velmora/mutable_action_data.h"
#include "velmora/node_data.h"

namespace velmora {
namespace {

// A node with a type and a key, as the cache hands it out.
class KeyedNode : public NodeData {
public:
    // Sets the inherited `type_` and `key_` directly, so the node carries just the two values the
    // link is built from and nothing else.
    KeyedNode(std::int32_t type, std::vector<std::uint8_t> key) {
        type_ = type;
        key_ = std::move(key);
    }
};

// Frames a `CreateLinkResponse` under the identifier "CRLR" with `finishWire`; `error` is the
// server's code and `pubhandle` the raw handle bytes that the request turns into text.
std::vector<std::uint8_t> createLinkResponse(std::int32_t error, std::vector<std::uint8_t> pubhandle) {
    flatbuffers::FlatBufferBuilder fbb;
    const auto handle = fbb.CreateVector(pubhandle);
    CreateLinkResponseBuilder response(fbb);
    response.add_error(error);
    response.add_pubhandle(handle);
    finishWire(fbb, response.Finish().Union(), "CRLR");
    return {fbb.GetBufferPointer(), fbb.GetBufferPointer() + fbb.GetSize()};
}

// `shareLink` takes the web address, the node type, the handle text and the key text. File, inbox,
// folder and link-root types append "#" plus the key. The register type uses the inbox path with
// no key. Record, cloud drive and an unknown type such as -1 give `std::nullopt`.
TEST(CreateLinkRequest, ShareLinkFormsByNodeType) {
    const struct {
        std::int32_t type;
        std::optional<std::string> link;
    } cases[] = {
        {kNodeFile, "https://web.test/file/aGFuZGxl#a2V5"},
        {kNodeInbox, "https://web.test/inbox/aGFuZGxl#a2V5"},
        {kNodeElectronicRegister, "https://web.test/inbox/aGFuZGxl"},
        {kNodeFolder, "https://web.test/folder/aGFuZGxl#a2V5"},
        {kNodeLinkRoot, "https://web.test/folder/aGFuZGxl#a2V5"},
        {kNodeRecord, std::nullopt},
        {kNodeCloudDrive, std::nullopt},
        {-1, std::nullopt},
    };
    // The type is streamed after a failed comparison, so the failing row can be told apart.
    for (const auto& c : cases)
        EXPECT_EQ(CreateLinkRequest::shareLink("https://web.test", c.type, "aGFuZGxl", "a2V5"), c.link) << c.type;
}

// For node 0 the field must be absent from the table, while the accessor still reads 0 as its
// default. A nonzero id must be written. Neither the delete field nor the expiry field is written
// in any case.
TEST(CreateLinkRequest, MessageNamesTheNodeOnly) {
    for (std::uint64_t node : {0ULL, 0x123456789AULL}) {
        auto action = std::make_shared<MutableActionData>(0);
        action->setNodeId2(node);
        const auto message = test::takeMessage(*std::make_shared<CreateLinkRequest>(action));
        const auto* table = GetSizePrefixedCreateLinkMessage(message.data());
        const auto* raw = reinterpret_cast<const flatbuffers::Table*>(table);
        EXPECT_EQ(raw->CheckField(CreateLinkMessage::VT_NODE), node != 0);
        EXPECT_EQ(table->node(), node);
        EXPECT_FALSE(raw->CheckField(CreateLinkMessage::VT_DELETE_));
        EXPECT_FALSE(raw->CheckField(CreateLinkMessage::VT_ETIME));
    }
}

// `savedWebUrl` is a member initializer, so it captures the setting before `SetUp` overwrites it.
// `TearDown` puts it back so other tests see the global as it was.
class CreateLinkApply : public ::testing::Test {
protected:
    void SetUp() override { deploymentSettings().webUrl = "https://web.test"; }
    void TearDown() override { deploymentSettings().webUrl = savedWebUrl; }

    // Runs the request over `response` with `node` as the action's node.
    std::shared_ptr<MutableActionData> run(const std::vector<std::uint8_t>& response, std::shared_ptr<NodeData> node) {
        auto action = std::make_shared<MutableActionData>(0);
        action->setNode(std::move(node));
        auto request = std::make_shared<CreateLinkRequest>(action);
        // `run` drives the steps in the order a live response takes: verify, process, then apply
        // against the manager. Whatever the outcome, the request must end up finished.
        EXPECT_TRUE(request->verifyFlatbuffer(response.data(), response.size()));
        EXPECT_TRUE(request->processFlatbuffer(response.data(), response.size()));
        request->applyResults(manager);
        EXPECT_TRUE(request->isFinished());
        return action;
    }

    const std::string savedWebUrl = deploymentSettings().webUrl;
    test::FakeApiManager manager;
    const std::vector<std::uint8_t> key = {'k', 'e', 'y', '!'};  // standard Base64 "a2V5IQ=="
};

TEST_F(CreateLinkApply, ASixByteHandleGivesAnEightCharacterFileLink) {
    const auto action = run(createLinkResponse(0, {1, 2, 3, 4, 5, 6}), std::make_shared<KeyedNode>(kNodeFile, key));
    EXPECT_EQ(action->getText3String(), "AQIDBAUG");
    EXPECT_EQ(action->getText7String(), "https://web.test/file/AQIDBAUG#a2V5IQ==");
    EXPECT_EQ(action->getError().getCode(), 0);
}

TEST_F(CreateLinkApply, ARegisterLinkCarriesNoKey) {
    const auto action =
        run(createLinkResponse(0, {1, 2, 3, 4, 5, 6}), std::make_shared<KeyedNode>(kNodeElectronicRegister, key));
    // The register form leaves the key out even though the node carries one.
    EXPECT_EQ(action->getText7String(), "https://web.test/inbox/AQIDBAUG");
}

TEST_F(CreateLinkApply, ATypeWithoutLinkFormIsAnUnknownError) {
    const auto action = run(createLinkResponse(0, {1, 2, 3, 4, 5, 6}), std::make_shared<KeyedNode>(kNodeRecord, key));
    // The server answered with error 0, but `kNodeRecord` has no link form. So no link is set, and
    // the action gets `kUnknownError`.
    EXPECT_EQ(action->getText7(), nullptr);
    EXPECT_EQ(action->getError().getCode(), kUnknownError);
}

TEST_F(CreateLinkApply, AServerErrorBuildsNoLink) {
    // Server error 13 is copied to the action. Neither the handle text nor the link is set,
    // although the response still carries a handle.
    const auto action = run(createLinkResponse(13, {1, 2, 3, 4, 5, 6}), std::make_shared<KeyedNode>(kNodeFile, key));
    EXPECT_EQ(action->getError().getCode(), 13);
    EXPECT_EQ(action->getText3(), nullptr);
    EXPECT_EQ(action->getText7(), nullptr);
}

}  // namespace
}  // namespace velmora
