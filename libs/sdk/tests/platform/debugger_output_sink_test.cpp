/*
 * Checks the logger from makeDebuggerLogger: without an argument it writes formatted lines to
 * standard error, and given an open descriptor it writes there instead. The second test has four
 * threads log together into one append-mode file and reads it back, so a line torn or mixed with
 * another shows as a wrong length or count.
 */
#include "platform/debugger_output_sink.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include "support/temp_folder.h"

namespace velmora {
namespace {

TEST(DebuggerOutputSink, WritesFormattedLinesToStandardError) {
    auto logger = makeDebuggerLogger();
    EXPECT_EQ(logger->name(), "msvc_logger");
    // "%l %v" puts the level name before the message, which gives the "debug ..." and "info ..."
    // prefixes compared below.
    logger->set_pattern("%l %v");
    logger->set_level(spdlog::level::debug);
    testing::internal::CaptureStderr();
    logger->debug("Velmora version code: {}", 1080300);
    logger->info("Update installed");
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "debug Velmora version code: 1080300\ninfo Update installed\n");
}

TEST(DebuggerOutputSink, LinesOfSeveralThreadsStayWhole) {
    test::TempFolder folder;
    const std::string path = folder.file("log");
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    ASSERT_GE(fd, 0);
    auto logger = makeDebuggerLogger(fd);
    logger->set_pattern("%v");
    const std::string payload(500, 'x');
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 200; ++i)
                logger->info("{} {}", t, payload);
        });
    }
    for (auto& thread : threads)
        thread.join();
    ::close(fd);

    std::ifstream in(path);
    std::string line;
    int lines = 0;
    while (std::getline(in, line)) {
        ++lines;
        ASSERT_EQ(line.size(), payload.size() + 2) << "line " << lines;
        EXPECT_EQ(line.substr(2), payload);
    }
    // Four threads of 200 messages each give 800 lines.
    EXPECT_EQ(lines, 800);
}

}  // namespace
}  // namespace velmora
