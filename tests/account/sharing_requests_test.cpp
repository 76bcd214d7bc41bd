// Account sharing end to end: a join link made by one user, checked and used by another, access
// revoked, contacts, the default account and referrals, against the loopback cloud over TLS.
#include <gtest/gtest.h>

#include "account_fixture.h"
#include "crypto/cryptopp_base64.h"
#include "request/add_contact_request.h"
#include "request/check_join_link_request.h"
#include "request/create_join_link_request.h"
#include "request/join_account_request.h"
#include "request/link_key.h"
#include "request/login_request.h"
#include "request/referrals_info_request.h"
#include "request/revoke_account_access_request.h"
#include "request/set_default_account_request.h"

namespace velmora::test {
namespace {

using Bytes = std::vector<std::uint8_t>;

// The handle and key texts of a join link, cut at "/join/" and "#".
std::pair<std::string, std::string> joinLinkParts(const std::string& link) {
    // The handle runs from just after "/join/" (6 characters) up to '#'; the key runs from after
    // '#' to the end. For "x/join/AB#CD", path is 1 and hash is 9, so the handle is substr(7, 2) =
    // "AB" and the key is substr(10) = "CD". If either marker is missing, both parts come back
    // empty.
    const auto path = link.find("/join/");
    const auto hash = link.find('#');
    if (path == std::string::npos || hash == std::string::npos) return {};
    return {link.substr(path + 6, hash - path - 6), link.substr(hash + 1)};
}

// The same bytes in the standard alphabet with padding, as some links carry them.
std::string standardForm(const std::string& urlSafe) {
    // decodeLinkText turns the url-safe text into bytes. The standard-alphabet encoder then spells
    // the same bytes again, so the loop below can feed both spellings of one link.
    const Bytes bytes = decodeLinkText(urlSafe);
    return CryptoppBase64().encodeText(bytes.data(), bytes.size());
}

// The account fixture's helpers are enough here, so the class adds no members.
class SharingRequestsTest : public AccountFixture {};

// The owner makes a link that wraps its account key under a fresh link key. The guest checks the
// link in both base64 alphabets, then joins as itself. The owner revokes the guest first and then
// itself.
TEST_F(SharingRequestsTest, AJoinLinkRoundTripsItsKeyAndLetsAnotherUserJoinTheAccount) {
    AccountClient owner;
    const auto ownerKeys = AccountKeys::make(owner, "owner@example.com", "pw1");
    createUser(owner, ownerKeys);
    AccountClient guest;
    const auto guestKeys = AccountKeys::make(guest, "guest@example.com", "pw2");
    createUser(guest, guestKeys);
    const auto ownerUser = accounts.user("owner@example.com");
    const auto guestUser = accounts.user("guest@example.com");
    ASSERT_TRUE(ownerUser && guestUser);

    // The owner protects the account key with a fresh link key and invites the guest.
    const Bytes linkKey = owner.generateKey();
    auto invite = std::make_shared<MutableActionData>(0);
    invite->setText1("guest@example.com");
    invite->setKeyMaterial(key_slot::kKey, linkKey);
    invite->setKeyMaterial(key_slot::kWrappedAccountKey, owner.wrapKey(ownerKeys.accountKey, linkKey));
    owner.send(std::make_shared<CreateJoinLinkRequest>(invite));
    // The result is read from the action right after send returns: the error here and the link in
    // text 7.
    ASSERT_TRUE(invite->getError().isSuccess());
    const std::string link = invite->getText7String();
    ASSERT_EQ(link.rfind(std::string(kWebUrl) + "/join/", 0), 0u) << link;
    const auto [handleText, keyText] = joinLinkParts(link);
    // 43 characters with none of '+', '/' or '=' is unpadded url-safe base64 of 32 bytes: 43 × 6 =
    // 258 bits, of which 256 are used.
    EXPECT_EQ(keyText.size(), 43u);
    EXPECT_EQ(keyText.find_first_of("+/="), std::string::npos);

    // The link reads back to the same handle and key in either alphabet.
    for (const auto& [handle, key] : {std::pair{handleText, keyText}, {standardForm(handleText), standardForm(keyText)}}) {
        EXPECT_EQ(decodeLinkText(key), linkKey) << key;
        auto check = std::make_shared<MutableActionData>(0);
        check->setText1("guest@example.com");
        // At this level the handle and key go in as decoded bytes in key slots, not as link text.
        check->setKeyMaterial(key_slot::kPublicHandle, decodeLinkText(handle));
        check->setKeyMaterial(key_slot::kKey, decodeLinkText(key));
        guest.send(std::make_shared<CheckJoinLinkRequest>(check));
        ASSERT_TRUE(check->getError().isSuccess()) << handle;
        // For an existing user, node id 1 is the owner's main account and text 4 holds the account
        // key, unwrapped with the link key.
        EXPECT_EQ(check->getNodeId1(), ownerUser->mainAccount);
        EXPECT_EQ(check->getText3(), nullptr);  // an existing user gets no registration id
        EXPECT_EQ(decodeLinkText(check->getText4String()), ownerKeys.accountKey);
    }

    // A wrong link key opens nothing.
    auto wrong = std::make_shared<MutableActionData>(0);
    wrong->setKeyMaterial(key_slot::kPublicHandle, decodeLinkText(handleText));
    // 32 bytes of 7s cannot unwrap the stored account key. The check reports kCryptographicError
    // and sets no text 4.
    wrong->setKeyMaterial(key_slot::kKey, Bytes(32, 7));
    guest.send(std::make_shared<CheckJoinLinkRequest>(wrong));
    EXPECT_EQ(wrong->getError().getCode(), kCryptographicError);
    EXPECT_EQ(wrong->getText4(), nullptr);

    // The guest joins as the user it is: the account key goes wrapped under its own master key.
    auto join = std::make_shared<MutableActionData>(0);
    // The guest sends only the account and the account key wrapped under its own master key. Text
    // 5 is set too, to show that it changes nothing on this path.
    join->setNodeId1(ownerUser->mainAccount);
    join->setKeyMaterial(key_slot::kWrappedAccountKey, guest.wrapKey(ownerKeys.accountKey, guestKeys.masterKey));
    join->setText5("ignored without a registration id");
    guest.send(std::make_shared<JoinAccountRequest>(join));
    ASSERT_TRUE(join->getError().isSuccess()) << join->getError().getCode();
    // The guest stays the same user with the same master key; only its current account changes.
    EXPECT_EQ(guest.userId(), guestUser->id);
    EXPECT_EQ(guest.accountId(), ownerUser->mainAccount);
    EXPECT_EQ(guest.masterKey(), guestKeys.masterKey);
    const std::string text = join->getText4String();
    // Text 4 is the session followed by 43 more characters. That is the same shape as the resume
    // text built later in this file: a session plus a url-safe, unpadded 32-byte master key.
    ASSERT_EQ(text.size(), guest.session().size() + 43);
    const auto joined = accounts.account(ownerUser->mainAccount);
    ASSERT_TRUE(joined);
    // Members are listed owner first, then guest, in the order they joined.
    EXPECT_EQ(joined->members, (std::vector<std::uint64_t>{ownerUser->id, guestUser->id}));

    // Revoking the guest does not log the owner out; revoking "0" (oneself) does.
    auto revokeGuest = std::make_shared<MutableActionData>(0);
    // Setting a user id revokes that user's access. The revoking owner keeps its own login.
    revokeGuest->setUserId(guestUser->id);
    owner.send(std::make_shared<RevokeAccountAccessRequest>(revokeGuest));
    EXPECT_TRUE(revokeGuest->getError().isSuccess());
    EXPECT_EQ(owner.userId(), ownerUser->id);
    EXPECT_EQ(accounts.account(ownerUser->mainAccount)->members, std::vector<std::uint64_t>{ownerUser->id});
    auto revokeSelf = std::make_shared<MutableActionData>(0);
    owner.send(std::make_shared<RevokeAccountAccessRequest>(revokeSelf));
    // With no user id set, the revoke names the account in node id 1 and clears the owner's user
    // id and session.
    EXPECT_EQ(revokeSelf->getNodeId1(), ownerUser->mainAccount);
    EXPECT_EQ(owner.userId(), 0u);
    EXPECT_EQ(owner.session(), "");
}

// A newcomer with no user checks the link and gets a registration id. It then sends a complete key
// hierarchy of its own with the join, and can later log in like any user.
TEST_F(SharingRequestsTest, ANewUserJoinsThroughALinkWithKeysOfItsOwn) {
    AccountClient owner;
    const auto ownerKeys = AccountKeys::make(owner, "team@example.com", "pw1");
    createUser(owner, ownerKeys);
    const Bytes linkKey = owner.generateKey();
    auto invite = std::make_shared<MutableActionData>(0);
    invite->setText1("newcomer@example.com");
    invite->setKeyMaterial(key_slot::kKey, linkKey);
    invite->setKeyMaterial(key_slot::kWrappedAccountKey, owner.wrapKey(ownerKeys.accountKey, linkKey));
    owner.send(std::make_shared<CreateJoinLinkRequest>(invite));
    const auto [handleText, keyText] = joinLinkParts(invite->getText7String());

    AccountClient newcomer;
    auto check = std::make_shared<MutableActionData>(0);
    check->setText1("newcomer@example.com");
    check->setKeyMaterial(key_slot::kPublicHandle, decodeLinkText(handleText));
    check->setKeyMaterial(key_slot::kKey, decodeLinkText(keyText));
    newcomer.send(std::make_shared<CheckJoinLinkRequest>(check));
    ASSERT_TRUE(check->getError().isSuccess());
    ASSERT_NE(check->getText3(), nullptr);  // a registration id for an address the service does not know

    // The newcomer's own hierarchy; the account key it received goes wrapped under its master key.
    const auto keys = AccountKeys::make(newcomer, "newcomer@example.com", "pw2");
    auto join = std::make_shared<MutableActionData>(0);
    // The account to join is taken straight from the check's node id 1, not from the owner.
    join->setNodeId1(check->getNodeId1());
    join->setText1(keys.email);
    join->setText3(check->getText3String());
    join->setText5("New");
    join->setText6("Comer");
    join->setNumber1(-1);
    join->setKeyMaterial(key_slot::kWrappedAccountKey,
                         newcomer.wrapKey(decodeLinkText(check->getText4String()), keys.masterKey));
    join->setKeyMaterial(key_slot::kAuthenticationKey, keys.auth);
    join->setKeyMaterial(key_slot::kWrappedUserKey, keys.wrappedMasterKey);
    join->setKeyMaterial(key_slot::kUserPublicKey, keys.publicKey);
    join->setKeyMaterial(key_slot::kEncryptedUserPrivateKey, keys.encryptedPrivateKey);
    join->setKeyMaterial(key_slot::kPasswordKey, keys.passwordKey);
    newcomer.send(std::make_shared<JoinAccountRequest>(join));
    ASSERT_TRUE(join->getError().isSuccess()) << join->getError().getCode();
    const auto joined = accounts.user("newcomer@example.com");
    ASSERT_TRUE(joined);
    EXPECT_EQ(newcomer.userId(), joined->id);
    EXPECT_EQ(newcomer.accountId(), check->getNodeId1());
    EXPECT_EQ(newcomer.masterKey(), keys.masterKey);
    // Longer than 43 characters, because the session comes before the encoded key.
    EXPECT_GT(join->getText4String().size(), 43u);
    // The newcomer logs in later with its password, as any user does.
    AccountClient later;
    // The login uses only the keys derived from the password. Ending with the same master key
    // shows that the join stored the wrapped master key.
    EXPECT_TRUE(login(later, keys)->getError().isSuccess());
    EXPECT_EQ(later.masterKey(), keys.masterKey);
}

// Revoking by the caller's own user id logs the client out even when the service answers with an
// error.
TEST_F(SharingRequestsTest, RevokingTheLoggedInUserByIdLogsOutEvenAfterAnError) {
    AccountClient client;
    createUser(client, AccountKeys::make(client, "self@example.com", "pw"));
    const auto user = accounts.user("self@example.com");
    // Sets up a kForbidden answer for the "RAAM" command, so the revoke below meets it.
    accounts.failNext("RAAM", kForbidden);
    auto revoke = std::make_shared<MutableActionData>(0);
    revoke->setUserId(user->id);
    client.send(std::make_shared<RevokeAccountAccessRequest>(revoke));
    EXPECT_EQ(revoke->getError().getCode(), kForbidden);
    // The error is returned to the caller, yet the client's user id is already cleared.
    EXPECT_EQ(client.userId(), 0u);
}

// A join that fails, whether the service refuses it or the key cannot be opened, must return no
// text 4 and leave the client's current login unchanged.
TEST_F(SharingRequestsTest, AJoinRefusedByTheServerOrWithAnUnopenableKeyInstallsNothing) {
    AccountClient owner;
    const auto keys = AccountKeys::make(owner, "host@example.com", "pw");
    createUser(owner, keys);
    const auto host = accounts.user("host@example.com");
    struct Case {
        const char* name;
        std::int32_t fault;
        Bytes accessKey;
        std::int32_t error;
    };
    const Case cases[] = {
        {"server error", kSessionNotValid, owner.wrapKey(keys.accountKey, keys.masterKey), kSessionNotValid},
        {"access key under another key", 0, owner.wrapKey(keys.accountKey, Bytes(32, 1)), kCryptographicError},
    };
    for (const auto& c : cases) {
        AccountClient client;
        // Logged in (with the host's session text): a failed join must leave that session.
        auto resume = std::make_shared<MutableActionData>(0);
        // The login resumes from text 4: the host's session followed by the url-safe encoding of
        // the host's 32-byte master key. This client then acts as the host without a password.
        resume->setText4(owner.session() + CryptoppBase64().encodeUrlSafeText(keys.masterKey.data(), 32));
        client.send(std::make_shared<LoginRequest>(resume));
        ASSERT_TRUE(resume->getError().isSuccess()) << c.name;
        // Kept to show that the failed join leaves this session as it was.
        const std::string before = client.session();
        // A fault of 0 means nothing is injected, so the second case fails on the client side.
        if (c.fault != 0) accounts.failNext("JOAM", c.fault);
        auto join = std::make_shared<MutableActionData>(0);
        join->setNodeId1(host->mainAccount);
        join->setKeyMaterial(key_slot::kWrappedAccountKey, c.accessKey);
        client.send(std::make_shared<JoinAccountRequest>(join));
        EXPECT_EQ(join->getError().getCode(), c.error) << c.name;
        EXPECT_EQ(join->getText4(), nullptr) << c.name;
        EXPECT_EQ(client.session(), before) << c.name;
    }
}

// Adding contacts by address, setting a default account, and reading referrals, including an empty
// list.
TEST_F(SharingRequestsTest, ContactsDefaultAccountAndReferrals) {
    AccountClient client;
    createUser(client, AccountKeys::make(client, "social@example.com", "pw"));
    AccountClient friendClient;
    createUser(friendClient, AccountKeys::make(friendClient, "friend@example.com", "pw"));
    const auto user = accounts.user("social@example.com");

    const struct {
        const char* email;
        std::int32_t error;
    } contacts[] = {{"friend@example.com", kSuccess}, {"stranger@example.com", kNotFound}};
    for (const auto& c : contacts) {
        auto add = std::make_shared<MutableActionData>(0);
        add->setText1(c.email);
        client.send(std::make_shared<AddContactRequest>(add));
        EXPECT_EQ(add->getError().getCode(), c.error) << c.email;
    }

    auto setDefault = std::make_shared<MutableActionData>(0);
    // The user's own main account can be the default. Below, an id no account has gives kNotFound.
    setDefault->setNodeId1(user->mainAccount);
    client.send(std::make_shared<SetDefaultAccountRequest>(setDefault));
    EXPECT_TRUE(setDefault->getError().isSuccess());
    auto unknown = std::make_shared<MutableActionData>(0);
    unknown->setNodeId1(999999);
    client.send(std::make_shared<SetDefaultAccountRequest>(unknown));
    EXPECT_EQ(unknown->getError().getCode(), kNotFound);

    // Three referrals, one with an empty address, come back as two lists of equal length in the
    // order they were set. The empty address stays in the list as "".
    accounts.setReferrals({{1700000001, "a@example.com"}, {1700000002, ""}, {1700000003, "c@example.com"}});
    auto referrals = std::make_shared<MutableActionData>(0);
    client.send(std::make_shared<ReferralsInfoRequest>(referrals));
    ASSERT_TRUE(referrals->getIdList() && referrals->getTextList());
    EXPECT_EQ(*referrals->getIdList(), (IdList{1700000001, 1700000002, 1700000003}));
    EXPECT_EQ(*referrals->getTextList(), (TextList{"a@example.com", "", "c@example.com"}));
    // With no referrals, both lists are still present, only empty.
    accounts.setReferrals({});
    auto none = std::make_shared<MutableActionData>(0);
    client.send(std::make_shared<ReferralsInfoRequest>(none));
    ASSERT_TRUE(none->getIdList() && none->getTextList());
    EXPECT_TRUE(none->getIdList()->empty());
    EXPECT_TRUE(none->getTextList()->empty());
}

}  // namespace
}  // namespace velmora::test
