/*
 * Checks that toNativePath turns every backslash into a slash, a trailing one included, and leaves
 * slashes, empty input and all other characters as they are.
 */
#include "platform/native_path.h"

#include <gtest/gtest.h>

namespace velmora {
namespace {

TEST(NativePath, BothSeparatorsReachLinuxAsSlashes) {
    struct Case {
        const char* in;
        const char* out;
    };
    const Case cases[] = {
        {"", ""},
        {"a/b", "a/b"},
        {"a\\b", "a/b"},
        {".\\_update_files\\x.dll", "./_update_files/x.dll"},
        {"/tmp\\mixed/path\\", "/tmp/mixed/path/"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(toNativePath(c.in), c.out) << c.in;
    }
}

}  // namespace
}  // namespace velmora
