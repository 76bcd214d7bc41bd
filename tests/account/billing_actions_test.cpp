// The billing actions against the loopback cloud's billing records over TLS.
#include <gtest/gtest.h>

#include <filesystem>

#include "GenerateCouponMessage_generated.h"
#include "account_actions_fixture.h"
#include "support/file_bytes.h"
#include "support/flock_enforcing_mount.h"
#include "velmora/balances_info_data.h"
#include "velmora/coupon_info_data.h"
#include "velmora/invoicing_info_data.h"
#include "velmora/payment_info_data.h"
#include "velmora/payment_method_info_data.h"
#include "velmora/subscription_info_data.h"

namespace velmora::test {
namespace {

using Bytes = std::vector<std::uint8_t>;

class BillingActionsTest : public AccountActionsFixture {
protected:
    // GET_INVOICE of invoice `id` (the service's `pdf`) to `name` in `folder`: the invoice
    // arrives whole, and `listed` (the folder, or where its files are kept) then holds it alone.
    void expectInvoiceArrivesAlone(AccountClient& client, std::uint64_t id, const Bytes& pdf,
                                   const std::filesystem::path& folder, const std::string& name,
                                   const std::filesystem::path& listed) {
        billing.setInvoice(id, pdf);
        const std::string target = (folder / name).string();
        const auto invoice = run(client, ActionType::GET_INVOICE, [&](MutableActionData& a) {
            a.setValue3(static_cast<std::int64_t>(id));
            a.setText5(target);
        });
        ASSERT_TRUE(invoice->getError().isSuccess()) << invoice->getErrorName();
        EXPECT_EQ(readBytes(target), pdf);
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(listed))
            names.push_back(entry.path().filename().string());
        EXPECT_EQ(names, std::vector<std::string>{name});
    }
};

TEST_F(BillingActionsTest, SubscriptionOptionsNeedNoSessionButChoosingOneDoes) {
    AccountClient client;
    const auto options = run(client, ActionType::SUBSCRIPTION_OPTIONS,
                             [](MutableActionData& a) { a.setNumber2(1); });
    ASSERT_TRUE(options->getError().isSuccess()) << options->getErrorName();
    EXPECT_EQ(options->getSubscriptionOptions()->size(), 2u);
    EXPECT_EQ(
        run(client, ActionType::SUBSCRIPTION_OPTIONS, [](MutableActionData& a) { a.setNumber1(2); })
            ->getError()
            .getCode(),
        kForbidden);
    createUser(client, AccountKeys::make(client, "payer@example.com", "pw"));
    EXPECT_TRUE(
        run(client, ActionType::SUBSCRIPTION_OPTIONS, [](MutableActionData& a) { a.setNumber1(2); })
            ->getError()
            .isSuccess());
}

TEST_F(BillingActionsTest, EveryBillingActionWorksOnTheAccountsRecords) {
    AccountClient client;
    createUser(client, AccountKeys::make(client, "payer@example.com", "pw"));

    EXPECT_TRUE(run(client, ActionType::SET_INVOICING_ADDRESS,
                    [](MutableActionData& a) {
                        a.setText5("Velmora Test GmbH");
                        a.setText1("Main street 1");
                        a.setText7("DE123");
                    })
                    ->getError()
                    .isSuccess());
    EXPECT_EQ(billing.invoicingAddress(),
              (std::vector<std::string>{"Velmora Test GmbH", "Main street 1", "", "DE123"}));
    // Type 4 needs neither data nor name.
    EXPECT_TRUE(
        run(client, ActionType::ADD_PAYMENT_METHOD, [](MutableActionData& a) { a.setNumber1(4); })
            ->getError()
            .isSuccess());
    EXPECT_TRUE(
        run(client, ActionType::SUBSCRIPTION_OPTIONS, [](MutableActionData& a) { a.setNumber1(2); })
            ->getError()
            .isSuccess());
    const Bytes pdf = {'%', 'P', 'D', 'F', '-', '1', '.', '7', 0, 1, 2};
    billing.setInvoice(31, pdf);

    const auto info = run(client, ActionType::INVOICING_INFO);
    ASSERT_TRUE(info->getError().isSuccess());
    ASSERT_TRUE(info->getInvoicingInfo()->getPaymentMethod());
    EXPECT_EQ(info->getInvoicingInfo()->getPaymentMethod()->getType(), 4);
    ASSERT_TRUE(info->getInvoicingInfo()->getSubscription());
    EXPECT_EQ(info->getInvoicingInfo()->getSubscription()->getId(), 2);

    const std::string target = (std::filesystem::path(client.folder()) / "invoice 31.pdf").string();
    const auto invoice = run(client, ActionType::GET_INVOICE, [&](MutableActionData& a) {
        a.setValue3(31);
        a.setText5(target);
    });
    ASSERT_TRUE(invoice->getError().isSuccess()) << invoice->getErrorName();
    EXPECT_EQ(readBytes(target), pdf);

    const auto payment =
        run(client, ActionType::PAYMENT_INFO, [](MutableActionData& a) { a.setValue3(5); });
    ASSERT_TRUE(payment->getPaymentInfo());
    EXPECT_EQ(std::string(payment->getPaymentInfo()->getUrl()), "https://pay.example/5");
    const auto balances = run(client, ActionType::BALANCES_INFO);
    ASSERT_TRUE(balances->getBalancesInfo());
    EXPECT_EQ(balances->getBalancesInfo()->getTotal(), 850);

    // Coupons: an empty address is not sent; the list and the deletion follow.
    const auto made = run(client, ActionType::COUPONS, [](MutableActionData& a) {
        a.setNumber3(1);
        a.setNumber1(2);
        a.setText1("");
        a.setNumber2(3);
    });
    ASSERT_TRUE(made->getError().isSuccess()) << made->getErrorName();
    ASSERT_TRUE(made->getCoupon());
    const auto messages = cloud.endpoint.messages();
    const auto sent = std::find_if(messages.rbegin(), messages.rend(),
                                   [](const auto& m) { return m.identifier == "CRCM"; });
    ASSERT_NE(sent, messages.rend());
    EXPECT_EQ(flatbuffers::GetSizePrefixedRoot<GenerateCouponMessage>(sent->bytes.data())->email(),
              nullptr);
    const auto listed = run(client, ActionType::COUPONS);
    ASSERT_TRUE(listed->getCoupons());
    EXPECT_EQ(listed->getCoupons()->size(), 1u);
    const auto deleted = run(client, ActionType::COUPONS, [&](MutableActionData& a) {
        a.setNumber3(2);
        a.setNumber1(made->getCoupon()->getId());
    });
    EXPECT_TRUE(deleted->getError().isSuccess());
    EXPECT_EQ(run(client, ActionType::COUPONS)->getCoupons()->size(), 0u);

    EXPECT_TRUE(run(client, ActionType::REMOVE_PAYMENT_METHOD)->getError().isSuccess());
    EXPECT_FALSE(run(client, ActionType::INVOICING_INFO)->getInvoicingInfo()->getPaymentMethod());
}

// The download goes to a short temporary name beside the target, so a target whose name is near
// the file system's limit is reached all the same, and nothing else is left behind.
TEST_F(BillingActionsTest, AnInvoiceReachesATargetWhoseNameIsNearTheLengthLimit) {
    AccountClient client;
    createUser(client, AccountKeys::make(client, "long.name@example.com", "pw"));
    const std::filesystem::path folder = std::filesystem::path(client.folder()) / "invoices";
    std::filesystem::create_directory(folder);
    expectInvoiceArrivesAlone(client, 7, {'%', 'P', 'D', 'F', '-', '2', '.', '0'}, folder,
                              std::string(251, 'n') + ".pdf", folder);
}

// Into a folder whose file system enforces flock locks as an SMB share does (I/O on a locked
// file from another open file fails): the invoice's temporary file is written through the open
// file that holds its lock, so the invoice arrives. The downloads of files, folders, links,
// archives and metadata are tried so in tests/transfer_actions/lock_enforcing_share_test.cpp.
TEST_F(BillingActionsTest, AnInvoiceReachesAShareThatEnforcesLocks) {
    std::string whyNot;
    // Made first, so that it is unmounted only after the client has gone.
    const auto share = FlockEnforcingMount::start(whyNot);
    if (!share) {
        if (!HasFailure())
            GTEST_SKIP() << whyNot;
        return;
    }
    AccountClient client;
    createUser(client, AccountKeys::make(client, "share@example.com", "pw"));
    expectInvoiceArrivesAlone(client, 12, {'%', 'P', 'D', 'F', '-', '1', '.', '4', 9, 8, 7},
                              share->path(), "invoice 12.pdf", share->backing());
}

}  // namespace
}  // namespace velmora::test
