#pragma once
#include "cloud/cloud.h"
#include "cloud/node_crypto.h"

namespace velmora {

// Node crypto's reading view of the cache: it lives and dies with the cache that owns it.
class Cloud::CryptoView final : public NodeCrypto::Cache {
public:
    explicit CryptoView(Cloud& cloud) : cloud_(cloud) {}
    std::shared_ptr<FilesystemData> getFilesystemData(std::uint64_t id) const override {
        return cloud_.getFilesystemData(id);
    }
    std::int32_t getFilesystemType(std::uint64_t id) const override {
        return cloud_.getFilesystemType(id);
    }
    const Bytes* getFilesystemKey(std::uint64_t id) const override {
        return cloud_.getFilesystemKey(id);
    }
    const Bytes* getFilesystemNodeKey(std::uint64_t id) const override {
        return cloud_.getFilesystemNodeKey(id);
    }
    void getNodeById(std::uint64_t id, NodeDone done) override {
        cloud_.getNodeById(id, std::move(done));
    }

private:
    Cloud& cloud_;
};

}  // namespace velmora
