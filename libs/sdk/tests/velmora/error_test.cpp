/*
 * Checks the table of error names: each code from 0 below kErrorCodeCount has a fixed message, and
 * any other code reads "INVALID". A default Error is code 0, and an action's error name follows
 * the code it holds.
 */
#include "velmora/error.h"

#include <gtest/gtest.h>

#include <string>

#include "velmora/mutable_action_data.h"

namespace velmora {
namespace {

TEST(Error, EveryCodeHasItsNameAndOthersReadInvalid) {
    const std::string expected[] = {
        "Success",
        "Not found",
        "Forbidden",
        "Session not valid",
        "Cryptographic error",
        "Wrong parameters",
        "Expired",
        "Already exists",
        "Server is busy",
        "Unknown error",
        "Too fast requests",
        "Temporarily unavailable",
        "Too many attempts",
        "Quota exceeded",
        "Taken down",
        "Range not satisfiable",
        "Cancelled",
        "Loop detected",
        "I/O error",
        "There is a problem with your invoicing information",
        "Invalid coupon",
        "Incomplete",
    };
    // The expected list must grow along with kErrorCodeCount. When a code is added without its
    // name, this assertion stops the test before the loop reads past the list.
    ASSERT_EQ(std::size(expected), static_cast<std::size_t>(kErrorCodeCount));
    for (int code = 0; code < kErrorCodeCount; ++code) {
        EXPECT_EQ(errorName(code), expected[code]) << code;
        EXPECT_EQ(Error(code).getName(), expected[code]) << code;
    }
    // 22 is one past the last code, since the list holds 22 names for codes 0 through 21.
    for (int code : {22, -1, 1000, INT32_MIN}) {
        EXPECT_STREQ(errorName(code), "INVALID") << code;
    }
}

TEST(Error, DefaultIsSuccess) {
    const Error error;
    EXPECT_EQ(error.getCode(), 0);
    EXPECT_STREQ(error.getName(), "Success");
}

// Setting one action's error from another's carries the code over, and the name is looked up again
// from that code, so -1 reads "INVALID".
TEST(Error, CopyingAnActionsErrorCarriesTheCodeOnly) {
    MutableActionData source(ActionType::LOGIN);
    source.setError(Error(kQuotaExceeded));
    MutableActionData target(ActionType::UPDATE);
    target.setError(source.getError());
    EXPECT_EQ(target.getError().getCode(), kQuotaExceeded);
    EXPECT_STREQ(target.getErrorName(), "Quota exceeded");
    target.setError(Error(-1));
    EXPECT_STREQ(target.getErrorName(), "INVALID");
}

}  // namespace
}  // namespace velmora
