#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "support/file_bytes.h"

namespace velmora::test {

// Deterministic pseudo-random file content (the same bytes for the same size and seed).
std::vector<std::uint8_t> fileContent(std::uint64_t size, std::uint32_t seed = 1);

// Lower-case hex of bytes; "" for null.
std::string hex(const std::vector<std::uint8_t>* bytes);

// The full and sparse hashes of a file computed by python's hashlib, in hex ("" when absent).
struct PythonHashes {
    std::string full;
    std::string sparse;
};
PythonHashes pythonHashes(const std::string& path);

}  // namespace velmora::test
