/*
 * Formats each log line into a local buffer and writes it to the sink's descriptor.
 */
#include "platform/debugger_output_sink.h"

#include <cerrno>

namespace velmora {

void DebuggerOutputSink::sink_it_(const spdlog::details::log_msg& msg) {
    spdlog::memory_buf_t line;
    formatter_->format(msg, line);
    const char* data = line.data();
    std::size_t left = line.size();
    // A partial write continues after the bytes written; EINTR retries, and any other failure or a
    // zero write drops the rest.
    while (left > 0) {
        const ssize_t n = ::write(fd_, data, left);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;
        data += n;
        left -= static_cast<std::size_t>(n);
    }
}

std::shared_ptr<spdlog::logger> makeDebuggerLogger(int fd) {
    return std::make_shared<spdlog::logger>(kDebuggerLoggerName,
                                            std::make_shared<DebuggerOutputSink>(fd));
}

}  // namespace velmora
