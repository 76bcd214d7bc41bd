#pragma once
#include <string>

namespace velmora::test {

// Runs command through the shell and returns everything it wrote to standard output; empty
// when it cannot be started. The exit status is not reported: compare the output instead.
std::string commandOutput(const std::string& command);

}  // namespace velmora::test
