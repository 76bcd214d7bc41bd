#pragma once
#include <chrono>
#include <functional>

#include "loop/loop.h"

namespace velmora::test {

// Runs `body` on `loop` and waits for its end. False, with a test failure naming `what`, when
// the loop has not started it within `ceiling`: it then never runs, since a body reads its
// caller's stack. One that has started is waited for to its end, however long it takes.
bool runOnLoop(Loop& loop, const std::function<void()>& body, std::chrono::milliseconds ceiling,
               const char* what = "the loop");

}  // namespace velmora::test
