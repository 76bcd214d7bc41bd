#pragma once
#include <spdlog/common.h>

#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace spdlog {
class logger;
}

namespace velmora::test {

// Makes a capturing logger the process-wide default logger (level debug) for its lifetime and
// restores the previous one afterwards. Lines written on any thread are kept in order.
class LogCapture {
public:
    struct Line {
        spdlog::level::level_enum level;
        std::string function;  // the operation the line was written under; empty if none
        std::string text;
    };

    LogCapture();
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::vector<Line> lines() const;
    // Whether a line with exactly this level and text was written.
    bool contains(spdlog::level::level_enum level, const std::string& text) const;
    // Whether a line with this level, text and operation name was written.
    bool contains(spdlog::level::level_enum level, const std::string& text,
                  const std::string& function) const;
    // How many lines of this level were written.
    std::size_t count(spdlog::level::level_enum level) const;
    void clear();
    // The first thread that writes a line of exactly `text` from now on calls `gate` (after the
    // line is kept) and goes on once it returns: a hold on a step of that thread, which the
    // test may use to act while the step is under way however slow the machine. Other threads
    // log on meanwhile; the lines of `passing` never take the hold. One hold at a time; a later
    // call replaces one not yet taken.
    void holdAt(const std::string& text, std::function<void()> gate, std::thread::id passing = {});

private:
    class Sink;
    class HoldSink;
    std::shared_ptr<Sink> sink_;
    std::shared_ptr<HoldSink> hold_;
    std::shared_ptr<spdlog::logger> previous_;
};

}  // namespace velmora::test
