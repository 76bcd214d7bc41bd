#pragma once

#include <spdlog/spdlog.h>

#include <exception>

namespace velmora {

// Crypto++ reports bad input by throwing, and crypto operations run as loop tasks that no
// exception may leave. Runs `work` and turns any exception into the default value of its
// result type: a null buffer, false, or a pair of nulls. `failureLog`, when not null, is
// logged as a warning with the library's message (which never carries key material).
template <class Work>
auto catchCryptoFailure(const char* failureLog, Work&& work) noexcept -> decltype(work()) {
    try {
        return work();
    } catch (const std::exception& e) {
        if (failureLog != nullptr) {
            spdlog::warn("{}: {}", failureLog, e.what());
        }
    } catch (...) {
        if (failureLog != nullptr) {
            spdlog::warn("{}", failureLog);
        }
    }
    return {};
}

}  // namespace velmora
