#include "support/loopback_https_service.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <filesystem>
#include <fstream>

#include "support/test_certificates.h"

namespace velmora::test {

namespace faults {

ServiceFault status(int code, std::string body) {
    return [code, body = std::move(body)](ServiceResponse& response) {
        response.status = code;
        response.body = body;
        response.patternSize.reset();
    };
}

ServiceFault delay(std::chrono::milliseconds wait) {
    return [wait](ServiceResponse& response) { response.delay = wait; };
}

ServiceFault truncate(std::uint64_t sent) {
    return [sent](ServiceResponse& response) { response.cutAfter = sent; };
}

ServiceFault drip(std::size_t chunk, std::chrono::milliseconds interval) {
    return [chunk, interval](ServiceResponse& response) {
        response.dripChunk = chunk;
        response.dripInterval = interval;
    };
}

ServiceFault drop() {
    return [](ServiceResponse& response) {
        response.cutAfter = 0;
        // An empty body would be complete without a single byte.
        if (!response.patternSize && response.body.empty()) {
            response.patternSize = 1024;
        }
    };
}

ServiceFault oversized(std::uint64_t size) {
    return [size](ServiceResponse& response) {
        response.status = 200;
        response.patternSize = size;
    };
}

}  // namespace faults

std::string patternBytes(std::uint64_t offset, std::size_t count) {
    // A period of 251 (prime) so that shifted or repeated blocks never look right. Copied from
    // one precomputed run of periods so that large bodies cost no more than a memcpy.
    constexpr std::size_t kPeriod = 251;
    static const std::string run = [] {
        std::string bytes(kPeriod * 1024, '\0');
        for (std::size_t i = 0; i < bytes.size(); ++i) {
            bytes[i] = static_cast<char>(i % kPeriod);
        }
        return bytes;
    }();
    std::string bytes;
    bytes.reserve(count);
    std::size_t start = static_cast<std::size_t>(offset % kPeriod);
    while (bytes.size() < count) {
        std::size_t n = std::min(count - bytes.size(), run.size() - start);
        bytes.append(run, start, n);
        start = (start + n) % kPeriod;
    }
    return bytes;
}

namespace {

constexpr std::size_t kSendPiece = 64 * 1024;
constexpr std::size_t kServerThreads = 48;
// Body storage kept for the next requests: at most this many buffers, each of at most this size.
constexpr std::size_t kKeptBodies = 8;
constexpr std::size_t kKeptBodyCapacity = 2 * 1024 * 1024;

// Storage of earlier request bodies, for the next ones. Chunk bodies of a megabyte, grown piece
// by piece in fresh memory for each request, cost the service more CPU (copies and page faults)
// than the TLS and file writes of the transfer it serves. Shared by the server threads and
// bounded, so that what is kept does not grow with the number of threads.
class KeptBodies {
public:
    std::string take() {
        std::lock_guard<std::mutex> lock(mutex_);
        if (bodies_.empty()) return {};
        std::string body = std::move(bodies_.back());
        bodies_.pop_back();
        body.clear();
        return body;
    }

