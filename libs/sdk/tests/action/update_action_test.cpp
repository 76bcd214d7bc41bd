// The update action's input check, mode by mode.
#include "action/update_action.h"

#include <gtest/gtest.h>

namespace velmora {
namespace {

// An action for the given mode with all seven texts present but empty, a nonzero number1 and a
// one-byte key; each case below takes one thing away.
std::shared_ptr<MutableActionData> complete(std::int64_t mode) {
    auto action = std::make_shared<MutableActionData>(ActionType::UPDATE);
    action->setValue3(mode);
    for (int text = 1; text <= 7; ++text) action->setText(text, "");  // an empty text is present
    action->setNumber1(1080200);
    action->setKeyMaterial(key_slot::kKeyBuffer, std::vector<std::uint8_t>{1});
    return action;
}

TEST(UpdateAction, InputCheckByMode) {
    UpdateAction processor(nullptr, nullptr, nullptr);
    const struct {
        std::int64_t mode;
        std::vector<int> required;  // texts whose absence fails the check
        bool needsKey;
    } modes[] = {
        {1, {5, 7, 3}, true},
        {2, {5, 3, 4}, false},
        {3, {5, 7, 1, 3, 4}, false},
        {4, {5, 7, 1, 3, 4}, false},
    };
    // For each mode: the complete action passes, clearing a required text fails, clearing any
    // other text passes, number1 0 fails, and the key is needed only in mode 1.
    for (const auto& m : modes) {
        SCOPED_TRACE(m.mode);
        EXPECT_TRUE(processor.checkParameters(complete(m.mode)));
        for (int text = 1; text <= 7; ++text) {
            auto action = complete(m.mode);
            action->clearText(text);
            const bool required = std::find(m.required.begin(), m.required.end(), text) != m.required.end();
            EXPECT_EQ(processor.checkParameters(action), !required) << "text " << text;
        }
        auto noVersion = complete(m.mode);
        noVersion->setNumber1(0);
        EXPECT_FALSE(processor.checkParameters(noVersion));
        auto noKey = complete(m.mode);
        noKey->clearKeyMaterial(key_slot::kKeyBuffer);
        EXPECT_EQ(processor.checkParameters(noKey), !m.needsKey);
    }
    // Modes outside 1 to 4 fail, including one whose low 32 bits are 4, so the check uses the full
    // 64-bit value.
    for (std::int64_t mode : {std::int64_t{0}, std::int64_t{5}, std::int64_t{-1}, (std::int64_t{1} << 32) | 4})
        EXPECT_FALSE(processor.checkParameters(complete(mode))) << mode;
    // Mode 4 needs no session.
    EXPECT_FALSE(processor.requiresSession(complete(4)));
    EXPECT_EQ(processor.getType(), 83);
    EXPECT_STREQ(processor.getName(), "UPDATE");
}

}  // namespace
}  // namespace velmora
