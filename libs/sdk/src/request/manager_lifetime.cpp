#include "request/manager_lifetime.h"

#include "api/api_manager.h"

namespace velmora {

LifetimeGuard::Token managerLifetimeToken(const ApiManager& manager) {
    return manager.lifetimeToken();
}

}  // namespace velmora
