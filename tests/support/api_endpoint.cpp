/*
 * Serves the loopback API endpoint. The constructor registers answer() on the service path.
 * answer() splits each POSTed body at 4-byte little-endian size prefixes, finds each message's
 * schema in the request catalogue by its identifier and verifies it. Then, under the mutex, it
 * picks every message's handler and records the batch before any handler runs. Handlers run
 * outside the lock, in message order, and their bytes are joined into the response body. A
 * framing, schema, verification or handler failure answers 400 and records nothing.
 */
#include "support/api_endpoint.h"

#include <fmt/format.h>

#include <algorithm>

#include "request/request_catalogue.h"
#include "support/response_framing.h"

namespace velmora::test {
namespace {

// Bytes in the little-endian size prefix ahead of every message; the size it holds does not count
// the prefix itself.
constexpr std::size_t kPrefixSize = 4;

// Linear search of the catalogue: rows without a message schema are skipped, and the first row
// whose identifier matches wins.
const WireSchema* messageSchema(const std::string& identifier) {
    for (const auto& row : requestCatalogue())
        if (row.message != nullptr && row.message->identifier == identifier) return row.message;
    return nullptr;
}

ServiceResponse badRequest(std::string reason) {
    ServiceResponse response;
    response.status = 400;
    response.body = std::move(reason);
    return response;
}

}  // namespace

// Walks the &-separated pairs, each ending at the next '&' or at the end of the text. For query
// "s=ab&t=c" and name "t", the pair at 0 does not start with "t=", so at moves to 5, which does,
// and "c" is returned. The match needs "name=" at a pair's start, so name "s" does not match a
// pair "st=1". When find gives npos, min clamps the end to the size.
std::string queryValue(const std::string& query, const std::string& name) {
    const std::string key = name + "=";
    std::size_t at = 0;
    while (at < query.size()) {
        const std::size_t end = std::min(query.find('&', at), query.size());
        if (query.compare(at, key.size(), key) == 0) return query.substr(at + key.size(), end - at - key.size());
        at = end + 1;
    }
    return {};
}

ApiEndpoint::ApiEndpoint(LoopbackHttpsService& service, std::string path)
    : service_(service), path_(std::move(path)) {
    // The lambda captures this, so the service calls into this object for as long as the path is
    // served.
    service_.handle(path_, [this](const RecordedRequest& request) { return answer(request); });
}

void ApiEndpoint::handle(const std::string& identifier, Handler handler) {
    std::lock_guard lock(mutex_);
    handlers_[identifier] = std::move(handler);
}

ApiEndpoint::Handler ApiEndpoint::handler(const std::string& identifier) const {
    std::lock_guard lock(mutex_);
    auto found = handlers_.find(identifier);
    // Returns a copy, so a test can wrap it and register the wrapper under the same identifier
    // without holding the lock.
    return found == handlers_.end() ? Handler() : found->second;
}

std::vector<ApiMessage> ApiEndpoint::messages() const {
    std::lock_guard lock(mutex_);
    return messages_;
}

std::vector<std::size_t> ApiEndpoint::batchSizes() const {
    std::lock_guard lock(mutex_);
    return batchSizes_;
}

std::string ApiEndpoint::url() const { return service_.url(path_); }

ServiceResponse ApiEndpoint::answer(const RecordedRequest& request) {
    const auto* body = reinterpret_cast<const std::uint8_t*>(request.body.data());
    std::vector<ApiMessage> batch;
    for (std::size_t offset = 0; offset < request.body.size();) {
        if (request.body.size() - offset < kPrefixSize) return badRequest("stray bytes after the last message");
        // Assembles the prefix little-endian: bytes 01 02 00 00 give 0x0201 = 513. The top byte is
        // cast before its shift so that it does not shift into the sign of an int.
        const std::uint32_t size = body[offset] | body[offset + 1] << 8 | body[offset + 2] << 16 |
                                   static_cast<std::uint32_t>(body[offset + 3]) << 24;
        // Checked against what remains after the prefix, written as a subtraction so that a huge
        // size cannot overflow an addition.
        if (size > request.body.size() - offset - kPrefixSize) return badRequest("message past the end of the batch");
        ApiMessage message;
        // The prefix stays with the message, since the size-prefixed verifier and messageRoot
        // expect it.
        message.bytes.assign(body + offset, body + offset + kPrefixSize + size);
        message.query = request.query;
        // Counting the prefix, the file identifier sits at bytes 8 to 11; a message shorter than 8
        // bytes keeps an empty identifier.
        if (size >= 8) message.identifier.assign(request.body, offset + 8, 4);
        // Each message is verified in a copy of its own, so a misaligned neighbour (which the
        // channel logs and sends all the same) does not spoil the messages after it.
        const auto* schema = messageSchema(message.identifier);
        if (schema == nullptr) return badRequest("unknown message " + message.identifier);
        if (!schema->verify(message.bytes.data(), message.bytes.size()))
            return badRequest("message " + message.identifier + " fails verification");
        batch.push_back(std::move(message));
        offset += kPrefixSize + size;
    }
    // Handlers are resolved and the batch is recorded under one lock, so messages_ and batchSizes_
    // stay in step; a missing handler returns before either is touched.
    std::vector<Handler> handlers;
    {
        std::lock_guard lock(mutex_);
        for (const auto& message : batch) {
            const auto found = handlers_.find(message.identifier);
            if (found == handlers_.end()) return badRequest("no handler for " + message.identifier);
            handlers.push_back(found->second);
        }
        messages_.insert(messages_.end(), batch.begin(), batch.end());
        batchSizes_.push_back(batch.size());
    }
    ServiceResponse response;
    // Runs outside the lock, so a handler may call handle() or handler() without deadlock; a
    // handler that returns no bytes adds nothing to the body.
    for (std::size_t i = 0; i < batch.size(); ++i) {
        const auto bytes = handlers[i](batch[i]);
        response.body.append(bytes.begin(), bytes.end());
    }
    return response;
}

// Builds a table with one int32 field in slot 0; AddElement with default 0 leaves the field out
// when error is 0, so it reads back as the default.
std::vector<std::uint8_t> ApiEndpoint::errorResponse(const std::string& identifier, std::int32_t error) {
    flatbuffers::FlatBufferBuilder fbb;
    const auto start = fbb.StartTable();
    fbb.AddElement<std::int32_t>(flatbuffers::FieldIndexToOffset(0), error, 0);
    return lengthFramed(fbb, flatbuffers::Offset<void>(fbb.EndTable(start)), identifier);
}

}  // namespace velmora::test
