#pragma once
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "support/temp_folder.h"

namespace httplib {
class SSLServer;
}

namespace velmora::test {

// The connect timeout that tests give the clients of a loopback service. A TLS handshake with a
// server running under TSan on a loaded machine has taken over 30 seconds, three times the SDK's
// own limit: a test must not fail only because its machine is slow.
constexpr std::int32_t kLoopbackConnectTimeout = 300;

// One request as the service received it.
struct RecordedRequest {
    std::string method;
    std::string path;
    std::string query;                                  // raw text after '?', empty without one
    std::multimap<std::string, std::string> headers;    // names in lower case
    std::string body;
    int remotePort = 0;  // the client's side of the connection that carried the request
};

// An answer and the way it is delivered. The defaults send `body` at once with status 200.
struct ServiceResponse {
    int status = 200;
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers;
    // When set, the body is this many bytes of patternBytes() instead of `body`, generated
    // while sending (for bodies too large to hold).
    std::optional<std::uint64_t> patternSize;
    std::chrono::milliseconds delay{0};       // waited before the status line goes out
    std::size_t dripChunk = 0;                // with dripInterval: send the body in such pieces
    std::chrono::milliseconds dripInterval{0};
    // When set, Content-Length still announces the whole body but the connection closes after
    // this many body bytes (0: right after the headers).
    std::optional<std::uint64_t> cutAfter;
};

using ServiceHandler = std::function<ServiceResponse(const RecordedRequest&)>;
// A scripted fault rewrites the handler's answer for one request.
using ServiceFault = std::function<void(ServiceResponse&)>;

namespace faults {
// Answers `code` with `body` instead of the handler's answer.
ServiceFault status(int code, std::string body = {});
// Waits before answering.
ServiceFault delay(std::chrono::milliseconds wait);
// Announces the whole body but closes the connection after `sent` bytes of it.
ServiceFault truncate(std::uint64_t sent);
// Sends the body in `chunk`-byte pieces with `interval` between them.
ServiceFault drip(std::size_t chunk, std::chrono::milliseconds interval);
// Sends the status line and headers, then closes the connection without a body byte.
ServiceFault drop();
// Answers 200 with `size` pattern bytes, generated while sending.
ServiceFault oversized(std::uint64_t size);
}  // namespace faults

// The deterministic bytes of ServiceResponse::patternSize, from `offset` on.
std::string patternBytes(std::uint64_t offset, std::size_t count);

// An HTTPS server on 127.0.0.1 for tests, with a CA and certificate made at construction.
// Every path answers POST only: a path's handler (404 without one), after the next scripted
// fault of that path, if any. Every request is logged before it is answered.
//
// Threads: the server answers on its own threads; every method may be called from any thread.
class LoopbackHttpsService {
public:
    LoopbackHttpsService();
    // A service with an identity made beforehand (PEM texts of its certificate and private key),
    // for clients built to trust and pin it; caFile() and pin() then name nothing.
    LoopbackHttpsService(const std::string& certPem, const std::string& keyPem);
    // Stops the server.
    ~LoopbackHttpsService();

    LoopbackHttpsService(const LoopbackHttpsService&) = delete;
    LoopbackHttpsService& operator=(const LoopbackHttpsService&) = delete;

    // Listens on `port` of 127.0.0.1, a free one when 0; returns once connections are accepted.
    // A second start() while running does nothing.
    void start(int port = 0);
    // Closes the listening socket and every connection, and waits for the server threads.
    void stop();
    // From the next start() on, speaks TLS 1.`minor` only. Versions before 1.2 get the plain
    // RSA key exchange, the only one of theirs that a client of today can verify (their
    // signed key exchanges use MD5 and SHA-1): such a server needs an RSA identity.
    void speakOnlyTls(int minor) { tlsMinor_ = minor; }
    // From the next start() on, keeps an idle connection open for `seconds` (1 by default, so
    // that stop() need not wait long for a client that keeps its connections).
    void keepIdleConnections(int seconds) { keepAliveSeconds_ = seconds; }

    int port() const { return port_; }
    // "https://127.0.0.1:<port>" followed by `pathAndQuery`.
    std::string url(const std::string& pathAndQuery) const;
    // PEM file of the CA that signed the server certificate.
    std::string caFile() const;
    // libcurl pin of the server key ("sha256//...").
    const std::string& pin() const { return pin_; }
    // A well-formed pin of another key.
    static std::string wrongPin();

    // Sets (or replaces) the handler of `path`.
    void handle(const std::string& path, ServiceHandler handler);
    // Sets the handler of every path that starts with `prefix` and has no handler of its own
    // (the longest matching prefix wins). Such requests are logged without their bodies, which
    // carry bulk data.
    void handlePrefix(const std::string& prefix, ServiceHandler handler);
    // Appends faults for `path`; each applies to one later request, in order.
    void script(const std::string& path, std::vector<ServiceFault> faults);

    // The log, oldest first; optionally only one path's requests.
    std::vector<RecordedRequest> requests() const;
    std::vector<RecordedRequest> requests(const std::string& path) const;
    std::size_t requestCount(const std::string& path) const;
    void clearRequests();

private:
    // Picks what to answer `request`: handler, then the next fault of its path.
    ServiceResponse answer(const RecordedRequest& request);

    TempFolder folder_;
    std::string pin_;
    std::unique_ptr<httplib::SSLServer> server_;
    std::thread thread_;
    int port_ = 0;
    int tlsMinor_ = -1;
    int keepAliveSeconds_ = 1;  // -1: every version the library allows

    mutable std::mutex mutex_;
    std::map<std::string, ServiceHandler> handlers_;
    std::map<std::string, ServiceHandler> prefixHandlers_;
    std::map<std::string, std::deque<ServiceFault>> faults_;
    std::vector<RecordedRequest> log_;
};

}  // namespace velmora::test
