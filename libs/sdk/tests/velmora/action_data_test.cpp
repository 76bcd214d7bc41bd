/*
 * Checks MutableActionData's accessors: how node and user ids turn into handle text and back, how
 * unset texts, node lists and key material read, and how the crypto scheme comes from number 7.
 * Each test builds its own action, so the tests share no state.
 */
#include "velmora/mutable_action_data.h"

#include <gtest/gtest.h>

#include <string>

namespace velmora {
namespace {

// All four id fields encode the same way, so each case sets one value into every field and expects
// the same text from each.
TEST(ActionData, IdsCarryTheirHandleText) {
    const struct {
        std::uint64_t id;
        const char* handle;
    } cases[] = {
        {0, "AAAAAAAA"},
        // Memory order: the least significant byte is encoded first.
        {0x112233445566, "ZlVEMyIR"},
        {0x665544332211, "ESIzRFVm"},
        {0xFFFF665544332211, "ESIzRFVm"},  // only the low 48 bits make the handle
        {0xFFFFFFFFFFFF, "________"},
    };
    for (const auto& c : cases) {
        MutableActionData action(ActionType::GET_NODE);
        action.setNodeId1(c.id);
        action.setNodeId2(c.id);
        action.setNodeId3(c.id);
        action.setUserId(c.id);
        EXPECT_EQ(action.getNodeId1Text(), c.handle);
        EXPECT_EQ(action.getNodeId2Text(), c.handle);
        EXPECT_EQ(action.getNodeId3Text(), c.handle);
        EXPECT_EQ(action.getUserIdText(), c.handle);
    }
    // A newly built action reads id 0, so its handle matches the zero case above.
    EXPECT_EQ(MutableActionData(ActionType::GET_NODE).getNodeId2Text(), "AAAAAAAA");
}

// Setting by text writes the decoded bytes over the id from its lowest byte up and keeps the
// higher bytes. For example, "_w" turns 0xAABBCCDDEEFF0011 into 0xAABBCCDDEEFF00FF, so only the
// lowest byte changes, and an empty text changes nothing.
TEST(ActionData, NodeId2FromTextOverwritesOnlyTheDecodedBytes) {
    const struct {
        std::uint64_t before;
        const char* handle;
        std::uint64_t after;
    } cases[] = {
        {0, "ESIzRFVm", 0x665544332211},
        {0xAABBCCDDEEFF0011, "ESIzRFVm", 0xAABB665544332211},
        {0xAABBCCDDEEFF0011, "_w", 0xAABBCCDDEEFF00FF},
        {0xAABBCCDDEEFF0011, "", 0xAABBCCDDEEFF0011},
        {0, "AQIDBAUGBwgJCgs", 0x0807060504030201},  // 11 bytes decoded, 8 kept
    };
    for (const auto& c : cases) {
        MutableActionData action(ActionType::GET_NODE);
        action.setNodeId2(c.before);
        action.setNodeId2Text(c.handle);
        EXPECT_EQ(action.getNodeId2(), c.after) << c.handle;
        // The getter gives back the text exactly as it was set, even "_w", which is shorter than
        // the eight characters an id set by number reads.
        EXPECT_EQ(action.getNodeId2Text(), c.handle);
    }
}

// Texts start unset and read null. The String getter turns an unset text into an empty string, and
// clearText(7) makes text 7 unset again.
TEST(ActionData, UnsetTextsReadNullOrEmpty) {
    MutableActionData action(ActionType::UPDATE);
    EXPECT_EQ(action.getText1(), nullptr);
    EXPECT_EQ(action.getText7String(), "");
    action.setText3("");
    ASSERT_NE(action.getText3(), nullptr);  // an empty text counts as set
    action.setText7("./_update_files");
    EXPECT_EQ(action.getText7String(), "./_update_files");
    action.clearText(7);
    EXPECT_EQ(action.getText7(), nullptr);
}

// Before any list is set, getNodes returns an empty list, not null. Afterwards it returns the very
// shared list that was set, as the pointer comparison shows.
TEST(ActionData, NodeListIsNeverNull) {
    MutableActionData action(ActionType::GET_CHILDREN);
    auto nodes = action.getNodes();
    ASSERT_NE(nodes, nullptr);
    EXPECT_TRUE(nodes->empty());
    auto set = std::make_shared<NodeList>(2);
    action.setNodes(set);
    EXPECT_EQ(action.getNodes(), set);
}

// The test reads the kShareKey and kMetadata slots by the numbers 3 and 16, so those constants
// must keep those values. An empty vector still counts as set, and clearing one slot makes it read
// null again.
TEST(ActionData, KeyMaterialIsAbsentUntilSetAndCopied) {
    MutableActionData action(ActionType::LOGIN_LINK);
    EXPECT_EQ(action.getKeyMaterial(key_slot::kShareKey), nullptr);
    const std::uint8_t bytes[] = {1, 2, 3};
    action.setKeyMaterial(key_slot::kShareKey, bytes, sizeof bytes);
    ASSERT_NE(action.getKeyMaterial(3), nullptr);
    EXPECT_EQ(*action.getKeyMaterial(3), ByteVector({1, 2, 3}));
    action.setKeyMaterial(key_slot::kMetadata, ByteVector{});
    ASSERT_NE(action.getKeyMaterial(16), nullptr);  // empty, but present
    action.clearKeyMaterial(key_slot::kShareKey);
    EXPECT_EQ(action.getKeyMaterial(3), nullptr);
}

// For 0x1234, getCryptoScheme gives 0x34, while number 7 itself keeps all its bits.
TEST(ActionData, CryptoSchemeKeepsTheLowByteOfNumber7) {
    MutableActionData action(ActionType::DOWNLOAD);
    action.setNumber7(0x1234);
    EXPECT_EQ(action.getNumber7(), 0x1234);
    EXPECT_EQ(action.getCryptoScheme(), 0x34);
}

}  // namespace
}  // namespace velmora
