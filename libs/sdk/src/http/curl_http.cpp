#include "http/curl_http.h"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <cassert>
#include <cstring>
#include <string_view>
#include <utility>

#include "http/curl_debug_log.h"
#include "http/curl_global.h"
#include "http/curl_options.h"
#include "http/expected_body_size.h"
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
    // Set once the attempt was begun again on a new connection (see beginAgainOnNewConnection).
    bool onNewConnection = false;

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
    const bool speedTimerArmed = pacer_.isTimerArmed();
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
    pacer_.disarm();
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
    request->transportError.clear();
    auto transfer = std::make_unique<Transfer>();
    transfer->module = this;
    transfer->request = request;
    // The first report waits its interval like the others: a request shorter than that reports
    // once, with its finish, instead of crossing to the listener's loop twice.
    transfer->reportedAt = SpeedLimit::steadyMicros();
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
    const CurlTransport transport{getUserAgent(), static_cast<long>(getConnectTimeout()),
                                  headers_, getProxy()};
    const CurlTransferHooks hooks{onWrite, onRead, onSeek, onHeader, onDebug, raw};
    if (!setCurlOptions(raw->easy, *request, transport, hooks) ||
        curl_multi_add_handle(multi_, raw->easy) != CURLM_OK) {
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
    pacer_.forget(transfer);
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
        if (beginAgainOnNewConnection(transfer, result, code)) {
            continue;
        }
        // A transfer that failed after its status line (truncated body, time-out, low speed)
        // is a failure, whatever the status line said.
        request->status = result == CURLE_OK ? static_cast<std::int32_t>(code) : 0;
        request->transportError =
            result == CURLE_OK ? std::string()
                               : fmt::format("libcurl error {} ({})", static_cast<int>(result),
                                             curl_easy_strerror(result));
        if (curlDebugLogging()) {
            logCurlTimings(easy, *request, result);
        }
        transfer->flushProgress();
        release(transfer);
        onHttpRequestFinished(request);
        if (!alive.alive()) {
            return;
        }
    }
}

// A service ends kept-alive connections that idle past its limit. Over TLS it says so first,
// and libcurl (before 8.x) takes the pending close_notify for a live connection: it reuses the
// dead one, fails, and tries again on the next kept one, up to five times. After a pause the
// pool may hold more dead connections than that, and the request would fail without having
// reached the service. Such an attempt is begun again once, on a new connection, unreported.
bool CurlHttp::beginAgainOnNewConnection(Transfer* transfer, CURLcode result, long code) {
    if ((result != CURLE_SEND_ERROR && result != CURLE_RECV_ERROR) || code != 0 ||
        transfer->downloaded != 0 || transfer->onNewConnection) {
        return false;
    }
    long connects = 0;
    if (curl_easy_getinfo(transfer->easy, CURLINFO_NUM_CONNECTS, &connects) != CURLE_OK ||
        connects != 0) {
        return false;
    }
    HttpRequest* request = transfer->request;
    spdlog::debug("[net][{}]{}: Kept connections were closed by the server, sending on a new one",
                  request->sendNumber.load(), request->tag);
    transfer->onNewConnection = true;
    curl_multi_remove_handle(multi_, transfer->easy);
    if (transfer->uploaded != 0) {
        // The body is read again from its start: reported as libcurl's own rewinds are.
        transfer->uploaded = 0;
        transfer->progress(0, 0, true);
    }
    // Should it not start again, the attempt ends as it was going to.
    return curl_easy_setopt(transfer->easy, CURLOPT_FRESH_CONNECT, 1L) == CURLE_OK &&
           curl_multi_add_handle(multi_, transfer->easy) == CURLM_OK;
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
    if (limit != 0 && http->pacer_.throttle(transfer, transfer->easy,
                                            SpeedPacer::Direction::kDownload, limit, n)) {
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
    const auto body = request->sentBody();
    size_t length = body.size();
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
        if (http->pacer_.throttle(transfer, transfer->easy, SpeedPacer::Direction::kUpload,
                                  limit, n)) {
            return CURL_READFUNC_PAUSE;
        }
    }
    std::memcpy(data, body.data() + transfer->uploaded, n);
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
        position += static_cast<curl_off_t>(request->sentBody().size());
    }
    if (position < 0 || position > static_cast<curl_off_t>(request->sentBody().size())) {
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
            // The body is stored once when its size is known up front.
            if (const std::size_t expected = expectedBodySize(
                    request->originalContentLength, request->headers, request->maxResponseSize);
                expected > 0) {
                request->response.setExpectedSize(expected);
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
    logCurlDebugText(*static_cast<Transfer*>(context)->request, type, data, size);
    return 0;
}

}  // namespace velmora
