/*
 * Checks the two lookups from an action type number to its name. Both give the same name for a
 * known type and "INVALID" for any other, but only the checked lookup logs an error, and the name
 * an action reports never logs.
 */
#include "velmora/action_type.h"

#include <gtest/gtest.h>
#include <string>

#include "captured_log.h"

#include "velmora/mutable_action_data.h"

namespace velmora {
namespace {

TEST(ActionType, KnownTypesHaveTheirNames) {
    const struct {
        std::int32_t type;
        const char* name;
    } cases[] = {{0, "TEST"},          {7, "MANAGE_2FA"},
                 {30, "BACKUP"},       {57, "GET_NEXT_SNAPSHOTS_BY_DEVICE"},
                 {83, "UPDATE"},       {87, "DESTROY"},
                 {99, "GET_NODE_TREE"}};
    // A fresh CapturedLog for each case means the empty-log check covers only that case's two
    // lookups.
    for (const auto& c : cases) {
        CapturedLog log;
        EXPECT_STREQ(checkedActionTypeName(c.type), c.name);
        EXPECT_STREQ(actionTypeName(c.type), c.name);
        EXPECT_EQ(log.text(), "");
    }
    EXPECT_STREQ(actionTypeName(ActionType::MANAGE_SENT_RECORDS), "MANAGE_SENT_RECORDS");
}

TEST(ActionType, UnknownTypesReadInvalidAndTheCheckedLookupLogs) {
    // The plain lookup runs first, so the log afterwards holds only the checked lookup's single
    // line, with the number appended.
    for (std::int32_t type : {100, -1, INT32_MIN}) {
        CapturedLog log;
        EXPECT_STREQ(actionTypeName(type), "INVALID");
        EXPECT_EQ(log.text(), "");
        EXPECT_STREQ(checkedActionTypeName(type), "INVALID");
        EXPECT_EQ(log.text(),
                  "error [action] Trying to get the name of an invalid action processor type: " +
                      std::to_string(type) + "\n");
    }
}

TEST(ActionType, ActionDataNamesItsTypeSilently) {
    CapturedLog log;
    EXPECT_STREQ(MutableActionData(ActionType::UPDATE).getTypeName(), "UPDATE");
    EXPECT_STREQ(MutableActionData(100).getTypeName(), "INVALID");
    EXPECT_EQ(log.text(), "");
}

}  // namespace
}  // namespace velmora
