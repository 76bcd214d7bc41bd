#pragma once

#include <utility>

#include "loop/lifetime_guard.h"

namespace velmora {

class ApiManager;

// The manager's own guard.
const LifetimeGuard& managerLifetime(const ApiManager& manager);

// `body` behind the manager's guard, for a callback that returns to the SDK loop from another
// loop (the cache's database loop, the crypto module, a reset) when the manager that owns that
// loop may be gone: `body` gets the manager as its first argument, and nothing runs once the
// manager has gone.
template <class Body>
auto whileManagerLives(ApiManager& manager, Body body) {
    return managerLifetime(manager).wrap(
        [owner = &manager, body = std::move(body)](auto&&... args) mutable {
            body(*owner, std::forward<decltype(args)>(args)...);
        });
}

}  // namespace velmora
