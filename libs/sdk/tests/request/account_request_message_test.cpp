// What the account, session, link, sharing and billing requests send, read back from their
// messages: which fields each form writes and which it leaves out.
#include <gtest/gtest.h>

#include "ChangePasswordMessage_generated.h"
#include "CreateAccountMessage_generated.h"
#include "JoinAccountMessage_generated.h"
#include "LoginMessage_generated.h"
#include "LogoutLinkMessage_generated.h"
#include "Manage2faMessage_generated.h"
#include "PaymentInfoMessage_generated.h"
#include "SetInvoicingAddressMessage_generated.h"
#include "SubscriptionOptionsMessage_generated.h"
#include "UserInfoMessage_generated.h"
#include "VerifyEmailMessage_generated.h"
#include "request/account_info_request.h"
#include "request/balances_info_request.h"
#include "request/change_password_request.h"
#include "request/create_account_request.h"
#include "request/get_coupons_request.h"
#include "request/invoicing_info_request.h"
#include "request/join_account_request.h"
#include "request/login_request.h"
#include "request/logout_link_request.h"
#include "request/logout_request.h"
#include "request/manage_2fa_request.h"
#include "request/payment_info_request.h"
#include "request/referrals_info_request.h"
#include "request/remove_payment_method_request.h"
#include "request/session_info_request.h"
#include "request/set_invoicing_address_request.h"
#include "request/subscription_options_request.h"
#include "request/user_info_request.h"
#include "request/verify_email_request.h"
#include "support/take_message.h"
#include "velmora/mutable_action_data.h"

