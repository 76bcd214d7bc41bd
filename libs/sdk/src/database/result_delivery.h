#pragma once
#include <functional>
#include <memory>
#include <tuple>
#include <type_traits>
#include <utility>

#include "loop/module.h"

namespace velmora {

// Hands `values` to `callback` in a task posted to `taskManager` (run at once when it is
// null). An empty callback is skipped and nothing is posted. Values that cannot be copied
// (owned records) travel in the task and are freed with it if the task never runs.
template <class... Args, class... Values>
void deliverResult(TaskManager* taskManager, const std::function<void(Args...)>& callback,
                   Values&&... values) {
    if (!callback) {
        return;
    }
    auto held =
        std::make_shared<std::tuple<std::decay_t<Values>...>>(std::forward<Values>(values)...);
    Module::runOrPostTo(taskManager, [callback, held] {
        std::apply([&callback](auto&... value) { callback(std::move(value)...); }, *held);
    });
}

}  // namespace velmora
