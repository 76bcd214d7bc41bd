// Share links, inbox links and records end to end: a link text decodes to the key that opens
// the link's node, the link session replaces the account session and travels as "link=", and a
// record comes back decrypted with its files, against the loopback cloud over TLS.
#include <gtest/gtest.h>

#include <algorithm>

#include "LoginLinkMessage_generated.h"
#include "account_fixture.h"
#include "crypto/cryptopp_base64.h"
#include "database/mutable_node_data.h"
#include "request/create_link_request.h"
#include "request/link_key.h"
#include "request/login_link_request.h"
#include "request/logout_link_request.h"
#include "request/record_info_request.h"
#include "support/log_capture.h"
#include "velmora/node_data.h"

namespace velmora::test {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Only the type and the name are set, which is all the tests need. encryptAttributes turns this
// node into attribute bytes, and the tests later check that the same name comes back after
// decryption.
std::shared_ptr<MutableNodeData> namedNode(std::int32_t type, const std::string& name) {
    auto node = std::make_shared<MutableNodeData>();
    node->setType(type);
    node->setName(name);
    return node;
}

// Session and key bytes are compared in this URL-safe text form, because client.session() and the
// built link texts carry them that way.
std::string urlSafe(const Bytes& bytes) { return CryptoppBase64().encodeUrlSafeText(bytes.data(), bytes.size()); }

// Registers share links with the loopback account service; each test builds its own client and its
// own keys.
class LinkRequestsTest : public AccountFixture {
protected:
    // A link of `type` whose node is named `name` under `linkKey`, registered with the service
    // under `auth`; the link session's bytes.
    Bytes addLink(AccountClient& client, std::int32_t type, const std::string& name, const Bytes& linkKey,
                  const Bytes& auth, const std::string& target) {
        // The link is stored under `auth`. A LoginLinkRequest finds it only when its kFullHash
        // slot holds the same bytes; any other value gives kNotFound in the third test.
        LoopbackAccountService::ShareLink link;
        // The last byte is the link type, so links of different types get different session bytes.
        link.session = Bytes{9, 8, 7, 6, 5, 4, 3, 2, 1, static_cast<std::uint8_t>(type)};
        // The attributes are encrypted under linkKey, so a login given any other link key cannot
        // open them. The third test expects that case to end in kCryptographicError.
        link.attributes = client.encryptAttributes(namedNode(type, name), linkKey);
        // For an inbox link the target comes back as text5 ("Tax office"). For a file link, text5
        // holds the node's decrypted name instead.
        link.target = target;
        // The logout step expects text3 to be "-_8BAgME". That is these six bytes in URL-safe
        // base64, where 0xfb 0xff produce the alphabet's '-' and '_'.
        link.pubhandle = Bytes{0xfb, 0xff, 1, 2, 3, 4};
        accounts.addShareLink(auth, link);
        // Returned so the tests can compare it with the session the client installs.
        return link.session;
    }
};

TEST_F(LinkRequestsTest, AFileShareLinkOpensItsNodeAndALinkSession) {
    AccountClient client;
    const Bytes linkKey = client.generateKey();
    const Bytes auth(32, 0x42);
    // A file link ignores the target, so this text never appears in any result.
    const Bytes session = addLink(client, kNodeFile, "report.pdf", linkKey, auth, "ignored for files");
    // The share link carries the key in the standard alphabet with padding; it reads back.
    const auto link = CreateLinkRequest::shareLink(kWebUrl, kNodeFile, "AAECAwQF",
                                                   CryptoppBase64().encodeText(linkKey.data(), linkKey.size()));
    // shareLink returns an empty result when it cannot build the link; the test stops there
    // instead of dereferencing it.
    ASSERT_TRUE(link);
    // The key part follows '#'. Here it is standard base64 with padding, while the record link
    // later uses the URL-safe form, so decodeLinkText must read both.
    const Bytes decoded = decodeLinkText(link->substr(link->find('#') + 1));
    ASSERT_EQ(decoded, linkKey);

    // Capturing starts before the login so that the batches of both the login and the logout are
    // checked for leaked session text.
    LogCapture logs;
    auto login = std::make_shared<MutableActionData>(0);
    login->setMode(kNodeFile);
    login->setKeyMaterial(key_slot::kFullHash, auth);
    // The login uses the decoded key rather than linkKey itself, which proves the link text round
    // trip opens the node.
    login->setKeyMaterial(key_slot::kLinkKey, decoded);
    // This share key is filled in, yet the sent message must carry none, because file mode drops
    // it.
    login->setKeyMaterial(key_slot::kShareKey, Bytes{1});  // not sent for a file link
    client.send(std::make_shared<LoginLinkRequest>(login));
    // The request has completed by the time send returns, so its results are read right away.
    ASSERT_TRUE(login->getError().isSuccess()) << login->getError().getCode();
    EXPECT_EQ(login->getText5String(), "report.pdf");
    // text4 and the client's session both become the link session in URL-safe form, replacing the
    // account session.
    EXPECT_EQ(login->getText4String(), urlSafe(session));
    EXPECT_EQ(client.session(), urlSafe(session));
    const auto sent = cloud.endpoint.messages();
    // The login is the last message sent. It is a size-prefixed flatbuffer, so it is read with
    // GetSizePrefixedRoot.
    const auto* message = flatbuffers::GetSizePrefixedRoot<LoginLinkMessage>(sent.back().bytes.data());
    EXPECT_EQ(message->shareKey(), nullptr);
    // File mode sends neither a share key nor attributes.
    EXPECT_EQ(message->attributes(), nullptr);

    // The next batch travels in the link session; logging out of it with the node of a record
    // builds the record's link.
    auto logout = std::make_shared<MutableActionData>(0);
    auto record = namedNode(kNodeRecord, "a record");
    record->setKey(linkKey.data(), linkKey.size());
    logout->setNode(record);
    client.send(std::make_shared<LogoutLinkRequest>(logout, client.manager().getClientId()));
    // The logout batch still travels in the link session, and that session appears in its query as
    // "link=".
    EXPECT_EQ(cloud.endpoint.messages().back().query.find("link=" + urlSafe(session)) != std::string::npos, true);
    ASSERT_TRUE(logout->getError().isSuccess());
    EXPECT_EQ(logout->getText3String(), "-_8BAgME");
    // The record link is kWebUrl, then "/record/", then the public handle text, then '#', then the
    // node key in URL-safe base64.
    EXPECT_EQ(logout->getText7String(), std::string(kWebUrl) + "/record/-_8BAgME#" + urlSafe(linkKey));
    EXPECT_EQ(decodeLinkText(logout->getText7String().substr(logout->getText7String().find('#') + 1)), linkKey);
    // Logging out of the link leaves the client with no session at all.
    EXPECT_EQ(client.session(), "");
    // The link session never shows in a log line as a query value: the batch URL shows it redacted.
    const auto lines = logs.lines();
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(),
                            [](const auto& l) { return l.text.find("link=[redacted]") != std::string::npos; }));
    for (const auto& line : lines) EXPECT_EQ(line.text.find(urlSafe(session)), std::string::npos) << line.text;
}

