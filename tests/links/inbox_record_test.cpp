/*
 * Tests inbox links end to end on the loopback cloud. The owner makes an inbox and its link; the
 * stranger, who has no account, reads the link and logs in through it to file a record, fills the
 * record, and logs out; the owner then reads the record and downloads its file. Every step runs as
 * an action through the fixture's act, which also checks the order of each action's notifications.
 * Each test ends by asking the key watch for leaks, so a registered key sent to the service in
 * clear fails it. The other tests cover logout modes, refusals outside the record session, and
 * inbox public keys that are not RSA keys.
 */
#include <gtest/gtest.h>

#include "LogoutLinkMessage_generated.h"
#include "database/mutable_node_data.h"
#include "request/add_nodes_request.h"
#include "request/delete_node_request.h"
#include "request/link_key.h"
#include "request/rename_node_request.h"
#include "link_fixture.h"
#include "support/file_bytes.h"
#include "transfer_client.h"

namespace velmora::test {
namespace {

// Adds the two steps most tests share, making an inbox with its link and filing a fresh record
// through that link, plus a raw node for requests sent past the action layer.
class InboxRecordTest : public LinkFixture {
protected:
    // A file node as a client would send it, naming `parent` as its parent.
    static std::shared_ptr<EncryptedNodeList> sentNode(std::uint64_t parent) {
        auto node = std::make_shared<EncryptedNodeData>();
        node->setType(kNodeFile);
        // The parent is whatever the caller passes. RecordActionsStayInsideTheirRecordSession
        // passes the inbox's id to see where the service really places the node.
        node->setParent(parent);
        // The attributes are 48 fixed bytes, and no test here opens them.
        const Bytes attributes(48, 0x33);
        node->setEncryptedAttributes(attributes.data(), attributes.size());
        return std::make_shared<EncryptedNodeList>(EncryptedNodeList{node});
    }

    // The owner's new inbox and its link (text 7 of CREATE_LINK).
    std::pair<std::shared_ptr<NodeData>, std::string> makeInbox(const std::string& name) {
        // CREATE_INBOX takes the name in text 5 and the message for senders in text 3.
        // GET_INBOX_INFO gives them back as getName and getInboxMessage.
        auto created = act(*a, ActionType::CREATE_INBOX, [&](MutableActionData& x) {
            x.setText5(name);
            x.setText3("Drop your papers here");
        });
        // EXPECT rather than ASSERT, because the helper returns a value. On failure the null check
        // below returns an empty pair, which callers stop on with ASSERT_TRUE(inbox).
        EXPECT_TRUE(created->getError().isSuccess()) << created->getErrorName();
        auto inbox = created->getNode();
        if (!inbox) return {};
        EXPECT_EQ(inbox->getType(), kNodeInbox);
        // The inbox sits under the fourth of the cloud's root ids, the same root the register link
        // in the last test resolves to.
        EXPECT_EQ(inbox->getParent(), cloud.rootIds().at(3));
        // Registered so that any clear copy of the inbox key in a message to the service shows up
        // in keys.leaks().
        keys.watch("inbox key", *inbox->getKey());
        // CREATE_LINK gets the inbox's id in node id 2 and answers with the link in text 7.
        auto link = act(*a, ActionType::CREATE_LINK, [&](MutableActionData& x) { x.setNodeId2(inbox->getId()); });
        EXPECT_TRUE(link->getError().isSuccess()) << link->getErrorName();
        return {inbox, link->getText7String()};
    }

