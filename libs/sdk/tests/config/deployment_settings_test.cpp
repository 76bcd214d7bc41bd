/*
 * Shows that the process-wide settings returned by deploymentSettings can be changed in place and
 * put back from a saved copy.
 */
#include "config/deployment_settings.h"

#include <gtest/gtest.h>

namespace velmora {
namespace {

TEST(DeploymentSettings, CanBeOverriddenInProcess) {
    DeploymentSettings saved = deploymentSettings();
    deploymentSettings().apiUrl = "https://127.0.0.1:1/api";
    EXPECT_EQ(deploymentSettings().apiUrl, "https://127.0.0.1:1/api");
    deploymentSettings() = saved;
    EXPECT_FALSE(deploymentSettings().apiUrl.empty());
}

}  // namespace
}  // namespace velmora
