#include "request/large_message_builder.h"

#include "platform/mapped_memory.h"

namespace velmora {

namespace {

class MappedMessageAllocator final : public flatbuffers::Allocator {
public:
    std::uint8_t* allocate(std::size_t size) override {
        return MappedAllocator<std::uint8_t>().allocate(size);
    }
    void deallocate(std::uint8_t* block, std::size_t size) override {
        MappedAllocator<std::uint8_t>().deallocate(block, size);
    }
};

}  // namespace

flatbuffers::FlatBufferBuilder largeMessageBuilder() {
    // Stateless, and never destroyed: a message may be freed while the process exits.
    static auto* const allocator = new MappedMessageAllocator();
    return flatbuffers::FlatBufferBuilder(1024, allocator, false);
}

}  // namespace velmora
