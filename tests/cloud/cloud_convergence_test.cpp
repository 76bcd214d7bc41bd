// Three devices of one account change the tree at random for a few seconds while the service
// delays each answer of a batch at random; once the changes stop, every device ends with the
// service's tree, in its cache file and through GET_CHILDREN. A longer run over many seeds is
// the velmora_convergence tool.
#include <gtest/gtest.h>

#include "convergence_run.h"

namespace velmora::test {
namespace {

TEST(CloudConvergenceTest, ThreeDevicesEndWithTheServicesTree) {
    ConvergenceOptions options;
    options.seed = 20261213;
    options.duration = std::chrono::seconds(3);
    const ConvergenceResult result = runConvergence(options);
    EXPECT_TRUE(result.converged) << result.difference;
    EXPECT_GT(result.operations, 0u);
}

}  // namespace
}  // namespace velmora::test
