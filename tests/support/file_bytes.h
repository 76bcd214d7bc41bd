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
// The names of the plain files in `folder` whose bytes hold `text`, sorted. Nothing else there
// is opened: a FIFO would block the read, and a link is followed elsewhere.
std::vector<std::string> filesHoldingText(const std::string& folder, const std::string& text);

}  // namespace velmora::test
