#pragma once
#include <curl/curl.h>

#include <map>
#include <memory>

#include "http/http_module.h"
#include "http/speed_pacer.h"

namespace velmora {

// The HTTP module's transport on libcurl's multi-socket interface: the network loop watches
// libcurl's sockets and runs its timers, so every transfer runs on that one thread without
// blocking. Adds the bandwidth limits (each direction's pieces paced by a SpeedLimit: a
// transfer whose piece must wait pauses until a timer resumes it), streaming back-pressure (a full
// ring buffer pauses the transfer until the consumer releases room), response header parsing and
// timing logs.
//
// Every request is an HTTPS (or HTTP) POST with peer and host verification on, against the
// system CA store or the deployment's CA bundle, and the request's public-key pin when set.
//
// Threads and lifetime: as HttpModule. Destroy it on its network loop thread (never inside
// one of its own callbacks: hand it to Loop::deferDelete) or after the loop has ended.
// Transfers still attached then are logged, freed and never reported finished.
class CurlHttp final : public HttpModule {
public:
    // Process-wide libcurl set-up and tear-down, around every CurlHttp's lifetime. Both may be
    // called more than once; only the first initialize (and the first cleanup after it) acts.
    static void initialize();
    static void cleanup();

    CurlHttp(Loop* networkLoop, HttpListener* globalListener, TaskManager* listenerTaskManager);
    ~CurlHttp() override;

    // Idle connections the transport keeps for reuse.
    static constexpr long kKeptConnections = 88;

    // Whether a transfer now waits for the speed timer. On the network loop only; tests wait for
    // it instead of guessing how long the next piece takes to arrive.
    bool isSpeedTimerArmed() const { return pacer_.isTimerArmed(); }

protected:
    void sendHttpRequest(HttpRequest* request) override;
    void cancelHttpRequest(HttpRequest* request) override;

private:
    struct Transfer;

    static int onSocket(CURL* easy, curl_socket_t socket, int what, void* self, void* socketData);
    static int onTimer(CURLM* multi, long timeoutMs, void* self);
    static size_t onWrite(char* data, size_t size, size_t count, void* transfer);
    static size_t onRead(char* data, size_t size, size_t count, void* transfer);
    static int onSeek(void* transfer, curl_off_t offset, int origin);
    static size_t onHeader(char* data, size_t size, size_t count, void* transfer);
    static int onDebug(CURL* easy, curl_infotype type, char* data, size_t size, void* transfer);

    void socketAction(curl_socket_t socket, int events);
    void processFinished();
    // Detaches the transfer from libcurl and from its request (state closed) and frees it.
    void release(Transfer* transfer);
    // True when an attempt that met only dead kept connections was started again on a new one.
    bool beginAgainOnNewConnection(Transfer* transfer, CURLcode result, long code);
    void resumeStreaming(HttpRequest* request, std::int32_t sendNumber, Transfer* transfer);

    Loop::TimerId curlTimer_ = Loop::invalidTimer();
    SpeedPacer pacer_{getLoop()};
    CURLM* multi_ = nullptr;
    curl_slist* headers_ = nullptr;
    std::map<Transfer*, std::unique_ptr<Transfer>> active_;
};

}  // namespace velmora
