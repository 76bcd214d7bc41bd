// Join links, contacts, outboxes and sent records through the actions, against the loopback
// cloud over TLS.
#include <gtest/gtest.h>

#include <algorithm>

#include "account_actions_fixture.h"
#include "crypto/cryptopp_base64.h"
#include "velmora/node_data.h"

namespace velmora::test {
namespace {

// Adds only a lookup into the loopback service's own node store, so each check can compare what
// the service holds with what an action returned or what the client's cache reports.
class SharingActionsTest : public AccountActionsFixture {
protected:
    // The service's node `id`, when it has one.
    std::optional<LoopbackCloudService::Node> serviceNode(std::uint64_t id) const {
        // A linear scan over the service's nodes that matches on the handle. An id the service no
        // longer holds yields nullopt, which the removal checks at the end of the contacts test
        // depend on.
        for (const auto& node : cloud.nodes())
            if (node.handle == id)
                return node;
        return std::nullopt;
    }
};

// Covers both JOIN_LINK paths. An address the service does not know gets a registration id and
// creates its user while joining. An existing user joins with the session it already has. Both end
// in the owner's account.
TEST_F(SharingActionsTest, AnInvitationLetsANewAndAnExistingUserJoin) {
    AccountClient owner;
    createUser(owner, AccountKeys::make(owner, "owner@example.com", "pw"));
    // Read once, so that every later check and join can name the owner's account by this id.
    const std::uint64_t account = owner.accountId();
    // With only text 1 set, JOIN_LINK makes a link for that address and returns it in text 7. A
    // failure is recorded with EXPECT rather than stopping the test, so a later check would then
    // see an empty link.
    auto invite = [&](const std::string& email) {
        const auto made =
            run(owner, ActionType::JOIN_LINK, [&](MutableActionData& a) { a.setText1(email); });
        EXPECT_TRUE(made->getError().isSuccess()) << made->getErrorName();
        return made->getText7String();
    };
    // Unlike the join calls below, this sets no node id 1, only the address and the link text. The
    // action then reads the link and reports what it leads to.
    auto check = [&](AccountClient& client, const std::string& email, const std::string& link) {
        return run(client, ActionType::JOIN_LINK, [&](MutableActionData& a) {
            a.setText1(email);
            a.setText7(link);
        });
    };

    // A new user: the check needs no session and hands over the access key and a registration id.
    const std::string link = invite("newbie@example.com");
    // rfind with position 0 matches only at the very start, so this is a prefix test for the web
    // address followed by "/join/".
    EXPECT_EQ(link.rfind(std::string(kWebUrl) + "/join/", 0), 0u) << link;
    AccountClient newbie;
    // The newbie client has never logged in, so this also shows that reading a link needs no
    // session.
    const auto checked = check(newbie, "newbie@example.com", link);
    ASSERT_TRUE(checked->getError().isSuccess()) << checked->getErrorName();
    // Node id 1 of the check is the account the link opens. Text 3 carries the registration id
    // that the join below has to send back.
    EXPECT_EQ(checked->getNodeId1(), account);
    ASSERT_NE(checked->getText3(), nullptr);

    // Counted before the malformed and short-key attempts, so the comparison after them shows that
    // none of those attempts sent anything through the endpoint.
    const auto sentBefore = cloud.endpoint.messages().size();
    // Everything before "/join/", so each bad link below keeps the real link's host and differs
    // only in the part under test.
    const std::string base = link.substr(0, link.find("/join/"));
    // Four malformed shapes: nothing between "/join/" and '#', a wrong path word, no '#' at all,
    // and no host. Each must give kWrongParameters.
    for (const std::string& bad : {base + "/join/#abc", base + "/nojoin/abc#def",
                                   base + "/join/abcdef", std::string("/join/")}) {
        EXPECT_EQ(check(newbie, "newbie@example.com", bad)->getError().getCode(), kWrongParameters)
            << bad;
    }
    // A join with a valid registration id but a text 7 too short to hold an access key. It must be
    // refused before anything is sent.
    const auto wrongKey = run(newbie, ActionType::JOIN_LINK, [&](MutableActionData& a) {
        a.setNodeId1(account);
        a.setText7("c2hvcnQ");  // 5 bytes: no access key
        a.setText3(checked->getText3String());
        a.setText1("newbie@example.com");
        a.setText2("pw");
    });
    EXPECT_EQ(wrongKey->getError().getCode(), kWrongParameters);
    EXPECT_EQ(cloud.endpoint.messages().size(), sentBefore);

    // The full new-user join. Node id 1 is the account. Text 7 is the access key the check
    // returned in text 4. Text 3 is the registration id. Texts 1 and 2 carry the address and
    // password, texts 5 and 6 the values "New" and "Bie", and number 1 a value passed as it is.
    const auto joined = run(newbie, ActionType::JOIN_LINK, [&](MutableActionData& a) {
        a.setNodeId1(account);
        a.setText7(checked->getText4String());
        a.setText3(checked->getText3String());
        a.setText1("newbie@example.com");
        a.setText2("newbie's pw");
        a.setText5("New");
        a.setText6("Bie");
        a.setNumber1(4321);
    });
    ASSERT_TRUE(joined->getError().isSuccess()) << joined->getErrorName();
    // After the join, this client's current account is the owner's account, not a new one of its
    // own.
    EXPECT_EQ(newbie.accountId(), account);
    // The new user's own password opens the account from another device too.
    AccountClient again;
    // A fresh client logging in with only the new address and password lands in the same account.
    // This shows the join stored the newbie's own credentials along with its membership.
    ASSERT_TRUE(logIn(again, "newbie@example.com", "newbie's pw")->getError().isSuccess());
    EXPECT_EQ(again.accountId(), account);
    // The access key is the account key itself: like the new user's keys, it never travels in
    // the clear.
    const std::string newbiePassword = "newbie's pw";
    // The access key is passed as decoded bytes rather than as its url-safe text, so it is matched
    // as key material. The password key is the second member of the pair deriveUserKeys returns.
    expectNoneSent(
        {{"access key", CryptoppBase64().decodeUrlSafeText(checked->getText4String())},
         {"password", std::vector<std::uint8_t>(newbiePassword.begin(), newbiePassword.end())},
         {"password key", newbie.deriveUserKeys("newbie@example.com", newbiePassword).second},
         {"master key", newbie.masterKey()}});

    // An existing user joins with the session it has.
    AccountClient member;
    // An already created user, so its join below needs neither a registration id nor keys of its
    // own.
    createUser(member, AccountKeys::make(member, "member@example.com", "pw"));
    // The link is made for the member's address and checked by the member's own logged-in client.
    // The check still returns the access key in text 4.
    const auto memberCheck = check(member, "member@example.com", invite("member@example.com"));
    ASSERT_TRUE(memberCheck->getError().isSuccess());
    // An existing user's join sends only the account and the access key from the check. The
    // session it already holds identifies the user.
    const auto memberJoin = run(member, ActionType::JOIN_LINK, [&](MutableActionData& a) {
        a.setNodeId1(account);
        a.setText7(memberCheck->getText4String());
    });
    ASSERT_TRUE(memberJoin->getError().isSuccess()) << memberJoin->getErrorName();
    EXPECT_EQ(member.accountId(), account);

    // Only after joining can the member make the owner's account its default.
    EXPECT_TRUE(run(member, ActionType::DEFAULT_ACCOUNT,
                    [&](MutableActionData& a) { a.setNodeId1(account); })
                    ->getError()
                    .isSuccess());
    // Revoking one's own access ends the session here as well.
    EXPECT_TRUE(run(member, ActionType::REVOKE_ACCOUNT_ACCESS)->getError().isSuccess());
    // The client also drops its session text, so the member is logged out locally, not only
    // removed from the account.
    EXPECT_TRUE(member.session().empty());
}

// ADD_CONTACT and USER_INFO reach a user by address. MANAGE_CONTACTS makes, renames and removes
// contact nodes. MANAGE_OUTBOXES and MANAGE_SENT_RECORDS hang nodes made from links under a
// contact.
TEST_F(SharingActionsTest, ContactsOutboxesAndSentRecordsLiveUnderTheContactsRoot) {
    AccountClient client;
    // The nodes are loaded right after sign-up so the node actions below have a tree to work on.
    ASSERT_TRUE(signUp(client, "social@example.com", "pw")->getError().isSuccess());
    ASSERT_TRUE(run(client, ActionType::GET_NODES)->getError().isSuccess());
    AccountClient friendClient;
    createUser(friendClient, AccountKeys::make(friendClient, "friend@example.com", "pw"));

    // The address is given in mixed case and still matches the user created in lower case.
    EXPECT_TRUE(run(client, ActionType::ADD_CONTACT,
                    [](MutableActionData& a) { a.setText1("FRIEND@Example.com"); })
                    ->getError()
                    .isSuccess());
    // USER_INFO by text 1 returns the user's id. The id must be non-zero for the contact steps
    // that use it.
    const auto byEmail = run(client, ActionType::USER_INFO,
                             [](MutableActionData& a) { a.setText1("friend@example.com"); });
    ASSERT_TRUE(byEmail->getError().isSuccess()) << byEmail->getErrorName();
    const std::uint64_t friendId = byEmail->getUserId();
    ASSERT_NE(friendId, 0u);
    // With both number 3 and text 1 set, number 3 decides which user is returned. The id is cast
    // to 32 bits to fit number 3.
    const auto byId = run(client, ActionType::USER_INFO, [&](MutableActionData& a) {
        a.setNumber3(static_cast<std::int32_t>(friendId));
        a.setText1("someone.else@example.com");  // the number wins
    });
    EXPECT_EQ(byId->getUserId(), friendId);

    // Wrapped in a lambda because the same add is repeated below to show that it finds the first
    // contact.
    auto addContact = [&] {
        return run(client, ActionType::MANAGE_CONTACTS, [&](MutableActionData& a) {
            a.setNodeId1(friendId);
            a.setText5("Friend");
        });
    };
    // Node id 1 names the user and text 5 the contact's name. The node comes back with type
    // kNodeContact.
    const auto contact = addContact();
    ASSERT_TRUE(contact->getError().isSuccess()) << contact->getErrorName();
    ASSERT_TRUE(contact->getNode());
    const std::uint64_t contactId = contact->getNode()->getId();
    EXPECT_EQ(contact->getNode()->getType(), kNodeContact);
    // Read from the service's copy: the user's id is stored as the contact node's extra number.
    EXPECT_EQ(serviceNode(contactId)->extraNumber, friendId);
    // Listed under the contacts root.
    const std::uint64_t contactsRoot = contact->getNode()->getParent();
    const auto listed = run(client, ActionType::GET_CHILDREN,
                            [&](MutableActionData& a) { a.setNodeId3(contactsRoot); });
    ASSERT_TRUE(listed->getError().isSuccess()) << listed->getErrorName();
    ASSERT_TRUE(listed->getNodes());
    // The contacts root holds exactly this one contact. The listing shows its name and the user's
    // id as a signed extra number.
    ASSERT_EQ(listed->getNodes()->size(), 1u);
    EXPECT_EQ(std::string(listed->getNodes()->front()->getName()), "Friend");
    EXPECT_EQ(listed->getNodes()->front()->getExtraNumber(), static_cast<std::int64_t>(friendId));
    // A second add for the same user fails with kAlreadyExists. It still returns the existing
    // contact, with the same id.
    const auto twice = addContact();
    EXPECT_EQ(twice->getError().getCode(), kAlreadyExists);
    ASSERT_TRUE(twice->getNode());
    EXPECT_EQ(twice->getNode()->getId(), contactId);

    // A rename keeps the user the contact names.
    const auto renamed = run(client, ActionType::MANAGE_CONTACTS, [&](MutableActionData& a) {
        // Setting node id 2 to an existing contact, instead of node id 1 to a user, makes
        // MANAGE_CONTACTS rename the contact.
        a.setNodeId2(contactId);
        a.setText5("Best friend");
    });
    ASSERT_TRUE(renamed->getError().isSuccess()) << renamed->getErrorName();
    // The extra number still names the friend after the rename, so a rename rewrites the name
    // only.
    EXPECT_EQ(serviceNode(contactId)->extraNumber, friendId);

    // Handles as the service makes them: 16 bytes in 22 characters.
    const std::string handle(22, 'g');
    // Fixed handles, 'g' for the inbox and 'r' for records, keep the link shapes valid without
    // real service keys.
    const std::string inbox = std::string(kWebUrl) + "/inbox/" + handle;
    const std::string recordBase = std::string(kWebUrl) + "/record/" + std::string(22, 'r');
    // Every case sends its link in text 7, its node in node id 2 and "Box" in text 5, and expects
    // one error code. The cases run in order, so the second outbox case meets the node the first
    // one made.
    const struct {
        const char* name;
        ActionType type;
        std::uint64_t node;
        std::string link;
        std::int32_t error;
    } cases[] = {
        {"outbox with key", ActionType::MANAGE_OUTBOXES, contactId, inbox + "#a2V5a2V5a2V5",
         kSuccess},
        {"the same outbox again", ActionType::MANAGE_OUTBOXES, contactId, inbox + "#a2V5a2V5a2V5",
         kAlreadyExists},
        {"outbox without key", ActionType::MANAGE_OUTBOXES, contactId,
         std::string(kWebUrl) + "/inbox/" + std::string(22, 'A'), kSuccess},
        {"'#' at 21", ActionType::MANAGE_OUTBOXES, contactId,
         std::string(kWebUrl) + "/inbox/" + std::string(21, 'x') + "#key", kUnknownError},
        {"nothing after /inbox/", ActionType::MANAGE_OUTBOXES, contactId,
         std::string(kWebUrl) + "/inbox/", kUnknownError},
        {"record with a 1-character key", ActionType::MANAGE_SENT_RECORDS, contactId,
         recordBase + "#k", kUnknownError},
        {"record", ActionType::MANAGE_SENT_RECORDS, contactId,
         recordBase + "#a2V5a2V5a2V5a2V5a2V5a2V5a2V5a2V5a2V5a2V5a2U", kSuccess},
        {"record under an unknown contact", ActionType::MANAGE_SENT_RECORDS, 987654,
         recordBase + "#a2V5", kNotFound},
    };
    // Keeps the first successful node, the outbox with a key, for the checks after the loop.
    std::uint64_t outboxId = 0;
    for (const auto& c : cases) {
        const auto done = run(client, c.type, [&](MutableActionData& a) {
            a.setNodeId2(c.node);
            a.setText7(c.link);
            a.setText5("Box");
        });
        EXPECT_EQ(done->getError().getCode(), c.error) << c.name;
        // Each success must also put its node directly under the contact.
        if (c.error == kSuccess && done->getNode()) {
            EXPECT_EQ(done->getNode()->getParent(), contactId) << c.name;
            if (outboxId == 0)
                outboxId = done->getNode()->getId();
        }
    }
    // Checked with ASSERT, because the checks that follow need a real outbox.
    ASSERT_NE(outboxId, 0u);
    const auto kept = serviceNode(outboxId);
    ASSERT_TRUE(kept && kept->extraData);
    // The kept outbox stores the 16 decoded handle bytes as extra data.
    EXPECT_EQ(kept->extraData->size(), 16u);  // the decoded handle

    // A contact is no outbox; a folder is no contact.
    EXPECT_EQ(run(client, ActionType::MANAGE_OUTBOXES,
                  [&](MutableActionData& a) { a.setNodeId2(contactId); })
                  ->getError()
                  .getCode(),
              kWrongParameters);
    // With only node id 2 set, each manage action checks the type of the node it is given.
    // MANAGE_OUTBOXES on a contact and MANAGE_CONTACTS on the drive root both give
    // kWrongParameters.
    EXPECT_EQ(run(client, ActionType::MANAGE_CONTACTS,
                  [&](MutableActionData& a) { a.setNodeId2(cloud.rootIds().front()); })
                  ->getError()
                  .getCode(),
              kWrongParameters);

    // Removals delete for good.
    EXPECT_TRUE(run(client, ActionType::MANAGE_OUTBOXES,
                    [&](MutableActionData& a) { a.setNodeId2(outboxId); })
                    ->getError()
                    .isSuccess());
    // The same call with only node id 2, now aimed at a node of the matching type, removes it.
    // serviceNode then finds nothing, so the node is gone from the service, not moved to the bin.
    EXPECT_FALSE(serviceNode(outboxId));
    EXPECT_TRUE(run(client, ActionType::MANAGE_CONTACTS,
                    [&](MutableActionData& a) { a.setNodeId2(contactId); })
                    ->getError()
                    .isSuccess());
    // The contact is removed after its outbox, so it has no children left when it goes.
    EXPECT_FALSE(serviceNode(contactId));

    // Gives the loopback accounts a single referral. REFERRALS_INFO returns the ids and the
    // addresses as two separate lists.
    accounts.setReferrals({{1700000001, "a@example.com"}});
    const auto referrals = run(client, ActionType::REFERRALS_INFO);
    ASSERT_TRUE(referrals->getIdList() && referrals->getTextList());
    EXPECT_EQ(*referrals->getTextList(), (TextList{"a@example.com"}));
    // ACCOUNT_INFO needs no fields set and returns an account info object.
    const auto info = run(client, ActionType::ACCOUNT_INFO);
    EXPECT_TRUE(info->getError().isSuccess());
    EXPECT_TRUE(info->getAccountInfo());
}

}  // namespace
}  // namespace velmora::test
