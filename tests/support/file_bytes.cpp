/*
 * Whole-file helpers on binary streams. Writing truncates the file; reading collects every byte
 * through stream-buffer iterators. filesHoldingText combines a directory listing with readText.
 */
#include "support/file_bytes.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace velmora::test {

void writeBytes(const std::string& path, const std::vector<std::uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
}

std::vector<std::uint8_t> readBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    // A file that cannot be opened gives an empty vector, the same as an empty file.
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::optional<std::string> readText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::vector<std::string> filesHoldingText(const std::string& folder, const std::string& text) {
    std::vector<std::string> holding;
    // directory_iterator throws when folder cannot be listed, and its entries come in no set
    // order, hence the sort.
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        // symlink_status does not follow links, so a link, even one to a plain file, is skipped.
        if (!std::filesystem::is_regular_file(entry.symlink_status())) {
            continue;
        }
        // Compared as chars: a byte above 127 of a UTF-8 name must match itself.
        const auto bytes = readText(entry.path().string());
        if (bytes && bytes->find(text) != std::string::npos) {
            holding.push_back(entry.path().filename().string());
        }
    }
    std::sort(holding.begin(), holding.end());
    return holding;
}

}  // namespace velmora::test
