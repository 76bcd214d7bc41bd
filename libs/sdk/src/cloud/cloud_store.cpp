#include "cloud/cloud_store.h"

#include "database/filesystem_data.h"
#include "database/mutable_account_info_data.h"
#include "database/mutable_node_data.h"
#include "database/sqlite_database.h"
#include "velmora/log_site.h"

namespace velmora {

// The SQLite store does not hold tables yet, so no cache file can be opened: the cache runs in
// memory only and every table operation is refused.

namespace {

void refused() {
    logAt("velmora::CloudStore", spdlog::level::err, "[cloud] Cache database is not open");
}

}  // namespace

CloudStore::CloudStore(SQLiteDatabase* database) : database_(database) {}

CloudStore::~CloudStore() = default;

#define VELMORA_REFUSE(...) \
    refused();              \
    Loop::runOnLoop(database_->getResultLoop(), [done] { done(__VA_ARGS__); })

void CloudStore::open(const std::string& /*path*/, BoolDone done) {
    Loop::runOnLoop(database_->getResultLoop(), [done] { done(false); });
}

bool CloudStore::isOpen() const {
    return false;
}

void CloudStore::readAccount(
    std::uint64_t, std::function<void(std::shared_ptr<MutableAccountInfoData>, bool)> done) {
    VELMORA_REFUSE(nullptr, false);
}
void CloudStore::writeAccount(std::shared_ptr<MutableAccountInfoData>, BoolDone done) {
    VELMORA_REFUSE(false);
}
void CloudStore::deleteAccount(std::uint64_t, BoolDone done) {
    VELMORA_REFUSE(false);
}
void CloudStore::readFilesystems(std::function<void(std::shared_ptr<FilesystemList>)> done) {
    VELMORA_REFUSE(nullptr);
}
void CloudStore::writeFilesystem(std::shared_ptr<FilesystemData>, BoolDone done) {
    VELMORA_REFUSE(false);
}
void CloudStore::deleteFilesystem(std::uint64_t, BoolDone done) {
    VELMORA_REFUSE(false);
}
void CloudStore::readNode(std::uint64_t, std::function<void(NodePtr, bool)> done) {
    VELMORA_REFUSE(nullptr, false);
}
void CloudStore::readChildren(std::uint64_t, NodeListDone done) {
    VELMORA_REFUSE(nullptr);
}
void CloudStore::readByFullHash(const Bytes&, NodeListDone done) {
    VELMORA_REFUSE(nullptr);
}
void CloudStore::readBySparseHash(const Bytes&, NodeListDone done) {
    VELMORA_REFUSE(nullptr);
}
void CloudStore::writeNode(NodePtr, BoolDone done) {
    VELMORA_REFUSE(false);
}
void CloudStore::deleteNode(std::uint64_t, BoolDone done) {
    VELMORA_REFUSE(false);
}
void CloudStore::begin(BoolDone done) {
    VELMORA_REFUSE(false);
}
void CloudStore::commit(BoolDone done) {
    VELMORA_REFUSE(false);
}
void CloudStore::truncateNodes(BoolDone done) {
    VELMORA_REFUSE(false);
}
void CloudStore::truncateFilesystems(BoolDone done) {
    VELMORA_REFUSE(false);
}
void CloudStore::close(BoolDone done) {
    VELMORA_REFUSE(false);
}
void CloudStore::remove(BoolDone done) {
    VELMORA_REFUSE(false);
}

}  // namespace velmora
