/*
 * Plays the account side of the service on top of a LoopbackCloudService: each request identifier
 * is routed to an answer method that reads the FlatBuffers message, reads or changes in-memory
 * users, accounts, sessions, registrations, recoveries, join links and share links under one
 * mutex, and returns a length-framed response. Tests seed state (share links, records, referrals,
 * a warning code) and script one-shot faults or omitted fields before the client acts, then
 * inspect users, accounts and sessions. Sessions are random tokens also registered with the cloud
 * and handed to the client sealed with the user's RSA public key. The first account created seeds
 * the cloud's root nodes.
 */
#include "support/loopback_account_service.h"

#include <cryptopp/osrng.h>
#include <cryptopp/rsa.h>
#include <cryptopp/sha.h>

#include <ctime>

#include "AccountInfoResponse_generated.h"
#include "AddContactMessage_generated.h"
#include "ChangePasswordMessage_generated.h"
#include "CheckJoinLinkMessage_generated.h"
#include "CheckJoinLinkResponse_generated.h"
#include "CreateAccountMessage_generated.h"
#include "CreateAccountResponse_generated.h"
#include "CreateJoinLinkMessage_generated.h"
#include "CreateJoinLinkResponse_generated.h"
#include "ForgotPasswordMessage_generated.h"
#include "ForgotPasswordResponse_generated.h"
#include "JoinAccountMessage_generated.h"
#include "JoinAccountResponse_generated.h"
#include "LoginLinkMessage_generated.h"
#include "LoginLinkResponse_generated.h"
#include "LoginMessage_generated.h"
#include "LoginResponse_generated.h"
#include "LogoutLinkMessage_generated.h"
#include "LogoutLinkResponse_generated.h"
#include "Manage2faMessage_generated.h"
#include "Manage2faResponse_generated.h"
#include "NewSessionResponse_generated.h"
#include "RecordInfoMessage_generated.h"
#include "RecordInfoResponse_generated.h"
#include "ReferralsInfoResponse_generated.h"
#include "RevokeAccountAccessMessage_generated.h"
#include "RevokeAccountAccessResponse_generated.h"
#include "SessionInfoResponse_generated.h"
#include "SetDefaultAccountMessage_generated.h"
#include "TestMessage_generated.h"
#include "TestResponse_generated.h"
#include "UserInfoMessage_generated.h"
#include "UserInfoResponse_generated.h"
#include "VerifyEmailMessage_generated.h"
#include "VerifyEmailResponse_generated.h"
#include "crypto/cryptopp_base64.h"
#include "support/response_framing.h"

