#pragma once

#include "velmora/action_listener.h"
#include "velmora/event_listener.h"

namespace velmora {

// One listener object for both action and event callbacks.
class MultiListener : public ActionListener, public EventListener {};

}  // namespace velmora
