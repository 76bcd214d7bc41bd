// AES-256-CTR over 1 MiB chunks (the transfer chunk size), SHA-512 over 64 MiB (an update
// file's hash) and the unwrap of one 32-byte key (each node's key, when the cache loads an
// account), each through our Crypto++ primitive beside OpenSSL's EVP doing the same work, with a
// fresh output buffer per call on both sides. Bytes per second, or time per unwrap, are the
// figures to compare.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <memory>
#include <vector>

#include "crypto/cryptopp_aes_crypto.h"
#include "crypto/cryptopp_crypto.h"
#include "crypto/cryptopp_sha_hash.h"

namespace velmora {
namespace {

// kChunk is 1,048,576 bytes and kHashed is 67,108,864; both are computed in int, which holds them.
constexpr size_t kChunk = 1 << 20;
constexpr size_t kHashed = 64 << 20;

// Deterministic filler: byte i is the low 8 bits of i * 131 + 7. For example, i=0 gives 7, i=1
// gives 138 and i=2 gives 269 mod 256 = 13. Both sides of each comparison therefore see identical
// key, counter and data on every run.
std::vector<uint8_t> pattern(size_t size) {
    std::vector<uint8_t> bytes(size);
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(i * 131 + 7);
    return bytes;
}

// 32 bytes is the AES-256 key length and 16 bytes one AES block, used as the initial counter.
const std::vector<uint8_t> kKey = pattern(32);
const std::vector<uint8_t> kCounter = pattern(16);

void BM_AesCtr_Cryptopp(benchmark::State& state) {
    CryptoppCrypto module(nullptr, nullptr);  // delivers inline
    CryptoppAesCrypto aes;
    const auto data = pattern(kChunk);
    // Each iteration encrypts the whole chunk from the same kCounter. The result arrives as a new
    // CryptoBytes that the callback owns and drops when it returns.
    for (auto _ : state) {
        aes.aes256CtrEncrypt(module, data.data(), data.size(), kCounter.data(), kKey.data(),
                             [](std::unique_ptr<CryptoBytes> out) { benchmark::DoNotOptimize(out->data()); });
    }
    // Bytes per second come from iterations times kChunk. For example, 1,000 iterations count
    // 1,048,576,000 bytes.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kChunk));
}

void BM_AesCtr_OpensslEvp(benchmark::State& state) {
    const auto data = pattern(kChunk);
    // The context is allocated once, but EVP_EncryptInit_ex runs every iteration so each chunk
    // restarts from kCounter, as the Crypto++ side does. The vector made per iteration matches
    // that side's per-call output allocation.
    EVP_CIPHER_CTX* context = EVP_CIPHER_CTX_new();
    for (auto _ : state) {
        auto out = std::make_unique<std::vector<uint8_t>>(kChunk);
        int written = 0;
        EVP_EncryptInit_ex(context, EVP_aes_256_ctr(), nullptr, kKey.data(), kCounter.data());
        // CTR is a stream mode, so EVP_EncryptUpdate writes all kChunk bytes and no
        // EVP_EncryptFinal_ex call is needed.
        EVP_EncryptUpdate(context, out->data(), &written, data.data(), static_cast<int>(data.size()));
        benchmark::DoNotOptimize(out->data());
    }
    EVP_CIPHER_CTX_free(context);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kChunk));
}

void BM_Sha512_Cryptopp(benchmark::State& state) {
    CryptoppCrypto module(nullptr, nullptr);
    CryptoppShaHash sha;
    const auto data = pattern(kHashed);
    for (auto _ : state) {
        sha.sha512(module, data.data(), data.size(),
                   [](std::unique_ptr<CryptoBytes> digest) { benchmark::DoNotOptimize(digest->data()); });
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kHashed));
}

void BM_Sha512_OpensslEvp(benchmark::State& state) {
    const auto data = pattern(kHashed);
    for (auto _ : state) {
        // A SHA-512 digest is 64 bytes. EVP_Digest does init, update and final in one call, and
        // the null engine selects the default implementation.
        auto digest = std::make_unique<std::vector<uint8_t>>(64);
        unsigned int length = 0;
        EVP_Digest(data.data(), data.size(), digest->data(), &length, EVP_sha512(), nullptr);
        benchmark::DoNotOptimize(digest->data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kHashed));
}

// A node key wrapped under the account's key, as a listing hands it over.
std::vector<uint8_t> wrappedNodeKey() {
    CryptoppCrypto module(nullptr, nullptr);
    CryptoppAesCrypto aes;
    std::vector<uint8_t> wrapped;
    const auto nodeKey = pattern(32);
    // wrapped is returned right after this call, so it holds the wrapped key only if the callback
    // has run by then.
    aes.aes256WrapKey(module, nodeKey.data(), kKey.data(), [&](std::unique_ptr<CryptoBytes> out) {
        wrapped.assign(out->begin(), out->end());
    });
    return wrapped;
}

void BM_KeyUnwrap_Cryptopp(benchmark::State& state) {
    CryptoppCrypto module(nullptr, nullptr);
    CryptoppAesCrypto aes;
    // The wrapped key is built before the timed loop, so only the unwrap is measured.
    const auto wrapped = wrappedNodeKey();
    for (auto _ : state) {
        aes.aes256UnwrapKey(module, wrapped.data(), kKey.data(), [](std::unique_ptr<CryptoBytes> key) {
            benchmark::DoNotOptimize(key->data());
        });
    }
}

void BM_KeyUnwrap_OpensslEvp(benchmark::State& state) {
    const auto wrapped = wrappedNodeKey();
    EVP_CIPHER_CTX* context = EVP_CIPHER_CTX_new();
    // OpenSSL refuses the key-wrap ciphers in an EVP context unless this flag is set.
    EVP_CIPHER_CTX_set_flags(context, EVP_CIPHER_CTX_FLAG_WRAP_ALLOW);
    for (auto _ : state) {
        auto key = std::make_unique<std::vector<uint8_t>>(32);
        int written = 0;
        // A null IV selects the wrap mode's default initial value.
        EVP_DecryptInit_ex(context, EVP_aes_256_wrap(), nullptr, kKey.data(), nullptr);
        // Unwrapping strips the 8-byte integrity block, so a 40-byte wrapped key fills the 32-byte
        // buffer.
        EVP_DecryptUpdate(context, key->data(), &written, wrapped.data(),
                          static_cast<int>(wrapped.size()));
        benchmark::DoNotOptimize(key->data());
    }
    EVP_CIPHER_CTX_free(context);
}

// Units fit each workload: microseconds per 1 MiB chunk, milliseconds per 64 MiB hash, and
// nanoseconds per single unwrap. The unwrap benchmarks set no byte count, so their time per
// iteration is the figure.
BENCHMARK(BM_AesCtr_Cryptopp)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_AesCtr_OpensslEvp)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Sha512_Cryptopp)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Sha512_OpensslEvp)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_KeyUnwrap_Cryptopp)->Unit(benchmark::kNanosecond);
BENCHMARK(BM_KeyUnwrap_OpensslEvp)->Unit(benchmark::kNanosecond);

}  // namespace
}  // namespace velmora

BENCHMARK_MAIN();
