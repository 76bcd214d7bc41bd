/*
 * Small helpers for crypto tests: hex of a result that may be null, the raw bytes of a string, and
 * running a python3 script whose printed output serves as the expected value.
 */
#include "crypto_test_support.h"

#include <fstream>

#include "support/command_output.h"
#include "support/temp_folder.h"

namespace velmora::test {

std::string hexOf(const std::unique_ptr<CryptoBytes>& bytes) {
    return bytes == nullptr ? "null" : hexOf(*bytes);
}

CryptoBytes bytesOfText(const std::string& text) {
    return CryptoBytes(text.begin(), text.end());
}

std::string python(const std::string& script, const std::vector<std::string>& arguments) {
    TempFolder folder;
    // The script is written into a temp folder that lives until the output has been read, and each
    // argument is wrapped in single quotes.
    std::ofstream(folder.file("oracle.py")) << script;
    std::string command = "python3 '" + folder.file("oracle.py") + "'";
    for (const std::string& argument : arguments)
        command += " '" + argument + "'";
    std::string output = commandOutput(command);
    while (!output.empty() && output.back() == '\n')
        output.pop_back();
    return output;
}

}  // namespace velmora::test
