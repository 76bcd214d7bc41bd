#include "http/curl_http.h"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <cassert>
#include <cstring>
#include <limits>
#include <string_view>
#include <utility>
#include <vector>

#include "config/deployment_settings.h"
#include "http/curl_global.h"
#include "http/response_header.h"
#include "http/url_redaction.h"

namespace velmora {

namespace {

// Under an upload limit a piece carries about a tenth of a second's worth of the limit, so
// that a low limit sends small pieces often rather than one large piece per minute.
std::size_t uploadPiece(std::uint64_t limit, std::size_t asked) {
    constexpr std::uint64_t kSmallestPiece = 1024;
    const std::uint64_t piece = std::max<std::uint64_t>(limit / 10, kSmallestPiece);
    return static_cast<std::size_t>(std::min<std::uint64_t>(asked, piece));
}

bool debugLogging() {
    return spdlog::should_log(spdlog::level::debug);
}

}  // namespace

// One attached request: owned by the transport, referenced from request->transportContext.
struct CurlHttp::Transfer {
    CurlHttp* module = nullptr;
    HttpRequest* request = nullptr;
    CURL* easy = nullptr;
    std::uint32_t downloaded = 0;
    std::uint32_t uploaded = 0;  // also the read position in the body
    // Bytes moved since the last progress report, and when that report went out.
    std::uint32_t unreportedDown = 0;
    std::uint32_t unreportedUp = 0;
    std::int64_t reportedAt = 0;

    // Counts a piece and reports it, together with the pieces held back before it, when the
    // last report is older than kProgressInterval (or `now` asks for it). Each report crosses
    // to the listener's loop: one per ~16 KiB piece would cost more than the piece itself.
    void progress(std::uint32_t downNow, std::uint32_t upNow, bool now = false) {
        unreportedDown += downNow;
        unreportedUp += upNow;
        const std::int64_t time = SpeedLimit::steadyMicros();
        if (!now && time - reportedAt < kProgressInterval) {
            return;
        }
        reportedAt = time;
        const std::uint32_t down = std::exchange(unreportedDown, 0);
        const std::uint32_t up = std::exchange(unreportedUp, 0);
        module->onHttpRequestProgress(request, downloaded, uploaded, down, up);
    }
    // Reports what is held back, if anything.
    void flushProgress() {
        if (unreportedDown != 0 || unreportedUp != 0) {
            progress(0, 0, true);
        }
    }