TEST_F(LinkRequestsTest, AnInboxLinkSendsItsShareKeyAndReturnsTheNewRecordLink) {
    AccountClient client;
    const Bytes linkKey = client.generateKey();
    const Bytes auth(32, 0x43);
    // For an inbox link, the target is what the login hands back as text5.
    const Bytes session = addLink(client, kNodeInbox, "inbox name", linkKey, auth, "Tax office");
    auto login = std::make_shared<MutableActionData>(0);
    login->setMode(kNodeInbox);
    login->setNumber7(1);
    login->setKeyMaterial(key_slot::kFullHash, auth);
    login->setKeyMaterial(key_slot::kLinkKey, linkKey);
    // In inbox mode the share key and the attributes are sent, unlike in file mode.
    login->setKeyMaterial(key_slot::kShareKey, Bytes{5, 5});
    login->setKeyMaterial(key_slot::kAttributes, Bytes{6, 6, 6});
    client.send(std::make_shared<LoginLinkRequest>(login));
    ASSERT_TRUE(login->getError().isSuccess());
    EXPECT_EQ(login->getText5String(), "Tax office");
    // For an inbox link, text4 is a new-record URL built from the link session and the link key,
    // not the bare session text.
    EXPECT_EQ(login->getText4String(),
              std::string(kWebUrl) + "/new-record/" + urlSafe(session) + "#" + urlSafe(linkKey));
    const auto sent = cloud.endpoint.messages();
    const auto* message = flatbuffers::GetSizePrefixedRoot<LoginLinkMessage>(sent.back().bytes.data());
    EXPECT_EQ(message->crypto(), 1);
    ASSERT_TRUE(message->shareKey() && message->attributes());
    // The share key reaches the service byte for byte.
    EXPECT_EQ(Bytes(message->shareKey()->begin(), message->shareKey()->end()), (Bytes{5, 5}));

    // Deleting the link sends the flag, reads no handle and still logs out.
    auto remove = std::make_shared<MutableActionData>(0);
    // number1 1 asks the service to delete the link.
    remove->setNumber1(1);
    // A client id of 0 is enough here, because no record link is built.
    client.send(std::make_shared<LogoutLinkRequest>(remove, 0));
    EXPECT_TRUE(remove->getError().isSuccess());
    EXPECT_EQ(remove->getText3(), nullptr);
    // No handle is read, so neither the handle text nor the link text is set.
    EXPECT_EQ(remove->getText7(), nullptr);
    EXPECT_EQ(client.session(), "");
}

