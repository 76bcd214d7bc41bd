#pragma once
#include <flatbuffers/flatbuffers.h>

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "support/loopback_https_service.h"

namespace velmora::test {

// One message of a batch as the API endpoint received it.
struct ApiMessage {
    std::string identifier;           // its 4-character file identifier
    std::vector<std::uint8_t> bytes;  // the whole size-prefixed message
    std::string query;                // the batch's query text
};

// The API endpoint of the loopback service. It splits each POSTed batch at its size prefixes,
// checks every message's identifier against the protocol's message tables and verifies it,
// hands it to the handler registered for that identifier and answers, in message order, what
// the handlers return (normally one size-prefixed response each). A batch that does not split
// cleanly, or holds a message that is unknown, fails verification or has no handler, is
// answered 400 with the reason as body.
//
// Threads: handlers run on the service's threads, one batch at a time; every method may be
// called from any thread.
class ApiEndpoint {
public:
    // The bytes to answer for one message: a response, a cut one, or nothing at all.
    using Handler = std::function<std::vector<std::uint8_t>(const ApiMessage& message)>;

    // Installs itself as the handler of `path` on `service`, which must outlive it.
    explicit ApiEndpoint(LoopbackHttpsService& service, std::string path = "/api");

    // Sets (or replaces) the handler of messages with `identifier`.
    void handle(const std::string& identifier, Handler handler);
    // The handler of `identifier` (empty when none), so that a test can wrap it.
    Handler handler(const std::string& identifier) const;
    // Every message received so far, oldest first.
    std::vector<ApiMessage> messages() const;
    // Message counts of the batches received so far, oldest first.
    std::vector<std::size_t> batchSizes() const;
    // The endpoint's address on the service.
    std::string url() const;

    // A finished response of `identifier`, framed as a service frames it (lengthFramed), whose
    // first field (`error` in every error-only response) is `error`, written only when not 0.
    static std::vector<std::uint8_t> errorResponse(const std::string& identifier, std::int32_t error);

private:
    ServiceResponse answer(const RecordedRequest& request);

    LoopbackHttpsService& service_;
    const std::string path_;
    mutable std::mutex mutex_;
    std::map<std::string, Handler> handlers_;
    std::vector<ApiMessage> messages_;
    std::vector<std::size_t> batchSizes_;
};

// The root table of a message a handler received (the endpoint verified it).
template <class Table>
const Table* messageRoot(const ApiMessage& message) {
    return flatbuffers::GetSizePrefixedRoot<Table>(message.bytes.data());
}

// The value of `name` in a batch's query text ("s=<session>&..."), empty when absent.
std::string queryValue(const std::string& query, const std::string& name);

}  // namespace velmora::test
