/*
 * Assembles the Crypto++ crypto module. The public constructor default-builds a Primitives bundle
 * and delegates to a private constructor that moves each primitive into CryptoModule. The random
 * generator here is the OsRandomNumberGenerator, not a Crypto++ one.
 */
#include "crypto/cryptopp_crypto.h"

#include "crypto/cryptopp_aes_crypto.h"
#include "crypto/cryptopp_aes_crypto_extra.h"
#include "crypto/cryptopp_ecdsa_crypto.h"
#include "crypto/cryptopp_rsa_crypto.h"
#include "crypto/cryptopp_sha_hash.h"
#include "crypto/os_random_number_generator.h"

namespace velmora {

// The primitives in the order they are built: the random pools of ECDSA and RSA are seeded on
// construction, and the AES provider logs its initialisation.
struct CryptoppCrypto::Primitives {
    std::unique_ptr<EcdsaCrypto> ecdsa = std::make_unique<CryptoppEcdsaCrypto>();
    std::unique_ptr<ShaHash> sha = std::make_unique<CryptoppShaHash>();
    std::unique_ptr<RsaCrypto> rsa = std::make_unique<CryptoppRsaCrypto>();
    std::unique_ptr<AesCryptoExtra> aesExtra = std::make_unique<CryptoppAesCryptoExtra>();
    std::unique_ptr<AesCrypto> aes = std::make_unique<CryptoppAesCrypto>();
    std::unique_ptr<RandomNumberGenerator> random =
        std::make_unique<OsRandomNumberGenerator>();
};

CryptoppCrypto::CryptoppCrypto(TaskManager* workTaskManager, TaskManager* resultTaskManager)
    : CryptoppCrypto(Primitives{}, workTaskManager, resultTaskManager) {}

// Everything is already built in Primitives{} before this runs, in the struct's member order, so
// the different order of these base arguments does not change construction order.
CryptoppCrypto::CryptoppCrypto(Primitives&& primitives, TaskManager* workTaskManager,
                               TaskManager* resultTaskManager)
    : CryptoModule(std::move(primitives.random), std::move(primitives.aes),
                   std::move(primitives.aesExtra), std::move(primitives.rsa),
                   std::move(primitives.sha), std::move(primitives.ecdsa), workTaskManager,
                   resultTaskManager) {}

}  // namespace velmora
