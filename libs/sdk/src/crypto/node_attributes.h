#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>

#include "velmora/flatbuffer_byte_array.h"

namespace velmora {

class MutableNodeData;
class NodeData;

// The clear form of a node's encrypted attributes: a NodeAttributes flatbuffer without file
// identifier. These two functions are the only place that maps node fields to attribute fields
// and back; the crypto schemes seal and open the bytes around them.
//
// Both run on the calling thread and log under `where` (the operation that uses them).

// The finished flatbuffer of the node's name (its own or its type's fixed name), hashes,
// modification time (left out when 0) and the extended member its type calls for.
std::unique_ptr<FlatbufferByteArray> buildNodeAttributes(const NodeData& node, const char* where);

// Verifies `size` bytes as NodeAttributes (depth 64, 1000000 tables, alignment checked; bytes
// that do not start on an 8-byte boundary are verified and read from an aligned copy) and, when
// they verify, writes what they carry into `node`. False, with "Invalid flatbuffer node
// attributes" and the node untouched, when they do not. A missing name is only a warning.
bool applyNodeAttributes(const std::uint8_t* data, std::size_t size, MutableNodeData& node,
                         const char* where);

}  // namespace velmora
