#pragma once
#include <chrono>
#include <functional>
#include <memory>

#include "support/loopback_https_service.h"
#include "support/test_signal.h"

namespace velmora::test {

// One answer of the loopback service held back until the test lets it go. Scripted as a fault,
// it tells the test that its request is held, then waits: the test acts while the transfer is
// under way however slow the machine, where a delay would only make that likely. The answer
// goes when released or when this object is destroyed (so a failed assertion leaves no service
// thread waiting), and after two minutes at most.
class HeldAnswer {
public:
    HeldAnswer() = default;
    HeldAnswer(const HeldAnswer&) = delete;
    HeldAnswer& operator=(const HeldAnswer&) = delete;
    ~HeldAnswer() { release(); }

    ServiceFault fault() const {
        return [gate = gate()](ServiceResponse&) { gate(); };
    }
    // The same hold for a handler that answers itself: call it before answering.
    std::function<void()> gate() const {
        return [held = held_, released = released_] {
            held->set();
            released->wait(std::chrono::minutes(2));
        };
    }
    // True once the request is held.
    bool waitHeld() { return held_->wait(); }
    void release() { released_->set(); }

private:
    std::shared_ptr<TestSignal> held_ = std::make_shared<TestSignal>();
    std::shared_ptr<TestSignal> released_ = std::make_shared<TestSignal>();
};

}  // namespace velmora::test
