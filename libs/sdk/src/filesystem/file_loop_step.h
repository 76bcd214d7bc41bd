#pragma once
#include "loop/module.h"

#include <functional>
#include <memory>
#include <tuple>
#include <type_traits>
#include <utility>

namespace velmora {

// One step of a composite file operation (the hashes) that goes on where its back-end operation
// completed, on the file-system loop, instead of crossing to the result task manager and back:
// the module's notify operations recognise a callback of this type and run it at once. A small
// file's hash is then one pass on that loop. Reached any other way (a back end that wraps the
// callbacks it is given delivers them on the result task manager), the step posts itself back
// to the file-system loop, so that it always runs there.
template <typename... Args>
class FileLoopStep {
public:
    // `fileLoop` is the module's task manager (null: the step runs wherever it is called).
    FileLoopStep(TaskManager* fileLoop, std::function<void(Args...)> step)
        : fileLoop_(fileLoop), step_(std::move(step)) {}

    // Called by a notify operation, on the file-system loop.
    void runHere(Args... args) const { step_(std::move(args)...); }

    void operator()(Args... args) const {
        auto values = std::make_shared<std::tuple<std::decay_t<Args>...>>(std::move(args)...);
        Module::runOrPostTo(fileLoop_, [step = step_, values] { std::apply(step, std::move(*values)); });
    }

private:
    TaskManager* fileLoop_;
    std::function<void(Args...)> step_;
};

}  // namespace velmora
