#include "cloud/cloud.h"

#include <array>
#include <cassert>

#include "cloud/cache_file_name.h"
#include "cloud/cloud_crypto_view.h"
#include "cloud/cloud_store.h"
#include "cloud/node_order.h"
#include "database/filesystem_data.h"
#include "database/mutable_node_data.h"
#include "loop/loop.h"
#include "velmora/log_site.h"

namespace velmora {

Cloud::Cloud(CryptoManager* cryptoManager, DatabaseModule* database, Loop* sdkLoop,
             std::string dataFolder)
    : cryptoManager_(cryptoManager),
      database_(database),
      sdkLoop_(sdkLoop),
      dataFolder_(std::move(dataFolder)),
      // One store for the cache's whole life, so that no answer of the database reaches a
      // store or a cache that has gone: the store drops what arrives after it.
      store_(database_ != nullptr ? std::make_unique<CloudStore>(database_) : nullptr),
      cryptoView_(std::make_unique<CryptoView>(*this)),
      nodeCrypto_(std::make_unique<NodeCrypto>(cryptoManager, sdkLoop, *cryptoView_)) {}

Cloud::~Cloud() = default;

void Cloud::assertOnLoop() const {
    assert(sdkLoop_ == nullptr || sdkLoop_->isCurrentThread());
}

void Cloud::post(std::function<void()> task) const {
    // A task of a cache that is gone is dropped, as the store drops its late answers.
    Loop::runOnLoop(sdkLoop_, guard_.wrap(std::move(task)));
}

bool Cloud::hasStore() const {
    return store_ && store_->isOpen();
}

void Cloud::runLifecycle(LifecycleStep step, Done done) {
    lifecycle_.emplace_back(std::move(step), std::move(done));
    if (!lifecycleBusy_) {
        runNextLifecycle();
    }
}

void Cloud::runNextLifecycle() {
    if (lifecycle_.empty()) {
        lifecycleBusy_ = false;
        return;
    }
    lifecycleBusy_ = true;
    auto [step, done] = std::move(lifecycle_.front());
    lifecycle_.pop_front();
    // Every step calls back exactly once, on the SDK loop and never inline; the caller hears
    // of it first, then the next operation starts.
    step([this, done = std::move(done)] {
        if (done) {
            done();
        }
        runNextLifecycle();
    });
}

void Cloud::initialize(Bytes accountKey, Bytes accountFingerprintKey, Bytes linkRootKey,
                       Bytes accountPrivateKey, std::string sessionId, std::uint64_t accountId,
                       Done done) {
    assertOnLoop();
    auto keys = std::make_shared<std::array<Bytes, 4>>(
        std::array<Bytes, 4>{std::move(accountKey), std::move(accountFingerprintKey),
                             std::move(linkRootKey), std::move(accountPrivateKey)});
    runLifecycle(
        [this, keys, sessionId = std::move(sessionId), accountId](Done finished) mutable {
            installSession(std::move((*keys)[0]), std::move((*keys)[1]), std::move((*keys)[2]),
                           std::move((*keys)[3]), std::move(sessionId), accountId,
                           std::move(finished));
        },
        std::move(done));
}

void Cloud::installSession(Bytes accountKey, Bytes accountFingerprintKey, Bytes linkRootKey,
                           Bytes accountPrivateKey, std::string sessionId,
                           std::uint64_t accountId, Done done) {
    nodeCrypto_->setKeys(std::move(accountKey), std::move(accountFingerprintKey),
                         std::move(linkRootKey), std::move(accountPrivateKey));
    sessionId_ = std::move(sessionId);
    account_ = std::make_shared<MutableAccountInfoData>();
    account_->setId(accountId);
    cacheAvailable_ = false;
    fileDiverged_ = false;
    accountEdited_ = false;
    if (database_ == nullptr) {
        deliver(done);
        return;
    }
    if (!hasStore()) {
        openStore(accountId, std::move(done));
        return;
    }
    // A session installed over another one: its file is closed first, so no connection is
    // left behind.
    store_->close([this, accountId, done](bool) { openStore(accountId, done); });
}

void Cloud::setSessionsPrivate() {
    assertOnLoop();
    privateSessions_ = true;
}

void Cloud::openStore(std::uint64_t accountId, Done done) {
    // Every session opens its file anew: one whose open failed before is tried again here.
    // Every link session has account id 0: its file is told apart by its link.
    const bool privateLink = accountId == 0 && privateSessions_;
    const std::int64_t linkMark = accountId == 0 ? linkCacheFileMark(sessionId_) : 0;
    const CacheFileOwner owner{accountId, privateLink ? -linkMark : linkMark};
    // A private session's file is its alone: no other session, of this link or of the host's,
    // in this process or another, ever takes its name.
    const std::string privateName =
        privateLink ? cloudCachePrivateFileName(dataFolder_, sessionId_) : std::string();
    store_->open({privateLink ? privateName : cloudCacheFileName(dataFolder_, sessionId_),
                  privateLink ? privateName : cloudCacheFileOwnName(dataFolder_, sessionId_),
                  cloudCacheFilePrefix(dataFolder_)},
                 owner, [this, done](bool opened, std::shared_ptr<MutableAccountInfoData> row) {
                     if (!opened) {
                         logAt("velmora::Cloud::openStore", spdlog::level::err,
                               "[cloud] Error opening database.");
                         deliver(done);
                         return;
                     }
                     logAt("velmora::Cloud::openStore", spdlog::level::debug,
                           "[cloud] Database correctly opened");
                     if (row) {
                         account_ = std::move(row);
                         cacheAvailable_ = true;
                         logAt("velmora::Cloud::openStore", spdlog::level::debug,
                               "[cloud] Database cache available with state {}",
                               account_->getAccountStatus());
                     }
                     logAt("velmora::Cloud::openStore", spdlog::level::debug,
                           "[cloud] Initialization completed");
                     deliver(done);
                 });
}

bool Cloud::isCacheAvailable() const {
    assertOnLoop();
    return hasStore() && cacheAvailable_;
}

void Cloud::loadCache(BoolDone done) {
    assertOnLoop();
    if (!isCacheAvailable()) {
        deliver(done, false);
        return;
    }
    // A cache is loaded at most once per session.
    cacheAvailable_ = false;
    store_->readFilesystems([this, done](std::shared_ptr<FilesystemList> rows) {
        if (!rows) {
            logAt("velmora::Cloud::loadCache", spdlog::level::err,
                  "Error reading filesystem from database");
            deliver(done, false);
            return;
        }
        for (auto& filesystem : *rows) {
            filesystems_[filesystem->getId()] = filesystem;
        }
        logAt("velmora::Cloud::loadCache", spdlog::level::debug,
              "Load of filesystems finished. Total: {}", filesystems_.size());
        store_->readChildren(0, [this, done](std::shared_ptr<NodeList> nodes) {
            if (!nodes) {
                logAt("velmora::Cloud::loadCache", spdlog::level::err,
                      "Error reading node from database");
                deliver(done, false);
                return;
            }
            std::vector<std::uint64_t> secretRoots;
            for (auto& node : *nodes) {
                if (!node->isRoot()) {
                    logAt("velmora::Cloud::loadCache", spdlog::level::warn,
                          "Non root node without parent id");
                    continue;
                }
                node->setDepth(0);
                if (!memory_.insert(node)) {
                    continue;
                }
                fileRoot(node);
                if (node->getType() == kNodeSecretRoot) {
                    secretRoots.push_back(node->getId());
                }
            }
            // A secret folder never survives its session: its keys were never stored.
            for (std::uint64_t id : secretRoots) {
                closeSecret(id, nullptr);
            }
            logAt("velmora::Cloud::loadCache", spdlog::level::debug,
                  "Database load finished. Nodes: {}", memory_.size());
            purgeNodes();
            deliver(done, true);
        });
    });
}

void Cloud::fileRoot(const NodePtr& root) {
    const std::int32_t type = root->getType();
    if (type == kNodeSecretRoot) {
        secrets_[root->getId()] = root;
    } else if (type == kNodeContacts) {
        contactsRoot_ = root;
    } else if (type >= 0 && type < static_cast<std::int32_t>(kRootSlots)) {
        roots_[static_cast<std::size_t>(type)] = root;
    } else {
        roots_[0] = root;
    }
}

std::shared_ptr<MutableAccountInfoData> Cloud::getAccount() const {
    assertOnLoop();
    return account_;
}

std::uint64_t Cloud::getAccountStatus() const {
    assertOnLoop();
    return account_->getAccountStatus();
}

void Cloud::updateAccount(std::uint64_t id, std::int32_t type, const std::string& name,
                          std::int64_t ctime, std::int64_t totalStorage, std::int64_t usedStorage,
                          std::int64_t renewTime, std::int32_t period, std::int32_t amount,
                          std::int32_t discount, bool credit, bool paymentMethod,
                          const std::string& plan, const std::string& nif,
                          const std::string& referrerCode, std::int32_t balance,
                          std::int32_t upgrades, bool reseller, std::uint32_t features) {
    assertOnLoop();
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
    accountEdited_ = true;
}

void Cloud::beginTransaction() {
    assertOnLoop();
    if (!hasStore()) {
        return;
    }
    store_->begin(nullptr);
}

void Cloud::endTransaction(std::uint64_t accountStatus, Done done) {
    assertOnLoop();
    if (!hasStore()) {
        // A file given up after a lost batch leaves memory short of that batch until the full
        // reload has replaced it: no status may claim more before then.
        if (!fileDiverged_) {
            account_->setAccountStatus(accountStatus);
        }
        deliver(done);
        return;
    }
    // A diverged file holds the status it had until a full reload repairs it: memory alone
    // must not claim changes the file lacks.
    const std::uint64_t previous = account_->getAccountStatus();
    if (accountStatus == previous && !accountEdited_ && !store_->changedSinceBegin()) {
        // Nothing to make durable: the empty transaction ends behind the batch, which goes on
        // at once rather than queue behind the file.
        store_->commit([accountStatus](bool committed) {
            if (!committed) {
                logAt("velmora::Cloud::endTransaction", spdlog::level::err,
                      "Error ending the unchanged batch at cloud state {}", accountStatus);
            }
        });
        logAt("velmora::Cloud::endTransaction", spdlog::level::debug,
              "Nothing to commit at cloud state {}", accountStatus);
        deliver(done);
        return;
    }
    // Once the file has missed a batch it must not claim a newer status: the account row stays
    // out of it until a full reload rewrites the tree.
    const bool advancing = !fileDiverged_;
    const std::shared_ptr<MutableAccountInfoData> account = account_;
    if (advancing) {
        accountEdited_ = false;
        // The row is written with the new status (its values are copied at the call); memory
        // takes it only once the commit holds, so that nothing reads a status the file and
        // memory may yet lose.
        account->setAccountStatus(accountStatus);
        store_->writeAccount(account, [accountStatus](bool written) {
            if (!written) {
                logAt("velmora::Cloud::endTransaction", spdlog::level::err,
                      "Error updating account state to {}", accountStatus);
            }
        });
        account->setAccountStatus(previous);
    }
    // A batch with a failed write is rolled back by the database, and its commit fails.
    store_->commit([this, accountStatus, previous, advancing, account, done](bool committed) {
        if (committed) {
            if (advancing) {
                account->setAccountStatus(accountStatus);
            }
            logAt("velmora::Cloud::endTransaction", spdlog::level::debug, "Commited cloud state {}",
                  accountStatus);
            deliver(done);
            return;
        }
        logAt("velmora::Cloud::endTransaction", spdlog::level::err,
              "Error commiting cloud state {}", accountStatus);
        // Memory holds the batch and the file does not: the status stays where the file is,
        // the next session must reload the account from the server rather than resume from the
        // file's status, and this one asks for a full reload (hasDivergedFile).
        fileDiverged_ = true;
        account->setAccountStatus(previous);
        if (!hasStore()) {
            deliver(done);
            return;
        }
        store_->deleteAccount(account_->getId(), [this, done](bool deleted) {
            if (deleted) {
                if (done) {
                    done();
                }
                return;
            }
            logAt("velmora::Cloud::endTransaction", spdlog::level::err,
                  "[cloud] Unable to drop the cached account after a failed batch");
            // The file takes no writes at all. Left as its last commit made it, its status
            // still matches its tree; but every node this session could only keep there would
            // be lost from sight. The session goes on in memory only, where the full reload
            // asked for now brings the whole tree.
            logAt("velmora::Cloud::endTransaction", spdlog::level::err,
                  "[cloud] The cache file takes no writes; going on in memory only");
            // Given up, the file still goes at logout: it holds the session's node names.
            store_->stopUsing([done](bool) {
                if (done) {
                    done();
                }
            });
        });
    });
}

void Cloud::clearMemory() {
    roots_.assign(kRootSlots, nullptr);
    // The contacts root goes with the other roots: it must not outlive its account's session.
    contactsRoot_.reset();
    secrets_.clear();
    memory_.clear();
    filesystems_.clear();
    purgeAllowance_ = 0;
    cacheAvailable_ = false;
    removedHere_.clear();
    missedChange_ = false;
    ++memoryEpoch_;
}

void Cloud::reset(Done done) {
    assertOnLoop();
    runLifecycle([this](Done finished) { discard(false, std::move(finished)); }, std::move(done));
}

void Cloud::remove(Done done) {
    assertOnLoop();
    runLifecycle([this](Done finished) { discard(true, std::move(finished)); }, std::move(done));
}

void Cloud::discard(bool removing, Done done) {
    assertOnLoop();
    if (removing) {
        logAt("velmora::Cloud::discard", spdlog::level::debug, "[cloud] Removing cloud cache");
    } else {
        logAt("velmora::Cloud::discard", spdlog::level::debug, "[cloud] Resetting cloud cache");
    }
    clearMemory();
    // All four keys: none of them may stay in memory once the session is gone.
    nodeCrypto_->clearKeys();
    account_ = std::make_shared<MutableAccountInfoData>();
    // A removal reaches the session's files also where the file was given up or never opened:
    // none of them may stay on disk after the session.
    const bool removable = removing && store_ && store_->hasSession();
    if (!hasStore() && !removable) {
        deliver(done);
        return;
    }
    auto finished = [this, removing, done](bool ok) {
        if (removing) {
            if (ok) {
                logAt("velmora::Cloud::discard", spdlog::level::debug,
                      "[cloud] Database correctly removed");
            } else {
                logAt("velmora::Cloud::discard", spdlog::level::err,
                      "[cloud] Error removing database");
            }
        } else if (ok) {
            logAt("velmora::Cloud::discard", spdlog::level::debug,
                  "[cloud] Database correctly closed");
        } else {
            logAt("velmora::Cloud::discard", spdlog::level::debug,
                  "[cloud] Database already closed");
        }
        deliver(done);
    };
    if (removing) {
        store_->remove(finished);
    } else {
        store_->close(finished);
    }
}

void Cloud::truncate(Done done) {
    assertOnLoop();
    runLifecycle([this](Done finished) { truncateNow(std::move(finished)); }, std::move(done));
}

void Cloud::truncateNow(Done done) {
    logAt("velmora::Cloud::truncateNow", spdlog::level::debug, "[cloud] Truncating cloud cache");
    clearMemory();
    if (!hasStore()) {
        // Memory alone holds the tree: emptied, it misses nothing the reload will not bring.
        fileDiverged_ = false;
        deliver(done);
        return;
    }
    store_->truncateNodes([this, done](bool nodes) {
        logAt("velmora::Cloud::truncateNow", spdlog::level::debug,
              "[cloud] Node table truncation finished: {}", nodes);
        if (!hasStore()) {
            deliver(done);
            return;
        }
        store_->truncateFilesystems([this, nodes, done](bool filesystems) {
            logAt("velmora::Cloud::truncateNow", spdlog::level::debug,
                  "[cloud] Cloud cache truncation finished: {}", filesystems);
            // The full reload that follows writes every node again into empty tables: only
            // then can the file be trusted anew.
            if (nodes && filesystems) {
                fileDiverged_ = false;
            }
            if (done) {
                done();
            }
        });
    });
}

void Cloud::sortNodes(NodeList& nodes, std::int32_t orderCode) {
    velmora::sortNodes(nodes, orderCode);
}

}  // namespace velmora
