/*
 * Checks two path helpers against fixed tables: parsePathPrefix splits the root prefix off a path
 * string, and rootPathPrefix writes the prefix a root node gets from its type and id. Each case
 * streams its path or type, so a failure names the case.
 */
#include "cloud/node_path.h"

#include <gtest/gtest.h>

#include "database/mutable_node_data.h"
#include "velmora/handle.h"

namespace velmora {
namespace {

TEST(NodePath, PrefixTable) {
    // One fixed id yields both the handle spelled into the secret paths and the secretId those
    // cases expect back.
    const std::string handle = idHandleOrEmpty(0x112233445566);
    // Length counts the prefix characters, slash included: "//bin/" is 6, a bare handle after
    // "//sec/" gives 14, and the slash after it 15; "//bin" without its slash and an upper-case
    // name are rejected.
    const struct {
        std::string path;
        bool valid;
        std::uint32_t index;
        std::size_t length;
        std::uint64_t secret;
    } cases[] = {
        {"/", true, 0, 1, 0},
        {"/docs/a", true, 0, 1, 0},
        {"//bin/", true, 2, 6, 0},
        {"//bin/x", true, 2, 6, 0},
        {"//bak/", true, 1, 6, 0},
        {"//reg/", true, 3, 6, 0},
        {"//shd/", true, 4, 6, 0},
        {"//cnt/", true, 7, 6, 0},
        {"//sec/" + handle, true, 6, 14, 0x112233445566},
        {"//sec/" + handle + "/", true, 6, 15, 0x112233445566},
        {"//sec/" + handle + "/docs", true, 6, 15, 0x112233445566},
        {"//sec/", false, 0, 0, 0},
        {"//sec//x", false, 0, 0, 0},
        {"//bin", false, 0, 0, 0},
        {"//BIN/", false, 0, 0, 0},
        {"//", false, 0, 0, 0},
        {"//xyz/a", false, 0, 0, 0},
        {"", false, 0, 0, 0},
        {"docs", false, 0, 0, 0},
    };
    for (const auto& c : cases) {
        auto prefix = parsePathPrefix(c.path);
        // ASSERT ends the test at the first path whose validity differs from the table.
        ASSERT_EQ(prefix.has_value(), c.valid) << c.path;
        if (prefix) {
            EXPECT_EQ(prefix->rootIndex, c.index) << c.path;
            EXPECT_EQ(prefix->length, c.length) << c.path;
            EXPECT_EQ(prefix->secretId, c.secret) << c.path;
        }
    }
}

TEST(NodePath, RootPrefixes) {
    const struct {
        std::int32_t type;
        std::uint64_t id;
        std::string expected;
    } cases[] = {
        {kNodeCloudDrive, 1, ""},
        {kNodeBackups, 2, "//bak"},
        {kNodeRecycleBin, 3, "//bin"},
        {kNodeElectronicRegister, 4, "//reg"},
        {kNodeSharedFolders, 5, "//shd"},
        {kNodeContacts, 7, "//cnt"},
        {5, 8, ""},
        {kNodeFolder, 9, ""},
        {kNodeSecretRoot, 0x112233445566, "//sec/" + idHandleOrEmpty(0x112233445566)},
    };
    for (const auto& c : cases) {
        MutableNodeData root;
        root.setId(c.id);
        root.setType(c.type);
        EXPECT_EQ(rootPathPrefix(root), c.expected) << c.type;
    }
}

}  // namespace
}  // namespace velmora
