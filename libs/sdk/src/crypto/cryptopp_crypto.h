#pragma once

#include "crypto/crypto_module.h"

namespace velmora {

// The crypto module on Crypto++: builds one Crypto++ implementation of each primitive.
class CryptoppCrypto final : public CryptoModule {
public:
    // Task managers as for CryptoModule (not owned, may be null).
    CryptoppCrypto(TaskManager* workTaskManager, TaskManager* resultTaskManager);
    ~CryptoppCrypto() override = default;

private:
    struct Primitives;
    CryptoppCrypto(Primitives&& primitives, TaskManager* workTaskManager,
                   TaskManager* resultTaskManager);
};

}  // namespace velmora
