#pragma once
#include <functional>
#include <memory>

#include "velmora/event_listener.h"

namespace velmora {

// The API manager as the requests and the request channel use it: the session operations they
// run and the event listener interface through which they publish events. Only what those
// callers need is declared here; the manager that owns the modules implements it.
//
// Threads: every operation is called on the API manager's loop (the SDK loop), and every
// completion runs there, exactly once, never inline.
class ApiManager : public EventListener {
public:
    ~ApiManager() override = default;

    // Ends the session state (transfers, request channel, event receiver, execution manager,
    // backups) and closes the account cache, keeping it on disk; then calls `done`.
    virtual void reset(std::function<void()> done) = 0;
    // The same, as a logout: the account cache is closed and the session forgotten.
    virtual void logout(std::function<void()> done) = 0;
};

}  // namespace velmora