    // GET_INBOX_INFO then LOGIN_LINK of the inbox link by the stranger: a new record's session.
    std::shared_ptr<MutableActionData> fileRecord(const std::string& inboxLink) {
        // The order matters: RecordActionsStayInsideTheirRecordSession shows that LOGIN_LINK of an
        // inbox link not yet read by GET_INBOX_INFO ends in kNotFound.
        auto info = act(*stranger, ActionType::GET_INBOX_INFO, [&](MutableActionData& x) { x.setText7(inboxLink); });
        EXPECT_TRUE(info->getError().isSuccess()) << info->getErrorName();
        auto login = act(*stranger, ActionType::LOGIN_LINK, [&](MutableActionData& x) { x.setText7(inboxLink); });
        EXPECT_TRUE(login->getError().isSuccess()) << login->getErrorName();
        // The record key arrives in the link key slot. It is watched only when present, so a
        // failed login adds nothing to the watch.
        if (const auto* key = login->getKeyMaterial(key_slot::kLinkKey)) keys.watch("record key", *key);
        // Loading the tree makes the new record the stranger cache's link node, which callers then
        // fetch with linkNode.
        loadTree(*stranger);
        return login;
    }
};

TEST_F(InboxRecordTest, AStrangerFilesARecordThatOnlyTheOwnerOpens) {
    std::shared_ptr<NodeData> inbox;
    std::string inboxLink;
    std::tie(inbox, inboxLink) = makeInbox("Tax returns");
    ASSERT_TRUE(inbox);
    // The link holds "/inbox/", then the handle, then '#' and key text. The end of this test
    // splits it that way.
    EXPECT_NE(inboxLink.find("/inbox/"), std::string::npos) << inboxLink;

    // Read without a session: the inbox's name opens with the link's key.
    auto info = act(*stranger, ActionType::GET_INBOX_INFO, [&](MutableActionData& x) { x.setText7(inboxLink); });
    ASSERT_TRUE(info->getError().isSuccess()) << info->getErrorName();
    ASSERT_TRUE(info->getNode());
    EXPECT_EQ(std::string(info->getNode()->getName()), "Tax returns");
    EXPECT_EQ(std::string(info->getNode()->getInboxMessage()), "Drop your papers here");

    // The link login files a new record and opens its session.
    auto login = act(*stranger, ActionType::LOGIN_LINK, [&](MutableActionData& x) { x.setText7(inboxLink); });
    ASSERT_TRUE(login->getError().isSuccess()) << login->getErrorName();
    const auto* recordKey = login->getKeyMaterial(key_slot::kLinkKey);
    ASSERT_TRUE(recordKey);
    keys.watch("record key", *recordKey);
    // Text 4 holds the new record's web address. rfind from position 0 checks that it starts with
    // the deployment's web URL plus "/new-record/".
    EXPECT_EQ(login->getText4String().rfind(deploymentSettings().webUrl + "/new-record/", 0), 0u)
        << login->getText4String();
    // A session with no email: the stranger is in a link session, not an account.
    EXPECT_FALSE(stranger->manager().getSession().empty());
    EXPECT_TRUE(stranger->manager().getEmail().empty());
    loadTree(*stranger);
    auto record = linkNode(*stranger);
    ASSERT_TRUE(record);
    ASSERT_EQ(record->getType(), kNodeRecord);
    ASSERT_TRUE(record->getKey());
    // The key of the record node in the stranger's cache must equal the key the login returned.
    EXPECT_EQ(*record->getKey(), *recordKey);

    // The service holds the record's key wrapped for the owner alone.
    auto stored = serviceCopy(record->getId());
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->parent, inbox->getId());
    // The stored crypto value is 1, the same scheme number unwrapForOwner passes to
    // decryptNodeKey.
    EXPECT_EQ(stored->crypto, 1);
    ASSERT_TRUE(stored->childkey);
    // unwrapForOwner opens childkey with the owner's private key. Equality shows the service
    // stores the record key wrapped to the owner's public key.
    EXPECT_EQ(unwrapForOwner(*stored->childkey), *recordKey);

