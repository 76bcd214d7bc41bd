#pragma once
#include <string>

#include "support/command_output.h"

// The outside readers that ZIP archives are checked with (their scripts live in the source
// tree, whose root the test target names in VELMORA_TEST_SOURCE_DIR):
// - pythonZipReading: Python's zipfile from the central directory, with the raw local headers
//   and descriptors checked (libs/sdk/tests/zip/zip_oracle.py);
// - streamZipReading: the archive walked front to back by the ZIP format's (APPNOTE) rules for
//   local headers and data descriptors, without the central directory ("name|size|crc" lines,
//   then "stream-count=N", or "stream-error=...");
// - javaZipReading: Java's ZipInputStream, a strict streaming reader (the same lines, then
//   "java-count=N", or "java-error=..."; libs/sdk/tests/zip/ZipStreamCheck.java).
namespace velmora::test {

inline std::string zipReaderQuoted(const std::string& text) { return "'" + text + "'"; }

inline std::string pythonZipReading(const std::string& archive, const std::string& options = "") {
    return commandOutput("python3 " + zipReaderQuoted(VELMORA_TEST_SOURCE_DIR) +
                         "/libs/sdk/tests/zip/zip_oracle.py " + zipReaderQuoted(archive) + " " +
                         options + " 2>&1");
}

inline std::string streamZipReading(const std::string& archive) {
    return pythonZipReading(archive, "--stream");
}

inline std::string javaZipReading(const std::string& archive) {
    return commandOutput("java " + zipReaderQuoted(VELMORA_TEST_SOURCE_DIR) +
                         "/libs/sdk/tests/zip/ZipStreamCheck.java " + zipReaderQuoted(archive) +
                         " 2>&1");
}

}  // namespace velmora::test
