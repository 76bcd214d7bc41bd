// Billing end to end: payment methods, coupons, the invoicing address and information, the
// subscription, its options and payment information, balances and invoice downloads, against
// the loopback cloud over TLS.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <unistd.h>

#include "account_fixture.h"
#include "request/add_payment_method_request.h"
#include "request/balances_info_request.h"
#include "request/create_coupon_request.h"
#include "request/delete_coupon_request.h"
#include "request/get_coupons_request.h"
#include "request/get_invoice_request.h"
#include "request/invoicing_info_request.h"
#include "request/payment_info_request.h"
#include "request/remove_payment_method_request.h"
#include "request/set_invoicing_address_request.h"
#include "request/set_subscription_request.h"
#include "request/subscription_options_request.h"
#include "support/file_bytes.h"
#include "velmora/balance_info_data.h"
#include "velmora/balances_info_data.h"
#include "velmora/coupon_info_data.h"
#include "velmora/invoice_info_data.h"
#include "velmora/invoicing_info_data.h"
#include "velmora/payment_info_data.h"
#include "velmora/payment_method_info_data.h"
#include "velmora/subscription_info_data.h"

namespace velmora::test {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Each test starts with a freshly registered account on the loopback cloud and drives the billing
// requests directly through the client, reading each answer back from the action it was given.
class BillingRequestsTest : public AccountFixture {
protected:
    // The fixture's setup runs first, because the client must not be built until the deployment
    // points at the loopback cloud.
    void SetUp() override {
        AccountFixture::SetUp();
        // Made once the deployment points at the loopback cloud: the manager reads it when built.
        owned_ = std::make_unique<AccountClient>();
        // Every test in this suite runs with this one signed-in user, so billing records start
        // empty except for whatever the loopback billing service supplies itself.
        createUser(client(), AccountKeys::make(client(), "payer@example.com", "pw"));
    }
    // Builds one request of type Request around a new action, lets `prepare` fill in the action's
    // fields, and sends it. The returned action is read right away, so the test relies on the
    // answer or error being stored in it by the time send returns.
    template <class Request>
    std::shared_ptr<MutableActionData> send(const std::function<void(MutableActionData&)>& prepare = {}) {
        // A fresh action for every call keeps answers and errors from one request out of the next.
        auto action = std::make_shared<MutableActionData>(0);
        if (prepare) prepare(*action);
        client().send(std::make_shared<Request>(action));
        return action;
    }
    // Valid only after SetUp has created the client; calling it earlier dereferences a null
    // pointer.
    AccountClient& client() { return *owned_; }

private:
    // Held by pointer so that construction can wait until SetUp, after the fixture's own setup.
    std::unique_ptr<AccountClient> owned_;
};

TEST_F(BillingRequestsTest, CouponsAreGeneratedListedAndDeleted) {
    const auto made = send<CreateCouponRequest>([](MutableActionData& a) {
        a.setNumber1(2);
        a.setText1("friend@example.com");
        a.setNumber2(3);
    });
    ASSERT_TRUE(made->getError().isSuccess());
    ASSERT_TRUE(made->getCoupon());
    EXPECT_EQ(made->getCoupon()->getType(), 2);
    EXPECT_EQ(std::string(made->getCoupon()->getEmail()), "friend@example.com");
    // A second coupon of type 1 with no address, so the list below holds two entries.
    send<CreateCouponRequest>([](MutableActionData& a) { a.setNumber1(1); });
    const auto listed = send<GetCouponsRequest>();
    ASSERT_TRUE(listed->getError().isSuccess());
    ASSERT_EQ(listed->getCoupons()->size(), 2u);
    // The first coupon created is listed first, and its code matches the one returned on creation.
    EXPECT_EQ(std::string(listed->getCoupons()->at(0)->getCode()), made->getCoupon()->getCode());
    const auto deleted = send<DeleteCouponRequest>([&](MutableActionData& a) { a.setNumber1(made->getCoupon()->getId()); });
    EXPECT_TRUE(deleted->getError().isSuccess());
    // Deleting the same id twice fails the second time with kInvalidCoupon instead of succeeding
    // quietly.
    const auto again = send<DeleteCouponRequest>([&](MutableActionData& a) { a.setNumber1(made->getCoupon()->getId()); });
    EXPECT_EQ(again->getError().getCode(), kInvalidCoupon);
    EXPECT_EQ(send<GetCouponsRequest>()->getCoupons()->size(), 1u);
}

TEST_F(BillingRequestsTest, InvoicingInformationFollowsAddressPaymentMethodAndSubscription) {
    // Before any billing setup the information record exists but has neither a payment method nor
    // a subscription.
    const auto bare = send<InvoicingInfoRequest>();
    ASSERT_TRUE(bare->getInvoicingInfo());
    EXPECT_FALSE(bare->getInvoicingInfo()->getPaymentMethod());
    EXPECT_FALSE(bare->getInvoicingInfo()->getSubscription());

    EXPECT_TRUE(send<SetInvoicingAddressRequest>([](MutableActionData& a) {
                    a.setText5("Velmora Test GmbH");
                    a.setText1("Main street 1");
                    a.setText7("DE123");
                })->getError().isSuccess());
    // Only three texts were set, so the field between the street and the tax number is stored as
    // an empty string.
    EXPECT_EQ(billing.invoicingAddress(), (std::vector<std::string>{"Velmora Test GmbH", "Main street 1", "", "DE123"}));
    EXPECT_TRUE(send<AddPaymentMethodRequest>([](MutableActionData& a) {
                    a.setNumber1(4);
                    a.setText3("tok_visa");
                    a.setText5("Visa 4242");
                })->getError().isSuccess());
    // Subscribing to plan 2 is what later fills in the subscription's id, period and storage.
    EXPECT_TRUE(send<SetSubscriptionRequest>([](MutableActionData& a) { a.setNumber1(2); })->getError().isSuccess());
    billing.setInvoice(31, Bytes{'%', 'P', 'D', 'F'});

    const auto info = send<InvoicingInfoRequest>();
    ASSERT_TRUE(info->getError().isSuccess());
    const auto& record = *info->getInvoicingInfo();
    EXPECT_EQ(std::string(record.getName()), "Velmora Test GmbH");
    EXPECT_EQ(record.getRtime(), 1800000000);
    EXPECT_EQ(record.getCredit(), 1);
    ASSERT_TRUE(record.getPaymentMethod());
    EXPECT_EQ(record.getPaymentMethod()->getId(), 0);  // the answer's id is not carried over
    EXPECT_EQ(record.getPaymentMethod()->getType(), 4);
    EXPECT_EQ(std::string(record.getPaymentMethod()->getName()), "Visa 4242");
    ASSERT_TRUE(record.getSubscription());
    EXPECT_EQ(record.getSubscription()->getId(), 2);
    EXPECT_EQ(record.getSubscription()->getPeriod(), 12);
    // 1LL << 40 is 1,099,511,627,776 bytes of storage for plan 2.
    EXPECT_EQ(record.getSubscription()->getStorage(), 1LL << 40);
    ASSERT_EQ(record.getInvoices()->size(), 1u);
    EXPECT_EQ(record.getInvoices()->front()->getId(), 31);

    EXPECT_TRUE(send<RemovePaymentMethodRequest>()->getError().isSuccess());
    EXPECT_FALSE(send<InvoicingInfoRequest>()->getInvoicingInfo()->getPaymentMethod());
}

TEST_F(BillingRequestsTest, SubscriptionOptionsPaymentInformationAndBalances) {
    const auto options = send<SubscriptionOptionsRequest>([](MutableActionData& a) { a.setNumber2(1); });
    ASSERT_EQ(options->getSubscriptionOptions()->size(), 2u);  // plans 1 and 3 carry feature 1
    EXPECT_EQ(options->getSubscriptionOptions()->at(1)->getId(), 3);
    EXPECT_EQ(std::string(options->getSubscriptionOptions()->at(1)->getName()), "Plan 3");

    // (7 << 32) | 5 is 30,064,771,077; the 7 in the high word is there to show that it is dropped.
    const auto payment = send<PaymentInfoRequest>([](MutableActionData& a) { a.setMode((7LL << 32) | 5); });
    ASSERT_TRUE(payment->getPaymentInfo());
    EXPECT_EQ(payment->getPaymentInfo()->getId(), 5);  // only the low 32 bits of the mode go out
    EXPECT_EQ(std::string(payment->getPaymentInfo()->getUrl()), "https://pay.example/5");
    EXPECT_EQ(std::string(payment->getPaymentInfo()->getSignatureVersion()), "1");

    const auto balances = send<BalancesInfoRequest>();
    ASSERT_TRUE(balances->getBalancesInfo());
    EXPECT_EQ(balances->getBalancesInfo()->getTotal(), 850);
    ASSERT_EQ(balances->getBalancesInfo()->getBalances()->size(), 2u);
    EXPECT_EQ(balances->getBalancesInfo()->getBalances()->at(1)->getAmount(), -100);
}

TEST_F(BillingRequestsTest, AnInvoiceReplacesTheTargetOnlyAfterAGoodAnswer) {
    const Bytes pdf = {'%', 'P', 'D', 'F', '-', '1', '.', '7', 0, 1, 2};
    billing.setInvoice(31, pdf);
    const std::filesystem::path folder = client().folder();
    const std::string target = (folder / "invoice 31 (copy).pdf").string();
    const Bytes earlier = {'o', 'l', 'd'};
    // Puts a known earlier content in the target, so each step can check whether a download
    // replaced it or left it alone.
    auto writeEarlier = [&] { writeBytes(target, earlier); };
    // The invoice id travels in the action's mode field and the destination path in text 5.
    auto download = [&](std::uint64_t id, const std::string& path) {
        return send<GetInvoiceRequest>([&](MutableActionData& a) {
            a.setMode(static_cast<std::int64_t>(id));
            a.setText5(path);
        });
    };
    // Counts leftover temporary files (".part") in the client's folder, since a failed or finished
    // download should leave none.
    auto leftovers = [&] {
        std::size_t count = 0;
        for (const auto& entry : std::filesystem::directory_iterator(folder))
            if (entry.path().extension() == ".part") ++count;
        return count;
    };

    writeEarlier();
    EXPECT_TRUE(download(31, target)->getError().isSuccess());
    EXPECT_EQ(readBytes(target), pdf);

    // A server error leaves the caller's file alone; so does a failed write.
    writeEarlier();
    // No invoice 32 was registered with the billing records, so the server answers kNotFound.
    EXPECT_EQ(download(32, target)->getError().getCode(), kNotFound);
    EXPECT_EQ(readBytes(target), earlier);
    const std::string locked = (folder / "locked").string();
    std::filesystem::create_directory(locked);
    ::chmod(locked.c_str(), 0500);
    const std::string inLocked = locked + "/invoice.pdf";
    if (::access(locked.c_str(), W_OK) != 0) {  // root may write anyway
        EXPECT_EQ(download(31, inLocked)->getError().getCode(), kIoError);
        EXPECT_FALSE(std::filesystem::exists(inLocked));
    }
    ::chmod(locked.c_str(), 0700);
    // The parent folder does not exist, so the download cannot create its file and reports
    // kIoError.
    const std::string missing = (folder / "no such folder" / "invoice.pdf").string();
    EXPECT_EQ(download(31, missing)->getError().getCode(), kIoError);
    EXPECT_FALSE(std::filesystem::exists(missing));
    // A target that is a folder cannot be replaced: error 18, and the temporary file is gone.
    EXPECT_EQ(download(31, locked)->getError().getCode(), kIoError);
    EXPECT_TRUE(std::filesystem::is_directory(locked));
    EXPECT_EQ(leftovers(), 0u);
    // An empty path cannot be written either and gives the same I/O error.
    EXPECT_EQ(download(31, "")->getError().getCode(), kIoError);

    // A large document arrives whole, over a file that was larger still.
    Bytes large(6 << 20);
    for (std::size_t i = 0; i < large.size(); ++i) large[i] = static_cast<std::uint8_t>(i * 31 + (i >> 12));
    billing.setInvoice(33, large);
    // An 8 MiB target is larger than the 6 MiB invoice, so a download that overwrote the file
    // without truncating it would leave trailing 'x' bytes that the comparison below would catch.
    writeBytes(target, Bytes(8 << 20, 'x'));
    EXPECT_TRUE(download(33, target)->getError().isSuccess());
    EXPECT_EQ(readBytes(target), large);
    // After both the failed and the successful downloads, no temporary file remains in the folder.
    EXPECT_EQ(leftovers(), 0u);
}

}  // namespace
}  // namespace velmora::test
