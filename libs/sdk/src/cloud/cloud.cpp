#include "cloud/cloud.h"

#include "database/encrypted_node_data.h"
#include "database/filesystem_data.h"
#include "loop/loop.h"
#include "velmora/log_site.h"

namespace velmora {

Cloud::Cloud(CryptoManager* cryptoManager, SQLiteDatabase* database, Loop* sdkLoop,
             std::string dataFolder)
    : cryptoManager_(cryptoManager),
      database_(database),
      sdkLoop_(sdkLoop),
      dataFolder_(std::move(dataFolder)) {}

Cloud::~Cloud() = default;

void Cloud::post(std::function<void()> task) const {
    Loop::runOnLoop(sdkLoop_, std::move(task));
}

void Cloud::initialize(Bytes keyMaterial5, Bytes keyMaterial6, Bytes keyMaterial4,
                       Bytes keyMaterial3, std::string session, std::uint64_t accountId,
                       Done done) {
    keyMaterial5_ = std::move(keyMaterial5);
    keyMaterial6_ = std::move(keyMaterial6);
    keyMaterial4_ = std::move(keyMaterial4);
    keyMaterial3_ = std::move(keyMaterial3);
    session_ = std::move(session);
    account_->setId(accountId);
    post(std::move(done));
}

bool Cloud::isCacheAvailable() const {
    return false;
}

void Cloud::loadCache(BoolDone done) {
    post([done = std::move(done)] { done(false); });
}

void Cloud::remove(Done done) {
    logAt("velmora::Cloud::remove", spdlog::level::debug, "[cloud] Removing cloud cache");
    post(std::move(done));
}

void Cloud::reset(Done done) {
    logAt("velmora::Cloud::reset", spdlog::level::debug, "[cloud] Resetting cloud cache");
    post(std::move(done));
}

void Cloud::truncate(Done done) {
    logAt("velmora::Cloud::truncate", spdlog::level::debug, "[cloud] Truncating cloud cache");
    post(std::move(done));
}

void Cloud::beginTransaction() {}

void Cloud::endTransaction(std::uint64_t accountState, Done done) {
    account_->setAccountStatus(accountState);
    post(std::move(done));
}

std::uint64_t Cloud::getAccountStatus() const {
    return account_->getAccountStatus();
}

std::shared_ptr<MutableAccountInfoData> Cloud::getAccount() const {
    return account_;
}

void Cloud::updateAccount(std::uint64_t id, std::int32_t type, const std::string& name,
                          std::int64_t ctime, std::int64_t totalStorage, std::int64_t usedStorage,
                          std::int64_t renewTime, std::int32_t period, std::int32_t amount,
                          std::int32_t discount, bool credit, bool paymentMethod,
                          const std::string& plan, const std::string& nif,
                          const std::string& referrerCode, std::int32_t balance,
                          std::int32_t upgrades, bool reseller, std::uint32_t features) {
    MutableAccountInfoData& account = *account_;
    account.setId(id);
    account.setType(type);
    account.setName(name);
    account.setCtime(ctime);
    account.setTotalStorage(totalStorage);
    account.setUsedStorage(usedStorage);
    account.setRenewTime(renewTime);
    account.setPeriod(period);
    account.setAmount(amount);
    account.setDiscount(discount);
    account.setCredit(credit);
    account.setPaymentMethod(paymentMethod);
    account.setPlan(plan);
    account.setNif(nif);
    account.setReferrerCode(referrerCode);
    account.setBalance(balance);
    account.setUpgrades(upgrades);
    account.setReseller(reseller);
    account.setFeatures(features);
}

void Cloud::addNodes(std::shared_ptr<EncryptedNodeList> nodes,
                     std::function<void(std::shared_ptr<NodeList>)> done) {
    const std::size_t count = nodes ? nodes->size() : 0;
    logAt("velmora::Cloud::addNodes", spdlog::level::debug, "Adding {} nodes", count);
    // No parent is known, so no node can be added.
    logAt("velmora::Cloud::addNodes", spdlog::level::debug, "Addition of {} nodes finished",
          count);
    post([done = std::move(done)] { done(std::make_shared<NodeList>()); });
}

void Cloud::addNode(std::shared_ptr<EncryptedNodeData> /*node*/, NodeDone done) {
    post([done = std::move(done)] { done(nullptr); });
}

void Cloud::addFilesystems(std::shared_ptr<FilesystemList> /*filesystems*/, Done done) {
    post(std::move(done));
}

void Cloud::getNodeById(std::uint64_t /*id*/, NodeDone done) {
    post([done = std::move(done)] { done(nullptr); });
}

void Cloud::getNodePath(std::uint64_t /*id*/, std::function<void(std::string)> done) {
    post([done = std::move(done)] { done(std::string()); });
}

std::shared_ptr<NodeData> Cloud::getRoot(int /*index*/) const {
    return nullptr;
}

void Cloud::removeNode(std::uint64_t id, Done done) {
    logAt("velmora::Cloud::removeNode", spdlog::level::debug, "[cloud] Removing node: {}", id);
    post(std::move(done));
}

void Cloud::moveNode(std::uint64_t /*id*/, std::uint64_t /*parentId*/,
                     std::uint64_t /*filesystemId*/, NodeDone done) {
    post([done = std::move(done)] { done(nullptr); });
}

void Cloud::updateNode(std::shared_ptr<MutableNodeData> /*node*/, NodeDone done) {
    post([done = std::move(done)] { done(nullptr); });
}

void Cloud::changeNodeMetadata(std::uint64_t id, const std::uint8_t* /*data*/,
                               std::size_t /*size*/, NodeDone done) {
    logAt("velmora::Cloud::changeNodeMetadata", spdlog::level::debug,
          "[cloud] Node not found in changeNodeMetadata {}", id);
    post([done = std::move(done)] { done(nullptr); });
}

void Cloud::encryptNode(std::shared_ptr<MutableNodeData> /*node*/,
                        std::function<void(std::shared_ptr<EncryptedNodeData>)> done) {
    post([done = std::move(done)] { done(nullptr); });
}

void Cloud::decryptAttributes(std::uint8_t /*scheme*/, Bytes /*encryptedAttributes*/,
                              std::shared_ptr<MutableNodeData> /*node*/, BoolDone done) {
    post([done = std::move(done)] { done(false); });
}

void Cloud::decryptPublicNodes(std::shared_ptr<EncryptedNodeList> /*nodes*/, Bytes /*parentKey*/,
                               std::function<void(std::shared_ptr<NodeList>)> done) {
    post([done = std::move(done)] { done(nullptr); });
}

void Cloud::addSecretFilesystem(std::shared_ptr<FilesystemData> /*filesystem*/, Bytes /*key*/,
                                BoolDone done) {
    post([done = std::move(done)] { done(false); });
}

void Cloud::addSecretFilesystemUsingSecretKey(std::shared_ptr<FilesystemData> filesystem,
                                              Bytes /*secretKey*/, BoolDone done) {
    // No file system can be set up before the node store exists.
    logAt("velmora::Cloud::addSecretFilesystemUsingSecretKey", spdlog::level::err,
          "Error setting up filesystem of type {}", filesystem ? filesystem->getType() : -1);
    post([done = std::move(done)] { done(false); });
}

std::shared_ptr<MutableNodeData> Cloud::getSecretNode(std::uint64_t /*id*/) const {
    return nullptr;
}

void Cloud::closeSecret(std::uint64_t /*id*/, Done done) {
    post(std::move(done));
}

}  // namespace velmora