    // A speed meter needs a few updates a second, not one per piece.
    static constexpr std::int64_t kProgressInterval = 100000;  // microseconds
};

void CurlHttp::initialize() {
    initializeCurlGlobal();
}

void CurlHttp::cleanup() {
    cleanupCurlGlobal();
}

CurlHttp::CurlHttp(Loop* networkLoop, HttpListener* globalListener,
                   TaskManager* listenerTaskManager)
    : HttpModule(networkLoop, globalListener, listenerTaskManager) {
    spdlog::debug("Creating cURL network layer");
    multi_ = curl_multi_init();
    if (multi_ == nullptr) {
        spdlog::error("cURL multi handle could not be created");
    } else {
        curl_multi_setopt(multi_, CURLMOPT_SOCKETFUNCTION, onSocket);
        curl_multi_setopt(multi_, CURLMOPT_SOCKETDATA, this);
        curl_multi_setopt(multi_, CURLMOPT_TIMERFUNCTION, onTimer);
        curl_multi_setopt(multi_, CURLMOPT_TIMERDATA, this);
        // libcurl's own limit is four idle connections per transfer attached when one ends.
        // Transfers come and go one request at a time here, so between bursts that limit falls
        // to a handful and each request that ends closes another idle connection, which the
        // next burst opens again with a TLS handshake (one in four small-file uploads paid
        // one). Kept instead: as many as the client uses at once, ten transfers each way with
        // four requests apiece beside the API channels; the service ends idle ones itself.
        curl_multi_setopt(multi_, CURLMOPT_MAXCONNECTS, kKeptConnections);
    }
    headers_ = curl_slist_append(headers_, "Content-Type: application/octet-stream");
    headers_ = curl_slist_append(headers_, "Expect:");
}

CurlHttp::~CurlHttp() {
    assert(getLoop()->isCurrentThread());
    spdlog::debug("Destroying cURL network layer");
    // Releasing the last paused transfer disarms the speed timer: whether it was armed is
    // taken first.
    const bool speedTimerArmed = speedTimer_ != Loop::invalidTimer();
    while (!active_.empty()) {
        Transfer* transfer = active_.begin()->first;
        HttpRequest* request = transfer->request;
        spdlog::error("[net][{}]{}: Request active during cleanup. URL: {} Status: {}",
                      request->sendNumber.load(), request->tag, redactUrl(request->url),
                      request->state.load());
        release(transfer);
    }
    if (speedTimerArmed) {
        spdlog::error("[net] Speed timer active during cleanup");
    }
    if (speedTimer_ != Loop::invalidTimer()) {
        getLoop()->removeTimer(speedTimer_);
        speedTimer_ = Loop::invalidTimer();
    }
    if (multi_ != nullptr) {
        curl_multi_cleanup(multi_);
    }
    curl_slist_free_all(headers_);
    if (curlTimer_ != Loop::invalidTimer()) {
        spdlog::error("[net] cURL timer active during cleanup");
        getLoop()->removeTimer(curlTimer_);
        curlTimer_ = Loop::invalidTimer();
    }
}

void CurlHttp::sendHttpRequest(HttpRequest* request) {
    assert(getLoop()->isCurrentThread());
    auto transfer = std::make_unique<Transfer>();
    transfer->module = this;
    transfer->request = request;
    transfer->easy = multi_ != nullptr ? curl_easy_init() : nullptr;
    if (transfer->easy == nullptr) {
        spdlog::error("[net][{}]{}: cURL transfer could not be created",
                      request->sendNumber.load(), request->tag);
        request->status = 0;
        request->state = HttpRequest::kClosed;
        onHttpRequestFinished(request);
        return;
    }
    request->response.setSpaceAvailableCallback(
        [this, loop = getLoop(), alive = getLifetime().token(), request,
         sendNumber = request->sendNumber.load(), context = transfer.get()] {
            // Possibly on the consumer's thread: only look at atomics, and re-check on the loop.
            if (!alive.alive() || request->transportContext.load() == nullptr) {
                return;
            }
            // Only compared there, never read: the request may be closed and freed meanwhile.
            loop->post([this, alive, request, sendNumber, context] {
                if (alive.alive()) {
                    resumeStreaming(request, sendNumber, context);
                }
            });
        });
    request->transportContext = transfer.get();
    request->state = HttpRequest::kInTransport;
    Transfer* raw = transfer.get();
    active_.emplace(raw, std::move(transfer));
    if (!setOptions(*raw) || curl_multi_add_handle(multi_, raw->easy) != CURLM_OK) {
        spdlog::error("[net][{}]{}: cURL transfer could not be started",
                      request->sendNumber.load(), request->tag);
        curl_easy_cleanup(raw->easy);
        raw->easy = nullptr;
        active_.erase(raw);
        request->transportContext = nullptr;
        request->status = 0;
        request->state = HttpRequest::kClosed;
        onHttpRequestFinished(request);
    }
}

bool CurlHttp::setOptions(Transfer& transfer) {
    CURL* easy = transfer.easy;
    HttpRequest* request = transfer.request;
    bool ok = true;
    auto set = [&ok, easy](CURLoption option, auto value) {
        ok = curl_easy_setopt(easy, option, value) == CURLE_OK && ok;
    };
    if (!getUserAgent().empty()) {
        set(CURLOPT_USERAGENT, getUserAgent().c_str());
    }
    set(CURLOPT_POST, 1L);
    set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request->body.size()));
    set(CURLOPT_URL, request->url.c_str());
    set(CURLOPT_HTTPHEADER, headers_);
    set(CURLOPT_ACCEPT_ENCODING, "");
    set(CURLOPT_CONNECTTIMEOUT, static_cast<long>(getConnectTimeout()));
    // TLS 1.0 and 1.1 are broken and withdrawn; every server of the service speaks 1.2 or 1.3.
    set(CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
    // Verification stays on for every request; the pin comes on top of it where one is set.
    set(CURLOPT_SSL_VERIFYPEER, 1L);
    set(CURLOPT_SSL_VERIFYHOST, 2L);
    const std::string& caBundle = deploymentSettings().caBundle;
    if (!caBundle.empty()) {
        set(CURLOPT_CAINFO, caBundle.c_str());
    }
    set(CURLOPT_PROTOCOLS_STR, "http,https");
    set(CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    // Threads other than the loop run in the process: libcurl must not use signals.
    set(CURLOPT_NOSIGNAL, 1L);
    set(CURLOPT_WRITEFUNCTION, onWrite);
    set(CURLOPT_WRITEDATA, &transfer);
    set(CURLOPT_PRIVATE, &transfer);
    set(CURLOPT_TIMEOUT, static_cast<long>(request->timeout));
    set(CURLOPT_TCP_KEEPALIVE, 1L);
    set(CURLOPT_TCP_KEEPIDLE, 45L);
    set(CURLOPT_TCP_KEEPINTVL, 60L);
    if (request->lowSpeedLimit != 0 && request->lowSpeedTime != 0) {
        set(CURLOPT_LOW_SPEED_LIMIT, static_cast<long>(request->lowSpeedLimit));
        set(CURLOPT_LOW_SPEED_TIME, static_cast<long>(request->lowSpeedTime));
    }
    if (!request->pin.empty()) {
        set(CURLOPT_PINNEDPUBLICKEY, request->pin.c_str());
    }
    if (CURLSH* share = curlShareHandle()) {
        set(CURLOPT_SHARE, share);
    }
    set(CURLOPT_READFUNCTION, onRead);
    set(CURLOPT_READDATA, &transfer);
    set(CURLOPT_SEEKFUNCTION, onSeek);
    set(CURLOPT_SEEKDATA, &transfer);
    set(CURLOPT_HEADERFUNCTION, onHeader);
    set(CURLOPT_HEADERDATA, &transfer);
    if (debugLogging()) {
        set(CURLOPT_DEBUGFUNCTION, onDebug);
        set(CURLOPT_DEBUGDATA, &transfer);
        set(CURLOPT_VERBOSE, 1L);
    }
    if (const ProxySettings* proxy = getProxy()) {
        std::string address = proxy->getProxy();
        set(CURLOPT_PROXY, address.c_str());
        if (proxy->hasCredentials()) {
            spdlog::debug("Using proxy with authentication");
            std::string password = proxy->getPassword();
            set(CURLOPT_PROXYAUTH, static_cast<long>(CURLAUTH_ANY));
            set(CURLOPT_PROXYUSERNAME, proxy->getUser().c_str());
            set(CURLOPT_PROXYPASSWORD, password.c_str());
        } else {
            spdlog::debug("Using proxy without authentication");
        }
        set(CURLOPT_HTTPPROXYTUNNEL, 1L);
    }
    if (request->freshConnection) {
        set(CURLOPT_FRESH_CONNECT, 1L);
        set(CURLOPT_FORBID_REUSE, 1L);
    }
    return ok;
}

void CurlHttp::cancelHttpRequest(HttpRequest* request) {
    auto* transfer = static_cast<Transfer*>(request->transportContext.load());
    if (transfer == nullptr) {
        return;
    }
    // Listeners sum the reported pieces: none may be lost when the attempt ends.
    transfer->flushProgress();
    release(transfer);
    request->status = -1;
    request->state = HttpRequest::kClosed;
    onHttpRequestFinished(request);
}

void CurlHttp::release(Transfer* transfer) {
    HttpRequest* request = transfer->request;
    curl_multi_remove_handle(multi_, transfer->easy);
    curl_easy_cleanup(transfer->easy);
    paused_.erase(transfer);
    if (paused_.empty() && speedTimer_ != Loop::invalidTimer()) {
        getLoop()->removeTimer(speedTimer_);
        speedTimer_ = Loop::invalidTimer();
    }
    active_.erase(transfer);
    request->transportContext = nullptr;
    request->state = HttpRequest::kClosed;
}

int CurlHttp::onSocket(CURL*, curl_socket_t socket, int what, void* self, void*) {
    auto* http = static_cast<CurlHttp*>(self);
    Loop* loop = http->getLoop();
    if (what == CURL_POLL_REMOVE) {
        loop->removeSocket(socket);
        return 0;
    }
    int events = ((what & CURL_POLL_IN) != 0 ? Loop::kReadable : 0) |
                 ((what & CURL_POLL_OUT) != 0 ? Loop::kWritable : 0);
    loop->addSocket(socket, events,
                    [http, loop, alive = http->getLifetime().token()](Loop::Socket ready,
                                                                      int readyEvents) {
                        if (!alive.alive()) {
                            loop->removeSocket(ready);
                            return;
                        }
                        http->socketAction(ready, readyEvents);
                    });
    return 0;
}

int CurlHttp::onTimer(CURLM*, long timeoutMs, void* self) {
    auto* http = static_cast<CurlHttp*>(self);
    Loop* loop = http->getLoop();
    if (http->curlTimer_ != Loop::invalidTimer()) {
        loop->removeTimer(http->curlTimer_);
        http->curlTimer_ = Loop::invalidTimer();
    }
    if (timeoutMs >= 0) {
        http->curlTimer_ = loop->addTimer(
            Loop::invalidTimer(), timeoutMs, http->getLifetime().wrap([http](Loop::TimerId) {
                http->curlTimer_ = Loop::invalidTimer();
                http->socketAction(CURL_SOCKET_TIMEOUT, 0);
            }));
    }
    return 0;
}

void CurlHttp::socketAction(curl_socket_t socket, int events) {
    // Loop event bits are libcurl's CURL_CSELECT_* bits.
    int running = 0;
    curl_multi_socket_action(multi_, socket, events, &running);
    processFinished();
}

void CurlHttp::processFinished() {
    // A listener called on this loop may destroy the transport.
    const LifetimeGuard::Token alive = getLifetime().token();
    int left = 0;
    while (CURLMsg* message = curl_multi_info_read(multi_, &left)) {
        if (message->msg != CURLMSG_DONE) {
            continue;
        }
        CURL* easy = message->easy_handle;
        CURLcode result = message->data.result;
        Transfer* transfer = nullptr;
        curl_easy_getinfo(easy, CURLINFO_PRIVATE, &transfer);
        HttpRequest* request = transfer->request;
        long code = 0;
        curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &code);
        // A transfer that failed after its status line (truncated body, time-out, low speed)
        // is a failure, whatever the status line said.
        request->status = result == CURLE_OK ? static_cast<std::int32_t>(code) : 0;
        if (debugLogging()) {
            logTimings(*transfer, result);
        }
        transfer->flushProgress();
        release(transfer);
        onHttpRequestFinished(request);
        if (!alive.alive()) {
            return;
        }
    }
}