namespace velmora {
namespace {

using Bytes = std::vector<std::uint8_t>;

template <class Table>
const flatbuffers::Table* tableOf(const Bytes& message) {
    // Casts the typed root to a generic flatbuffers::Table, so that CheckField can be asked about
    // any vtable offset of any message type.
    return reinterpret_cast<const flatbuffers::Table*>(flatbuffers::GetSizePrefixedRoot<Table>(message.data()));
}

template <class Table>
const Table* rootOf(const Bytes& message) {
    return flatbuffers::GetSizePrefixedRoot<Table>(message.data());
}

// The fields of `table` that are present, by vtable offset.
std::vector<flatbuffers::voffset_t> present(const flatbuffers::Table* table, flatbuffers::voffset_t last) {
    std::vector<flatbuffers::voffset_t> fields;
    // In a flatbuffers vtable, field offsets start at 4 and step by 2, and `last` is included. For
    // example, last = 8 checks offsets 4, 6 and 8. The result comes back in ascending offset
    // order, so every expected list must be in that order too.
    for (flatbuffers::voffset_t field = 4; field <= last; field += 2)
        if (table->CheckField(field)) fields.push_back(field);
    return fields;
}

std::shared_ptr<MutableActionData> actionWith(const std::function<void(MutableActionData&)>& prepare) {
    // The prepare callback fills in the action before the shared pointer reaches any request, so
    // each case's inputs are in place when its request is built.
    auto action = std::make_shared<MutableActionData>(0);
    prepare(*action);
    return action;
}

TEST(AccountRequestMessages, LoginFormsWriteTheirFieldsOnly) {
    using M = LoginMessage;
    // The session text is "SESSIONSTRING" followed by 43 'k' characters. The check below expects
    // only "SESSIONSTRING" in the session field, so the 43-character tail is not sent as part of
    // it.
    const std::string sessionText = "SESSIONSTRING" + std::string(43, 'k');
    const struct {
        const char* name;
        std::function<void(MutableActionData&)> prepare;
        std::vector<flatbuffers::voffset_t> fields;
    } cases[] = {
        {"credentials, no code, no account",
         [](MutableActionData& a) {
             a.setText1("a@b.c");
             a.setKeyMaterial(15, Bytes(32, 1));
             // With Number1 at -1 no code is written, and with no NodeId1 set no account field is
             // written either.
             a.setNumber1(-1);
             a.setNumber3(-1);
         },
         {M::VT_EMAIL, M::VT_AUTH}},
        {"credentials with code and account (a pin only goes with a recovery id)",
         [](MutableActionData& a) {
             a.setText1("a@b.c");
             a.setKeyMaterial(15, Bytes(32, 1));
             // A Number1 of 1234 adds the code and NodeId1 adds the account. Number3 at 0 adds no
             // pin here, because no recovery id is set.
             a.setNumber1(1234);
             a.setNumber3(0);
             a.setNodeId1(9);
         },
         {M::VT_EMAIL, M::VT_AUTH, M::VT_CODE, M::VT_ACCOUNT}},
        {"recovery id: no authentication value, the pin when set",
         [](MutableActionData& a) {
             a.setText1("a@b.c");
             // With a recovery id in Text3, the message carries the recovery id instead of the
             // authentication value. The pin field is present even though Number3 is -1, and
             // Number1 here is 0.
             a.setText3("RECOVERY");
             a.setKeyMaterial(15, Bytes(32, 1));
             a.setNumber1(0);
             a.setNumber3(-1);
         },
         {M::VT_EMAIL, M::VT_RECOVERYID, M::VT_PIN}},
        {"session text: the session alone",
         [&](MutableActionData& a) {
             a.setText1("a@b.c");
             // A session text alone decides the message: the email, the key material and the node
             // id set in this same case are all left out.
             a.setText4(sessionText);
             a.setKeyMaterial(15, Bytes(32, 1));
             a.setNodeId1(9);
         },
         {M::VT_SESSION}},
    };
    for (const auto& c : cases) {
        LoginRequest request(actionWith(c.prepare));
        const auto message = test::takeMessage(request);
        // Only offsets up to VT_ACCOUNT are looked at. The session value itself is checked only in
        // the case whose single expected field is VT_SESSION.
        EXPECT_EQ(present(tableOf<M>(message), M::VT_ACCOUNT), c.fields) << c.name;
        if (c.fields == std::vector<flatbuffers::voffset_t>{M::VT_SESSION})
            EXPECT_EQ(rootOf<M>(message)->session()->str(), "SESSIONSTRING") << c.name;
    }
}

TEST(AccountRequestMessages, CreateAccountForAFurtherAccountSendsOnlyAccountFields) {
    using M = CreateAccountMessage;
    for (bool newUser : {true, false}) {
        auto action = actionWith([&](MutableActionData& a) {
            // Text3 is the registration id here, and whether it is present decides whether the
            // user fields are written at all.
            if (newUser) a.setText3("REG");
            a.setText1("a@b.c");
            a.setText5("First");
            a.setNumber1(-1);
            a.setNumber2(0);
            // Eight key slots, each filled with four bytes equal to its slot number, so that no
            // key is empty.
            for (int slot : {3, 4, 9, 10, 11, 12, 13, 15}) a.setKeyMaterial(slot, Bytes(4, static_cast<std::uint8_t>(slot)));
        });
        // An empty node list still produces a nodes field, whose size of 0 is checked below.
        CreateAccountRequest request(action, std::make_shared<EncryptedNodeList>());
        const auto message = test::takeMessage(request);
        std::vector<flatbuffers::voffset_t> expected = {M::VT_ACCOUNTKEY, M::VT_ACCOUNTPUBLICKEY, M::VT_ACCOUNTPRIVATEKEY,
                                                        M::VT_ACCOUNTFINGERPRINTKEY, M::VT_NODES};
        // The user fields come before the account fields by offset, so they are inserted at the
        // front. VT_LASTNAME is expected even though Text6 is never set.
        if (newUser)
            expected.insert(expected.begin(), {M::VT_REGISTRATIONID, M::VT_FIRSTNAME, M::VT_LASTNAME, M::VT_EMAIL,
                                               M::VT_AUTH, M::VT_USERKEY, M::VT_PUBLICKEY, M::VT_PRIVATEKEY});
        EXPECT_EQ(present(tableOf<M>(message), M::VT_PLAN), expected) << newUser;
        EXPECT_EQ(rootOf<M>(message)->nodes()->size(), 0u);
    }
    // A null node list is passed here, and the request still builds a message. The coupon from
    // Text7 and the plan from Number2 are read back.
    auto withPlan = actionWith([](MutableActionData& a) {
        a.setText7("COUPON");
        a.setNumber2(3);
    });
    CreateAccountRequest request(withPlan, nullptr);
    const auto message = test::takeMessage(request);
    EXPECT_EQ(rootOf<M>(message)->coupon()->str(), "COUPON");
    EXPECT_EQ(rootOf<M>(message)->plan(), 3);
}

TEST(AccountRequestMessages, JoinWithoutRegistrationIdCarriesNoUserFields) {
    using M = JoinAccountMessage;
    const struct {
        const char* name;
        bool registration;
        std::int32_t pin;
        std::vector<flatbuffers::voffset_t> fields;
    } cases[] = {
        {"logged-in user", false, 5, {M::VT_ACCOUNT, M::VT_ACCESSKEY}},
        {"new user, pin -1", true, -1,
         {M::VT_ACCOUNT, M::VT_ACCESSKEY, M::VT_REGISTRATIONID, M::VT_FIRSTNAME, M::VT_LASTNAME, M::VT_EMAIL, M::VT_AUTH,
          M::VT_USERKEY, M::VT_PUBLICKEY, M::VT_PRIVATEKEY}},
        {"new user, pin 0", true, 0,
         {M::VT_ACCOUNT, M::VT_ACCESSKEY, M::VT_REGISTRATIONID, M::VT_FIRSTNAME, M::VT_LASTNAME, M::VT_EMAIL, M::VT_AUTH,
          M::VT_USERKEY, M::VT_PUBLICKEY, M::VT_PRIVATEKEY, M::VT_PIN}},
    };
    for (const auto& c : cases) {
        auto action = actionWith([&](MutableActionData& a) {
            a.setNodeId1(44);
            if (c.registration) a.setText3("REG");
            a.setText1("a@b.c");
            a.setText5("F");
            a.setText6("L");
            a.setNumber1(c.pin);
            for (int slot : {3, 4, 9, 12, 15}) a.setKeyMaterial(slot, Bytes(4, static_cast<std::uint8_t>(slot)));
        });
        JoinAccountRequest request(action);
        // Fields are checked up to VT_PIN, the last offset in the third expectation.
        EXPECT_EQ(present(tableOf<M>(test::takeMessage(request)), M::VT_PIN), c.fields) << c.name;
    }
}

TEST(AccountRequestMessages, TwoFactorOperationsSendTheCodeOnlyWithTwoAndThree) {
    const struct {
        std::int32_t operation, code;
        bool codeSent;
    } cases[] = {{1, 123, false}, {2, 123, true}, {2, -1, false}, {3, 0, true}};
    for (const auto& c : cases) {
        Manage2faRequest request(actionWith([&](MutableActionData& a) {
            a.setNumber1(c.operation);
            a.setNumber3(c.code);
        }));
        const auto message = test::takeMessage(request);
        EXPECT_EQ(rootOf<Manage2faMessage>(message)->operation(), c.operation);
        EXPECT_EQ(tableOf<Manage2faMessage>(message)->CheckField(Manage2faMessage::VT_CODE), c.codeSent) << c.operation;
    }
}

TEST(AccountRequestMessages, UserInfoAsksByNumberOrByAddress) {
    const struct {
        std::int32_t number;
        const char* email;
        std::uint64_t user;
        bool emailSent;
    } cases[] = {{-1, "a@b.c", ~0ULL, false}, {0, "a@b.c", 0, true}, {7, nullptr, 7, false}, {0, nullptr, 0, false}};
    for (const auto& c : cases) {
        UserInfoRequest request(actionWith([&](MutableActionData& a) {
            a.setNumber3(c.number);
            if (c.email) a.setText1(c.email);
        }));
        const auto message = test::takeMessage(request);
        EXPECT_EQ(rootOf<UserInfoMessage>(message)->user(), c.user) << c.number;
        EXPECT_EQ(rootOf<UserInfoMessage>(message)->email() != nullptr, c.emailSent) << c.number;
    }
}

TEST(AccountRequestMessages, RequestsWithoutInputsSendEmptyTables) {
    auto action = actionWith([](MutableActionData& a) {
        a.setNodeId1(5);
        // NodeId1 5 and Number2 0 are given to every request, and none of them turns either value
        // into a field.
        a.setNumber2(0);
    });
    const std::vector<std::shared_ptr<NetworkRequest>> requests = {
        std::make_shared<AccountInfoRequest>(action),   std::make_shared<SessionInfoRequest>(action),
        std::make_shared<LogoutRequest>(action),        std::make_shared<ReferralsInfoRequest>(action),
        std::make_shared<BalancesInfoRequest>(action),  std::make_shared<GetCouponsRequest>(action),
        std::make_shared<InvoicingInfoRequest>(action), std::make_shared<RemovePaymentMethodRequest>(action),
        std::make_shared<SubscriptionOptionsRequest>(action),
    };
    for (const auto& request : requests) {
        const auto message = test::takeMessage(*request);
        const auto* table = flatbuffers::GetSizePrefixedRoot<flatbuffers::Table>(message.data());
        // Reading each message as a generic table lets one loop cover nine different message
        // types. Offsets 4 to 20 cover the first nine field slots.
        EXPECT_EQ(present(table, 20), std::vector<flatbuffers::voffset_t>{}) << request->getTypeName();
    }
    // A Number2 of 6 is sent as features, and the client id field still stays out.
    SubscriptionOptionsRequest withFeatures(actionWith([](MutableActionData& a) { a.setNumber2(6); }));
    const auto message = test::takeMessage(withFeatures);
    EXPECT_FALSE(tableOf<SubscriptionOptionsMessage>(message)->CheckField(SubscriptionOptionsMessage::VT_CLIENTID));
    EXPECT_EQ(rootOf<SubscriptionOptionsMessage>(message)->features(), 6u);
}

TEST(AccountRequestMessages, TextsAndKeysThatAreAlwaysWritten) {
    // Verify-email writes its three texts, change-password its two keys, set-invoicing-address
    // its three required texts, even when unset; the second address line only when set.
    VerifyEmailRequest verify(actionWith([](MutableActionData&) {}));
    // With an action where nothing is set, all three fields up to VT_LASTNAME are still written.
    EXPECT_EQ(present(tableOf<VerifyEmailMessage>(test::takeMessage(verify)), VerifyEmailMessage::VT_LASTNAME).size(), 3u);
    ChangePasswordRequest change(actionWith([](MutableActionData&) {}));
    EXPECT_EQ(present(tableOf<ChangePasswordMessage>(test::takeMessage(change)), ChangePasswordMessage::VT_AUTH).size(), 2u);
    using S = SetInvoicingAddressMessage;
    for (bool second : {false, true}) {
        SetInvoicingAddressRequest address(actionWith([&](MutableActionData& a) {
            if (second) a.setText3("Floor 2");
        }));
        std::vector<flatbuffers::voffset_t> expected = {S::VT_COMPANYNAME, S::VT_COMPANYADDRESS, S::VT_COMPANYID};
        // The second address line sits between the company address and the company id by offset,
        // so it is inserted at position 2.
        if (second) expected.insert(expected.begin() + 2, S::VT_COMPANYADDRESS2);
        EXPECT_EQ(present(tableOf<S>(test::takeMessage(address)), S::VT_COMPANYID), expected) << second;
    }
}

TEST(AccountRequestMessages, PaymentInfoAndLinkLogoutNumbers) {
    // 0x7FFFFFFFE keeps its low 32 bits, 0xFFFFFFFE, which read as a signed 32-bit value is -2.
    PaymentInfoRequest payment(actionWith([](MutableActionData& a) { a.setMode(0x7'FFFF'FFFELL); }));
    EXPECT_EQ(rootOf<PaymentInfoMessage>(test::takeMessage(payment))->subscriptionId(), -2);
    for (std::int32_t remove : {0, 1, 0x101}) {
        // Number1 0x101 reads back as delete 1 after narrowing to uint8. The client id comes from
        // the constructor argument: 77 when remove is non-zero, and 0 otherwise.
        LogoutLinkRequest logout(actionWith([&](MutableActionData& a) { a.setNumber1(remove); }), remove == 0 ? 0 : 77);
        const auto message = test::takeMessage(logout);
        EXPECT_EQ(rootOf<LogoutLinkMessage>(message)->delete_(), static_cast<std::uint8_t>(remove)) << remove;
        EXPECT_EQ(rootOf<LogoutLinkMessage>(message)->clientId(), remove == 0 ? 0u : 77u) << remove;
    }
}

}  // namespace
}  // namespace velmora
