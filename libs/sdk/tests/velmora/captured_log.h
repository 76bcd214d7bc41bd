#pragma once
#include <spdlog/sinks/base_sink.h>
#include <spdlog/spdlog.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>

namespace velmora {

// Routes the default logger into a string for one test. Lines may come from any thread; the
// test reads them, or waits for one, under the sink's own lock.
class CapturedLog {
public:
    CapturedLog() : sink_(std::make_shared<Sink>()), previous_(spdlog::default_logger()) {
        sink_->set_pattern("%l %v");
        auto logger = std::make_shared<spdlog::logger>("captured", sink_);
        logger->set_level(spdlog::level::debug);
        spdlog::set_default_logger(logger);
    }
    ~CapturedLog() { spdlog::set_default_logger(previous_); }
    std::string text() const { return sink_->text(); }
    // True once a line holding `part` was written, false when none came within `limit`.
    bool waitFor(const std::string& part, std::chrono::milliseconds limit) const {
        return sink_->waitFor(part, limit);
    }

private:
    class Sink final : public spdlog::sinks::base_sink<std::mutex> {
    public:
        std::string text() {
            std::lock_guard lock(mutex_);
            return text_;
        }
        bool waitFor(const std::string& part, std::chrono::milliseconds limit) {
            std::unique_lock lock(mutex_);
            return written_.wait_for(lock, limit,
                                     [&] { return text_.find(part) != std::string::npos; });
        }

    protected:
        void sink_it_(const spdlog::details::log_msg& msg) override {
            spdlog::memory_buf_t line;
            formatter_->format(msg, line);
            text_.append(line.data(), line.size());
            written_.notify_all();
        }
        void flush_() override {}

    private:
        std::string text_;
        std::condition_variable written_;
    };

    std::shared_ptr<Sink> sink_;
    std::shared_ptr<spdlog::logger> previous_;
};

}  // namespace velmora
