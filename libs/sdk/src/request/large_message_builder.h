#pragma once
#include <flatbuffers/flatbuffers.h>

namespace velmora {

// A builder for a message that may grow large (a list of nodes, a whole tree's keys). Its storage
// is mapped apart once large (see platform/mapped_memory.h): the blocks it outgrows while it
// doubles, and the message itself once sent, go back to the system without passing through the
// C library's free, which would raise the allocator's bounds for the whole process.
flatbuffers::FlatBufferBuilder largeMessageBuilder();

}  // namespace velmora
