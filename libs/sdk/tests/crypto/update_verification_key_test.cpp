/*
 * Checks that updateVerificationKey decodes the hex updateKey deployment setting in either letter
 * case, and gives an empty key and one error log for an empty, odd-length or non-hex setting.
 */
#include "crypto/update_verification_key.h"

#include <gtest/gtest.h>

#include "config/deployment_settings.h"
#include "support/log_capture.h"

namespace velmora {
namespace {

TEST(UpdateVerificationKey, DecodesTheHexSettingOrGivesNothing) {
    // The setting is global, so it is saved here and restored after the cases.
    const DeploymentSettings saved = deploymentSettings();
    const struct {
        const char* setting;
        std::vector<std::uint8_t> key;
        bool logged;
    } cases[] = {{"3076301006072a", {0x30, 0x76, 0x30, 0x10, 0x06, 0x07, 0x2a}, false},
                 {"00FFaB", {0x00, 0xff, 0xab}, false},
                 {"", {}, true},
                 {"307", {}, true},
                 {"30g6", {}, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.setting);
        test::LogCapture log;
        deploymentSettings().updateKey = c.setting;
        EXPECT_EQ(updateVerificationKey(), c.key);
        EXPECT_EQ(log.count(spdlog::level::err), c.logged ? 1u : 0u);
    }
    deploymentSettings() = saved;
}

}  // namespace
}  // namespace velmora
