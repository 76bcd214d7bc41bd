#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "event/mutable_event_data.h"
#include "velmora/node_data.h"

namespace velmora {

// The event a node change publishes, for changes made by this client and by others alike:
// external unless the response carries this client's own id (`ownClientId`, the API
// manager's); the response's client id as its number; for changes of one node also the node's
// handle (0: none).
std::shared_ptr<MutableEventData> makeChangeEvent(std::int32_t type, std::uint64_t clientId,
                                                  std::uint64_t nodeId, std::uint64_t ownClientId);

// A name as a text field can hold it: cut at the first NUL (logged), since nothing past it
// would survive the cache's text columns and the listeners' C strings.
std::string nameAsText(std::string name);

// The node cache's list of added nodes as the listeners' list.
template <class List>
std::shared_ptr<std::vector<std::shared_ptr<NodeData>>> asNodeList(
    const std::shared_ptr<List>& nodes) {
    auto list = std::make_shared<std::vector<std::shared_ptr<NodeData>>>();
    if (nodes) {
        list->assign(nodes->begin(), nodes->end());
    }
    return list;
}

}  // namespace velmora
