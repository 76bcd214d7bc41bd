#include "http/curl_global.h"

#include <spdlog/spdlog.h>

#include <array>
#include <mutex>

namespace velmora {

namespace {

struct CurlGlobal {
    std::mutex mutex;  // serialises initialise and clean-up
    bool initialized = false;
    CURLSH* share = nullptr;
    std::array<std::mutex, CURL_LOCK_DATA_LAST> locks;
};

CurlGlobal& global() {
    static CurlGlobal instance;
    return instance;
}

void lockData(CURL*, curl_lock_data data, curl_lock_access, void*) {
    global().locks.at(static_cast<size_t>(data)).lock();
}

void unlockData(CURL*, curl_lock_data data, void*) {
    global().locks.at(static_cast<size_t>(data)).unlock();
}

}  // namespace

void initializeCurlGlobal() {
    CurlGlobal& state = global();
    std::lock_guard<std::mutex> lock(state.mutex);
    if (state.initialized) {
        return;
    }
    spdlog::info("Global initialization of cURL");
    state.initialized = true;
    if (curl_global_init(CURL_GLOBAL_ALL) != CURLE_OK) {
        spdlog::error("cURL global initialization failed");
    }
    state.share = curl_share_init();
    if (state.share == nullptr) {
        spdlog::error("cURL share handle could not be created");
        return;
    }
    curl_share_setopt(state.share, CURLSHOPT_LOCKFUNC, lockData);
    curl_share_setopt(state.share, CURLSHOPT_UNLOCKFUNC, unlockData);
    // Connections stay with the transport that opened them: every transport runs on a loop of
    // its own thread, and libcurl does not support a connection pool shared by threads at once
    // (one thread would close a socket another one's loop still polls).
    for (curl_lock_data data : {CURL_LOCK_DATA_DNS, CURL_LOCK_DATA_SSL_SESSION, CURL_LOCK_DATA_PSL}) {
        curl_share_setopt(state.share, CURLSHOPT_SHARE, data);
    }
}

void cleanupCurlGlobal() {
    CurlGlobal& state = global();
    std::lock_guard<std::mutex> lock(state.mutex);
    if (!state.initialized) {
        return;
    }
    spdlog::info("Global cleanup of cURL");
    state.initialized = false;
    if (state.share != nullptr) {
        if (curl_share_cleanup(state.share) != CURLSHE_OK) {
            spdlog::error("cURL share handle still in use during cleanup");
        }
        state.share = nullptr;
    }
    curl_global_cleanup();
}

CURLSH* curlShareHandle() {
    CurlGlobal& state = global();
    std::lock_guard<std::mutex> lock(state.mutex);
    return state.share;
}

}  // namespace velmora
