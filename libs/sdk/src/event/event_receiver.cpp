#include "event/event_receiver.h"

#include "velmora/log_site.h"

namespace velmora {

EventReceiver::EventReceiver(HttpModule* transport, ApiManager* manager)
    : transport_(transport), manager_(manager) {}

void EventReceiver::setSession(std::string_view session) {
    query_ = "s=" + std::string(session);
}

void EventReceiver::start(std::string_view link) {
    link_ = std::string(link);
}

void EventReceiver::reset() {
    logAt("velmora::EventReceiver::reset", spdlog::level::debug, "[evtr] Stopping event receiver");
}

}  // namespace velmora
