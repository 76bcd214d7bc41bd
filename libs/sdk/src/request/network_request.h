#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <flatbuffers/flatbuffers.h>

#include "platform/mapped_memory.h"
#include "request/request.h"
#include "velmora/byte_array.h"
#include "velmora/mutable_action_data.h"

namespace velmora {

class HttpRequestBuffer;

// Base of every request that travels to the server as a flatbuffers message.
//
// Wire form: the message is one size-prefixed flatbuffer (4-byte little-endian length, root
// offset, 4-character identifier, tables), a multiple of 8 bytes long. The response is a 4-byte
// length and a block of that many bytes. The block is read as a plain flatbuffer, at an 8-byte
// aligned address, when it verifies so (as a service builds it that aligns the block from its
// own start); otherwise, as a size-prefixed flatbuffer with its length in front, at an 8-byte
// aligned address (as a service builds it that aligns from the length). verifyFlatbuffer and
// processFlatbuffer receive the response in the framing responseFraming() names: the block
// alone, or the length and the block.
//
// Threads: the API manager's loop.
class NetworkRequest : public Request {
public:
    enum class ResponseFraming { kPlain, kSizePrefixed };

    NetworkRequest(RequestKind kind, std::shared_ptr<MutableActionData> actionData);
    ~NetworkRequest() override;

    // Hands over the message built by the constructor, to the caller's ownership; afterwards
    // (and for a request that built none) null. Requests that are sent again build a fresh
    // one here.
    virtual std::unique_ptr<ByteArray> getMessage();
    // Single-line texts of a message or response of this request, for debug logs.
    virtual std::string getTextMessage(const std::uint8_t* data, std::size_t length) const;
    virtual std::string getTextResponse(const std::uint8_t* data, std::size_t length) const;
    virtual std::string_view getMessageSchema() const;
    virtual std::string_view getResponseSchema() const;
    // The response carries this request's response identifier and verifies as its table.
    virtual bool verifyFlatbuffer(const std::uint8_t* data, std::size_t length) const;
    // Reads a verified response into the request and its action data. A non-zero `error` of
    // the response is stored as the action's error and no results are read. False only when
    // the response cannot be used at all.
    virtual bool processFlatbuffer(const std::uint8_t* data, std::size_t length) = 0;

    // Verifies a response that arrived as a plain flatbuffer by itself (a change replayed from
    // the events response) and makes processFlatbuffer read it so.
    bool verifyPlainResponse(const std::uint8_t* data, std::size_t length) {
        responseFraming_ = ResponseFraming::kPlain;
        return verifyFlatbuffer(data, length);
    }

    // Reads this request's response from the front of `buffer`: the size prefix (once), then
    // the whole response, which is verified and processed. False, with nothing consumed past
    // what is available, when the prefix or the response is incomplete, or when the response
    // is corrupt or was not accepted.
    bool processData(HttpRequestBuffer& buffer);

    // Storage of a response held past its reading: 8-byte words, so that its start is on an
    // 8-byte boundary. A large one (a whole tree) is mapped apart, so that its pages go back to
    // the system when it is freed, whichever thread frees it.
    using HeldResponse = std::vector<std::uint64_t, MappedAllocator<std::uint64_t>>;

protected:
    // Finishes the message under construction in `fbb` with this request's message identifier
    // and keeps it as the message.
    void setMessage(flatbuffers::FlatBufferBuilder& fbb, flatbuffers::Offset<void> root);
    // Keeps a message prepared elsewhere as it is.
    void setMessage(std::vector<std::uint8_t> message);
    // Makes a reused request (leading, trailing) ready for another batch.
    void rearm();

    // How the response being verified or processed is framed; size-prefixed until processData
    // has looked at a response.
    ResponseFraming responseFraming() const { return responseFraming_; }
    // The root table of a verified response, in its framing.
    template <class Table>
    const Table* responseRoot(const std::uint8_t* data) const {
        return responseFraming_ == ResponseFraming::kPlain ? flatbuffers::GetRoot<Table>(data)
                                                           : flatbuffers::GetSizePrefixedRoot<Table>(data);
    }
    // The reading of responses that carry only `error`: a present, non-zero code becomes the
    // action's error; the response is accepted in every case.
    template <class Table>
    bool processErrorOnly(const std::uint8_t* data) {
        storeError(responseRoot<Table>(data)->error());
        return true;
    }
    // Stores a non-zero response error in the action data (when there is one).
    void storeError(std::int32_t error);

    // True for a request that reads its response after processFlatbuffer returns (a whole
    // tree, read node by node as it is stored): processData then hands processFlatbuffer the
    // response in storage of its own, which takeHeldResponse() hands over, so that keeping it
    // takes no further copy. Asked once per response, before it is read.
    virtual bool keepsResponse() const { return false; }
    // Inside processFlatbuffer of a request that keeps its response: the storage its `data`
    // lies in, handed over (null elsewhere, e.g. for a response replayed from another). What
    // is not taken is freed when processFlatbuffer returns.
    std::shared_ptr<HeldResponse> takeHeldResponse() { return std::move(heldResponse_); }

private:
    // processFlatbuffer with `held` (may be null) as the storage takeHeldResponse hands over.
    bool processHeld(std::shared_ptr<HeldResponse> held, const std::uint8_t* data, std::size_t length);

    std::uint32_t expectedSize_ = 0;  // size prefix of the response, 0 until read
    ResponseFraming responseFraming_ = ResponseFraming::kSizePrefixed;
    std::unique_ptr<ByteArray> message_;
    std::shared_ptr<HeldResponse> heldResponse_;
};

}  // namespace velmora