void CurlHttp::logTimings(Transfer& transfer, CURLcode result) {
    CURL* easy = transfer.easy;
    HttpRequest* request = transfer.request;
    std::int32_t n = request->sendNumber;
    const std::string& tag = request->tag;
    double dns = 0, connect = 0, tls = 0, start = 0, firstByte = 0, total = 0;
    curl_off_t upload = 0, download = 0;
    char* localIp = nullptr;
    curl_easy_getinfo(easy, CURLINFO_NAMELOOKUP_TIME, &dns);
    curl_easy_getinfo(easy, CURLINFO_CONNECT_TIME, &connect);
    curl_easy_getinfo(easy, CURLINFO_APPCONNECT_TIME, &tls);
    curl_easy_getinfo(easy, CURLINFO_PRETRANSFER_TIME, &start);
    curl_easy_getinfo(easy, CURLINFO_STARTTRANSFER_TIME, &firstByte);
    curl_easy_getinfo(easy, CURLINFO_TOTAL_TIME, &total);
    curl_easy_getinfo(easy, CURLINFO_SPEED_UPLOAD_T, &upload);
    curl_easy_getinfo(easy, CURLINFO_SPEED_DOWNLOAD_T, &download);
    curl_easy_getinfo(easy, CURLINFO_LOCAL_IP, &localIp);
    spdlog::debug("[net][{}]{}: URL: {}", n, tag, redactUrl(request->url));
    spdlog::debug("[net][{}]{}: TIME DNS: {} ({}) secs", n, tag, dns, dns);
    spdlog::debug("[net][{}]{}: TIME Connect: {} ({}) secs", n, tag, connect, connect - dns);
    spdlog::debug("[net][{}]{}: TIME SSL: {} ({}) secs", n, tag, tls, tls - connect);
    spdlog::debug("[net][{}]{}: TIME Start: {} ({}) secs", n, tag, start, start - tls);
    spdlog::debug("[net][{}]{}: TIME First Byte: {} ({}) secs", n, tag, firstByte,
                  firstByte - start);
    spdlog::debug("[net][{}]{}: TIME Transfer: {} ({}) secs", n, tag, total, total - firstByte);
    spdlog::debug("[net][{}]{}: SPEED Upload: {} Kb/sec", n, tag, upload / 1000);
    spdlog::debug("[net][{}]{}: SPEED Download: {} Kb/sec", n, tag, download / 1000);
    spdlog::debug("[net][{}]{}: Local IP: {}", n, tag, localIp != nullptr ? localIp : "");
    spdlog::debug("[net][{}]{}: Result: {} ({})", n, tag, static_cast<int>(result),
                  curl_easy_strerror(result));
}

