#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <utility>

#include "crypto/cryptopp_crypto.h"

namespace velmora::test {

// A crypto module without task managers, so a primitive delivers before it returns. The
// helpers run one delivering operation and hand back what it delivered, checking that the
// callback ran exactly once.
class InlineCrypto {
public:
    CryptoModule& module() { return module_; }

    template <class Operation>
    std::unique_ptr<CryptoBytes> bytes(Operation&& operation) {
        int calls = 0;
        std::unique_ptr<CryptoBytes> result;
        operation(module_, [&](std::unique_ptr<CryptoBytes> delivered) {
            ++calls;
            result = std::move(delivered);
        });
        EXPECT_EQ(calls, 1);
        return result;
    }

    template <class Operation>
    std::pair<std::unique_ptr<CryptoBytes>, std::unique_ptr<CryptoBytes>> keyPair(
        Operation&& operation) {
        int calls = 0;
        std::pair<std::unique_ptr<CryptoBytes>, std::unique_ptr<CryptoBytes>> result;
        operation(module_, [&](std::unique_ptr<CryptoBytes> first, std::unique_ptr<CryptoBytes> second) {
            ++calls;
            result = {std::move(first), std::move(second)};
        });
        EXPECT_EQ(calls, 1);
        return result;
    }

    template <class Operation>
    bool result(Operation&& operation) {
        int calls = 0;
        bool result = false;
        operation(module_, [&](bool delivered) {
            ++calls;
            result = delivered;
        });
        EXPECT_EQ(calls, 1);
        return result;
    }

private:
    CryptoppCrypto module_{nullptr, nullptr};
};

}  // namespace velmora::test
