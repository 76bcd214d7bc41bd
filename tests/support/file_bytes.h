#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace velmora::test {

// Writes bytes into a new file at path (replacing it).
void writeBytes(const std::string& path, const std::vector<std::uint8_t>& bytes);
// A whole file's bytes; empty when it cannot be read.
std::vector<std::uint8_t> readBytes(const std::string& path);
// The same as text; nullopt when the file cannot be opened.
std::optional<std::string> readText(const std::string& path);

}  // namespace velmora::test