    // Its contents: a subject, a message, a contact and two files.
    auto edited = act(*stranger, ActionType::SET_RECORD_INFO, [](MutableActionData& x) {
        // SET_RECORD_INFO takes the subject in text 5, the message in text 3 and the contact in
        // text 1. GET_RECORD_INFO gives them back as name, record message and contact.
        x.setText5("2026 return");
        x.setText3("Please find both forms attached.");
        x.setText1("Ann Example <ann@example.com>");
    });
    ASSERT_TRUE(edited->getError().isSuccess()) << edited->getErrorName();
    // The form is 1048576 + 3 bytes, a little over 1 MiB, with seed 7. The note is 5 bytes with
    // seed 8. The different seeds give the two files different contents.
    const std::string form = localFile("form.pdf", 1048576 + 3, 7);
    const std::string note = localFile("note.txt", 5, 8);
    for (const auto& path : {form, note}) {
        auto upload = act(*stranger, ActionType::UPLOAD_TO_RECORD, [&](MutableActionData& x) { x.setText5(path); });
        ASSERT_TRUE(upload->getError().isSuccess()) << path << " " << upload->getErrorName();
    }
    // The record's children are read straight from the client's Cloud cache, not through an
    // action. call blocks until getChildNodes answers.
    auto held = stranger->call<std::shared_ptr<Cloud::NodeList>>(
        [&](Cloud& c, auto done) { c.getChildNodes(record->getId(), 0, done); });
    ASSERT_TRUE(held);
    ASSERT_EQ(held->size(), 2u);
    std::map<std::string, std::uint64_t> uploaded;
    for (const auto& file : *held) {
        // Keyed by local path (files.file of the node's name), so REMOVE_FROM_RECORD below can
        // look up the note's node id from its path.
        uploaded[files.file(file->getName())] = file->getId();
        ASSERT_TRUE(file->getKey());
        keys.watch(std::string("key of ") + file->getName(), *file->getKey());
    }

    // A status survives an edit; files go.
    auto status = act(*stranger, ActionType::SET_RECORD_STATUS, [&](MutableActionData& x) {
        x.setNodeId2(record->getId());
        // Number 1 carries status 1. The next SET_RECORD_INFO changes only text 3 and must keep
        // it, both as extraNumber at the service and as getStatus in the cache.
        x.setNumber1(1);
    });
    ASSERT_TRUE(status->getError().isSuccess()) << status->getErrorName();
    auto again = act(*stranger, ActionType::SET_RECORD_INFO, [](MutableActionData& x) {
        x.setText3("Please find the form attached.");
    });
    ASSERT_TRUE(again->getError().isSuccess()) << again->getErrorName();
    EXPECT_EQ(serviceCopy(record->getId())->extraNumber, 1u);
    EXPECT_EQ(linkNode(*stranger)->getStatus(), 1);
    auto removed = act(*stranger, ActionType::REMOVE_FROM_RECORD, [&](MutableActionData& x) {
        // Node id 2 names the file to remove. Afterwards the service holds no copy of it.
        x.setNodeId2(uploaded[note]);
    });
    ASSERT_TRUE(removed->getError().isSuccess()) << removed->getErrorName();
    EXPECT_FALSE(serviceCopy(uploaded[note]));

    // The session ends with the record's link for its owner.
    auto logout = act(*stranger, ActionType::LOGOUT_LINK, [](MutableActionData& x) { x.setNumber1(0); });
    ASSERT_TRUE(logout->getError().isSuccess()) << logout->getErrorName();
    // Text 7 holds the link the owner reads with, and text 5 the record's subject.
    const std::string recordLink = logout->getText7String();
    EXPECT_EQ(recordLink.rfind(deploymentSettings().webUrl + "/record/", 0), 0u) << recordLink;
    EXPECT_EQ(std::string(logout->getText5String()), "2026 return");
    EXPECT_TRUE(stranger->manager().getSession().empty());

    // The owner reads it and gets the file back byte for byte.
    auto read = act(*a, ActionType::GET_RECORD_INFO, [&](MutableActionData& x) { x.setText7(recordLink); });
    ASSERT_TRUE(read->getError().isSuccess()) << read->getErrorName();
    ASSERT_TRUE(read->getNode());
    EXPECT_EQ(std::string(read->getNode()->getName()), "2026 return");
    EXPECT_EQ(std::string(read->getNode()->getRecordMessage()), "Please find the form attached.");
    EXPECT_EQ(std::string(read->getNode()->getContact()), "Ann Example <ann@example.com>");
    EXPECT_EQ(read->getNode()->getStatus(), 1);
    const auto got = read->getNodes();
    ASSERT_EQ(got->size(), 1u);
    EXPECT_EQ(std::string(got->front()->getName()), "form.pdf");
    const std::string copy = files.file("form copy.pdf");
    // download passes the key from the GET_RECORD_INFO answer, so matching bytes show the owner
    // decrypts what the stranger uploaded.
    EXPECT_TRUE(download(*a, got->front(), copy).isSuccess());
    EXPECT_EQ(readBytes(copy), readBytes(form));