    void giveBack(std::string body) {
        if (body.capacity() > kKeptBodyCapacity) return;
        std::lock_guard<std::mutex> lock(mutex_);
        if (bodies_.size() < kKeptBodies) bodies_.push_back(std::move(body));
    }

private:
    std::mutex mutex_;
    std::vector<std::string> bodies_;
};

KeptBodies& keptBodies() {
    static KeptBodies kept;
    return kept;
}

std::size_t declaredLength(const httplib::Request& request) {
    const std::string text = request.get_header_value("Content-Length");
    std::size_t length = 0;
    std::from_chars(text.data(), text.data() + text.size(), length);
    return std::min(length, kKeptBodyCapacity);
}

void writeText(const std::filesystem::path& path, const std::string& text) {
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file << text;
    if (!file) {
        ADD_FAILURE() << "cannot write " << path;
    }
}

RecordedRequest record(const httplib::Request& request, std::string body) {
    RecordedRequest recorded{request.method, request.path, {}, {}, std::move(body),
                             request.remote_port};
    size_t question = request.target.find('?');
    if (question != std::string::npos) {
        recorded.query = request.target.substr(question + 1);
    }
    for (const auto& [name, value] : request.headers) {
        std::string lower = name;
        std::transform(lower.begin(), lower.end(), lower.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        recorded.headers.emplace(std::move(lower), value);
    }
    return recorded;
}

bool isContentType(const std::string& name) {
    return name.size() == 12 && std::equal(name.begin(), name.end(), "content-type",
                                            [](char a, char b) {
                                                return std::tolower(static_cast<unsigned char>(a)) == b;
                                            });
}

void deliver(const ServiceResponse& answer, httplib::Response& response) {
    if (answer.delay.count() > 0) {
        std::this_thread::sleep_for(answer.delay);
    }
    response.status = answer.status;
    std::string contentType = "application/octet-stream";
    for (const auto& [name, value] : answer.headers) {
        if (isContentType(name)) {
            contentType = value;
        } else {
            response.set_header(name, value);
        }
    }
    bool plain = !answer.patternSize && !answer.cutAfter && answer.dripChunk == 0;
    if (plain) {
        response.set_content(answer.body, contentType);
        return;
    }
    const std::uint64_t length = answer.patternSize ? *answer.patternSize : answer.body.size();
    const std::uint64_t cut = answer.cutAfter.value_or(length);
    const std::size_t piece = answer.dripChunk > 0 ? answer.dripChunk : kSendPiece;
    response.set_content_provider(
        static_cast<size_t>(length), contentType,
        [answer, cut, piece](size_t offset, size_t remaining, httplib::DataSink& sink) {
            if (offset >= cut) {
                return false;  // closes the connection short of the announced length
            }
            if (offset > 0 && answer.dripInterval.count() > 0) {
                std::this_thread::sleep_for(answer.dripInterval);
            }
            size_t count = static_cast<size_t>(
                std::min<std::uint64_t>({remaining, piece, cut - offset}));
            std::string bytes = answer.patternSize ? patternBytes(offset, count)
                                                   : answer.body.substr(offset, count);
            return sink.write(bytes.data(), bytes.size());
        });
}

}  // namespace

LoopbackHttpsService::LoopbackHttpsService() {
    TestCertificates certificates = generateTestCertificates();
    pin_ = certificates.pin;
    writeText(folder_.path() / "ca.pem", certificates.caPem);
    writeText(folder_.path() / "server.pem", certificates.certPem);
    writeText(folder_.path() / "server.key", certificates.keyPem);
}

LoopbackHttpsService::LoopbackHttpsService(const std::string& certPem, const std::string& keyPem) {
    writeText(folder_.path() / "server.pem", certPem);
    writeText(folder_.path() / "server.key", keyPem);
}

LoopbackHttpsService::~LoopbackHttpsService() {
    stop();
}

void LoopbackHttpsService::start(int port) {
    if (server_) {
        return;
    }
    server_ = std::make_unique<httplib::SSLServer>((folder_.path() / "server.pem").c_str(),
                                                   (folder_.path() / "server.key").c_str());
    if (!server_->is_valid()) {
        ADD_FAILURE() << "the HTTPS server rejected its certificate";
        server_.reset();
        return;
    }
    if (tlsMinor_ >= 0) {
        SSL_CTX* context = server_->ssl_context();
        const int version = TLS1_VERSION + tlsMinor_;
        SSL_CTX_set_min_proto_version(context, version);
        SSL_CTX_set_max_proto_version(context, version);
        if (version < TLS1_2_VERSION) {
            SSL_CTX_set_security_level(context, 0);
            SSL_CTX_set_cipher_list(context, "AES128-SHA:AES256-SHA");
        }
    }
    // Clients paused by their own speed limits must not be cut off by the server.
    server_->set_write_timeout(30, 0);
    server_->set_read_timeout(30, 0);
    // stop() waits for idle keep-alive connections to time out; keep that short.
    server_->set_keep_alive_timeout(keepAliveSeconds_);
    // A real service keeps a connection for as many requests as the client sends over it; the
    // library's default closes it after 5, which would add a TLS handshake every 5 requests.
    server_->set_keep_alive_max_count(1000000);
    // The status line, headers and body go out in separate writes; without this each small
    // answer waits for the client's delayed acknowledgement (about 40 ms per exchange).
    server_->set_tcp_nodelay(true);
    // Each open connection holds a server thread while it idles between requests. A client
    // moves up to ten files each way with four chunk requests apiece, beside its API channel and
    // event long poll: the library's default of eight threads would queue connections behind
    // idle ones, which a real service never does.
    server_->new_task_queue = [] { return new httplib::ThreadPool(kServerThreads); };
    server_->Post(R"(.*)", [this](const httplib::Request& request, httplib::Response& response,
                                  const httplib::ContentReader& content) {
        std::string body = keptBodies().take();
        body.reserve(declaredLength(request));
        content([&body](const char* data, size_t length) {
            body.append(data, length);
            return true;
        });
        RecordedRequest recorded = record(request, std::move(body));
        deliver(answer(recorded), response);
        keptBodies().giveBack(std::move(recorded.body));
    });
    if (port == 0) {
        port_ = server_->bind_to_any_port("127.0.0.1");
    } else {
        port_ = server_->bind_to_port("127.0.0.1", port) ? port : -1;
    }
    if (port_ <= 0) {
        ADD_FAILURE() << "cannot bind a loopback port";
        server_.reset();
        return;
    }
    thread_ = std::thread([server = server_.get()] { server->listen_after_bind(); });
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!server_->is_running() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (!server_->is_running()) {
        ADD_FAILURE() << "the HTTPS server did not start";
    }
}

void LoopbackHttpsService::stop() {
    if (!server_) {
        return;
    }
    server_->stop();
    if (thread_.joinable()) {
        thread_.join();
    }
    server_.reset();
}

std::string LoopbackHttpsService::url(const std::string& pathAndQuery) const {
    return "https://127.0.0.1:" + std::to_string(port_) + pathAndQuery;
}

std::string LoopbackHttpsService::caFile() const {
    if (pin_.empty()) return {};
    return (folder_.path() / "ca.pem").string();
}

std::string LoopbackHttpsService::wrongPin() {
    return "sha256//AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=";
}

void LoopbackHttpsService::handle(const std::string& path, ServiceHandler handler) {
    std::lock_guard<std::mutex> lock(mutex_);
    handlers_[path] = std::move(handler);
}

void LoopbackHttpsService::handlePrefix(const std::string& prefix, ServiceHandler handler) {
    std::lock_guard<std::mutex> lock(mutex_);
    prefixHandlers_[prefix] = std::move(handler);
}

void LoopbackHttpsService::script(const std::string& path, std::vector<ServiceFault> faults) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto& queue = faults_[path];
    for (auto& fault : faults) {
        queue.push_back(std::move(fault));
    }
}

std::vector<RecordedRequest> LoopbackHttpsService::requests() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return log_;
}

