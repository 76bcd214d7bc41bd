/*
 * Swaps a capturing logger in as spdlog's default for the object's lifetime and puts the previous
 * default back on destruction. Each line goes to two sinks in turn: one keeps its level, source
 * function and text for the test's queries, the other can stall the first thread that writes a
 * chosen text by calling the test's gate. Queries filter a locked copy of the kept lines, so they
 * never hold the lock while other threads log.
 */
#include "support/log_capture.h"

#include <spdlog/details/null_mutex.h>
#include <spdlog/sinks/base_sink.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <mutex>
#include <string_view>

namespace velmora::test {

class LogCapture::Sink final : public spdlog::sinks::base_sink<std::mutex> {
public:
    // Taken under the same mutex base_sink holds while writing, so a query sees only whole lines.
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
        // base_sink already holds mutex_ here, so the push needs no lock of its own; a line
        // without a source function keeps an empty name.
        lines_.push_back({msg.level, msg.source.funcname != nullptr ? msg.source.funcname : "",
                          std::string(msg.payload.data(), msg.payload.size())});
    }
    void flush_() override {}

private:
    std::vector<Line> lines_;
};

// Without a lock of its own around the write (a null mutex): the capture's holds its lock while
// it writes, and a held line there would stop every other thread's logging with it.
class LogCapture::HoldSink final : public spdlog::sinks::base_sink<spdlog::details::null_mutex> {
public:
    void holdAt(const std::string& text, std::function<void()> gate, std::thread::id passing) {
        std::lock_guard lock(holdMutex_);
        text_ = text;
        gate_ = std::move(gate);
        passing_ = passing;
    }

protected:
    void sink_it_(const spdlog::details::log_msg& msg) override {
        std::function<void()> gate;
        {
            std::lock_guard lock(holdMutex_);
            // Passes straight on when no hold is set, the text differs in any way, or the writer
            // is the passing thread.
            if (!gate_ || std::string_view(msg.payload.data(), msg.payload.size()) != text_ ||
                std::this_thread::get_id() == passing_) {
                return;
            }
            // Swapping the gate out makes the hold fire once, and calling it after holdMutex_ is
            // released lets holdAt and other threads' lines go on while it waits.
            gate.swap(gate_);
        }
        gate();
    }
    void flush_() override {}

private:
    std::mutex holdMutex_;
    std::string text_;
    std::function<void()> gate_;
    std::thread::id passing_;
};

LogCapture::LogCapture()
    : sink_(std::make_shared<Sink>()), hold_(std::make_shared<HoldSink>()), previous_(spdlog::default_logger()) {
    // The capture first: a held line is kept before its thread waits.
    auto logger = std::make_shared<spdlog::logger>("capture", spdlog::sinks_init_list{sink_, hold_});
    // Trace lets lines of every level reach both sinks.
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

void LogCapture::holdAt(const std::string& text, std::function<void()> gate, std::thread::id passing) {
    hold_->holdAt(text, std::move(gate), passing);
}

}  // namespace velmora::test
