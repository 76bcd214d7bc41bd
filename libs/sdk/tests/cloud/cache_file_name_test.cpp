#include "cloud/cache_file_name.h"

#include <gtest/gtest.h>

namespace velmora {
namespace {

TEST(CacheFileName, FolderAndSessionPrefix) {
    const struct {
        const char* folder;
        std::string session;
        const char* expected;
    } cases[] = {
        {"/data", "AbCdEfGh1234", "/data/cloud-v27-AbCdEfGh"},
        {"/data/", "AbCdEfGh", "/data/cloud-v27-AbCdEfGh"},
        {"C:\\data\\", "AbCdEfGh", "C:\\data\\cloud-v27-AbCdEfGh"},
        {"", "AbCdEfGh", "cloud-v27-AbCdEfGh"},
        {"/data", "abc", "/data/cloud-v27-abc"},
        {"/data", "", "/data/cloud-v27-"},
        {"/data", "a-b_c-d_e", "/data/cloud-v27-a-b_c-d_"},
        // A session identifier never reaches the folder part of the name.
        {"/data", "../../x", "/data/cloud-v27-%2E%2E%2F%2E%2E%2Fx"},
        {"/data", "a/b\\c%d", "/data/cloud-v27-a%2Fb%5Cc%25d"},
        {"/data", std::string("a\0b", 3), "/data/cloud-v27-a%00b"},
        {"/data", "\xC3\xA9t\xC3\xA9", "/data/cloud-v27-%C3%A9t%C3%A9"},
        {"/data", "a+b=c d.", "/data/cloud-v27-a%2Bb%3Dc%20d%2E"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(cloudCacheFileName(c.folder, c.session), c.expected) << c.session;
    }
}

TEST(CacheFileName, DistinctSessionsGiveDistinctNames) {
    // "%" is escaped itself, so an escaped character never reads as another identifier.
    EXPECT_NE(cloudCacheFileName("/d", "%2F"), cloudCacheFileName("/d", "/"));
    EXPECT_EQ(cloudCacheFileName("/d", "same1234x"), cloudCacheFileName("/d", "same1234y"));
}

// Where the shared name belongs to another account or link, a session's own name adds a digest
// of its whole identifier (as sha256sum prints it): the same for every start of the session.
TEST(CacheFileName, OwnNameAddsADigestOfTheWholeIdentifier) {
    EXPECT_EQ(cloudCacheFileOwnName("/data", "AbCdEfGh1234"),
              "/data/cloud-v27-AbCdEfGh-87ce47d19f92e481");
    EXPECT_NE(cloudCacheFileOwnName("/d", "same1234x"), cloudCacheFileOwnName("/d", "same1234y"));
    EXPECT_NE(linkCacheFileMark("same1234x"), linkCacheFileMark("same1234y"));
    EXPECT_GT(linkCacheFileMark("same1234x"), 0);
}

}  // namespace
}  // namespace velmora
