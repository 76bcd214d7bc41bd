#pragma once
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "crypto/default_crypto_scheme.h"
#include "crypto_test_support.h"
#include "database/mutable_node_data.h"

namespace velmora::test {

using NodePtr = std::shared_ptr<MutableNodeData>;

// The key the attribute tests seal under, and one that does not open what it sealed.
extern const CryptoBytes kKey;
extern const CryptoBytes kOtherKey;
// The schema file and the python oracle (attributes_oracle.py) in the source tree.
extern const std::string kSchema;
extern const std::string kOracle;
// A sparse and a full hash.
extern const CryptoBytes kShash;
extern const CryptoBytes kFhash;

// Everything the attributes carry, as one text, so that two nodes compare in one line. Fields
// at their defaults (0, absent) are left out; the name is always there.
std::string describe(const NodeData& node);
std::string hexOfText(const std::string& text);
// A node of `type` that holds `key`, as the cache has it before its attributes arrive.
NodePtr emptyNode(std::int32_t type, const CryptoBytes& key = kKey);

// One node per shape of attributes: the JSON is what flatc must read out of the blob.
struct NodeCase {
    const char* name;
    std::function<void(MutableNodeData&)> fill;
    const char* json;
    const char* extendedLine;  // nullptr: no extended member
};

// Index 0 is a file with name, both hashes and a time; 3 a backup; 5 a snapshot.
const std::vector<NodeCase>& nodeCases();

// The crypto manager's attribute operations on an inline crypto module.
class AttributesTest : public CryptoManagerTest {
protected:
    std::unique_ptr<CryptoBytes> encrypt(std::uint32_t scheme, std::shared_ptr<const NodeData> node,
                                         const CryptoBytes* key = &kKey) {
        return bytesOf([&](CryptoBytesCallback cb) {
            manager_.encryptAttributes(scheme, std::move(node), key, cb);
        });
    }
    bool decrypt(std::uint32_t scheme, const CryptoBytes& blob, NodePtr node) {
        return resultOf([&](CryptoResultCallback cb) {
            manager_.decryptAttributes(scheme, blob.data(), blob.size(), std::move(node), cb);
        });
    }
    // A blob of any bytes, sealed as a valid blob under kKey.
    CryptoBytes seal(const CryptoBytes& plaintext) {
        DefaultCryptoScheme scheme(&crypto_.module());
        auto blob = bytesOf([&](CryptoBytesCallback cb) {
            scheme.encryptBlob(plaintext.data(), plaintext.size(), &kKey, cb);
        });
        return blob != nullptr ? *blob : CryptoBytes();
    }
};
}  // namespace velmora::test