bool CurlHttp::throttle(Transfer* transfer, SpeedLimit& pace, std::uint64_t limit, size_t n) {
    const std::int64_t wait = pace.admit(limit, n);
    if (wait == 0) {
        return false;
    }
    paused_.insert(transfer);
    armSpeedTimer(wait);
    return true;
}

void CurlHttp::armSpeedTimer(std::int64_t waitMicros) {
    const std::int64_t due = SpeedLimit::steadyMicros() + waitMicros;
    if (speedTimer_ != Loop::invalidTimer()) {
        if (speedTimerDue_ <= due) {
            return;
        }
        getLoop()->removeTimer(speedTimer_);
    }
    speedTimerDue_ = due;
    speedTimer_ = getLoop()->addTimer(Loop::invalidTimer(),
                                      std::max<std::int64_t>(1, (waitMicros + 999) / 1000),
                                      getLifetime().wrap([this](Loop::TimerId) {
                                          onSpeedTimer();
                                      }));
}

void CurlHttp::onSpeedTimer() {
    speedTimer_ = Loop::invalidTimer();
    // Every paused transfer tries once: one that must still wait pauses again and re-arms the
    // timer. A transfer released meanwhile has left the set and is skipped.
    const std::vector<Transfer*> waiting(paused_.begin(), paused_.end());
    for (Transfer* transfer : waiting) {
        if (paused_.erase(transfer) != 0) {
            curl_easy_pause(transfer->easy, CURLPAUSE_CONT);
        }
    }
}

