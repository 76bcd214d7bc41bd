#pragma once
#include <spdlog/logger.h>
#include <spdlog/sinks/base_sink.h>
#include <unistd.h>

#include <memory>
#include <mutex>

namespace velmora {

// The name of the update service's process logger.
inline constexpr const char* kDebuggerLoggerName = "msvc_logger";

// The stand-in for the debugger output: every formatted log line goes to standard error (or
// another descriptor) in one unbuffered write, so nothing waits in a buffer when the process
// dies and lines of several threads never mix. The std::mutex base serialises the sink.
// Write failures are dropped: logging never fails its caller.
class DebuggerOutputSink final : public spdlog::sinks::base_sink<std::mutex> {
public:
    explicit DebuggerOutputSink(int fd = STDERR_FILENO) : fd_(fd) {}

protected:
    void sink_it_(const spdlog::details::log_msg& msg) override;
    void flush_() override {}

private:
    int fd_;
};

// A logger named "msvc_logger" with one DebuggerOutputSink on fd.
std::shared_ptr<spdlog::logger> makeDebuggerLogger(int fd = STDERR_FILENO);

}  // namespace velmora
