// What a session knows and may do, whatever the service answers: a session resumed from its text
// knows its address, an answer that leaves out what a session needs opens nothing and changes
// nothing, and an account session stays one whatever it happens to know.
#include <gtest/gtest.h>

#include "account_actions_fixture.h"
#include "velmora/node_data.h"

namespace velmora::test {
namespace {

class SessionAnswersTest : public AccountActionsFixture {
protected:
    // `member` (logged in) joins the account of `owner` (logged in) through a join link; the
    // join action.
    std::shared_ptr<MutableActionData> join(AccountClient& owner, AccountClient& member,
                                            const std::string& memberEmail) {
        const auto invited = run(owner, ActionType::JOIN_LINK,
                                 [&](MutableActionData& a) { a.setText1(memberEmail); });
        EXPECT_TRUE(invited->getError().isSuccess()) << invited->getErrorName();
        const auto checked = run(member, ActionType::JOIN_LINK, [&](MutableActionData& a) {
            a.setText1(memberEmail);
            a.setText7(invited->getText7String());
        });
        EXPECT_TRUE(checked->getError().isSuccess()) << checked->getErrorName();
        return run(member, ActionType::JOIN_LINK, [&](MutableActionData& a) {
            a.setNodeId1(owner.accountId());
            a.setText7(checked->getText4String());
        });
    }
};

// The deployment's value goes into every batch's URL after "a=", logged in or not.
TEST_F(SessionAnswersTest, EveryBatchCarriesTheFixedQuery) {
    AccountClient client;
    EXPECT_TRUE(run(client, ActionType::TEST)->getError().isSuccess());
    createUser(client, AccountKeys::make(client, "query@example.com", "pw"));
    const auto messages = cloud.endpoint.messages();
    ASSERT_GE(messages.size(), 3u);
    for (const auto& message : messages) {
        EXPECT_EQ(queryValue(message.query, "a"), "TestTest") << message.identifier << " " << message.query;
    }
}

TEST_F(SessionAnswersTest, ASessionResumedFromItsTextChangesThePasswordOfItsOwnAddress) {
    const std::string email = "resumed@example.com";
    AccountClient client;
    ASSERT_TRUE(signUp(client, email, "old pw")->getError().isSuccess());
    const auto text = run(client, ActionType::NEW_SESSION)->getText4String();

    AccountClient device;
    const auto resumed = run(device, ActionType::LOGIN, [&](MutableActionData& a) { a.setText4(text); });
    ASSERT_TRUE(resumed->getError().isSuccess()) << resumed->getErrorName();
    EXPECT_EQ(resumed->getText1String(), email);
    EXPECT_EQ(run(device, ActionType::CURRENT_EMAIL)->getText1String(), email);
    const auto changed =
        run(device, ActionType::CHANGE_PASSWORD, [](MutableActionData& a) { a.setText2("new pw"); });
    ASSERT_TRUE(changed->getError().isSuccess()) << changed->getErrorName();

    AccountClient other;
    const auto login = logIn(other, email, "new pw");
    ASSERT_TRUE(login->getError().isSuccess()) << login->getErrorName();
    EXPECT_EQ(other.masterKey(), client.masterKey());
}

// A session whose address the service did not name derives no key from an empty one, and it is
// an account session all the same: the actions of link sessions stay closed to it.
TEST_F(SessionAnswersTest, ASessionOfUnknownAddressChangesNoPasswordAndStaysAnAccountSession) {
    // The account has its contacts root: the resumed login sends nothing after it.
    AccountClient client;
    ASSERT_TRUE(signUp(client, "nameless@example.com", "pw")->getError().isSuccess());
    const auto text = run(client, ActionType::NEW_SESSION)->getText4String();
    AccountClient device;
    accounts.omitNext("LOIM", "email");
    const auto resumed = run(device, ActionType::LOGIN, [&](MutableActionData& a) { a.setText4(text); });
    ASSERT_TRUE(resumed->getError().isSuccess()) << resumed->getErrorName();
    const std::string session = device.session();

    const auto sentBefore = cloud.endpoint.messages().size();
    EXPECT_EQ(run(device, ActionType::CURRENT_EMAIL)->getError().getCode(), kNotFound);
    EXPECT_EQ(run(device, ActionType::CHANGE_PASSWORD, [](MutableActionData& a) { a.setText2("x"); })
                  ->getError()
                  .getCode(),
              kWrongParameters);
    const struct {
        const char* name;
        ActionType type;
        Fill fill;
    } linkOnly[] = {
        {"local link logout", ActionType::LOGOUT_LINK, [](MutableActionData& a) { a.setNumber1(2); }},
        {"link logout", ActionType::LOGOUT_LINK, {}},
        {"record change", ActionType::SET_RECORD_INFO, [](MutableActionData& a) { a.setText5("x"); }},
    };
    for (const auto& c : linkOnly) {
        EXPECT_EQ(run(device, c.type, c.fill)->getError().getCode(), kForbidden) << c.name;
    }
    EXPECT_EQ(cloud.endpoint.messages().size(), sentBefore);
    EXPECT_EQ(device.session(), session);
    EXPECT_TRUE(run(device, ActionType::ACCOUNT_INFO)->getError().isSuccess());
}

TEST_F(SessionAnswersTest, AJoinAnswerWithoutSessionOpensNothingAndOneWithoutAddressKeepsIt) {
    AccountClient owner;
    createUser(owner, AccountKeys::make(owner, "host@example.com", "pw"));
    AccountClient member;
    const std::string email = "guest@example.com";
    createUser(member, AccountKeys::make(member, email, "pw"));
    const std::string session = member.session();
    const std::uint64_t ownAccount = member.accountId();

    accounts.omitNext("JOAM", "session");
    const auto refused = join(owner, member, email);
    EXPECT_EQ(refused->getError().getCode(), kCryptographicError);
    EXPECT_EQ(refused->getText4(), nullptr);
    EXPECT_EQ(member.session(), session);
    EXPECT_EQ(member.accountId(), ownAccount);
    EXPECT_TRUE(run(member, ActionType::ACCOUNT_INFO)->getError().isSuccess());

    accounts.omitNext("JOAM", "email");
    const auto joined = join(owner, member, email);
    ASSERT_TRUE(joined->getError().isSuccess()) << joined->getErrorName();
    EXPECT_EQ(member.accountId(), owner.accountId());
    EXPECT_EQ(run(member, ActionType::CURRENT_EMAIL)->getText1String(), email);
}

}  // namespace
}  // namespace velmora::test
