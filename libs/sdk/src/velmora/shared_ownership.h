#pragma once

namespace velmora {

// Base of every object a caller lends to the SDK (task managers, action and event listeners).
// The SDK calls setReleased(false) when it starts holding the object and setReleased(true) when
// it has let it go; an object that must not die while lent waits for the second call in its
// destructor. The calls may come from any SDK thread.
class SharedOwnership {
public:
    SharedOwnership() = default;
    SharedOwnership(const SharedOwnership&) = delete;
    SharedOwnership& operator=(const SharedOwnership&) = delete;

    // The base keeps no state: plain objects do not care who holds them.
    virtual void setReleased(bool /*released*/) {}
    virtual ~SharedOwnership() = default;
};

}  // namespace velmora