void CurlHttp::resumeStreaming(HttpRequest* request, std::int32_t sendNumber, Transfer* transfer) {
    // The transfer may have finished, or the request been sent again, since the buffer made
    // room: only a transfer that is still this request's current one resumes.
    auto found = active_.find(transfer);
    if (found == active_.end() || transfer->request != request ||
        request->sendNumber.load() != sendNumber) {
        return;
    }
    spdlog::debug("[net][{}]{}: Resuming streaming transfer", sendNumber, request->tag);
    curl_easy_pause(transfer->easy, CURLPAUSE_CONT);
}

size_t CurlHttp::onWrite(char* data, size_t size, size_t count, void* context) {
    auto* transfer = static_cast<Transfer*>(context);
    CurlHttp* http = transfer->module;
    HttpRequest* request = transfer->request;
    size_t n = size * count;
    if (n == 0) {
        return 0;
    }
    if (request->maxResponseSize != 0 && transfer->downloaded + n > request->maxResponseSize) {
        spdlog::error("[net][{}]{}: Response body longer than the {} bytes expected",
                      request->sendNumber.load(), request->tag, request->maxResponseSize);
        return 0;
    }
    std::uint64_t limit = http->getDownloadSpeedLimit();
    if (limit != 0 && http->throttle(transfer, http->downloadPace_, limit, n)) {
        return CURL_WRITEFUNC_PAUSE;
    }
    size_t ring = request->response.getRingCapacity();
    if (ring != 0 && n > ring) {
        // It could never fit: pausing would wait forever.
        spdlog::error("[net][{}]{}: Response piece of {} bytes exceeds the streaming buffer of {}",
                      request->sendNumber.load(), request->tag, n, ring);
        return 0;
    }
    if (!request->response.write(data, n)) {
        spdlog::debug("[net][{}]{}: Pausing streaming transfer", request->sendNumber.load(),
                      request->tag);
        return CURL_WRITEFUNC_PAUSE;
    }
    transfer->downloaded += static_cast<std::uint32_t>(n);
    transfer->progress(static_cast<std::uint32_t>(n), 0);
    return n;
}