namespace velmora::test {
namespace {

using Bytes = LoopbackAccountService::Bytes;

// A fresh auto-seeded pool per call fills the whole buffer; size zero gives an empty vector.
Bytes randomBytes(std::size_t size) {
    CryptoPP::AutoSeededRandomPool random;
    Bytes bytes(size);
    random.GenerateBlock(bytes.data(), bytes.size());
    return bytes;
}

// A fresh token as the service hands them out: URL-safe Base64 of random bytes.
std::string randomToken(std::size_t size) {
    // The size counts raw bytes, not characters: randomToken(9) encodes 72 bits as 12 Base64
    // characters.
    const Bytes raw = randomBytes(size);
    return CryptoppBase64().encodeUrlSafeText(raw.data(), raw.size());
}

// Also serves as the plain success reply when error is 0, as logout, password change and the other
// bodiless answers use it.
Bytes errorOnly(const std::string& identifier, std::int32_t error) {
    return ApiEndpoint::errorResponse(identifier, error);
}

// Finishes the root table held by builder and frames it under identifier; every string and vector
// the table refers to has to exist in fbb before the builder is constructed, since FlatBuffers
// allows no other object to be built while a table is open.
template <class Builder>
Bytes finish(flatbuffers::FlatBufferBuilder& fbb, Builder& builder, const char* identifier) {
    return lengthFramed(fbb, builder.Finish().Union(), identifier);
}

}  // namespace

LoopbackAccountService::LoopbackAccountService(LoopbackCloudService& cloud) : cloud_(cloud) {
    // Request identifiers end in M; each answer replies under the same first three letters
    // followed by R.
    const std::pair<const char*, Bytes (LoopbackAccountService::*)(const ApiMessage&)> routes[] = {
        {"VEEM", &LoopbackAccountService::answerVerifyEmail},
        {"CRAM", &LoopbackAccountService::answerCreateAccount},
        {"LOIM", &LoopbackAccountService::answerLogin},
        {"LOOM", &LoopbackAccountService::answerLogout},
        {"NESM", &LoopbackAccountService::answerNewSession},
        {"SEIM", &LoopbackAccountService::answerSessionInfo},
        {"FOPM", &LoopbackAccountService::answerForgotPassword},
        {"CHPM", &LoopbackAccountService::answerChangePassword},
        {"MA2M", &LoopbackAccountService::answerManage2fa},
        {"ACIM", &LoopbackAccountService::answerAccountInfo},
        {"USIM", &LoopbackAccountService::answerUserInfo},
        {"LILM", &LoopbackAccountService::answerLoginLink},
        {"LOLM", &LoopbackAccountService::answerLogoutLink},
        {"REIM", &LoopbackAccountService::answerRecordInfo},
        {"ADCM", &LoopbackAccountService::answerAddContact},
        {"CJLM", &LoopbackAccountService::answerCreateJoinLink},
        {"CHJM", &LoopbackAccountService::answerCheckJoinLink},
        {"JOAM", &LoopbackAccountService::answerJoinAccount},
        {"RAAM", &LoopbackAccountService::answerRevokeAccess},
        {"SDAM", &LoopbackAccountService::answerSetDefaultAccount},
        {"RFIM", &LoopbackAccountService::answerReferrals},
        {"TESM", &LoopbackAccountService::answerTest},
    };
    // Every answer goes through route, so failNext works the same way for each identifier.
    for (const auto& [identifier, answer] : routes) route(identifier, answer);
}

void LoopbackAccountService::route(const std::string& identifier,
                                   Bytes (LoopbackAccountService::*answer)(const ApiMessage&)) {
    // The handler keeps this, so it is valid only while this service lives.
    cloud_.endpoint.handle(identifier, [this, identifier, answer](const ApiMessage& message) {
        {
            std::lock_guard lock(mutex_);
            // A scripted fault is used once: it is erased before replying, so the following
            // request with that identifier gets its normal answer.
            const auto fault = faults_.find(identifier);
            if (fault != faults_.end()) {
                const auto error = fault->second;
                faults_.erase(fault);
                // For example "LOIM" replies as "LOIR"; "GECM" alone keeps its own identifier.
                std::string response = identifier.substr(0, 3) + "R";
                if (identifier == "GECM") response = "GECM";
                return errorOnly(response, error);
            }
        }
        // Called after the lock scope ends because every answer that touches state takes mutex_
        // itself, and std::mutex cannot be taken twice by one thread.
        return (this->*answer)(message);
    });
}

// The omission waits until an answer asks omits for the same identifier and field.
void LoopbackAccountService::omitNext(const std::string& identifier, const std::string& field) {
    std::lock_guard lock(mutex_);
    omissions_.emplace(identifier, field);
}

// Takes no lock: it is called only from answers that already hold mutex_. Erasing makes each
// scripted omission affect one response.
bool LoopbackAccountService::omits(const std::string& identifier, const std::string& field) {
    return omissions_.erase({identifier, field}) != 0;
}

// Scans every user and returns a copy of the first whose email matches exactly.
std::optional<LoopbackAccountService::User> LoopbackAccountService::user(const std::string& email) const {
    std::lock_guard lock(mutex_);
    for (const auto& [id, user] : users_)
        if (user.email == email) return user;
    return std::nullopt;
}

std::optional<LoopbackAccountService::Account> LoopbackAccountService::account(std::uint64_t id) const {
    std::lock_guard lock(mutex_);
    const auto found = accounts_.find(id);
    return found == accounts_.end() ? std::nullopt : std::optional<Account>(found->second);
}

// Yields 0 for a token that is not an open session.
std::uint64_t LoopbackAccountService::sessionUser(const std::string& session) const {
    std::lock_guard lock(mutex_);
    const auto found = sessions_.find(session);
    return found == sessions_.end() ? 0 : found->second.user;
}

// The session token is the query's s parameter, as the client sends it.
std::uint64_t LoopbackAccountService::queryUser(const std::string& query) const {
    return sessionUser(queryValue(query, "s"));
}

// Keyed by the auth bytes answerLoginLink looks up; a second link with the same auth replaces the
// first.
void LoopbackAccountService::addShareLink(const Bytes& auth, ShareLink link) {
    std::lock_guard lock(mutex_);
    shareLinks_[auth] = std::move(link);
}

// answerRecordInfo returns these nodes and target for requests naming pubhandle; a later call for
// the same handle replaces them.
void LoopbackAccountService::addRecord(const Bytes& pubhandle, std::vector<LoopbackCloudService::Node> nodes,
                                       std::string target) {
    std::lock_guard lock(mutex_);
    records_[pubhandle] = {std::move(nodes), std::move(target)};
}

void LoopbackAccountService::setReferrals(std::vector<std::pair<std::int64_t, std::string>> referrals) {
    std::lock_guard lock(mutex_);
    referrals_ = std::move(referrals);
}

// The code is sent in the error field of create-account, login and join answers, alongside their
// success data, until set again.
void LoopbackAccountService::setWarning(std::int32_t code) {
    std::lock_guard lock(mutex_);
    warning_ = code;
}

// One pending fault per identifier: a second call before the first is used replaces its error
// code.
void LoopbackAccountService::failNext(const std::string& identifier, std::int32_t error) {
    std::lock_guard lock(mutex_);
    faults_[identifier] = error;
}

// 1 as soon as the cloud holds a node with parent 0 and type 7, otherwise 0; read from the cloud's
// nodes without taking mutex_.
std::uint32_t LoopbackAccountService::dataVersion() const {
    for (const auto& node : cloud_.nodes()) {
        if (node.parent == 0 && node.type == 7) return 1;
    }
    return 0;
}

// Callers hold mutex_. Session ids come from nextId_, the counter users and accounts also draw on,
// so no two of them share an id. The creation time is whole seconds since the epoch.
std::string LoopbackAccountService::openSession(std::uint64_t user) {
    const std::string session = randomToken(16);
    sessions_[session] = Session{nextId_++, user, static_cast<std::int64_t>(std::time(nullptr))};
    cloud_.addSession(session);
    return session;
}

// The token is decoded back to its raw bytes and those are encrypted with RSA-OAEP over SHA under
// the user's stored public key, with fresh randomness each time, so two seals of one session
// differ.
Bytes LoopbackAccountService::sealSession(const std::string& session, const Bytes& publicKey) const {
    const Bytes raw = CryptoppBase64().decodeUrlSafeText(session);
    try {
        CryptoPP::AutoSeededRandomPool random;
        CryptoPP::RSA::PublicKey key;
        CryptoPP::ArraySource source(publicKey.data(), publicKey.size(), true);
        key.Load(source);
        CryptoPP::RSAES_OAEP_SHA_Encryptor encryptor(key);
        Bytes sealed(encryptor.CiphertextLength(raw.size()));
        encryptor.Encrypt(random, raw.data(), raw.size(), sealed.data());
        return sealed;
    } catch (const CryptoPP::Exception&) {
        return {};  // a public key that does not load: the client cannot open this session
    }
}

// Callers hold mutex_. Null both for an unknown s token and for a session whose user id has no
// entry in users_.
const LoopbackAccountService::User* LoopbackAccountService::caller(const ApiMessage& message) const {
    const auto session = sessions_.find(queryValue(message.query, "s"));
    if (session == sessions_.end()) return nullptr;
    const auto user = users_.find(session->second.user);
    return user == users_.end() ? nullptr : &user->second;
}

// Linear scan; the first user with exactly this email wins.
LoopbackAccountService::User* LoopbackAccountService::userByEmail(const std::string& email) {
    for (auto& [id, user] : users_)
        if (user.email == email) return &user;
    return nullptr;
}

LoopbackAccountService::User* LoopbackAccountService::userById(std::uint64_t id) {
    const auto found = users_.find(id);
    return found == users_.end() ? nullptr : &found->second;
}

// Refuses an email that already belongs to a user; otherwise each call issues a new registration
// id holding the email and names, and earlier ids for that email stay usable.
Bytes LoopbackAccountService::answerVerifyEmail(const ApiMessage& message) {
    const auto* sent = rootOf<VerifyEmailMessage>(message);
    std::lock_guard lock(mutex_);
    if (userByEmail(textOf(sent->email())) != nullptr) return errorOnly("VEER", kAlreadyExists);
    const std::string registration = randomToken(9);
    registrations_[registration] = {textOf(sent->email()), {textOf(sent->firstName()), textOf(sent->lastName())}};
    flatbuffers::FlatBufferBuilder fbb;
    // The string is made before the response builder starts, as finish requires.
    const auto text = fbb.CreateString(registration);
    VerifyEmailResponseBuilder response(fbb);
    response.add_registrationId(text);
    return finish(fbb, response, "VEER");
}

// With a registration id a new user is made from it and becomes the owner; without one the account
// is added for the session's caller. Either way the owner becomes the first member, gets this
// account as main account when it had none, and receives a new sealed session.
Bytes LoopbackAccountService::answerCreateAccount(const ApiMessage& message) {
    const auto* sent = rootOf<CreateAccountMessage>(message);
    std::unique_lock lock(mutex_);
    User* owner = nullptr;
    if (sent->registrationId() != nullptr) {
        const auto registration = registrations_.find(sent->registrationId()->str());
        // The registration must exist and carry the same email; on failure it is kept, so the
        // client may retry.
        if (registration == registrations_.end() || registration->second.first != textOf(sent->email()))
            return errorOnly("CRAR", kNotFound);
        User user;
        user.id = nextId_++;
        user.email = registration->second.first;
        user.firstName = textOf(sent->firstName());
        user.lastName = textOf(sent->lastName());
        user.auth = bytesOf(sent->auth());
        user.userKey = bytesOf(sent->userKey());
        user.publicKey = bytesOf(sent->publicKey());
        user.privateKey = bytesOf(sent->privateKey());
        registrations_.erase(registration);
        // owner points into users_ and is read only while the lock is held.
        owner = &(users_[user.id] = user);
    } else {
        owner = const_cast<User*>(caller(message));
        if (owner == nullptr) return errorOnly("CRAR", kSessionNotValid);
    }
    Account account;
    account.id = nextId_++;
    account.accountKey = bytesOf(sent->accountKey());
    account.accountPublicKey = bytesOf(sent->accountPublicKey());
    account.accountPrivateKey = bytesOf(sent->accountPrivateKey());
    account.accountFingerprintKey = bytesOf(sent->accountFingerprintKey());
    account.members.push_back(owner->id);
    // Checked before the insert, so only the very first account created on this service seeds the
    // cloud's roots.
    const bool first = accounts_.empty();
    accounts_[account.id] = account;
    // A main account of 0 stands for none.
    if (owner->mainAccount == 0) owner->mainAccount = account.id;
    const std::string session = openSession(owner->id);
    const Bytes sealed = sealSession(session, owner->publicKey);
    const std::uint64_t userId = owner->id;
    std::vector<LoopbackCloudService::Node> roots;
    if (first && sent->nodes() != nullptr) {
        for (const auto* node : *sent->nodes()) {
            LoopbackCloudService::Node root;
            root.type = node->type();
            root.nodekey = bytesOf(node->nodekey());
            root.childkey = bytesOf(node->childkey());
            root.attributes = bytesOf(node->attributes());
            roots.push_back(root);
        }
    }
    // Everything the response needs is copied before unlocking, because the cloud is seeded and
    // the response built without mutex_.
    const std::int32_t warning = warning_;
    lock.unlock();
    // The cloud keeps one account's tree: the first account's roots become it.
    if (!roots.empty()) cloud_.seedRoots(roots, 1);
    flatbuffers::FlatBufferBuilder fbb;
    const auto sealedOffset = fbb.CreateVector(sealed);
    CreateAccountResponseBuilder response(fbb);
    // warning is 0 unless setWarning chose a code.
    response.add_error(warning);
    response.add_user(userId);
    response.add_session(sealedOffset);
    response.add_account(account.id);
    return finish(fbb, response, "CRAR");
}

// A login is one of three kinds: resuming an open session, which sends no new session back; a
// recovery id, which is consumed by the login; or email and auth. The account is the one asked
// for, or the user's main account when the request names 0.
Bytes LoopbackAccountService::answerLogin(const ApiMessage& message) {
    const auto* sent = rootOf<LoginMessage>(message);
    std::lock_guard lock(mutex_);
    User* user = nullptr;
    std::string session;
    bool resumed = false;
    if (sent->session() != nullptr) {
        const auto found = sessions_.find(sent->session()->str());
        if (found == sessions_.end()) return errorOnly("LOIR", kSessionNotValid);
        user = userById(found->second.user);
        session = found->first;
        resumed = true;
    } else if (sent->recoveryId() != nullptr) {
        const auto found = recoveries_.find(sent->recoveryId()->str());
        if (found == recoveries_.end()) return errorOnly("LOIR", kNotFound);
        user = userById(found->second);
        recoveries_.erase(found);
    } else {
        user = userByEmail(textOf(sent->email()));
        // An unknown email and a wrong auth give the same kForbidden.
        if (user == nullptr || user->auth != bytesOf(sent->auth())) return errorOnly("LOIR", kForbidden);
    }
    // Reached when the session or recovery id names a user that no longer exists.
    if (user == nullptr) return errorOnly("LOIR", kNotFound);
    const std::uint64_t accountId = sent->account() != 0 ? sent->account() : user->mainAccount;
    const auto account = accounts_.find(accountId);
    if (account == accounts_.end()) return errorOnly("LOIR", kNotFound);
    Bytes sealed;
    // Only a fresh login opens a session; a resumed one keeps the token it came with.
    if (!resumed) {
        session = openSession(user->id);
        sealed = sealSession(session, user->publicKey);
    }
    flatbuffers::FlatBufferBuilder fbb;
    // The 0 offset is a placeholder: the session field is added only when it was created.
    const auto sealedOffset = resumed ? 0 : fbb.CreateVector(sealed);
    const auto key = fbb.CreateVector(user->userKey);
    const auto privateKey = fbb.CreateVector(user->privateKey);
    // A member that joined is sent the key it supplied at join; anyone else gets the account's own
    // key.
    const auto memberKey = account->second.memberKeys.find(user->id);
    const auto accountKey = fbb.CreateVector(memberKey != account->second.memberKeys.end() ? memberKey->second
                                                                                           : account->second.accountKey);
    const auto accountPrivateKey = fbb.CreateVector(account->second.accountPrivateKey);
    const auto fingerprintKey = fbb.CreateVector(account->second.accountFingerprintKey);
    const auto email = fbb.CreateString(user->email);
    LoginResponseBuilder response(fbb);
    response.add_error(warning_);
    if (!resumed) response.add_session(sealedOffset);
    response.add_key(key);
    response.add_privateKey(privateKey);
    response.add_accountkey(accountKey);
    response.add_accountPrivateKey(accountPrivateKey);
    response.add_accountFingerprintKey(fingerprintKey);
    response.add_user(user->id);
    // Consumes the scripted omission, so only this one answer lacks the email.
    if (!omits("LOIM", "email")) response.add_email(email);
    response.add_account(accountId);
    response.add_multiFactorAuth(user->multiFactorAuth);
    response.add_mainAccount(user->mainAccount);
    response.add_version(dataVersion());
    return finish(fbb, response, "LOIR");
}

// Reads no shared state, so it takes no lock.
Bytes LoopbackAccountService::answerTest(const ApiMessage& message) {
    // The self-test is answered with what it sent, as the service echoes it.
    const auto* sent = rootOf<TestMessage>(message);
    flatbuffers::FlatBufferBuilder fbb;
    const auto text = fbb.CreateString(textOf(sent->exampleString()));
    TestResponseBuilder response(fbb);
    response.add_exampleUint8(sent->exampleUint8());
    response.add_exampleInt16(sent->exampleInt16());
    response.add_exampleInt32(sent->exampleInt32());
    response.add_exampleUint64(sent->exampleUint64());
    response.add_exampleString(text);
    return finish(fbb, response, "TESR");
}

Bytes LoopbackAccountService::answerLogout(const ApiMessage& message) {
    std::lock_guard lock(mutex_);
    // The token comes from the query's s parameter; an unknown one is refused, a known one is
    // closed and answered with error 0.
    if (sessions_.erase(queryValue(message.query, "s")) == 0) return errorOnly("LOOR", kSessionNotValid);
    return errorOnly("LOOR", 0);
}

// Opens another session for the caller's user; the calling session stays open, and the reply
// carries the new session's id and its sealed token.
Bytes LoopbackAccountService::answerNewSession(const ApiMessage& message) {
    std::lock_guard lock(mutex_);
    const User* user = caller(message);
    if (user == nullptr) return errorOnly("NESR", kSessionNotValid);
    const std::string session = openSession(user->id);
    const Bytes sealed = sealSession(session, user->publicKey);
    flatbuffers::FlatBufferBuilder fbb;
    const auto sealedOffset = fbb.CreateVector(sealed);
    NewSessionResponseBuilder response(fbb);
    response.add_id(sessions_.at(session).id);
    response.add_session(sealedOffset);
    return finish(fbb, response, "NESR");
}

// Lists every open session of the calling session's user. Each entry reports its creation time as
// its last time, the same agent text and active; currentId marks the one making the request.
Bytes LoopbackAccountService::answerSessionInfo(const ApiMessage& message) {
    std::lock_guard lock(mutex_);
    const auto current = sessions_.find(queryValue(message.query, "s"));
    if (current == sessions_.end()) return errorOnly("SEIR", kSessionNotValid);
    flatbuffers::FlatBufferBuilder fbb;
    std::vector<flatbuffers::Offset<SessionMessage>> list;
    for (const auto& [text, session] : sessions_) {
        if (session.user != current->second.user) continue;
        // Made inside the loop before each record's builder starts, since a string cannot be
        // created while a table is open.
        const auto agent = fbb.CreateString("VelmoraSDK/loopback");
        SessionMessageBuilder record(fbb);
        record.add_id(session.id);
        record.add_creationTime(session.created);
        record.add_lastTime(session.created);
        record.add_userAgent(agent);
        record.add_active(true);
        list.push_back(record.Finish());
    }
    const auto sessions = fbb.CreateVector(list);
    SessionInfoResponseBuilder response(fbb);
    response.add_sessions(sessions);
    response.add_currentId(current->second.id);
    return finish(fbb, response, "SEIR");
}

// The recovery id maps to the user; answerLogin accepts it once and then erases it.
Bytes LoopbackAccountService::answerForgotPassword(const ApiMessage& message) {
    const auto* sent = rootOf<ForgotPasswordMessage>(message);
    std::lock_guard lock(mutex_);
    const User* user = userByEmail(textOf(sent->email()));
    if (user == nullptr) return errorOnly("FOPR", kNotFound);
    const std::string recovery = randomToken(9);
    recoveries_[recovery] = user->id;
    flatbuffers::FlatBufferBuilder fbb;
    const auto text = fbb.CreateString(recovery);
    ForgotPasswordResponseBuilder response(fbb);
    response.add_recoveryId(text);
    return finish(fbb, response, "FOPR");
}

// Replaces the caller's key and auth; open sessions stay valid.
Bytes LoopbackAccountService::answerChangePassword(const ApiMessage& message) {
    const auto* sent = rootOf<ChangePasswordMessage>(message);
    std::lock_guard lock(mutex_);
    auto* user = const_cast<User*>(caller(message));
    if (user == nullptr) return errorOnly("CHPR", kSessionNotValid);
    user->userKey = bytesOf(sent->key());
    user->auth = bytesOf(sent->auth());
    return errorOnly("CHPR", 0);
}

// Operation 2 enables two-factor authentication only for code 123456 and answers kForbidden for
// any other code, leaving the setting as it was; operation 3 disables it; every answer carries the
// otpauth URL built from the caller's email.
Bytes LoopbackAccountService::answerManage2fa(const ApiMessage& message) {
    const auto* sent = rootOf<Manage2faMessage>(message);
    std::lock_guard lock(mutex_);
    auto* user = const_cast<User*>(caller(message));
    if (user == nullptr) return errorOnly("MA2R", kSessionNotValid);
    flatbuffers::FlatBufferBuilder fbb;
    const auto url = fbb.CreateString("otpauth://totp/Velmora:" + user->email);
    if (sent->operation() == 2) user->multiFactorAuth = sent->code() == 123456 ? 1 : user->multiFactorAuth;
    if (sent->operation() == 3) user->multiFactorAuth = 0;
    Manage2faResponseBuilder response(fbb);
    if (sent->operation() == 2 && sent->code() != 123456) response.add_error(kForbidden);
    response.add_url(url);
    return finish(fbb, response, "MA2R");
}

// Describes the caller's main account; at() throws std::out_of_range when that account or a
// member's user is not stored.
Bytes LoopbackAccountService::answerAccountInfo(const ApiMessage& message) {
    std::lock_guard lock(mutex_);
    const User* user = caller(message);
    if (user == nullptr) return errorOnly("ACIR", kSessionNotValid);
    const auto& account = accounts_.at(user->mainAccount);
    flatbuffers::FlatBufferBuilder fbb;
    std::vector<flatbuffers::Offset<PermissionMessage>> members;
    for (std::uint64_t member : account.members) {
        const auto name = fbb.CreateString(users_.at(member).email);
        PermissionMessageBuilder permission(fbb);
        permission.add_handle(member);
        permission.add_name(name);
        // The first member listed gets level 1 and every other member 2; answerCreateAccount puts
        // the creator first.
        permission.add_accessLevel(member == account.members.front() ? 1 : 2);
        members.push_back(permission.Finish());
    }
    const auto users = fbb.CreateVector(members);
    const auto name = fbb.CreateString(user->firstName + " " + user->lastName);
    // The account email is that of the first member listed.
    const auto email = fbb.CreateString(users_.at(account.members.front()).email);
    const auto plan = fbb.CreateString("loopback");
    AccountInfoResponseBuilder response(fbb);
    response.add_handle(account.id);
    response.add_type(1);
    response.add_name(name);
    // Past 2^32 - 1, as a service running past 2106 would answer.
    response.add_creationTime(0x1'0000'0005LL);
    // A total of 2^40 bytes against a fixed used figure.
    response.add_storageTotal(1ULL << 40);
    response.add_storageUsed(12345);
    response.add_plan(plan);
    response.add_accountEmail(email);
    response.add_users(users);
    response.add_features(3);
    return finish(fbb, response, "ACIR");
}

// Any open session may ask; the user is looked up by id when the request names one, otherwise by
// email, and the reply includes that user's keys.
Bytes LoopbackAccountService::answerUserInfo(const ApiMessage& message) {
    const auto* sent = rootOf<UserInfoMessage>(message);
    std::lock_guard lock(mutex_);
    if (caller(message) == nullptr) return errorOnly("USIR", kSessionNotValid);
    const User* user = sent->user() != 0 ? userById(sent->user()) : userByEmail(textOf(sent->email()));
    if (user == nullptr) return errorOnly("USIR", kNotFound);
    flatbuffers::FlatBufferBuilder fbb;
    const auto email = fbb.CreateString(user->email);
    const auto first = fbb.CreateString(user->firstName);
    const auto last = fbb.CreateString(user->lastName);
    const auto publicKey = fbb.CreateVector(user->publicKey);
    const auto privateKey = fbb.CreateVector(user->privateKey);
    UserInfoResponseBuilder response(fbb);
    response.add_handle(user->id);
    response.add_email(email);
    response.add_firstName(first);
    response.add_lastName(last);
    response.add_multiFactorAuth(user->multiFactorAuth);
    response.add_publicKey(publicKey);
    response.add_privateKey(privateKey);
    response.add_mainAccount(user->mainAccount);
    return finish(fbb, response, "USIR");
}

// Share links seeded with addShareLink take precedence; any other auth is answered by the cloud's
// link handling.
Bytes LoopbackAccountService::answerLoginLink(const ApiMessage& message) {
    const auto* sent = rootOf<LoginLinkMessage>(message);
    std::lock_guard lock(mutex_);
    const auto found = shareLinks_.find(bytesOf(sent->auth()));
    if (found == shareLinks_.end()) return cloud_.links().answerLoginLink(message);
    const ShareLink& link = found->second;
    flatbuffers::FlatBufferBuilder fbb;
    const auto session = fbb.CreateVector(link.session);
    const auto attributes = fbb.CreateVector(link.attributes);
    const auto target = fbb.CreateString(link.target);
    // The public key is sent only when the link has one.
    const auto publicKey = link.publicKey.empty() ? 0 : fbb.CreateVector(link.publicKey);
    LoginLinkResponseBuilder response(fbb);
    response.add_session(session);
    response.add_crypto(link.crypto);
    response.add_attributes(attributes);
    response.add_target(target);
    if (!link.publicKey.empty()) response.add_publicKey(publicKey);
    return finish(fbb, response, "LILR");
}

// The link query parameter is decoded and compared with each seeded link's session bytes; an
// unmatched one is passed to the cloud's link handling.
Bytes LoopbackAccountService::answerLogoutLink(const ApiMessage& message) {
    const auto* sent = rootOf<LogoutLinkMessage>(message);
    std::lock_guard lock(mutex_);
    const Bytes session = CryptoppBase64().decodeUrlSafeText(queryValue(message.query, "link"));
    for (auto link = shareLinks_.begin(); link != shareLinks_.end(); ++link) {
        if (link->second.session != session) continue;
        flatbuffers::FlatBufferBuilder fbb;
        const auto handle = fbb.CreateVector(link->second.pubhandle);
        LogoutLinkResponseBuilder response(fbb);
        response.add_pubhandle(handle);
        // Erasing here is possible because the handle was already copied into fbb; the iterator is
        // not used after the erase.
        if (sent->delete_() != 0) shareLinks_.erase(link);
        return finish(fbb, response, "LOLR");
    }
    return cloud_.links().answerLogoutLink(message);
}

// Only records seeded with addRecord are known; any other public handle gets kNotFound.
Bytes LoopbackAccountService::answerRecordInfo(const ApiMessage& message) {
    const auto* sent = rootOf<RecordInfoMessage>(message);
    std::lock_guard lock(mutex_);
    const auto found = records_.find(bytesOf(sent->publicNode()));
    if (found == records_.end()) return errorOnly("REIR", kNotFound);
    flatbuffers::FlatBufferBuilder fbb;
    std::vector<flatbuffers::Offset<NodeMessage>> list;
    for (const auto& node : found->second.first) list.push_back(writeNode(fbb, node));
    const auto nodes = fbb.CreateVector(list);
    const auto target = fbb.CreateString(found->second.second);
    RecordInfoResponseBuilder response(fbb);
    response.add_nodes(nodes);
    response.add_target(target);
    return finish(fbb, response, "REIR");
}

// The contact must already be a user; adding the same email again appends it again.
Bytes LoopbackAccountService::answerAddContact(const ApiMessage& message) {
    const auto* sent = rootOf<AddContactMessage>(message);
    std::lock_guard lock(mutex_);
    const User* user = caller(message);
    if (user == nullptr) return errorOnly("ADCR", kSessionNotValid);
    if (userByEmail(textOf(sent->email())) == nullptr) return errorOnly("ADCR", kNotFound);
    contacts_[user->id].push_back(textOf(sent->email()));
    return errorOnly("ADCR", 0);
}

// The link's handle is six random bytes; it invites the given email to the caller's main account
// with the access bytes sent.
Bytes LoopbackAccountService::answerCreateJoinLink(const ApiMessage& message) {
    const auto* sent = rootOf<CreateJoinLinkMessage>(message);
    std::lock_guard lock(mutex_);
    const User* user = caller(message);
    if (user == nullptr) return errorOnly("CJLR", kSessionNotValid);
    const Bytes handle = randomBytes(6);
    joinLinks_[handle] = JoinLink{textOf(sent->email()), bytesOf(sent->access()), user->mainAccount};
    flatbuffers::FlatBufferBuilder fbb;
    const auto pubhandle = fbb.CreateVector(handle);
    CreateJoinLinkResponseBuilder response(fbb);
    response.add_pubhandle(pubhandle);
    return finish(fbb, response, "CJLR");
}

// When the invited email has no user yet, each check makes a new registration with empty names and
// returns its id, which answerJoinAccount or answerCreateAccount can then use.
Bytes LoopbackAccountService::answerCheckJoinLink(const ApiMessage& message) {
    const auto* sent = rootOf<CheckJoinLinkMessage>(message);
    std::lock_guard lock(mutex_);
    const auto found = joinLinks_.find(bytesOf(sent->pubhandle()));
    if (found == joinLinks_.end()) return errorOnly("CHJR", kNotFound);
    flatbuffers::FlatBufferBuilder fbb;
    flatbuffers::Offset<flatbuffers::String> registration;
    if (userByEmail(found->second.email) == nullptr) {
        const std::string text = randomToken(9);
        registrations_[text] = {found->second.email, {}};
        registration = fbb.CreateString(text);
    }
    const auto access = fbb.CreateVector(found->second.access);
    CheckJoinLinkResponseBuilder response(fbb);
    if (!registration.IsNull()) response.add_registrationId(registration);
    response.add_access(access);
    response.add_account(found->second.account);
    return finish(fbb, response, "CHJR");
}

// The account must exist. A registration id creates the joining user with this account as main
// account; otherwise the session's caller joins. The caller is added as a member only once, but
// its member key is replaced on every join.
Bytes LoopbackAccountService::answerJoinAccount(const ApiMessage& message) {
    const auto* sent = rootOf<JoinAccountMessage>(message);
    std::lock_guard lock(mutex_);
    const auto account = accounts_.find(sent->account());
    if (account == accounts_.end()) return errorOnly("JOAR", kNotFound);
    User* user = nullptr;
    if (sent->registrationId() != nullptr) {
        const auto registration = registrations_.find(sent->registrationId()->str());
        if (registration == registrations_.end()) return errorOnly("JOAR", kNotFound);
        User created;
        created.id = nextId_++;
        created.email = registration->second.first;
        created.firstName = textOf(sent->firstName());
        created.lastName = textOf(sent->lastName());
        created.auth = bytesOf(sent->auth());
        created.userKey = bytesOf(sent->userKey());
        created.publicKey = bytesOf(sent->publicKey());
        created.privateKey = bytesOf(sent->privateKey());
        created.mainAccount = account->first;
        registrations_.erase(registration);
        user = &(users_[created.id] = created);
    } else {
        user = const_cast<User*>(caller(message));
        if (user == nullptr) return errorOnly("JOAR", kSessionNotValid);
    }
    // The access key the joiner sends is the account key wrapped for it: the one it will unwrap,
    // now and at its later logins.
    if (std::find(account->second.members.begin(), account->second.members.end(), user->id) ==
        account->second.members.end())
        account->second.members.push_back(user->id);
    account->second.memberKeys[user->id] = bytesOf(sent->accessKey());
    const std::string session = openSession(user->id);
    const Bytes sealed = sealSession(session, user->publicKey);
    flatbuffers::FlatBufferBuilder fbb;
    const auto sealedOffset = fbb.CreateVector(sealed);
    const auto userKey = fbb.CreateVector(user->userKey);
    const auto privateKey = fbb.CreateVector(user->privateKey);
    const auto accountKey = fbb.CreateVector(bytesOf(sent->accessKey()));
    const auto accountPrivateKey = fbb.CreateVector(account->second.accountPrivateKey);
    const auto fingerprintKey = fbb.CreateVector(account->second.accountFingerprintKey);
    const auto email = fbb.CreateString(user->email);
    JoinAccountResponseBuilder response(fbb);
    response.add_error(warning_);
    // Both omissions are one-shot, like the one in answerLogin.
    if (!omits("JOAM", "session")) response.add_session(sealedOffset);
    response.add_userKey(userKey);
    response.add_privateKey(privateKey);
    response.add_accountkey(accountKey);
    response.add_accountPrivateKey(accountPrivateKey);
    response.add_accountFingerprintKey(fingerprintKey);
    response.add_user(user->id);
    if (!omits("JOAM", "email")) response.add_email(email);
    response.add_account(account->first);
    response.add_mainAccount(user->mainAccount);
    return finish(fbb, response, "JOAR");
}

// Removes the named user, or the caller when the request names 0, from every account's member
// list; member keys and main accounts are left as they were, and the reply carries the caller's
// main account.
Bytes LoopbackAccountService::answerRevokeAccess(const ApiMessage& message) {
    const auto* sent = rootOf<RevokeAccountAccessMessage>(message);
    std::lock_guard lock(mutex_);
    const User* user = caller(message);
    if (user == nullptr) return errorOnly("RAAR", kSessionNotValid);
    const std::uint64_t revoked = sent->user() != 0 ? sent->user() : user->id;
    for (auto& [id, account] : accounts_)
        std::erase(account.members, revoked);
    flatbuffers::FlatBufferBuilder fbb;
    RevokeAccountAccessResponseBuilder response(fbb);
    response.add_mainAccount(user->mainAccount);
    return finish(fbb, response, "RAAR");
}

// Any stored account is accepted as the caller's new main account; an unknown id gets kNotFound.
Bytes LoopbackAccountService::answerSetDefaultAccount(const ApiMessage& message) {
    const auto* sent = rootOf<SetDefaultAccountMessage>(message);
    std::lock_guard lock(mutex_);
    auto* user = const_cast<User*>(caller(message));
    if (user == nullptr) return errorOnly("SDAR", kSessionNotValid);
    if (accounts_.count(sent->account()) == 0) return errorOnly("SDAR", kNotFound);
    user->mainAccount = sent->account();
    return errorOnly("SDAR", 0);
}

// Any open session may ask; the referrals go out in the order setReferrals stored them.
Bytes LoopbackAccountService::answerReferrals(const ApiMessage& message) {
    std::lock_guard lock(mutex_);
    if (caller(message) == nullptr) return errorOnly("RFIR", kSessionNotValid);
    flatbuffers::FlatBufferBuilder fbb;
    std::vector<flatbuffers::Offset<ReferralMessage>> list;
    for (const auto& [time, email] : referrals_) {
        const auto text = fbb.CreateString(email);
        ReferralMessageBuilder referral(fbb);
        referral.add_creationTime(time);
        referral.add_email(text);
        list.push_back(referral.Finish());
    }
    const auto referrals = fbb.CreateVector(list);
    ReferralsInfoResponseBuilder response(fbb);
    response.add_referrals(referrals);
    return finish(fbb, response, "RFIR");
}

}  // namespace velmora::test
