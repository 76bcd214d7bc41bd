/*
 * Runs a shell command through popen and collects its standard output in 4 KiB reads until end of
 * file; the status from pclose is dropped.
 */
#include "support/command_output.h"

#include <array>
#include <cstdio>

namespace velmora::test {

std::string commandOutput(const std::string& command) {
    std::string output;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr)
        return output;
    std::array<char, 4096> buffer{};
    std::size_t n;
    while ((n = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0)
        output.append(buffer.data(), n);
    ::pclose(pipe);
    return output;
}

}  // namespace velmora::test