size_t CurlHttp::onRead(char* data, size_t size, size_t count, void* context) {
    auto* transfer = static_cast<Transfer*>(context);
    CurlHttp* http = transfer->module;
    HttpRequest* request = transfer->request;
    size_t n = size * count;
    size_t length = request->body.size();
    if (transfer->uploaded + n > length) {
        if (transfer->uploaded > length) {
            spdlog::error(
                "[net][{}]{}: Invalid upload progress. Size: {} Count: {} Uploaded: {} Body: {}",
                request->sendNumber.load(), request->tag, size, count, transfer->uploaded, length);
            return CURL_READFUNC_ABORT;
        }
        n = length - transfer->uploaded;
    }
    if (n == 0) {
        return 0;
    }
    std::uint64_t limit = http->getUploadSpeedLimit();
    if (limit != 0) {
        n = uploadPiece(limit, n);
        if (http->throttle(transfer, http->uploadPace_, limit, n)) {
            return CURL_READFUNC_PAUSE;
        }
    }
    std::memcpy(data, request->body.data() + transfer->uploaded, n);
    transfer->uploaded += static_cast<std::uint32_t>(n);
    transfer->progress(0, static_cast<std::uint32_t>(n));
    return n;
}

int CurlHttp::onSeek(void* context, curl_off_t offset, int origin) {
    auto* transfer = static_cast<Transfer*>(context);
    HttpRequest* request = transfer->request;
    curl_off_t position = offset;
    if (origin == SEEK_CUR) {
        position += transfer->uploaded;
    } else if (origin != SEEK_SET) {
        if (origin != SEEK_END) {
            spdlog::error("[net][{}]{}: Invalid seek: {}", request->sendNumber.load(),
                          request->tag, origin);
        }
        position += static_cast<curl_off_t>(request->body.size());
    }
    if (position < 0 || position > static_cast<curl_off_t>(request->body.size())) {
        return CURL_SEEKFUNC_FAIL;
    }
    auto uploaded = static_cast<std::uint32_t>(position);
    if (uploaded != transfer->uploaded) {
        transfer->uploaded = uploaded;
        // A rewind is reported at once, with the pieces held back before it.
        transfer->progress(0, 0, true);
    }
    return CURL_SEEKFUNC_OK;
}

size_t CurlHttp::onHeader(char* data, size_t size, size_t count, void* context) {
    auto* transfer = static_cast<Transfer*>(context);
    HttpRequest* request = transfer->request;
    size_t n = size * count;
    std::string_view line(data, n);
    std::int32_t sendNumber = request->sendNumber;
    // Logged without the line end.
    std::string shown = redactUrl(line.substr(0, line.find_last_not_of("\r\n") + 1));
    switch (classifyHeaderLine(line)) {
        case HeaderLineKind::kEnd: {
            spdlog::debug("[net][{}]{}: HEADERS FINISHED", sendNumber, request->tag);
            auto found = request->headers.find("velmora-original-content-length");
            if (found != request->headers.end()) {
                request->originalContentLength = parseOriginalContentLength(found->second);
            }
            // The body is stored once when its size is known up front: the service's own
            // figure of the decoded size, else the transport's.
            std::uint64_t expected = 0;
            if (request->originalContentLength > 0) {
                expected = static_cast<std::uint64_t>(request->originalContentLength);
            } else if (auto length = request->headers.find("content-length");
                       length != request->headers.end()) {
                expected = parseContentLength(length->second);
            }
            if (request->maxResponseSize != 0) {
                expected = std::min(expected, request->maxResponseSize);
            }
            if (expected > 0 && expected <= std::numeric_limits<size_t>::max()) {
                request->response.setExpectedSize(static_cast<size_t>(expected));
            }
            break;
        }
        case HeaderLineKind::kShort:
            spdlog::warn("[net][{}]{}: HEADER UNPROCESSED: {}", sendNumber, request->tag, shown);
            break;
        case HeaderLineKind::kStatusLine:
            spdlog::debug("[net][{}]{}: HEADERS START: {}", sendNumber, request->tag, shown);
            request->headers.clear();
            break;
        case HeaderLineKind::kField:
            spdlog::debug("[net][{}]{}: HEADER: {}", sendNumber, request->tag, shown);
            if (auto field = parseHeaderField(line)) {
                request->headers[field->first] = field->second;
            }
            break;
    }
    return n;
}

int CurlHttp::onDebug(CURL*, curl_infotype type, char* data, size_t size, void* context) {
    if (type != CURLINFO_TEXT || size < 2) {
        return 0;
    }
    std::string_view text(data, size);
    if (size > 10 && text.starts_with("Expire in ")) {
        return 0;
    }
    HttpRequest* request = static_cast<Transfer*>(context)->request;
    spdlog::debug("[net][{}]{}: DF: {}", request->sendNumber.load(), request->tag,
                  redactUrl(text.substr(0, size - 1)));
    return 0;
}

}  // namespace velmora
