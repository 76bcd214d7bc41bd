// How the account, session, link, sharing and billing requests read their responses and what
// their results do to the API manager, with responses built here.
#include <gtest/gtest.h>

#include "CreateJoinLinkResponse_generated.h"
#include "GetCouponsResponse_generated.h"
#include "InvoicingInfoResponse_generated.h"
#include "LoginResponse_generated.h"
#include "LogoutLinkResponse_generated.h"
#include "ReferralsInfoResponse_generated.h"
#include "RevokeAccountAccessResponse_generated.h"
#include "UserInfoResponse_generated.h"
#include "VerifyEmailResponse_generated.h"
#include "config/deployment_settings.h"
#include "request/create_join_link_request.h"
#include "request/get_coupons_request.h"
#include "request/invoicing_info_request.h"
#include "request/link_key.h"
#include "request/login_request.h"
#include "request/logout_link_request.h"
#include "request/referrals_info_request.h"
#include "request/revoke_account_access_request.h"
#include "request/user_info_request.h"
#include "request/verify_email_request.h"
#include "request/wire_schema.h"
#include "support/fake_api_manager.h"
#include "velmora/invoicing_info_data.h"
#include "velmora/mutable_action_data.h"
#include "velmora/node_data.h"
#include "velmora/permission_info_data.h"
#include "velmora/user_info_data.h"

namespace velmora {
namespace {

using Bytes = std::vector<std::uint8_t>;

template <class Builder>
Bytes finished(flatbuffers::FlatBufferBuilder& fbb, Builder& builder, const char* identifier) {
    // Passes the table's offset and a four-character identifier to finishWire. It then copies the
    // finished bytes out, so the builder can be dropped.
    finishWire(fbb, builder.Finish().Union(), identifier);
    return {fbb.GetBufferPointer(), fbb.GetBufferPointer() + fbb.GetSize()};
}

// Verifies and reads `response` into a new request of `Request` over `action`.
template <class Request, class... Extra>
std::shared_ptr<Request> read(const Bytes& response, std::shared_ptr<MutableActionData> action, Extra... extra) {
    // A failed verify or process shows up as an EXPECT failure, but the request is still returned,
    // so the caller's own checks still run.
    auto request = std::make_shared<Request>(action, extra...);
    EXPECT_TRUE(request->verifyFlatbuffer(response.data(), response.size()));
    EXPECT_TRUE(request->processFlatbuffer(response.data(), response.size()));
    return request;
}

TEST(AccountResponses, TheCouponListCarriesTheMessageIdentifier) {
    // A coupon response verifies only with "GECM". "GECR", which follows the "...R" pattern that
    // the other responses here use, is refused.
    for (const char* identifier : {"GECM", "GECR"}) {
        flatbuffers::FlatBufferBuilder fbb;
        GetCouponsResponseBuilder response(fbb);
        const auto bytes = finished(fbb, response, identifier);
        GetCouponsRequest request(std::make_shared<MutableActionData>(0));
        EXPECT_EQ(request.verifyFlatbuffer(bytes.data(), bytes.size()), std::string(identifier) == "GECM") << identifier;
    }
}

TEST(AccountResponses, ALoginWithInvoicingTroubleIsReadInFull) {
    // Errors 0 and 19 still read the whole answer, while error 3 leaves the action's text, node id
    // and numbers as they were. In all three cases the action's error code becomes the response's
    // error.
    for (std::int32_t error : {0, 19, 3}) {
        flatbuffers::FlatBufferBuilder fbb;
        const auto name = fbb.CreateString("Member");
        PermissionMessageBuilder permission(fbb);
        // A handle wider than 32 bits, in a single permission with access level 2, which is read
        // into the action's permission list.
        permission.add_handle(0x0102030405);
        permission.add_name(name);
        permission.add_accessLevel(2);
        const auto permissions = fbb.CreateVector(std::vector{permission.Finish()});
        const auto email = fbb.CreateString("account@example.com");
        LoginResponseBuilder response(fbb);
        response.add_error(error);
        response.add_multiFactorAuth(1);
        response.add_mainAccount(77);
        response.add_permissions(permissions);
        response.add_accountEmail(email);
        response.add_features(6);
        response.add_version(9);
        auto action = std::make_shared<MutableActionData>(0);
        action->setText1("typed@example.com");
        read<LoginRequest>(finished(fbb, response, "LOIR"), action);
        EXPECT_EQ(action->getError().getCode(), error);
        const bool read = error != 3;
        EXPECT_EQ(action->getText1String(), read ? "account@example.com" : "typed@example.com") << error;
        EXPECT_EQ(action->getNodeId1(), read ? 77u : 0u) << error;
        EXPECT_EQ(action->getNumber2(), read ? 6 : 0) << error;
        EXPECT_EQ(action->getNumber3(), read ? 9 : 0) << error;
        if (read) {
            ASSERT_EQ(action->getPermissions()->size(), 1u);
            EXPECT_EQ(action->getPermissions()->front()->getAccessLevel(), 2);
            // When the response lists no users, the users list is created empty instead of being
            // left null.
            EXPECT_TRUE(action->getUsers()->empty());
        }
    }
}

TEST(AccountResponses, AUserAnswerWithoutHandleStillGivesThePublicKey) {
    for (bool withHandle : {false, true}) {
        flatbuffers::FlatBufferBuilder fbb;
        // Without ForceDefaults, add_handle(0) would write nothing, because 0 is the default, and
        // the handle would count as absent.
        fbb.ForceDefaults(true);  // a present handle counts, even 0
        const auto publicKey = fbb.CreateVector(Bytes{1, 2, 3});
        const auto privateKey = fbb.CreateVector(Bytes{4, 5});
        UserInfoResponseBuilder response(fbb);
        if (withHandle) response.add_handle(0);
        response.add_publicKey(publicKey);
        response.add_privateKey(privateKey);
        auto action = std::make_shared<MutableActionData>(0);
        read<UserInfoRequest>(finished(fbb, response, "USIR"), action);
        // The public key reaches key slot 12 in both cases. The user info, key slot 6 and the
        // permissions are set only when a handle is present.
        EXPECT_EQ(*action->getKeyMaterial(12), (Bytes{1, 2, 3})) << withHandle;
        EXPECT_EQ(action->getUserInfo() != nullptr, withHandle);
        EXPECT_EQ(action->getKeyMaterial(6) != nullptr, withHandle);
        EXPECT_EQ(action->getPermissions() != nullptr, withHandle);
    }
}

TEST(AccountResponses, AbsentTextsAndListsLeaveTheActionAsItWas) {
    {
        flatbuffers::FlatBufferBuilder fbb;
        VerifyEmailResponseBuilder response(fbb);
        auto action = std::make_shared<MutableActionData>(0);
        action->setText3("kept");
        read<VerifyEmailRequest>(finished(fbb, response, "VEER"), action);
        EXPECT_EQ(action->getText3String(), "kept");
    }
    {
        flatbuffers::FlatBufferBuilder fbb;
        ReferralsInfoResponseBuilder response(fbb);
        auto action = std::make_shared<MutableActionData>(0);
        read<ReferralsInfoRequest>(finished(fbb, response, "RFIR"), action);
        // Missing lists from the response become empty lists, not null pointers.
        ASSERT_TRUE(action->getIdList() && action->getTextList());
        EXPECT_TRUE(action->getIdList()->empty() && action->getTextList()->empty());
    }
    {
        flatbuffers::FlatBufferBuilder fbb;
        InvoicingInfoResponseBuilder response(fbb);
        auto action = std::make_shared<MutableActionData>(0);
        read<InvoicingInfoRequest>(finished(fbb, response, "INIR"), action);
        // An empty invoicing response still creates the invoicing info object, with no payment
        // method and no invoices.
        ASSERT_TRUE(action->getInvoicingInfo());
        EXPECT_FALSE(action->getInvoicingInfo()->getPaymentMethod());
        EXPECT_FALSE(action->getInvoicingInfo()->getInvoices());
    }
}

class AccountApply : public ::testing::Test {
protected:
    void SetUp() override { deploymentSettings().webUrl = "https://web.test"; }
    void TearDown() override { deploymentSettings().webUrl = savedWebUrl_; }