    EXPECT_EQ(keys.leaks(), std::vector<std::string>{});
    // More than 20 searched shows that an empty leak list comes from a watch that saw real
    // traffic.
    EXPECT_GT(keys.searched(), 20u);
    // The watch does find what does travel: the inbox's public handle.
    ClearKeyWatch probe(cloud.endpoint);
    // 7 is the length of "/inbox/". The handle runs up to '#', and decodeLinkText turns its text
    // back into bytes before it is watched.
    const std::string rest = inboxLink.substr(inboxLink.find("/inbox/") + 7);
    ASSERT_TRUE(probe.watch("inbox handle", decodeLinkText(rest.substr(0, rest.find('#')))));
    EXPECT_FALSE(probe.leaks().empty());
}

// number 1 of LOGOUT_LINK: 2 ends the session here only, 0 at the service with the record's
// link, any other value at the service with the delete flag.
TEST_F(InboxRecordTest, LogoutLinkChoosesHowTheSessionEnds) {
    std::shared_ptr<NodeData> inbox;
    std::string inboxLink;
    std::tie(inbox, inboxLink) = makeInbox("Logouts");
    ASSERT_TRUE(inbox);
    // Per case: number 1 sent, whether a LOLM message reaches the service, the delete flag it must
    // carry, and whether text 7 returns a record link.
    const struct {
        std::int32_t number;
        bool atService;
        std::uint8_t deleteFlag;
        bool recordLink;
    } cases[] = {{2, false, 0, false}, {0, true, 0, true}, {1, true, 1, false}, {256, true, 1, false}};
    for (const auto& c : cases) {
        // Each round files a fresh record, because the previous round's logout ended its session.
        fileRecord(inboxLink);
        ASSERT_EQ(linkNode(*stranger)->getType(), kNodeRecord) << c.number;
        // The count of answered LOLM messages before and after shows whether this logout went to
        // the service.
        const std::size_t before = links.answered("LOLM");
        auto logout = act(*stranger, ActionType::LOGOUT_LINK, [&](MutableActionData& x) { x.setNumber1(c.number); });
        EXPECT_TRUE(logout->getError().isSuccess()) << c.number << " " << logout->getErrorName();
        EXPECT_EQ(links.answered("LOLM") - before, c.atService ? 1u : 0u) << c.number;
        if (c.atService) {
            const auto messages = cloud.endpoint.messages();
            // The last LOLM sent is read as a size-prefixed LogoutLinkMessage flatbuffer to check
            // its delete field.
            auto last = std::find_if(messages.rbegin(), messages.rend(),
                                     [](const ApiMessage& m) { return m.identifier == "LOLM"; });
            ASSERT_NE(last, messages.rend());
            EXPECT_EQ(flatbuffers::GetSizePrefixedRoot<LogoutLinkMessage>(last->bytes.data())->delete_(),
                      c.deleteFlag)
                << c.number;
        }
        EXPECT_EQ(logout->getText7() != nullptr, c.recordLink) << c.number;
        // Every case, including 2, leaves the stranger with no session.
        EXPECT_TRUE(stranger->manager().getSession().empty()) << c.number;
    }
    EXPECT_EQ(keys.leaks(), std::vector<std::string>{});
}

TEST_F(InboxRecordTest, RecordActionsStayInsideTheirRecordSession) {
    std::shared_ptr<NodeData> inbox;
    std::string inboxLink;
    std::tie(inbox, inboxLink) = makeInbox("Guarded");
    ASSERT_TRUE(inbox);
    // An account session may not use them.
    for (auto type : {ActionType::SET_RECORD_INFO, ActionType::UPLOAD_TO_RECORD, ActionType::REMOVE_FROM_RECORD,
                      ActionType::LOGOUT_LINK}) {
        // Each action gets a path and the inbox id, so it has a target. All four must still end in
        // kForbidden under the owner's account session.
        auto refused = act(*a, type, [&](MutableActionData& x) {
            x.setText5(files.file("none"));
            x.setNodeId2(inbox->getId());
        });
        EXPECT_EQ(refused->getError().getCode(), kForbidden) << actionTypeName(static_cast<std::int32_t>(type));
    }
    // The inbox link is read first, or its login finds nothing.
    auto early = act(*stranger, ActionType::LOGIN_LINK, [&](MutableActionData& x) { x.setText7(inboxLink); });
    EXPECT_EQ(early->getError().getCode(), kNotFound);

    fileRecord(inboxLink);
    auto record = linkNode(*stranger);
    ASSERT_TRUE(record);
    // A folder and a missing path are not uploaded.
    auto folder = act(*stranger, ActionType::UPLOAD_TO_RECORD, [&](MutableActionData& x) { x.setText5(files.path().string()); });
    EXPECT_EQ(folder->getError().getCode(), kWrongParameters);
    auto missing = act(*stranger, ActionType::UPLOAD_TO_RECORD, [&](MutableActionData& x) { x.setText5(files.file("missing")); });
    EXPECT_EQ(missing->getError().getCode(), kIoError);
    // The record itself is no file of the record; the owner's inbox is out of reach.
    auto root = act(*stranger, ActionType::REMOVE_FROM_RECORD, [&](MutableActionData& x) { x.setNodeId2(record->getId()); });
    // Removing the record node itself is refused with kForbidden.
    EXPECT_EQ(root->getError().getCode(), kForbidden);
    // The service refuses changes outside the session's record, whatever the client sends.
    const std::size_t before = cloud.nodes().size();
    // A status change of the inbox, carried by a RenameNodeRequest.
    auto rename = std::make_shared<MutableActionData>(ActionType::SET_RECORD_STATUS);
    rename->setNodeId2(inbox->getId());
    rename->setNumber1(1);
    stranger->send(std::make_shared<RenameNodeRequest>(rename, stranger->manager().getClientId()));
    EXPECT_EQ(rename->getError().getCode(), kForbidden);
    auto remove = std::make_shared<MutableActionData>(ActionType::REMOVE_FROM_RECORD);
    remove->setNodeId2(inbox->getId());
    stranger->send(std::make_shared<DeleteNodeRequest>(remove, stranger->manager().getClientId()));
    EXPECT_EQ(remove->getError().getCode(), kForbidden);
    auto intoInbox = std::make_shared<MutableActionData>(ActionType::UPLOAD_TO_RECORD);
    // Node id 3 is the target parent of AddNodesRequest. Here it is the inbox, outside the
    // session's record.
    intoInbox->setNodeId3(inbox->getId());
    stranger->send(std::make_shared<AddNodesRequest>(intoInbox, sentNode(inbox->getId()),
                                                     stranger->manager().getClientId()));
    EXPECT_EQ(intoInbox->getError().getCode(), kForbidden);
    // None of the three refused requests added a node or set the inbox's status.
    EXPECT_EQ(cloud.nodes().size(), before);
    EXPECT_EQ(serviceCopy(inbox->getId())->extraNumber, 0u);
    // A node that names a parent outside the record lands in the record all the same.
    auto escaping = std::make_shared<MutableActionData>(ActionType::UPLOAD_TO_RECORD);
    // The target is the record, while the node itself names the inbox as its parent.
    escaping->setNodeId3(record->getId());
    stranger->send(std::make_shared<AddNodesRequest>(escaping, sentNode(inbox->getId()),
                                                     stranger->manager().getClientId()));
    ASSERT_TRUE(escaping->getError().isSuccess()) << escaping->getErrorName();
    // Every file node the service holds must have the record as its parent, so the parent the node
    // named was not used.
    for (const auto& node : cloud.nodes()) {
        if (node.handle != record->getId() && node.type == kNodeFile) {
            EXPECT_EQ(node.parent, record->getId());
        }
    }
    EXPECT_EQ(keys.leaks(), std::vector<std::string>{});
}

// The inbox's public key comes from the service, which must not read what is wrapped to it:
// a key that is no RSA public key gets nothing encrypted to it, and no record is filed.
TEST_F(InboxRecordTest, AnInboxKeyThatIsNoRsaKeyFilesNothing) {
    std::shared_ptr<NodeData> inbox;
    std::string inboxLink;
    std::tie(inbox, inboxLink) = makeInbox("Suspicious");
    ASSERT_TRUE(inbox);
    // The node count before the failed logins; none of them may file a record.
    const std::size_t nodesBefore = cloud.nodes().size();
    // Three keys that are not RSA public keys: four bytes, 32 repeated bytes, and an empty one.
    for (const Bytes& key : {Bytes{0x30, 0x82, 0x01, 0x02}, Bytes(32, 0x5a), Bytes()}) {
        // The service hands this key out with the inbox information that the next GET_INBOX_INFO
        // fetches.
        links.setPublicKey(key);
        auto info = act(*stranger, ActionType::GET_INBOX_INFO, [&](MutableActionData& x) { x.setText7(inboxLink); });
        ASSERT_TRUE(info->getError().isSuccess()) << info->getErrorName();
        // Reading the inbox still works. The login must fail with kCryptographicError before any
        // LILM is answered, so nothing reaches the service wrapped to the bad key.
        const std::size_t logins = links.answered("LILM");
        auto login = act(*stranger, ActionType::LOGIN_LINK, [&](MutableActionData& x) { x.setText7(inboxLink); });
        EXPECT_EQ(login->getError().getCode(), kCryptographicError) << key.size();
        EXPECT_EQ(links.answered("LILM"), logins);
    }
    EXPECT_EQ(cloud.nodes().size(), nodesBefore);
    EXPECT_TRUE(stranger->manager().getSession().empty());

    // The electronic register's link carries no key: the inbox shows no name, and a record is
    // filed into the register all the same.
    links.setPublicKey(ownerPublicKey);
    // Value 3 of 1 asks CREATE_LINK for the register link without naming a node. Its text holds no
    // '#', as ShareLinkTest checks.
    auto registerLink = act(*a, ActionType::CREATE_LINK, [](MutableActionData& x) { x.setValue3(1); });
    ASSERT_TRUE(registerLink->getError().isSuccess()) << registerLink->getErrorName();
    const std::string text = registerLink->getText7String();
    auto info = act(*stranger, ActionType::GET_INBOX_INFO, [&](MutableActionData& x) { x.setText7(text); });
    ASSERT_TRUE(info->getError().isSuccess()) << info->getErrorName();
    ASSERT_TRUE(info->getNode());
    // With no key in the link, the inbox's name cannot be read, so the node reports no name of its
    // own.
    EXPECT_FALSE(info->getNode()->hasOwnName());
    auto login = act(*stranger, ActionType::LOGIN_LINK, [&](MutableActionData& x) { x.setText7(text); });
    ASSERT_TRUE(login->getError().isSuccess()) << login->getErrorName();
    keys.watch("register record key", *login->getKeyMaterial(key_slot::kLinkKey));
    loadTree(*stranger);
    auto record = linkNode(*stranger);
    ASSERT_TRUE(record);
    EXPECT_EQ(record->getType(), kNodeRecord);
    // The register's record is filed under the fourth root id, the same root makeInbox's inboxes
    // sit under.
    EXPECT_EQ(serviceCopy(record->getId())->parent, cloud.rootIds().at(3));
    EXPECT_EQ(keys.leaks(), std::vector<std::string>{});
}

}  // namespace
}  // namespace velmora::test
