// AES-256-CTR over 1 MiB chunks (the transfer chunk size) and SHA-512 over 64 MiB (an update
// file's hash), each through our Crypto++ primitive beside OpenSSL's EVP doing the same work,
// with a fresh output buffer per chunk on both sides. Bytes per second are the figures to
// compare.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <memory>
#include <vector>

#include "crypto/cryptopp_aes_crypto.h"
#include "crypto/cryptopp_crypto.h"
#include "crypto/cryptopp_sha_hash.h"

namespace velmora {
namespace {

constexpr size_t kChunk = 1 << 20;
constexpr size_t kHashed = 64 << 20;

std::vector<uint8_t> pattern(size_t size) {
    std::vector<uint8_t> bytes(size);
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(i * 131 + 7);
    return bytes;
}

const std::vector<uint8_t> kKey = pattern(32);
const std::vector<uint8_t> kCounter = pattern(16);

void BM_AesCtr_Cryptopp(benchmark::State& state) {
    CryptoppCrypto module(nullptr, nullptr);  // delivers inline
    CryptoppAesCrypto aes;
    const auto data = pattern(kChunk);
    for (auto _ : state) {
        aes.aes256CtrEncrypt(module, data.data(), data.size(), kCounter.data(), kKey.data(),
                             [](std::unique_ptr<CryptoBytes> out) { benchmark::DoNotOptimize(out->data()); });
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kChunk));
}

void BM_AesCtr_OpensslEvp(benchmark::State& state) {
    const auto data = pattern(kChunk);
    EVP_CIPHER_CTX* context = EVP_CIPHER_CTX_new();
    for (auto _ : state) {
        auto out = std::make_unique<std::vector<uint8_t>>(kChunk);
        int written = 0;
        EVP_EncryptInit_ex(context, EVP_aes_256_ctr(), nullptr, kKey.data(), kCounter.data());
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
        auto digest = std::make_unique<std::vector<uint8_t>>(64);
        unsigned int length = 0;
        EVP_Digest(data.data(), data.size(), digest->data(), &length, EVP_sha512(), nullptr);
        benchmark::DoNotOptimize(digest->data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kHashed));
}

BENCHMARK(BM_AesCtr_Cryptopp)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_AesCtr_OpensslEvp)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Sha512_Cryptopp)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Sha512_OpensslEvp)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace velmora

BENCHMARK_MAIN();
