/*
 * Checks that each account, user, session, permission, coupon, balance, invoicing and payment
 * record starts empty, with null texts, zero numbers and false flags, and that settings keep the
 * folder and tag they were built with.
 */
#include <gtest/gtest.h>

#include "velmora/account_info_data.h"
#include "velmora/balances_info_data.h"
#include "velmora/coupon_info_data.h"
#include "velmora/invoicing_info_data.h"
#include "velmora/payment_info_data.h"
#include "velmora/permission_info_data.h"
#include "velmora/session_info_data.h"
#include "velmora/user_info_data.h"
#include "velmora/velmora_settings.h"

namespace velmora {
namespace {

TEST(Records, DefaultsAreEmptyAndZero) {
    const AccountInfoData account;
    EXPECT_EQ(account.getId(), 0u);
    EXPECT_EQ(account.getHandle(), "");
    EXPECT_EQ(account.getName(), nullptr);
    EXPECT_FALSE(account.hasCredit());
    EXPECT_EQ(UserInfoData().getEmail(), nullptr);
    EXPECT_FALSE(SessionInfoData().isActive());
    EXPECT_EQ(PermissionInfoData().getAccessLevel(), 0);
    EXPECT_EQ(CouponInfoData().getCode(), nullptr);
    EXPECT_EQ(BalancesInfoData().getBalances(), nullptr);
    EXPECT_EQ(InvoicingInfoData().getInvoices(), nullptr);
    EXPECT_EQ(PaymentInfoData().getUrl(), nullptr);
    EXPECT_EQ(VelmoraSettings().getDataFolder(), "");
    // The two-argument settings constructor keeps the application tag exactly as passed.
    EXPECT_EQ(VelmoraSettings("data", "app/1").getApplicationTag(), "app/1");
}

}  // namespace
}  // namespace velmora
