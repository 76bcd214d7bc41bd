#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace velmora::test {

// Folder of the NIST, RFC and other published vectors that python3-cryptography-vectors ships.
extern const char* const kVectorsFolder;

// One test case of a vector file: its "Name = value" lines with lower-cased names, the values
// of the section headers above it ("[Keylen = 256]" gives "keylen"; a bare "[P-384,SHA-512]"
// gives "section"), and whether it carries a bare FAIL line.
struct TestVector {
    std::map<std::string, std::string> fields;
    bool fail = false;

    bool has(const std::string& name) const { return fields.count(name) != 0; }
    const std::string& text(const std::string& name) const { return fields.at(name); }
    std::vector<uint8_t> bytes(const std::string& name) const;
};

// Reads a CAVP-style vector file (path relative to kVectorsFolder). Records are separated by
// blank lines; '#' starts a comment. A missing file is a test failure and gives no records.
std::vector<TestVector> readVectorFile(const std::string& relativePath);

}  // namespace velmora::test
