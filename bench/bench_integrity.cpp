// Throughput of the file hashes over a 256 MiB file held in memory:
// - FileSignature (librsync signature plus full and sparse hash), fed in 1 MiB chunks as the
//   transfers do; compare with `rdiff -b 1048576 -S 32 -H blake2 -R rabinkarp signature`.
// - CryptoManager::hashUpdateFile (SHA-512 of the whole buffer in one call, on an inline crypto
//   module); compare with `sha512sum`.
#include <benchmark/benchmark.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

#include "crypto/crypto_manager.h"
#include "crypto/cryptopp_crypto.h"
#include "integrity/file_signature.h"

namespace {

constexpr std::uint64_t kMiB = 1048576;
constexpr std::uint64_t kFileSize = 256 * kMiB;

const std::vector<std::uint8_t>& content() {
    static const std::vector<std::uint8_t> bytes = [] {
        std::vector<std::uint8_t> b(kFileSize);
        std::mt19937_64 generator(42);
        for (std::size_t i = 0; i < b.size(); i += 8) {
            const std::uint64_t word = generator();
            std::copy_n(reinterpret_cast<const std::uint8_t*>(&word), 8, b.data() + i);
        }
        return b;
    }();
    return bytes;
}

void FileSignatureWithFullHash(benchmark::State& state) {
    spdlog::set_level(spdlog::level::info);  // the per-block debug line is not what is measured
    const auto& file = content();
    velmora::FileSignature signature;
    for (auto _ : state) {
        signature.initialize(file.size());
        for (std::uint64_t at = 0; at < file.size(); at += kMiB)
            signature.addData({file.data() + at, std::min(kMiB, file.size() - at)});
        benchmark::DoNotOptimize(signature.getFullHash());
        benchmark::DoNotOptimize(signature.getSparseHash());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * file.size()));
}
BENCHMARK(FileSignatureWithFullHash)->Unit(benchmark::kMillisecond)->MinTime(2.0);

void HashUpdateFile(benchmark::State& state) {
    spdlog::set_level(spdlog::level::info);
    // The buffer is shared with the operation, as the installer hands over a read file.
    static const auto file = std::make_shared<const std::vector<std::uint8_t>>(content());
    velmora::CryptoppCrypto module(nullptr, nullptr);
    velmora::CryptoManager manager(&module);
    for (auto _ : state) {
        std::unique_ptr<std::vector<std::uint8_t>> digest;
        manager.hashUpdateFile(file, [&](std::unique_ptr<std::vector<std::uint8_t>> result) {
            digest = std::move(result);
        });
        benchmark::DoNotOptimize(digest);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * file->size()));
}
BENCHMARK(HashUpdateFile)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace

BENCHMARK_MAIN();
