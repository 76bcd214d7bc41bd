/*
 * Exposes the manager's guard to whileManagerLives without the full ApiManager definition in the
 * header.
 */
#include "request/manager_lifetime.h"

#include "api/api_manager.h"

namespace velmora {

const LifetimeGuard& managerLifetime(const ApiManager& manager) {
    return manager.lifetime();
}

}  // namespace velmora
