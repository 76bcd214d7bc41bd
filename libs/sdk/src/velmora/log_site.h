#pragma once
#include <spdlog/spdlog.h>

#include <utility>

namespace velmora {

// Where a log line comes from: the qualified name of the operation that writes it (such as
// "velmora::CryptoManager::deriveUserKeys"; a pattern shows it with %!) and the source line.
// Converts implicitly from the name, so the call site reads logAt("velmora::X::y", ...).
struct LogSite {
    LogSite(const char* function, const char* file = __builtin_FILE(), int line = __builtin_LINE())
        : location{file, line, function} {}
    spdlog::source_loc location;
};

// Writes one line to the process-wide default logger under the operation's name.
template <typename... Args>
void logAt(const LogSite& site, spdlog::level::level_enum level,
           spdlog::format_string_t<Args...> format, Args&&... args) {
    spdlog::log(site.location, level, format, std::forward<Args>(args)...);
}

}  // namespace velmora
