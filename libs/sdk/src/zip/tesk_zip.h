#pragma once
#include "loop/loop.h"
#include "loop/module.h"

namespace velmora {

// The ZIP module: writes ZIP archives on the ZIP loop and posts results to the result loop.
// Owned by the API manager and deleted after the loops have stopped. So far it only exists;
// the archive writer comes with the ZIP downloads.
class TeskZip final : public Module {
public:
    // Neither loop is owned; both outlive the module.
    TeskZip(Loop* zipLoop, Loop* resultLoop) : Module(zipLoop), resultLoop_(resultLoop) {}

    Loop* getResultLoop() const { return resultLoop_; }

private:
    Loop* const resultLoop_;
};

}  // namespace velmora
