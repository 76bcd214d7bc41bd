#include "hash_oracle.h"

#include <fstream>
#include <iterator>
#include <random>
#include <sstream>

#include "support/command_output.h"
#include "support/hex.h"

namespace velmora::test {

std::vector<std::uint8_t> fileContent(std::uint64_t size, std::uint32_t seed) {
    std::vector<std::uint8_t> bytes(size);
    std::mt19937_64 generator(seed);
    std::uint64_t word = 0;
    for (std::uint64_t i = 0; i < size; ++i) {
        if (i % 8 == 0)
            word = generator();
        bytes[i] = static_cast<std::uint8_t>(word >> (8 * (i % 8)));
    }
    return bytes;
}

std::string hex(const std::vector<std::uint8_t>* bytes) {
    return bytes == nullptr ? std::string() : hexOf(*bytes);
}

// The definition of both hashes written independently of the SDK: block digests are
// BLAKE2b-256 of each 1 MiB block; the full hash hashes all of them, the sparse hash the 32
// at floor(i * (n - 1) / 31) when there are more than 32 blocks.
PythonHashes pythonHashes(const std::string& path) {
    const std::string script =
        "import hashlib,sys\n"
        "d=open(sys.argv[1],'rb').read()\n"
        "B=1<<20\n"
        "s=[hashlib.blake2b(d[i:i+B],digest_size=32).digest() for i in range(0,len(d),B)]\n"
        "n=len(s)\n"
        "print(hashlib.blake2b(b''.join(s),digest_size=32).hexdigest() if n else '-')\n"
        "print(hashlib.blake2b(b''.join(s[i*(n-1)//31] for i in range(32)),"
        "digest_size=32).hexdigest() if n>32 else '-')\n";
    std::istringstream lines(commandOutput("python3 -c \"" + script + "\" '" + path + "'"));
    PythonHashes hashes;
    lines >> hashes.full >> hashes.sparse;
    if (hashes.full == "-")
        hashes.full.clear();
    if (hashes.sparse == "-")
        hashes.sparse.clear();
    return hashes;
}

}  // namespace velmora::test
