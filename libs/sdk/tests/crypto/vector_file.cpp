/*
 * Reads CAVP-style vector files into TestVector records. Lines lose comments and surrounding
 * whitespace; a blank line or a section header closes the current record, and each closed record
 * receives every section value seen so far.
 */
#include "vector_file.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <fstream>

#include "support/hex.h"

namespace velmora::test {

const char* const kVectorsFolder = "/usr/lib/python3/dist-packages/cryptography_vectors";

namespace {

// Also strips '\r', so files with CRLF line endings parse the same way.
std::string trim(const std::string& text) {
    const auto begin = text.find_first_not_of(" \t\r");
    if (begin == std::string::npos) {
        return {};
    }
    return text.substr(begin, text.find_last_not_of(" \t\r") - begin + 1);
}

std::string lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

}  // namespace

std::vector<uint8_t> TestVector::bytes(const std::string& name) const {
    return bytesFromHex(text(name));
}

std::vector<TestVector> readVectorFile(const std::string& relativePath) {
    std::ifstream file(std::string(kVectorsFolder) + "/" + relativePath);
    EXPECT_TRUE(file.is_open()) << "missing vector file " << relativePath;
    std::vector<TestVector> vectors;
    std::map<std::string, std::string> sections;
    TestVector current;
    // Records with no fields are dropped, so a FAIL line standing alone is lost. emplace never
    // overwrites, so a record's own field wins over a section value of the same name.
    auto finish = [&] {
        if (!current.fields.empty()) {
            for (const auto& [name, value] : sections) {
                current.fields.emplace(name, value);
            }
            vectors.push_back(std::move(current));
        }
        current = TestVector{};
    };
    std::string line;
    while (std::getline(file, line)) {
        line = trim(line.substr(0, line.find('#')));
        if (line.empty()) {
            finish();
        } else if (line.front() == '[' && line.back() == ']') {
            // Section values persist across later records until a header with the same name
            // replaces them.
            finish();
            const std::string inner = line.substr(1, line.size() - 2);
            const auto equals = inner.find('=');
            if (equals == std::string::npos) {
                sections["section"] = inner;
            } else {
                sections[lower(trim(inner.substr(0, equals)))] = trim(inner.substr(equals + 1));
            }
        } else if (line == "FAIL") {
            current.fail = true;
        } else if (const auto equals = line.find('='); equals != std::string::npos) {
            current.fields[lower(trim(line.substr(0, equals)))] = trim(line.substr(equals + 1));
        }
    }
    // Closes the last record when the file does not end with a blank line.
    finish();
    return vectors;
}

}  // namespace velmora::test
