#include "support/log_capture.h"

#include <spdlog/sinks/base_sink.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <mutex>

namespace velmora::test {

class LogCapture::Sink final : public spdlog::sinks::base_sink<std::mutex> {
public:
    std::vector<Line> lines() {
        std::lock_guard<std::mutex> lock(mutex_);
        return lines_;
    }
    void clear() {
        std::lock_guard<std::mutex> lock(mutex_);
        lines_.clear();
    }

protected:
    void sink_it_(const spdlog::details::log_msg& msg) override {
        lines_.push_back({msg.level, msg.source.funcname != nullptr ? msg.source.funcname : "",
                          std::string(msg.payload.data(), msg.payload.size())});
    }
    void flush_() override {}

private:
    std::vector<Line> lines_;
};

LogCapture::LogCapture() : sink_(std::make_shared<Sink>()), previous_(spdlog::default_logger()) {
    auto logger = std::make_shared<spdlog::logger>("capture", sink_);
    logger->set_level(spdlog::level::trace);
    spdlog::set_default_logger(logger);
}

LogCapture::~LogCapture() {
    spdlog::set_default_logger(previous_);
}

std::vector<LogCapture::Line> LogCapture::lines() const {
    return sink_->lines();
}

bool LogCapture::contains(spdlog::level::level_enum level, const std::string& text) const {
    auto all = lines();
    return std::any_of(all.begin(), all.end(),
                       [&](const Line& l) { return l.level == level && l.text == text; });
}

bool LogCapture::contains(spdlog::level::level_enum level, const std::string& text,
                          const std::string& function) const {
    auto all = lines();
    return std::any_of(all.begin(), all.end(), [&](const Line& l) {
        return l.level == level && l.text == text && l.function == function;
    });
}

std::size_t LogCapture::count(spdlog::level::level_enum level) const {
    auto all = lines();
    return static_cast<std::size_t>(
        std::count_if(all.begin(), all.end(), [&](const Line& l) { return l.level == level; }));
}

void LogCapture::clear() {
    sink_->clear();
}

}  // namespace velmora::test
