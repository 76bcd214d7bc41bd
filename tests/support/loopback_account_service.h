#pragma once
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "support/loopback_cloud_service.h"

namespace velmora::test {

// The account side of the loopback cloud: users, their sessions, join links, contacts,
// permissions, share links and records, in memory (billing: LoopbackBillingService). It keeps
// every key exactly as a client sent it and never decrypts; the only cryptography it does is the server's own
// part of a login, encrypting each new session string to the user's RSA public key.
//
// Account creation stores what the client sends and seeds the cloud's roots from the root
// nodes of the first account; logins answer with what was stored. Session strings are the
// URL-safe Base64 of 16 random bytes; every session it opens may act on the cloud's account.
//
// Threads: handlers run on the service's threads; every method may be called from any thread.
class LoopbackAccountService {
public:
    using Bytes = std::vector<std::uint8_t>;

    struct User {
        std::uint64_t id = 0;
        std::string email, firstName, lastName;
        Bytes auth, userKey, publicKey, privateKey;
        std::uint8_t multiFactorAuth = 0;
        std::uint64_t mainAccount = 0;
    };
    struct Account {
        std::uint64_t id = 0;
        Bytes accountKey, accountPublicKey, accountPrivateKey, accountFingerprintKey;
        std::vector<std::uint64_t> members;  // user ids, the creator first
        // The account key wrapped for each member who joined (under that member's master key).
        std::map<std::uint64_t, Bytes> memberKeys;
    };
    // A share link as the service hands it to whoever proves its authentication value.
    struct ShareLink {
        Bytes session;  // the link session's bytes (sent in clear: a link session is no secret)
        std::uint8_t crypto = 0;
        Bytes attributes;
        std::string target;
        Bytes publicKey;
        Bytes pubhandle;  // answered by a link logout
    };

    // Registers its handlers on `cloud`'s endpoint; `cloud` must outlive it.
    explicit LoopbackAccountService(LoopbackCloudService& cloud);

    std::optional<User> user(const std::string& email) const;
    std::optional<Account> account(std::uint64_t id) const;
    // The user a session belongs to, 0 when none.
    std::uint64_t sessionUser(const std::string& session) const;
    // The user whose session a batch's query names ("s="), 0 when none.
    std::uint64_t queryUser(const std::string& query) const;
    // Share links by their authentication value, records by their public handle.
    void addShareLink(const Bytes& auth, ShareLink link);
    void addRecord(const Bytes& pubhandle, std::vector<LoopbackCloudService::Node> nodes, std::string target);
    void setReferrals(std::vector<std::pair<std::int64_t, std::string>> referrals);
    // Login, account creation and join answers carry this code with their results (19: a
    // problem with the invoicing information, which does not stop them); 0 for none.
    void setWarning(std::int32_t code);
    // The next answer to a message with `identifier` is this error code (test faults).
    void failNext(const std::string& identifier, std::int32_t error);
    // The next answer to a message with `identifier` leaves `field` out (lying answers); known:
    // "email" of "LOIM", "session" and "email" of "JOAM".
    void omitNext(const std::string& identifier, const std::string& field);

private:
    struct Session {
        std::uint64_t id = 0;
        std::uint64_t user = 0;
        std::int64_t created = 0;
    };
    struct JoinLink {
        std::string email;
        Bytes access;
        std::uint64_t account = 0;
    };

    // Whether the next answer to `identifier` leaves `field` out; the omission is used up.
    bool omits(const std::string& identifier, const std::string& field);  // mutex held
    // Answers `identifier` with `answer` unless a fault is queued for it.
    void route(const std::string& identifier, Bytes (LoopbackAccountService::*answer)(const ApiMessage&));
    // A new session of `user` (mutex held): its string, registered with the cloud.
    std::string openSession(std::uint64_t user);
    // The account's data version as logins report it: 0 until the account has a contacts root.
    std::uint32_t dataVersion() const;
    // The session bytes of `session` encrypted to the user's public key.
    Bytes sealSession(const std::string& session, const Bytes& publicKey) const;
    const User* caller(const ApiMessage& message) const;  // mutex held
    User* userByEmail(const std::string& email);           // mutex held
    User* userById(std::uint64_t id);                      // mutex held

    Bytes answerVerifyEmail(const ApiMessage& message);
    Bytes answerCreateAccount(const ApiMessage& message);
    Bytes answerLogin(const ApiMessage& message);
    Bytes answerLogout(const ApiMessage& message);
    Bytes answerNewSession(const ApiMessage& message);
    Bytes answerSessionInfo(const ApiMessage& message);
    Bytes answerForgotPassword(const ApiMessage& message);
    Bytes answerChangePassword(const ApiMessage& message);
    Bytes answerManage2fa(const ApiMessage& message);
    Bytes answerAccountInfo(const ApiMessage& message);
    Bytes answerUserInfo(const ApiMessage& message);
    Bytes answerLoginLink(const ApiMessage& message);
    Bytes answerLogoutLink(const ApiMessage& message);
    Bytes answerRecordInfo(const ApiMessage& message);
    Bytes answerAddContact(const ApiMessage& message);
    Bytes answerCreateJoinLink(const ApiMessage& message);
    Bytes answerCheckJoinLink(const ApiMessage& message);
    Bytes answerJoinAccount(const ApiMessage& message);
    Bytes answerRevokeAccess(const ApiMessage& message);
    Bytes answerSetDefaultAccount(const ApiMessage& message);
    Bytes answerReferrals(const ApiMessage& message);
    Bytes answerTest(const ApiMessage& message);

    LoopbackCloudService& cloud_;
    mutable std::mutex mutex_;
    std::map<std::uint64_t, User> users_;
    std::map<std::uint64_t, Account> accounts_;
    std::map<std::string, Session> sessions_;
    std::map<std::string, std::pair<std::string, std::pair<std::string, std::string>>> registrations_;
    std::map<std::string, std::uint64_t> recoveries_;
    std::map<Bytes, JoinLink> joinLinks_;
    std::map<Bytes, ShareLink> shareLinks_;
    std::map<Bytes, std::pair<std::vector<LoopbackCloudService::Node>, std::string>> records_;
    std::map<std::uint64_t, std::vector<std::string>> contacts_;
    std::vector<std::pair<std::int64_t, std::string>> referrals_;
    std::map<std::string, std::int32_t> faults_;
    std::set<std::pair<std::string, std::string>> omissions_;
    std::int32_t warning_ = 0;
    std::uint64_t nextId_ = 500;
};

}  // namespace velmora::test
