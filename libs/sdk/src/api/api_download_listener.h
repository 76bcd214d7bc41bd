#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "http/http_listener.h"
#include "loop/lifetime_guard.h"

namespace velmora {

class CurlHttp;
class LibuvLoop;
class ProxySettings;
class TaskManager;
struct HttpRequest;

// One plain download (or proxy test) of the API manager, on a transport of its own: a fresh
// connection, the whole body in memory, a single completion.
//
// Threads: start() on the SDK loop; the transport works on the network loop and reports on
// the result task manager (the SDK loop). Once the request has finished, the transport closes
// it and the owner hears so (Finished) on the result task manager, after every report: the
// download may then be destroyed at once. Its transport then goes on the network loop (at once
// when that loop has ended).
class ApiDownloadListener final : public HttpListener {
public:
    // (success: final status 200, the body). The body is the response storage itself, handed
    // over without a copy.
    using Callback = std::function<void(bool success, std::vector<std::uint8_t> body)>;
    // Called once after the callback, when the transport holds nothing of the request any more,
    // with this download, to let its owner destroy it (also from inside this call).
    using Finished = std::function<void(ApiDownloadListener* download)>;

    // Gives up after 10 seconds without progress, and after 2 failed attempts.
    static constexpr std::int32_t kStallSeconds = 10;
    static constexpr std::int32_t kMaxRetries = 2;

    // Neither loop nor task manager is owned; both outlive the download.
    ApiDownloadListener(LibuvLoop* networkLoop, TaskManager* resultTaskManager,
                        const std::string& userAgent, Callback callback, Finished finished);
    ~ApiDownloadListener() override;

    ApiDownloadListener(const ApiDownloadListener&) = delete;
    ApiDownloadListener& operator=(const ApiDownloadListener&) = delete;

    // The proxy of the download's transport; null for none.
    void setProxy(std::unique_ptr<ProxySettings> proxy);
    // The connect timeout of the download's transport (HttpModule::setConnectTimeout).
    void setConnectTimeout(std::int32_t seconds);
    // Sends the one request for `url`.
    void start(const std::string& url);

    void onHttpRequestFinished(HttpRequest* request) override;

private:
    LibuvLoop* const networkLoop_;
    // The request outlives the transport, which may still refer to it while it goes.
    std::unique_ptr<HttpRequest> request_;
    std::unique_ptr<CurlHttp> transport_;
    Callback callback_;
    Finished finished_;
    // Last: its tokens end before any other member goes.
    LifetimeGuard lifetime_;
};

}  // namespace velmora
