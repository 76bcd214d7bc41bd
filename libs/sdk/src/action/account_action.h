/*
 * Declares one final processor class for each account, session, contact and billing action type.
 * Each is built on PlaceholderAction with its ActionType and a fixed SessionRule, and is also an
 * ActionRequestListener constructed with the processor itself. The ApiManager, TaskManager and
 * ActionListener pointers pass straight through to PlaceholderAction. CreateAccountAction,
 * SubscriptionOptionsAction and JoinLinkAction also override requiresSession, so for those types
 * the session need is read from the action's data (see account_action.cpp); the other classes only
 * set their type and rule.
 */
#pragma once

#include "action/action_request_listener.h"
#include "action/placeholder_action.h"

namespace velmora {

// Processors of accounts, sessions, contacts, sharing and billing. Each stands in for its type
// until its operation is built (see PlaceholderAction), with the name, session rule and bases of
// the class that replaces it.

class TestAction final : public PlaceholderAction, public ActionRequestListener {
public:
    // TEST is given kNotRequired; in this header only it, VerifyEmailAction, ForgotPasswordAction
    // and LoginAction are, and every other class starts from kRequired. Bases are built in the
    // order they are listed, so the PlaceholderAction part is complete when ActionRequestListener
    // receives this, but the derived class is not yet constructed; virtual calls made through it
    // during that constructor do not reach this class's overrides.
    TestAction(ApiManager* manager, TaskManager* taskManager, ActionListener* listener)
        : PlaceholderAction(manager, taskManager, listener, ActionType::TEST,
                            SessionRule::kNotRequired),
          ActionRequestListener(this) {}
};

// ADD_CONTACT keeps a fixed kRequired rule with no data-dependent override. When requiresSession
// answers true and the ApiManager's session is empty, ActionProcessor::checkSession ends the
// action with kForbidden.
class AddContactAction final : public PlaceholderAction, public ActionRequestListener {
public:
    AddContactAction(ApiManager* manager, TaskManager* taskManager, ActionListener* listener)
        : PlaceholderAction(manager, taskManager, listener, ActionType::ADD_CONTACT,
                            SessionRule::kRequired),
          ActionRequestListener(this) {}
};

// VERIFY_EMAIL is one of the four kNotRequired types, so its rule does not ask for a session.
class VerifyEmailAction final : public PlaceholderAction, public ActionRequestListener {
public:
    VerifyEmailAction(ApiManager* manager, TaskManager* taskManager, ActionListener* listener)
        : PlaceholderAction(manager, taskManager, listener, ActionType::VERIFY_EMAIL,
                            SessionRule::kNotRequired),
          ActionRequestListener(this) {}
};

// FORGOT_PASSWORD is likewise given kNotRequired.
class ForgotPasswordAction final : public PlaceholderAction, public ActionRequestListener {
public:
    ForgotPasswordAction(ApiManager* manager, TaskManager* taskManager, ActionListener* listener)
        : PlaceholderAction(manager, taskManager, listener, ActionType::FORGOT_PASSWORD,
                            SessionRule::kNotRequired),
          ActionRequestListener(this) {}
};

// CREATE_ACCOUNT is declared kRequired, but its requiresSession override decides from the action
// data instead.
class CreateAccountAction final : public PlaceholderAction, public ActionRequestListener {
public:
    CreateAccountAction(ApiManager* manager, TaskManager* taskManager, ActionListener* listener)
        : PlaceholderAction(manager, taskManager, listener, ActionType::CREATE_ACCOUNT,
                            SessionRule::kRequired),
          ActionRequestListener(this) {}
    // Per account_action.cpp, this is true only while text 3 is null. A creation that carries a
    // registration id in text 3 returns false and skips the session check; any other creation
    // returns true.
    bool requiresSession(const Action& action) override;
};

// CHANGE_PASSWORD is kRequired with no exception for any action data.
class ChangePasswordAction final : public PlaceholderAction, public ActionRequestListener {
public:
    ChangePasswordAction(ApiManager* manager, TaskManager* taskManager, ActionListener* listener)
        : PlaceholderAction(manager, taskManager, listener, ActionType::CHANGE_PASSWORD,
                            SessionRule::kRequired),
          ActionRequestListener(this) {}
};

// RECOVERY_KEY is kRequired, fixed for every action of the type.
class RecoveryKeyAction final : public PlaceholderAction, public ActionRequestListener {
public:
    RecoveryKeyAction(ApiManager* manager, TaskManager* taskManager, ActionListener* listener)
        : PlaceholderAction(manager, taskManager, listener, ActionType::RECOVERY_KEY,
                            SessionRule::kRequired),
          ActionRequestListener(this) {}
};

// MANAGE_2FA is kRequired, with one processor for every action of that type.
class Manage2faAction final : public PlaceholderAction, public ActionRequestListener {
public:
    Manage2faAction(ApiManager* manager, TaskManager* taskManager, ActionListener* listener)
        : PlaceholderAction(manager, taskManager, listener, ActionType::MANAGE_2FA,
                            SessionRule::kRequired),
          ActionRequestListener(this) {}
};

// LOGIN is the last kNotRequired type in this header. Under that rule, checkSession passes whether
// or not the ApiManager holds a session.
class LoginAction final : public PlaceholderAction, public ActionRequestListener {
public:
    LoginAction(ApiManager* manager, TaskManager* taskManager, ActionListener* listener)
        : PlaceholderAction(manager, taskManager, listener, ActionType::LOGIN,
                            SessionRule::kNotRequired),
          ActionRequestListener(this) {}
};

// From here to the end of the header every class is given kRequired. Only
// SubscriptionOptionsAction and JoinLinkAction then relax it according to the data.
class UserInfoAction final : public PlaceholderAction, public ActionRequestListener {
public:
    UserInfoAction(ApiManager* manager, TaskManager* taskManager, ActionListener* listener)
        : PlaceholderAction(manager, taskManager, listener, ActionType::USER_INFO,
                            SessionRule::kRequired),
          ActionRequestListener(this) {}
};

// ACCOUNT_INFO is kRequired.
class AccountInfoAction final : public PlaceholderAction, public ActionRequestListener {
public:
    AccountInfoAction(ApiManager* manager, TaskManager* taskManager, ActionListener* listener)
        : PlaceholderAction(manager, taskManager, listener, ActionType::ACCOUNT_INFO,
                            SessionRule::kRequired),
          ActionRequestListener(this) {}
};

// SUBSCRIPTION_OPTIONS is declared kRequired, but the override below answers per action.
class SubscriptionOptionsAction final : public PlaceholderAction, public ActionRequestListener {
public:
    SubscriptionOptionsAction(ApiManager* manager, TaskManager* taskManager,
                              ActionListener* listener)
        : PlaceholderAction(manager, taskManager, listener, ActionType::SUBSCRIPTION_OPTIONS,
                            SessionRule::kRequired),
          ActionRequestListener(this) {}
    // Per account_action.cpp: number 1 = 0 (listing the options) returns false, so no session is
    // needed. Any non-zero number 1, such as 3, returns true and needs one.
    bool requiresSession(const Action& action) override;
};

// PAYMENT_INFO is kRequired, like every billing type declared after it here.
class PaymentInfoAction final : public PlaceholderAction, public ActionRequestListener {
public:
    PaymentInfoAction(ApiManager* manager, TaskManager* taskManager, ActionListener* listener)
        : PlaceholderAction(manager, taskManager, listener, ActionType::PAYMENT_INFO,
                            SessionRule::kRequired),
          ActionRequestListener(this) {}
};

// REMOVE_PAYMENT_METHOD is kRequired.
class RemovePaymentMethodAction final : public PlaceholderAction, public ActionRequestListener {
public:
    RemovePaymentMethodAction(ApiManager* manager, TaskManager* taskManager,
                              ActionListener* listener)
        : PlaceholderAction(manager, taskManager, listener, ActionType::REMOVE_PAYMENT_METHOD,
                            SessionRule::kRequired),
          ActionRequestListener(this) {}
};

// SET_INVOICING_ADDRESS is kRequired.
class SetInvoicingAddressAction final : public PlaceholderAction, public ActionRequestListener {
public:
    SetInvoicingAddressAction(ApiManager* manager, TaskManager* taskManager,
                              ActionListener* listener)
        : PlaceholderAction(manager, taskManager, listener, ActionType::SET_INVOICING_ADDRESS,
                            SessionRule::kRequired),
          ActionRequestListener(this) {}
};

class InvoicingInfoAction final : public PlaceholderAction, public ActionRequestListener {
public:
    InvoicingInfoAction(ApiManager* manager, TaskManager* taskManager, ActionListener* listener)
        : PlaceholderAction(manager, taskManager, listener, ActionType::INVOICING_INFO,
                            SessionRule::kRequired),
          ActionRequestListener(this) {}
};

// GET_INVOICE is kRequired.
class GetInvoiceAction final : public PlaceholderAction, public ActionRequestListener {
public:
    GetInvoiceAction(ApiManager* manager, TaskManager* taskManager, ActionListener* listener)
        : PlaceholderAction(manager, taskManager, listener, ActionType::GET_INVOICE,
                            SessionRule::kRequired),
          ActionRequestListener(this) {}
};

// SESSION_INFO is kRequired, so with an empty session it ends with kForbidden rather than
// reporting on one.
class SessionInfoAction final : public PlaceholderAction, public ActionRequestListener {
public:
    SessionInfoAction(ApiManager* manager, TaskManager* taskManager, ActionListener* listener)
        : PlaceholderAction(manager, taskManager, listener, ActionType::SESSION_INFO,
                            SessionRule::kRequired),
          ActionRequestListener(this) {}
};

// LOGOUT is kRequired.
class LogoutAction final : public PlaceholderAction, public ActionRequestListener {
public:
    LogoutAction(ApiManager* manager, TaskManager* taskManager, ActionListener* listener)
        : PlaceholderAction(manager, taskManager, listener, ActionType::LOGOUT,
                            SessionRule::kRequired),
          ActionRequestListener(this) {}
};

class CurrentEmailAction final : public PlaceholderAction, public ActionRequestListener {
public:
    CurrentEmailAction(ApiManager* manager, TaskManager* taskManager, ActionListener* listener)
        : PlaceholderAction(manager, taskManager, listener, ActionType::CURRENT_EMAIL,
                            SessionRule::kRequired),
          ActionRequestListener(this) {}
};

// NEW_SESSION is kRequired: the rule asks for an existing session.
class NewSessionAction final : public PlaceholderAction, public ActionRequestListener {
public:
    NewSessionAction(ApiManager* manager, TaskManager* taskManager, ActionListener* listener)
        : PlaceholderAction(manager, taskManager, listener, ActionType::NEW_SESSION,
                            SessionRule::kRequired),
          ActionRequestListener(this) {}
};

class ReferralsInfoAction final : public PlaceholderAction, public ActionRequestListener {
public:
    ReferralsInfoAction(ApiManager* manager, TaskManager* taskManager, ActionListener* listener)
        : PlaceholderAction(manager, taskManager, listener, ActionType::REFERRALS_INFO,
                            SessionRule::kRequired),
          ActionRequestListener(this) {}
};

class BalancesInfoAction final : public PlaceholderAction, public ActionRequestListener {
public:
    BalancesInfoAction(ApiManager* manager, TaskManager* taskManager, ActionListener* listener)
        : PlaceholderAction(manager, taskManager, listener, ActionType::BALANCES_INFO,
                            SessionRule::kRequired),
          ActionRequestListener(this) {}
};

// COUPONS is kRequired.
class CouponsAction final : public PlaceholderAction, public ActionRequestListener {
public:
    CouponsAction(ApiManager* manager, TaskManager* taskManager, ActionListener* listener)
        : PlaceholderAction(manager, taskManager, listener, ActionType::COUPONS,
                            SessionRule::kRequired),
          ActionRequestListener(this) {}
};

class AddPaymentMethodAction final : public PlaceholderAction, public ActionRequestListener {
public:
    AddPaymentMethodAction(ApiManager* manager, TaskManager* taskManager, ActionListener* listener)
        : PlaceholderAction(manager, taskManager, listener, ActionType::ADD_PAYMENT_METHOD,
                            SessionRule::kRequired),
          ActionRequestListener(this) {}
};

// JOIN_LINK is declared kRequired; the override below makes four data cases out of it.
class JoinLinkAction final : public PlaceholderAction, public ActionRequestListener {
public:
    JoinLinkAction(ApiManager* manager, TaskManager* taskManager, ActionListener* listener)
        : PlaceholderAction(manager, taskManager, listener, ActionType::JOIN_LINK,
                            SessionRule::kRequired),
          ActionRequestListener(this) {}
    // Per account_action.cpp: with node id 1 = 7 and text 3 null the result is true; with node id
    // 1 = 7 and text 3 set it is false. With node id 1 = 0, a set text 7 gives false and a null
    // text 7 gives true.
    bool requiresSession(const Action& action) override;
};

// DEFAULT_ACCOUNT is kRequired.
class DefaultAccountAction final : public PlaceholderAction, public ActionRequestListener {
public:
    DefaultAccountAction(ApiManager* manager, TaskManager* taskManager, ActionListener* listener)
        : PlaceholderAction(manager, taskManager, listener, ActionType::DEFAULT_ACCOUNT,
                            SessionRule::kRequired),
          ActionRequestListener(this) {}
};

// REVOKE_ACCOUNT_ACCESS is kRequired.
class RevokeAccountAccessAction final : public PlaceholderAction, public ActionRequestListener {
public:
    RevokeAccountAccessAction(ApiManager* manager, TaskManager* taskManager,
                              ActionListener* listener)
        : PlaceholderAction(manager, taskManager, listener, ActionType::REVOKE_ACCOUNT_ACCESS,
                            SessionRule::kRequired),
          ActionRequestListener(this) {}
};

// MANAGE_CONTACTS is kRequired, unlike nothing else in the contact group: ADD_CONTACT is kRequired
// too.
class ManageContactsAction final : public PlaceholderAction, public ActionRequestListener {
public:
    ManageContactsAction(ApiManager* manager, TaskManager* taskManager, ActionListener* listener)
        : PlaceholderAction(manager, taskManager, listener, ActionType::MANAGE_CONTACTS,
                            SessionRule::kRequired),
          ActionRequestListener(this) {}
};

class ManageOutboxesAction final : public PlaceholderAction, public ActionRequestListener {
public:
    ManageOutboxesAction(ApiManager* manager, TaskManager* taskManager, ActionListener* listener)
        : PlaceholderAction(manager, taskManager, listener, ActionType::MANAGE_OUTBOXES,
                            SessionRule::kRequired),
          ActionRequestListener(this) {}
};

// MANAGE_SENT_RECORDS is kRequired, the last class in the header.
class ManageSentRecordsAction final : public PlaceholderAction, public ActionRequestListener {
public:
    ManageSentRecordsAction(ApiManager* manager, TaskManager* taskManager, ActionListener* listener)
        : PlaceholderAction(manager, taskManager, listener, ActionType::MANAGE_SENT_RECORDS,
                            SessionRule::kRequired),
          ActionRequestListener(this) {}
};

}  // namespace velmora
