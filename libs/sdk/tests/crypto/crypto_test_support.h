#pragma once
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "crypto/crypto_manager.h"
#include "inline_crypto.h"
#include "support/hex.h"

namespace velmora::test {

// A crypto manager on an inline crypto module: every operation calls back before it returns.
// The helpers run one manager operation and hand back what its callback received, checking
// that the callback ran exactly once.
class CryptoManagerTest : public ::testing::Test {
protected:
    std::unique_ptr<CryptoBytes> bytesOf(
        const std::function<void(CryptoBytesCallback)>& operation) {
        return crypto_.bytes([&](CryptoModule&, CryptoBytesCallback cb) { operation(cb); });
    }
    std::pair<std::unique_ptr<CryptoBytes>, std::unique_ptr<CryptoBytes>> pairOf(
        const std::function<void(CryptoKeyPairCallback)>& operation) {
        return crypto_.keyPair([&](CryptoModule&, CryptoKeyPairCallback cb) { operation(cb); });
    }
    bool resultOf(const std::function<void(CryptoResultCallback)>& operation) {
        return crypto_.result([&](CryptoModule&, CryptoResultCallback cb) { operation(cb); });
    }

    InlineCrypto crypto_;
    CryptoManager manager_{&crypto_.module()};
};

// Hex of a result; "null" for null.
std::string hexOf(const std::unique_ptr<CryptoBytes>& bytes);
CryptoBytes bytesOfText(const std::string& text);

// Runs a python3 script (python3-cryptography available) with the given arguments and returns
// its standard output without the trailing newline.
std::string python(const std::string& script, const std::vector<std::string>& arguments);

}  // namespace velmora::test
