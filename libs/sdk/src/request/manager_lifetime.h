#pragma once

#include <utility>

#include "loop/lifetime_guard.h"

namespace velmora {

class ApiManager;

// The manager's lifetime token (the manager's own guard).
LifetimeGuard::Token managerLifetimeToken(const ApiManager& manager);

// `body` behind the manager's lifetime, for a callback that returns to the SDK loop from another
// loop (the cache's database loop, the crypto module, a reset) when the manager that owns that
// loop may be gone: it runs with the manager, checked on the SDK loop first, and does nothing
// once the manager has gone.
template <class Body>
auto whileManagerLives(ApiManager& manager, Body body) {
    return [alive = managerLifetimeToken(manager), owner = &manager,
            body = std::move(body)](auto&&... args) {
        if (alive.alive()) {
            body(*owner, std::forward<decltype(args)>(args)...);
        }
    };
}

}  // namespace velmora