std::vector<RecordedRequest> LoopbackHttpsService::requests(const std::string& path) const {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<RecordedRequest> matching;
    std::copy_if(log_.begin(), log_.end(), std::back_inserter(matching),
                 [&path](const RecordedRequest& request) { return request.path == path; });
    return matching;
}

std::size_t LoopbackHttpsService::requestCount(const std::string& path) const {
    return requests(path).size();
}

void LoopbackHttpsService::clearRequests() {
    std::lock_guard<std::mutex> lock(mutex_);
    log_.clear();
}

ServiceResponse LoopbackHttpsService::answer(const RecordedRequest& request) {
    ServiceHandler handler;
    ServiceFault fault;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        auto found = handlers_.find(request.path);
        if (found != handlers_.end()) {
            handler = found->second;
            log_.push_back(request);
        } else {
            std::size_t longest = 0;
            for (const auto& [prefix, prefixHandler] : prefixHandlers_) {
                if (request.path.starts_with(prefix) && prefix.size() >= longest) {
                    longest = prefix.size();
                    handler = prefixHandler;
                }
            }
            if (handler) {
                // Bulk bodies are left out of the log (a cleared copy would keep its storage).
                log_.push_back({request.method, request.path, request.query, request.headers, {}});
            } else {
                log_.push_back(request);
            }
        }
        auto queue = faults_.find(request.path);
        if (queue != faults_.end() && !queue->second.empty()) {
            fault = std::move(queue->second.front());
            queue->second.pop_front();
        }
    }
    // Handlers run outside the lock so that they may use the service themselves.
    ServiceResponse response;
    if (handler) {
        response = handler(request);
    } else {
        response.status = 404;
    }
    if (fault) {
        fault(response);
    }
    return response;
}

}  // namespace velmora::test
