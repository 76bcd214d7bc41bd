#include "request/network_request.h"

#include <cstring>

#include <spdlog/spdlog.h>

#include "http/http_request_buffer.h"
#include "velmora/flatbuffer_byte_array.h"
#include "velmora/vector_byte_array.h"

namespace velmora {
namespace {

constexpr std::size_t kPrefixSize = sizeof(flatbuffers::uoffset_t);

std::uint32_t readLittleEndian32(const std::uint8_t* p) {
    return p[0] | p[1] << 8 | p[2] << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

}  // namespace

NetworkRequest::NetworkRequest(RequestKind kind, std::shared_ptr<MutableActionData> actionData)
    : Request(kind, std::move(actionData)) {}

NetworkRequest::~NetworkRequest() = default;

std::unique_ptr<ByteArray> NetworkRequest::getMessage() { return std::move(message_); }

std::string NetworkRequest::getTextMessage(const std::uint8_t* data, std::size_t length) const {
    return requestWire(getKind()).message->toText(data, length);
}

std::string NetworkRequest::getTextResponse(const std::uint8_t* data, std::size_t length) const {
    return requestWire(getKind()).response->toText(data, length);
}

std::string_view NetworkRequest::getMessageSchema() const {
    return requestWire(getKind()).message->schemaText();
}

std::string_view NetworkRequest::getResponseSchema() const {
    return requestWire(getKind()).response->schemaText();
}

bool NetworkRequest::verifyFlatbuffer(const std::uint8_t* data, std::size_t length) const {
    const WireSchema& response = *requestWire(getKind()).response;
    return responseFraming_ == ResponseFraming::kPlain ? response.verifyPlain(data, length)
                                                       : response.verify(data, length);
}

bool NetworkRequest::processData(HttpRequestBuffer& buffer) {
    const std::uint8_t* prefix = nullptr;
    if (expectedSize_ == 0) {
        const std::size_t got = buffer.read(&prefix, kPrefixSize);
        if (got < kPrefixSize) {
            // One to three stray bytes: leave them where they are, read nothing past them.
            buffer.unread(got);
            return false;
        }
        expectedSize_ = readLittleEndian32(prefix);
        if (expectedSize_ == 0) {
            spdlog::critical("[req]{}: Corrupt flatbuffer received", getTypeName());
            return false;
        }
    }
    const std::uint8_t* block = nullptr;
    const std::size_t got = buffer.read(&block, expectedSize_);
    if (got < expectedSize_) {
        buffer.unread(got);
        return false;
    }
    // The block by itself, at an 8-byte boundary: how a service that builds each response as
    // a plain flatbuffer aligns it. The response buffer holds it there only by chance. A
    // request that keeps its response reads it from a copy of its own, the one copy it keeps.
    const bool keeps = keepsResponse();
    std::shared_ptr<HeldResponse> copy;
    const std::uint8_t* plain = block;
    if (keeps || reinterpret_cast<std::uintptr_t>(block) % 8 != 0) {
        copy = std::make_shared<HeldResponse>((expectedSize_ + 7) / 8);
        std::memcpy(copy->data(), block, expectedSize_);
        plain = reinterpret_cast<const std::uint8_t*>(copy->data());
    }
    responseFraming_ = ResponseFraming::kPlain;
    if (verifyFlatbuffer(plain, expectedSize_)) {
        return processHeld(std::move(copy), plain, expectedSize_);
    }
    copy.reset();
    // Otherwise the block aligned from its length in front, as the size-prefixed messages are
    // built: the prefix and the block together at an 8-byte boundary. In the response buffer
    // both hold when the prefix was read just now and every earlier response kept that
    // framing; otherwise a copy restores them.
    const std::uint8_t* framed = prefix;
    if (keeps || prefix == nullptr || prefix + kPrefixSize != block ||
        reinterpret_cast<std::uintptr_t>(prefix) % 8 != 0) {
        copy = std::make_shared<HeldResponse>((kPrefixSize + expectedSize_ + 7) / 8);
        auto* bytes = reinterpret_cast<std::uint8_t*>(copy->data());
        std::memcpy(bytes, &expectedSize_, kPrefixSize);  // little-endian hosts only, as flatbuffers
        std::memcpy(bytes + kPrefixSize, block, expectedSize_);
        framed = bytes;
    }
    const std::size_t length = kPrefixSize + expectedSize_;
    responseFraming_ = ResponseFraming::kSizePrefixed;
    if (!verifyFlatbuffer(framed, length)) {
        spdlog::critical("[req]{}: Corrupt flatbuffer received", getTypeName());
        return false;
    }
    return processHeld(std::move(copy), framed, length);
}

bool NetworkRequest::processHeld(std::shared_ptr<HeldResponse> held, const std::uint8_t* data,
                                 std::size_t length) {
    heldResponse_ = std::move(held);
    const bool processed = processFlatbuffer(data, length);
    heldResponse_.reset();
    return processed;
}

void NetworkRequest::setMessage(flatbuffers::FlatBufferBuilder& fbb, flatbuffers::Offset<void> root) {
    finishWire(fbb, root, requestWire(getKind()).message->identifier);
    message_ = std::make_unique<FlatbufferByteArray>(std::move(fbb));
}

void NetworkRequest::setMessage(std::vector<std::uint8_t> message) {
    message_ = std::make_unique<VectorByteArray>(std::move(message));
}

void NetworkRequest::rearm() {
    clearFinished();
    expectedSize_ = 0;
}

void NetworkRequest::storeError(std::int32_t error) {
    if (error != kSuccess && getActionData()) getActionData()->setError(error);
}

}  // namespace velmora