TEST_F(LinkRequestsTest, AWrongLinkKeyOrAnUnknownLinkInstallsNoSession) {
    AccountClient client;
    const Bytes linkKey = client.generateKey();
    const Bytes auth(32, 0x44);
    // This link is of folder type with an empty target. Only its auth and its key matter to the
    // failure cases below.
    addLink(client, kNodeFolder, "folder", linkKey, auth, "");
    const struct {
        const char* name;
        Bytes auth, key;
        std::int32_t error;
    } cases[] = {
        {"wrong key", auth, Bytes(32, 3), kCryptographicError},
        {"unknown link", Bytes(32, 0x45), linkKey, kNotFound},
    };
    // The same client runs both cases, so each failure must leave the session empty and not keep
    // the previous one.
    for (const auto& c : cases) {
        auto login = std::make_shared<MutableActionData>(0);
        login->setMode(kNodeFolder);
        login->setKeyMaterial(key_slot::kFullHash, c.auth);
        login->setKeyMaterial(key_slot::kLinkKey, c.key);
        client.send(std::make_shared<LoginLinkRequest>(login));
        // A wrong key finds the link but cannot decrypt its attributes, giving
        // kCryptographicError. An unknown auth finds nothing, giving kNotFound.
        EXPECT_EQ(login->getError().getCode(), c.error) << c.name;
        EXPECT_EQ(client.session(), "") << c.name;
        EXPECT_EQ(login->getText4(), nullptr) << c.name;
    }
}

TEST_F(LinkRequestsTest, ARecordComesBackDecryptedWithItsFiles) {
    AccountClient client;
    const Bytes recordKey = client.generateKey();
    std::vector<LoopbackCloudService::Node> nodes;
    LoopbackCloudService::Node record;
    record.handle = 70;
    record.type = kNodeRecord;
    record.attributes = client.encryptAttributes(namedNode(kNodeRecord, "the record"), recordKey);
    nodes.push_back(record);
    for (const char* name : {"one.txt", "two.txt"}) {
        const Bytes fileKey = client.generateKey();
        LoopbackCloudService::Node file;
        // nodes.size() is 1 and then 2, so the two files get handles 71 and 72 under parent 70.
        file.handle = nodes.size() + 70;
        file.parent = 70;
        file.type = kNodeFile;
        // Each file key is wrapped under the record key, so only recordKey can unwrap the keys
        // that open the files' names.
        file.childkey = client.wrapKey(fileKey, recordKey);
        file.attributes = client.encryptAttributes(namedNode(kNodeFile, name), fileKey);
        nodes.push_back(file);
    }
    const Bytes handle{1, 2, 3, 4, 5, 6};
    // The record is stored under a six-byte public handle; its last argument comes back as text5.
    accounts.addRecord(handle, nodes, "Sent by Ada");
    // This record has no nodes. The "no nodes" failure below expects it to give kUnknownError.
    accounts.addRecord(Bytes{7}, {}, "");

    auto info = std::make_shared<MutableActionData>(0);
    info->setKeyMaterial(key_slot::kPublicHandle, handle);
    // The kKey slot carries the record key; it opens the record's attributes and unwraps each file
    // key.
    info->setKeyMaterial(key_slot::kKey, recordKey);
    client.send(std::make_shared<RecordInfoRequest>(info));
    ASSERT_TRUE(info->getError().isSuccess()) << info->getError().getCode();
    EXPECT_EQ(info->getText5String(), "Sent by Ada");
    ASSERT_TRUE(info->getNode());
    EXPECT_EQ(std::string(info->getNode()->getName()), "the record");
    // getNodes holds the files in the order they were added, without the record node.
    ASSERT_TRUE(info->getNodes());
    ASSERT_EQ(info->getNodes()->size(), 2u);
    EXPECT_EQ(std::string(info->getNodes()->at(0)->getName()), "one.txt");
    EXPECT_EQ(std::string(info->getNodes()->at(1)->getName()), "two.txt");

    const struct {
        const char* name;
        Bytes handle, key;
        std::int32_t error;
    } failures[] = {
        {"no nodes", Bytes{7}, recordKey, kUnknownError},
        {"wrong record key", handle, Bytes(32, 9), kCryptographicError},
    };
    // Each failure uses a fresh action; no node may be set when the request fails.
    for (const auto& c : failures) {
        auto failed = std::make_shared<MutableActionData>(0);
        failed->setKeyMaterial(key_slot::kPublicHandle, c.handle);
        failed->setKeyMaterial(key_slot::kKey, c.key);
        client.send(std::make_shared<RecordInfoRequest>(failed));
        EXPECT_EQ(failed->getError().getCode(), c.error) << c.name;
        EXPECT_FALSE(failed->getNode()) << c.name;
    }
}

}  // namespace
}  // namespace velmora::test
