#pragma once
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "api/api_download_listener.h"
#include "loop/lifetime_guard.h"

namespace velmora {

class HttpModule;
class LibuvLoop;
class Loop;
class ProxySettings;

// The plain downloads of the update installer and the proxy tests: one request each, on a
// transport of its own (a fresh connection, the whole body in memory, one completion).
//
// Threads: start() on the SDK loop, where the completions arrive. Owns the downloads still
// running; one leaves once its transport has closed its request, and the rest go with this
// object, which goes after the network loop has ended.
class PlainDownloads {
public:
    using Callback = ApiDownloadListener::Callback;

    // Neither loop nor the manager's transport is owned; all outlive the downloads. Each
    // download copies the transport's connect timeout when it starts.
    PlainDownloads(LibuvLoop* networkLoop, Loop* sdkLoop, const HttpModule* http);
    PlainDownloads(const PlainDownloads&) = delete;
    PlainDownloads& operator=(const PlainDownloads&) = delete;
    ~PlainDownloads();

    // The User-Agent of every later download.
    void setUserAgent(const std::string& userAgent) { userAgent_ = userAgent; }
    // Downloads `url` through `proxy` (null: none) and hands the result to `done`.
    void start(const std::string& url, std::unique_ptr<ProxySettings> proxy, Callback done);
    std::size_t running() const { return running_.size(); }

private:
    LibuvLoop* const networkLoop_;
    Loop* const sdkLoop_;
    const HttpModule* const http_;
    std::string userAgent_;
    std::map<ApiDownloadListener*, std::unique_ptr<ApiDownloadListener>> running_;
    // Last: a download's close report that comes after this object does nothing.
    LifetimeGuard lifetime_;
};

}  // namespace velmora
