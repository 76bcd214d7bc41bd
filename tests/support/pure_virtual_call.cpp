#include "support/pure_virtual_call.h"

namespace velmora::test {
namespace {

// During PureCallBase's constructor the object is a PureCallBase, whose slot for run() is the
// runtime's pure-call hook. The call goes through a member pointer the compiler cannot see (a
// call it can see through is undefined behaviour, and an optimizer drops it), so it is made
// through that slot.
struct PureCallBase;
void (PureCallBase::*volatile gPureCallTarget)() = nullptr;
struct PureCallBase {
    PureCallBase() { (this->*gPureCallTarget)(); }
    virtual ~PureCallBase() = default;
    virtual void run() = 0;
};
struct PureCallDerived : PureCallBase {
    void run() override {}
};

}  // namespace

void makePureVirtualCall() {
    gPureCallTarget = &PureCallBase::run;
    PureCallDerived derived;
}

}  // namespace velmora::test