    test::FakeApiManager manager;

private:
    const std::string savedWebUrl_ = deploymentSettings().webUrl;
};

TEST_F(AccountApply, RevokeLogsOutOnlyForTheLoggedInUser) {
    // Nobody is logged in on this manager (user id 0): revoking 0 is revoking oneself.
    for (std::uint64_t revoked : {0ULL, 12ULL}) {
        flatbuffers::FlatBufferBuilder fbb;
        RevokeAccountAccessResponseBuilder response(fbb);
        response.add_error(2);
        auto action = std::make_shared<MutableActionData>(0);
        action->setUserId(revoked);
        auto request = read<RevokeAccountAccessRequest>(finished(fbb, response, "RAAR"), action);
        manager.logouts.clear();
        request->applyResults(manager);
        EXPECT_EQ(manager.logouts.size(), revoked == 0 ? 1u : 0u) << revoked;
        // Runs the queued logout's completion, and only after that is the request expected to be
        // finished.
        if (!manager.logouts.empty()) manager.logouts.front()();
        EXPECT_TRUE(request->isFinished());
        // After the logout, the response's error 2 is still the action's error.
        EXPECT_EQ(action->getError().getCode(), 2);
    }
}

TEST_F(AccountApply, LinkLogoutBuildsARecordLinkAndAlwaysLogsOut) {
    class Record : public NodeData {
    public:
        // The test type sets the protected type_ and key_ members directly, so the request sees a
        // node of the chosen type with key fb ff fe.
        Record(std::int32_t type) {
            type_ = type;
            key_ = Bytes{0xfb, 0xff, 0xfe};
        }
    };
    const struct {
        const char* name;
        std::int32_t type, error, remove;
        const char* link;
        std::int32_t finalError;
    } cases[] = {
        {"record", kNodeRecord, 0, 0, "https://web.test/record/AQID#-__-", 0},
        {"not a record", kNodeFile, 0, 0, nullptr, kUnknownError},
        {"server error", kNodeRecord, 13, 0, nullptr, 13},
        {"deleting", kNodeRecord, 0, 1, nullptr, 0},
    };
    for (const auto& c : cases) {
        flatbuffers::FlatBufferBuilder fbb;
        const auto handle = fbb.CreateVector(Bytes{1, 2, 3});
        LogoutLinkResponseBuilder response(fbb);
        response.add_error(c.error);
        response.add_pubhandle(handle);
        auto action = std::make_shared<MutableActionData>(0);
        action->setNode(std::make_shared<Record>(c.type));
        action->setNumber1(c.remove);
        auto request = read<LogoutLinkRequest>(finished(fbb, response, "LOLR"), action, std::uint64_t{0});
        manager.logouts.clear();
        request->applyResults(manager);
        ASSERT_EQ(manager.logouts.size(), 1u) << c.name;
        // Each case queues exactly one logout, including the error and deleting cases, and only
        // its completion finishes the request.
        EXPECT_FALSE(request->isFinished()) << c.name;  // finished by the logout's completion
        manager.logouts.front()();
        EXPECT_TRUE(request->isFinished()) << c.name;
        EXPECT_EQ(action->getError().getCode(), c.finalError) << c.name;
        EXPECT_EQ(action->getText7() ? action->getText7String() : std::string("none"), c.link ? c.link : "none") << c.name;
    }
}

TEST_F(AccountApply, AJoinLinkIsBuiltOnlyAfterAGoodAnswer) {
    for (std::int32_t error : {0, 2}) {
        flatbuffers::FlatBufferBuilder fbb;
        // The bytes fb ef be give four 62-groups, "----", followed by "AQID". The key ff fe gives
        // the groups 63 63 56, "__4", with no padding.
        const auto handle = fbb.CreateVector(Bytes{0xfb, 0xef, 0xbe, 1, 2, 3});
        CreateJoinLinkResponseBuilder response(fbb);
        response.add_error(error);
        response.add_pubhandle(handle);
        auto action = std::make_shared<MutableActionData>(0);
        action->setText7("before");
        action->setKeyMaterial(1, Bytes{0xff, 0xfe});
        auto request = read<CreateJoinLinkRequest>(finished(fbb, response, "CJLR"), action);
        request->applyResults(manager);
        EXPECT_TRUE(request->isFinished());
        // With error 2 no link is built, so Text7 keeps its earlier value.
        EXPECT_EQ(action->getText7String(), error == 0 ? "https://web.test/join/----AQID#__4" : "before");
    }
}

TEST_F(AccountApply, ASessionTextLoginResetsBeforeDecryptingAnything) {
    flatbuffers::FlatBufferBuilder fbb;
    LoginResponseBuilder response(fbb);
    response.add_user(5);
    auto action = std::make_shared<MutableActionData>(0);
    // A session text in Text4 makes applyResults reset the manager once and leave the request
    // unfinished.
    action->setText4("SESSION" + std::string(43, 'A'));
    auto request = read<LoginRequest>(finished(fbb, response, "LOIR"), action);
    request->applyResults(manager);
    ASSERT_EQ(manager.resets.size(), 1u);
    EXPECT_FALSE(request->isFinished());
}

TEST_F(AccountApply, ALoginAnswerWithoutSessionToACredentialLoginIsAnUnknownError) {
    flatbuffers::FlatBufferBuilder fbb;
    LoginResponseBuilder response(fbb);
    response.add_user(5);
    auto action = std::make_shared<MutableActionData>(0);
    action->setText1("a@b.c");
    auto request = read<LoginRequest>(finished(fbb, response, "LOIR"), action);
    request->applyResults(manager);
    // A credential login whose answer carries no session finishes at once with kUnknownError,
    // without resetting the manager.
    EXPECT_TRUE(request->isFinished());
    EXPECT_TRUE(manager.resets.empty());
    EXPECT_EQ(action->getError().getCode(), kUnknownError);
}

TEST(LinkText, BothAlphabetsWithOrWithoutPaddingReadTheSameBytes) {
    const Bytes bytes = {0xfb, 0xff, 0xbf, 0x00, 0x10};
    // The URL-safe and the standard base64 alphabets, mixed together or with '=' padding, all
    // decode to the same five bytes. Empty text gives no bytes.
    for (const char* text : {"-_-_ABA", "+/+/ABA", "+/+/ABA=", "-_-_ABA=", "-/+_ABA"})
        EXPECT_EQ(decodeLinkText(text), bytes) << text;
    EXPECT_TRUE(decodeLinkText("").empty());
}

}  // namespace
}  // namespace velmora
