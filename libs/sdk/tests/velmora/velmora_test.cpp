/*
 * Checks the process-wide start-up and clean-up of the facade, the application tag it writes back
 * into caller settings, its log output and the update action. The fixture cleans up before and
 * after each test, so every test begins with global resources released, and LogCapture collects
 * the log lines the assertions read. The update test answers requests from a local HTTPS service
 * and points the deployment settings at it.
 */
#include "velmora/velmora.h"

#include <gtest/gtest.h>
#include <spdlog/spdlog.h>

#include <string>

#include "UpdateResponse_generated.h"
#include "config/deployment_settings.h"
#include "request/wire_schema.h"
#include "support/log_capture.h"
#include "support/loopback_https_service.h"
#include "velmora/action_data.h"
#include "velmora/action_type.h"
#include "velmora/blocking_action_listener.h"
#include "velmora/mutable_action_data.h"
#include "velmora/velmora_settings.h"

namespace velmora {
namespace {

using spdlog::level::debug;
using spdlog::level::info;
using spdlog::level::warn;

// Each test starts and ends with the process uninitialised.
class VelmoraTest : public ::testing::Test {
protected:
    // Cleaning up at both ends keeps one test's globalInit from leaking its identifier into the
    // next.
    void SetUp() override { Velmora::globalCleanup(); }
    void TearDown() override { Velmora::globalCleanup(); }
    test::LogCapture log;
};

TEST_F(VelmoraTest, SecondGlobalInitKeepsTheFirstIdentifierAndLogsNothing) {
    Velmora::globalInit("com.velmora.first", 1);
    EXPECT_TRUE(log.contains(debug, "Initializing global resources"));
    std::size_t versionLines = 0;
    for (const auto& line : log.lines()) {
        // rfind with position 0 matches only at the start of the line, so this counts lines that
        // begin with either prefix.
        versionLines += line.level == info && (line.text.rfind("cURL version: ", 0) == 0 ||
                                               line.text.rfind("Libuv version: ", 0) == 0);
    }
    EXPECT_EQ(versionLines, 2u);
    log.clear();
    // A second globalInit while already initialised logs nothing and keeps the first identifier
    // and version.
    Velmora::globalInit("com.velmora.second", 2);
    EXPECT_TRUE(log.lines().empty());

    // An empty tag lets the facade fill in "identifier/version" from the global initialisation.
    VelmoraSettings settings("", "");
    {
        Velmora velmora(nullptr, &settings);
    }
    EXPECT_EQ(settings.getApplicationTag(), "com.velmora.first/1");
}

TEST_F(VelmoraTest, CleanupWithoutInitDoesNothing) {
    log.clear();
    // Cleanup without a preceding globalInit logs nothing.
    Velmora::globalCleanup();
    EXPECT_TRUE(log.lines().empty());
    Velmora::globalInit("com.velmora.app", 3);
    log.clear();
    Velmora::globalCleanup();
    EXPECT_TRUE(log.contains(debug, "Releasing global resources"));
    log.clear();
    // Initialising again after a cleanup takes the new identifier.
    Velmora::globalInit("com.velmora.again", 4);
    EXPECT_TRUE(log.contains(debug, "Initializing global resources"));
}

TEST_F(VelmoraTest, FacadeBeforeGlobalInitUsesUnknown) {
    VelmoraSettings settings("/data", "");
    {
        Velmora velmora(nullptr, &settings);
    }
    EXPECT_TRUE(log.contains(warn, "Global resources not ready"));
    EXPECT_TRUE(log.contains(debug, "Creating velmora instance"));
    EXPECT_TRUE(log.contains(debug, "Deleting velmora instance"));
    // Without globalInit the facade warns and tags the settings with "Unknown/0".
    EXPECT_EQ(settings.getApplicationTag(), "Unknown/0");
}

TEST_F(VelmoraTest, CallerTagIsKept) {
    Velmora::globalInit("com.velmora.app", 5);
    // A tag the caller already set is left as it is.
    VelmoraSettings settings("", "own/9");
    {
        Velmora velmora(nullptr, &settings);
    }
    EXPECT_EQ(settings.getApplicationTag(), "own/9");
    // Without settings the default object serves and nothing is handed back.
    Velmora velmora(nullptr, nullptr);
}

TEST_F(VelmoraTest, DeletingTheFacadeRunsDestroy) {
    Velmora::globalInit("com.velmora.app", 6);
    auto velmora = std::make_unique<Velmora>(nullptr, nullptr);
    velmora.reset();
    bool destroyRan = false;
    for (const auto& line : log.lines()) {
        // The test passes if any captured line contains "DESTROY".
        destroyRan = destroyRan || line.text.find("DESTROY") != std::string::npos;
    }
    EXPECT_TRUE(destroyRan);
}

TEST_F(VelmoraTest, UpdateFillsTheUpdateAction) {
    // The service has no update to give: the action ends with its answer and touches no file.
    test::LoopbackHttpsService service;
    service.start();
    service.handle("/api", [](const test::RecordedRequest&) {
        flatbuffers::FlatBufferBuilder fbb;
        UpdateResponseBuilder response(fbb);
        response.add_error(kNotFound);
        // The reply carries only the error kNotFound, so the update has nothing to fetch.
        finishWire(fbb, response.Finish().Union(), "UPDR");
        test::ServiceResponse answer;
        answer.body.assign(reinterpret_cast<const char*>(fbb.GetBufferPointer()), fbb.GetSize());
        return answer;
    });
    // The deployment settings are process-wide; they are restored at 544, before any ASSERT can
    // return early and leave them pointing at the stopped service.
    const DeploymentSettings saved = deploymentSettings();
    deploymentSettings().apiUrl = service.url("/api");
    deploymentSettings().caBundle = service.caFile();
    deploymentSettings().apiPin = service.pin();
    Velmora::globalInit("com.velmora.updater", 1080300);
    BlockingActionListener listener;
    std::shared_ptr<ActionData> finished;
    {
        Velmora velmora(nullptr, nullptr);
        velmora.update("com.velmora.desktop", 2030405, "./_update_files", ".", &listener);
        // Waiting inside the scope keeps the facade alive until the update action has finished.
        finished = listener.wait();
    }
    deploymentSettings() = saved;
    ASSERT_NE(finished, nullptr);
    EXPECT_EQ(finished->getError().getCode(), kNotFound);
    EXPECT_EQ(finished->getType(), static_cast<std::int32_t>(ActionType::UPDATE));
    // The action keeps the fourth update argument as text 1, the third as text 7, the application
    // id as text 5 and the version 2030405 as number 1.
    EXPECT_STREQ(finished->getText1(), ".");
    EXPECT_STREQ(finished->getText3(), "Windows");
    EXPECT_STREQ(finished->getText4(), "Unknown");
    EXPECT_STREQ(finished->getText5(), "com.velmora.desktop");
    EXPECT_STREQ(finished->getText7(), "./_update_files");
    EXPECT_EQ(finished->getNumber1(), 2030405);
    auto mutableAction = std::dynamic_pointer_cast<MutableActionData>(finished);
    ASSERT_NE(mutableAction, nullptr);
    EXPECT_EQ(mutableAction->getMode(), 4);
    EXPECT_GT(finished->getId(), 0);
}

TEST_F(VelmoraTest, LogLevels) {
    const int saved = Velmora::getLogLevel();
    for (int level = 0; level <= 6; ++level) {
        Velmora::setLogLevel(level);
        EXPECT_EQ(Velmora::getLogLevel(), level);
    }
    Velmora::setLogLevel(3);
    Velmora::setLogLevel(7);
    Velmora::setLogLevel(-1);
    // Levels 7 and -1 are outside 0 to 6 and are ignored, so the level set just before, 3, stays.
    EXPECT_EQ(Velmora::getLogLevel(), 3);
    Velmora::setLogLevel(saved);
}

}  // namespace
}  // namespace velmora
