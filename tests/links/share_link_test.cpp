/*
 * Tests file and folder share links. The owner makes them with CREATE_LINK, and the stranger, who
 * has no session, reads them with GET_LINK_INFO and downloads through them. Keys whose standard
 * Base64 holds '+', '/' and '=' are chosen on purpose, so link parsing meets every character the
 * URL-safe alphabet replaces. Further tests go case by case through malformed links, CREATE_LINK's
 * refusals, and a link login that must leave an account's session and secrets unchanged. Every key
 * in play is registered with the watch, and no test may leak one to the service.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <set>

#include "crypto/cryptopp_base64.h"
#include "database/mutable_node_data.h"
#include "support/file_bytes.h"
#include "link_fixture.h"

namespace velmora::test {
namespace {

// Helpers for making files and links as the owner and reading links as the stranger.
class ShareLinkTest : public LinkFixture {
protected:
    // A key whose standard Base64 holds "+", "/" and "=".
    static Bytes awkwardKey(std::uint8_t seed) {
        // 32 bytes is not a multiple of 3, so the standard Base64 of this key always ends in one
        // '='.
        Bytes key = filled(32, seed);
        key[0] = 0xfb;
        key[1] = 0xff;
        key[2] = 0xbf;
        return key;
    }

    // An empty file node with the given key under `parent`.
    std::uint64_t addFile(std::uint64_t parent, const std::string& name, const Bytes& key) {
        // ADD_NODES puts the node under the parent in node id 3, with a key the test picked, so
        // the test knows the key without reading it back. Returns the new id, or 0 when no node
        // came back.
        auto action = act(*a, ActionType::ADD_NODES, [&](MutableActionData& x) {
            auto node = std::make_shared<MutableNodeData>();
            node->setType(kNodeFile);
            node->setName(name);
            node->setKey(key.data(), key.size());
            x.setNodes(std::make_shared<NodeList>(NodeList{node}));
            x.setNodeId3(parent);
        });
        EXPECT_TRUE(action->getError().isSuccess()) << name << " " << action->getErrorName();
        return action->getNode() ? action->getNode()->getId() : 0;
    }

    // Whether a key's standard Base64 holds "+", "/" and "=".
    static bool awkward(const std::vector<std::uint8_t>& key) {
        const std::string text = CryptoppBase64().encodeText(key.data(), key.size());
        return text.find('+') != std::string::npos && text.find('/') != std::string::npos &&
               text.find('=') != std::string::npos;
    }

    // Uploads local files of `size` bytes under `parent` until one's key is awkward; its node.
    std::shared_ptr<MutableNodeData> uploadAwkward(std::uint64_t parent, std::size_t size, const std::string& stem) {
        // Upload keys are made by the client, so the test keeps uploading new files until one key
        // qualifies. Each of the up to 60 attempts has its own name and seed.
        for (int attempt = 0; attempt < 60; ++attempt) {
            const std::string name = stem + std::to_string(attempt) + ".bin";
            auto upload = std::make_shared<MutableActionData>(ActionType::UPLOAD);
            upload->setText5(localFile(name, size, attempt + 11));
            upload->setNodeId3(parent);
            upload->setNumber1(kNodeFile);
            upload->setFileSize(static_cast<std::int64_t>(size));
            EXPECT_TRUE(runTransfer(*a, upload));
            EXPECT_TRUE(upload->getError().isSuccess()) << upload->getErrorName();
            // childOf finds the uploaded node by name under the parent in the owner's cache.
            auto node = childOf(*a, parent, name);
            if (node && node->getKey() && awkward(*node->getKey())) return node;
        }
        ADD_FAILURE() << "no awkward key in 60 uploads";
        return nullptr;
    }

    std::shared_ptr<MutableActionData> createLink(std::uint64_t node) {
        // createLink runs as the owner, and linkInfo below as the stranger, who has no session.
        return act(*a, ActionType::CREATE_LINK, [&](MutableActionData& x) { x.setNodeId2(node); });
    }
    std::shared_ptr<MutableActionData> linkInfo(const std::string& link) {
        return act(*stranger, ActionType::GET_LINK_INFO, [&](MutableActionData& x) { x.setText7(link); });
    }
};

TEST_F(ShareLinkTest, FileAndFolderLinksOpenWithoutASession) {
    const Bytes fileKey = awkwardKey(3);
    keys.watch("file key", fileKey);
    const std::uint64_t file = addFile(drive, "Résumé 2026.pdf", fileKey);
    ASSERT_NE(file, 0u);
    auto fileLink = createLink(file);
    ASSERT_TRUE(fileLink->getError().isSuccess()) << fileLink->getErrorName();
    const std::string fileText = fileLink->getText7String();
    // 6 is the length of "/file/". The rest is the handle, '#', then the key text.
    const std::string fileRest = fileText.substr(fileText.find("/file/") + 6);
    ASSERT_NE(fileText.find("/file/"), std::string::npos) << fileText;
    // The handle is 22 characters, so '#' is at index 22 of the rest and the key text starts at
    // 23.
    EXPECT_EQ(fileRest.find('#'), 22u) << fileText;
    for (char c : {'+', '/', '='}) {
        // Searching from index 23 looks only in the key text.
        EXPECT_NE(fileRest.find(c, 23), std::string::npos) << c << " in " << fileText;
    }

    // A folder is shared as a fresh copy under the shared-folders root.
    const std::uint64_t folder = add(*a, drive, "Holiday photos");
    const std::uint64_t inner = add(*a, folder, "Day one");
    // A subfolder holding a file, so the copy below must reach two levels down.
    ASSERT_NE(addFile(inner, "beach.jpg", awkwardKey(9)), 0u);
    auto original = nodeOf(*a, folder);
    ASSERT_TRUE(original && original->getKey());
    keys.watch("folder key", *original->getKey());
    keys.watch("inner folder key", *nodeOf(*a, inner)->getKey());
    // awkwardKey is deterministic, so calling it again gives beach.jpg's key for the watch.
    keys.watch("beach.jpg key", awkwardKey(9));
    auto folderLink = createLink(folder);
    ASSERT_TRUE(folderLink->getError().isSuccess()) << folderLink->getErrorName();
    const std::string folderText = folderLink->getText7String();
    ASSERT_NE(folderText.find("/folder/"), std::string::npos) << folderText;
    auto copy = folderLink->getNode();
    ASSERT_TRUE(copy && copy->getKey());
    keys.watch("shared copy key", *copy->getKey());
    // The shared copy is a new kNodeLinkRoot under the fifth root id, with its own id and a fresh
    // key but the original's name.
    EXPECT_EQ(copy->getType(), kNodeLinkRoot);
    EXPECT_EQ(copy->getParent(), cloud.rootIds().at(4));
    EXPECT_NE(copy->getId(), folder);
    EXPECT_NE(*copy->getKey(), *original->getKey());
    EXPECT_EQ(std::string(copy->getName()), "Holiday photos");
    auto innerCopy = childOf(*a, copy->getId(), "Day one");
    ASSERT_TRUE(innerCopy && innerCopy->getKey());
    keys.watch("inner copy key", *innerCopy->getKey());
    EXPECT_NE(innerCopy->getId(), inner);
    // The subfolder is copied as well, with a new id and key, and the file is found under the
    // copy.
    EXPECT_NE(*innerCopy->getKey(), *nodeOf(*a, inner)->getKey());
    EXPECT_TRUE(childOf(*a, innerCopy->getId(), "beach.jpg"));
    // The account's own folder is as it was.
    EXPECT_EQ(*nodeOf(*a, folder)->getKey(), *original->getKey());
    EXPECT_EQ(nodeOf(*a, folder)->getParent(), drive);

    // A manager without a session reads both.
    for (const auto& [text, name, type] : {std::tuple{fileText, "Résumé 2026.pdf", kNodeFile},
                                           std::tuple{folderText, "Holiday photos", kNodeLinkRoot}}) {
        auto info = linkInfo(text);
        ASSERT_TRUE(info->getError().isSuccess()) << text << " " << info->getErrorName();
        EXPECT_EQ(info->getText5String(), name);
        ASSERT_TRUE(info->getNode());
        EXPECT_EQ(std::string(info->getNode()->getName()), name);
        EXPECT_EQ(info->getNode()->getType(), type);
        // Reading a link never gives the stranger a session.
        EXPECT_TRUE(stranger->manager().getSession().empty());
    }
    // The same link in the URL-safe alphabet without padding.
    std::string urlSafe = fileText;
    // Only the text after "/file/" is rewritten, '+' to '-' and '/' to '_'. Then every '=' is
    // dropped, leaving the unpadded URL-safe form.
    for (std::size_t i = fileText.find("/file/") + 6; i < urlSafe.size(); ++i) {
        if (urlSafe[i] == '+') urlSafe[i] = '-';
        if (urlSafe[i] == '/') urlSafe[i] = '_';
    }
    urlSafe.erase(std::remove(urlSafe.begin(), urlSafe.end(), '='), urlSafe.end());
    auto again = linkInfo(urlSafe);
    EXPECT_TRUE(again->getError().isSuccess()) << urlSafe << " " << again->getErrorName();
    EXPECT_EQ(keys.leaks(), std::vector<std::string>{});
}

TEST_F(ShareLinkTest, BadLinksEndWithClearErrors) {
    const std::uint64_t file = addFile(drive, "plain.txt", awkwardKey(5));
    auto made = createLink(file);
    ASSERT_TRUE(made->getError().isSuccess()) << made->getErrorName();
    const std::string link = made->getText7String();
    const std::size_t at = link.find("/file/") + 6;
    // The handle is the 22 characters after "/file/", and web is everything up to and including
    // "/file/".
    const std::string handle = link.substr(at, 22);
    const std::string web = link.substr(0, at);
    std::string wrongKey = link;
    // Index at + 23 is the key's first character. Changing it keeps the link well formed, so the
    // failure only shows when decrypting, as kCryptographicError.
    wrongKey[at + 23] = wrongKey[at + 23] == 'A' ? 'B' : 'A';
    std::string damaged = link;
    // '!' is in neither Base64 alphabet, so the handle cannot be decoded.
    damaged[at + 3] = '!';

    // Each case breaks one part of a link: the handle's length or characters, the key, the path
    // word, or the action that reads it. A valid file link given to LOGIN_LINK also ends in
    // kWrongParameters.
    const struct {
        const char* name;
        ActionType type;
        std::string text;
        std::int32_t error;
    } cases[] = {
        {"damaged handle", ActionType::GET_LINK_INFO, damaged, kWrongParameters},
        {"wrong key", ActionType::GET_LINK_INFO, wrongKey, kCryptographicError},
        {"handle of 23 characters", ActionType::GET_LINK_INFO, web + handle + "A" + link.substr(at + 22),
         kWrongParameters},
        {"handle of 300 characters", ActionType::GET_LINK_INFO, web + std::string(300, 'A') + link.substr(at + 22),
         kWrongParameters},
        {"no key", ActionType::GET_LINK_INFO, web + handle + "#", kWrongParameters},
        {"no handle", ActionType::GET_LINK_INFO, link.substr(0, at - 6) + "/folder/#" + link.substr(at + 23),
         kWrongParameters},
        {"unknown handle", ActionType::GET_LINK_INFO, web + "AAAAAAAAAAAAAAAAAAAAAA" + link.substr(at + 22),
         kNotFound},
        {"not a link", ActionType::GET_LINK_INFO, "hello", kWrongParameters},
        {"record link with a wrong form", ActionType::GET_RECORD_INFO, web + handle, kWrongParameters},
        {"record link of no record", ActionType::GET_RECORD_INFO,
         link.substr(0, at - 6) + "/record/" + link.substr(at), kNotFound},
        {"inbox link never read", ActionType::LOGIN_LINK, link.substr(0, at - 6) + "/inbox/" + handle,
         kNotFound},
        {"login link of no form", ActionType::LOGIN_LINK, link, kWrongParameters},
        {"folder login without handle", ActionType::LOGIN_LINK,
         link.substr(0, at - 6) + "/folder/#" + link.substr(at + 23), kWrongParameters},
        {"inbox link of 23 characters", ActionType::GET_INBOX_INFO,
         link.substr(0, at - 6) + "/inbox/" + handle + "A", kWrongParameters},
    };
    for (const auto& c : cases) {
        auto action = act(*stranger, c.type, [&](MutableActionData& x) { x.setText7(c.text); });
        EXPECT_EQ(action->getError().getCode(), c.error) << c.name << ": " << c.text;
        // No case expects error 0, so every case must come back without a node.
        EXPECT_FALSE(action->getNode() && c.error != 0) << c.name;
    }
    // None of the failed logins left the stranger with a session.
    EXPECT_TRUE(stranger->manager().getSession().empty());
    // A link holding both forms is read as a file link, wherever the folder form stands.
    auto both = linkInfo(link.substr(0, at - 6) + "/folder/AAECAwQF" + link.substr(at - 6));
    ASSERT_TRUE(both->getError().isSuccess()) << both->getErrorName();
    EXPECT_EQ(both->getNode()->getType(), kNodeFile);
}

TEST_F(ShareLinkTest, CreateLinkTakesFilesFoldersInboxesAndTheRegister) {
    auto registerLink = act(*a, ActionType::CREATE_LINK, [](MutableActionData& x) { x.setValue3(1); });
    ASSERT_TRUE(registerLink->getError().isSuccess()) << registerLink->getErrorName();
    const std::string text = registerLink->getText7String();
    EXPECT_NE(text.find("/inbox/"), std::string::npos) << text;
    EXPECT_EQ(text.find('#'), std::string::npos) << text;
    // The register link holds "/inbox/" but no '#', so it carries no key. Node id 2 comes back as
    // the fourth root id.
    EXPECT_EQ(registerLink->getNodeId2(), cloud.rootIds().at(3));

    // An unknown id ends in kNotFound. The drive root, or no node at all, ends in
    // kWrongParameters. The stranger without an account gets kForbidden.
    auto unknown = createLink(987654321);
    EXPECT_EQ(unknown->getError().getCode(), kNotFound);
    auto root = createLink(drive);
    EXPECT_EQ(root->getError().getCode(), kWrongParameters);
    auto none = act(*a, ActionType::CREATE_LINK, [](MutableActionData&) {});
    EXPECT_EQ(none->getError().getCode(), kWrongParameters);
    auto loggedOut = act(*stranger, ActionType::CREATE_LINK, [&](MutableActionData& x) { x.setNodeId2(drive); });
    EXPECT_EQ(loggedOut->getError().getCode(), kForbidden);
}

// The round trip of links whose keys' Base64 holds "+", "/" and "=": made by CREATE_LINK,
// opened by GET_LINK_INFO from a manager without an account.
TEST_F(ShareLinkTest, LinksWithAwkwardKeysOpenFromAManagerWithoutAnAccount) {
    // A file of 1048576 + 17 bytes, a little over 1 MiB.
    auto file = uploadAwkward(drive, 1048576 + 17, "report");
    ASSERT_TRUE(file);
    keys.watch("file key", *file->getKey());
    auto fileLink = createLink(file->getId());
    ASSERT_TRUE(fileLink->getError().isSuccess()) << fileLink->getErrorName();

    // Folder copies get fresh keys: share until one is awkward.
    const std::uint64_t folder = add(*a, drive, "Shared tree");
    auto inside = uploadAwkward(folder, 4099, "inside");
    ASSERT_TRUE(inside);
    keys.watch("inner file key", *inside->getKey());
    std::string folderText;
    // Each CREATE_LINK of the folder makes a new copy with a fresh key. Every copy's key is
    // watched, since each one was sent, and the loop stops at the first awkward key.
    for (int attempt = 0; attempt < 60 && folderText.empty(); ++attempt) {
        auto made = createLink(folder);
        ASSERT_TRUE(made->getError().isSuccess()) << made->getErrorName();
        ASSERT_TRUE(made->getNode() && made->getNode()->getKey());
        keys.watch("shared copy key " + std::to_string(attempt), *made->getNode()->getKey());
        if (awkward(*made->getNode()->getKey())) folderText = made->getText7String();
    }
    ASSERT_FALSE(folderText.empty()) << "no awkward folder key in 60 links";

    for (const auto& [text, name] : {std::pair{fileLink->getText7String(), std::string(file->getName())},
                                     std::pair{folderText, std::string("Shared tree")}}) {
        auto info = linkInfo(text);
        ASSERT_TRUE(info->getError().isSuccess()) << text << " " << info->getErrorName();
        EXPECT_EQ(info->getText5String(), name) << text;
    }
    EXPECT_TRUE(stranger->manager().getSession().empty());

    // DOWNLOAD of the file link by the manager without an account: the same bytes, under the
    // node's name in the target folder.
    TempFolder target;
    auto download = act(*stranger, ActionType::DOWNLOAD, [&](MutableActionData& x) {
        x.setText7(fileLink->getText7String());
        // The trailing "/" makes text 5 a target folder, so the file is saved there under the
        // node's name.
        x.setText5(target.path().string() + "/");
    });
    ASSERT_TRUE(download->getError().isSuccess()) << download->getErrorName();
    EXPECT_EQ(readBytes(target.file(file->getName())), readBytes(files.file(file->getName())));

    // DOWNLOAD of the folder link: every file uploaded into the shared folder, byte for byte.
    const std::string tree = target.file("tree");
    auto folderDownload = act(*stranger, ActionType::DOWNLOAD, [&](MutableActionData& x) {
        x.setText7(folderText);
        x.setText5(tree);
    });
    ASSERT_TRUE(folderDownload->getError().isSuccess()) << folderDownload->getErrorName();
    std::set<std::string> uploaded, downloaded;
    // Expected names are the local files starting with "inside", made by uploadAwkward inside the
    // shared folder. The download must hold exactly those names, each byte for byte equal to its
    // local file.
    for (const auto& entry : std::filesystem::directory_iterator(files.path())) {
        const std::string name = entry.path().filename().string();
        if (name.rfind("inside", 0) == 0) uploaded.insert(name);
    }
    for (const auto& entry : std::filesystem::directory_iterator(tree)) {
        const std::string name = entry.path().filename().string();
        downloaded.insert(name);
        EXPECT_EQ(readBytes(entry.path().string()), readBytes(files.file(name))) << name;
    }
    EXPECT_EQ(downloaded, uploaded);
    EXPECT_TRUE(stranger->manager().getSession().empty());
    EXPECT_EQ(keys.leaks(), std::vector<std::string>{});
}

}  // namespace
}  // namespace velmora::test

namespace velmora::test {
namespace {

// A link session holds neither a user key nor an address; a link login answered without a
// session opens nothing and leaves the session held before as it was.
TEST_F(ShareLinkTest, ALinkSessionRecoversNothingAndALoginWithoutSessionChangesNothing) {
    const std::uint64_t folder = add(*a, drive, "Shared");
    auto made = createLink(folder);
    ASSERT_TRUE(made->getError().isSuccess()) << made->getErrorName();
    const std::string link = made->getText7String();
    // The session is read on the SDK loop.
    auto sessionOf = [](CloudClient& client) {
        std::string session;
        client.onLoop([&] { session = client.manager().getSession(); });
        return session;
    };
    const std::string session = sessionOf(*a);

    // The next link login is answered without a session.
    links.omitNextSession();
    auto lying = act(*a, ActionType::LOGIN_LINK, [&](MutableActionData& x) { x.setText7(link); });
    // That login fails with kUnknownError and no text 4. The owner's session is unchanged and
    // still works for GET_PATH on the folder.
    EXPECT_EQ(lying->getError().getCode(), kUnknownError);
    EXPECT_EQ(lying->getText4(), nullptr);
    EXPECT_EQ(sessionOf(*a), session);
    EXPECT_TRUE(act(*a, ActionType::GET_PATH, [&](MutableActionData& x) { x.setNodeId2(folder); })
                    ->getError()
                    .isSuccess());

    auto login = act(*stranger, ActionType::LOGIN_LINK, [&](MutableActionData& x) { x.setText7(link); });
    ASSERT_TRUE(login->getError().isSuccess()) << login->getErrorName();
    // A link session has no user key to show, so RECOVERY_KEY is forbidden and returns no text 3.
    // CHANGE_PASSWORD ends in kWrongParameters.
    auto recovery = act(*stranger, ActionType::RECOVERY_KEY, [](MutableActionData&) {});
    EXPECT_EQ(recovery->getError().getCode(), kForbidden);
    EXPECT_EQ(recovery->getText3(), nullptr);
    auto change = act(*stranger, ActionType::CHANGE_PASSWORD, [](MutableActionData& x) { x.setText2("pw"); });
    EXPECT_EQ(change->getError().getCode(), kWrongParameters);
}

}  // namespace
}  // namespace velmora::test
