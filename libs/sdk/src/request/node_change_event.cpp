/*
 * Builds the event a node change publishes, and cuts names down for text fields; the two helpers
 * share no state.
 */
#include "request/node_change_event.h"

#include "velmora/log_site.h"

namespace velmora {

std::shared_ptr<MutableEventData> makeChangeEvent(std::int32_t type, std::uint64_t clientId,
                                                  std::uint64_t nodeId, std::uint64_t ownClientId) {
    auto event = std::make_shared<MutableEventData>(type);
    // A client id of 0 also counts as external: with ownClientId 7, clientId 7 gives 0, while 0 or
    // 9 gives 1.
    event->setExternal(clientId == 0 || clientId != ownClientId ? 1 : 0);
    event->setNumber(static_cast<std::int64_t>(clientId));
    if (nodeId != 0) {
        event->setHandle(nodeId);
    }
    return event;
}

std::string nameAsText(std::string name) {
    const auto nul = name.find('\0');
    if (nul != std::string::npos) {
        logAt("velmora::nameAsText", spdlog::level::warn,
              "A name holds a NUL character; it is cut there ({} of {} bytes kept)", nul,
              name.size());
        name.resize(nul);
    }
    return name;
}

}  // namespace velmora
