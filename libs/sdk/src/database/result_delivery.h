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
//
// The callback is taken by value: a caller that delivers once moves it in, one that delivers
// several times (rows of a search) passes a copy. Copyable values ride in the task itself, so a
// plain result costs one allocation on the database loop and one free on the result loop.
template <class... Args, class... Values>
void deliverResult(TaskManager* taskManager, std::function<void(Args...)> callback,
                   Values&&... values) {
    if (!callback) {
        return;
    }
    using Held = std::tuple<std::decay_t<Values>...>;
    if constexpr (std::is_copy_constructible_v<Held>) {
        Module::runOrPostTo(taskManager, [callback = std::move(callback),
                                          held = Held(std::forward<Values>(values)...)]() mutable {
            std::apply([&callback](auto&... value) { callback(std::move(value)...); }, held);
        });
    } else {
        // A task must be copyable; the owned values sit behind a shared pointer.
        auto held = std::make_shared<Held>(std::forward<Values>(values)...);
        Module::runOrPostTo(taskManager, [callback = std::move(callback), held] {
            std::apply([&callback](auto&... value) { callback(std::move(value)...); }, *held);
        });
    }
}

}  // namespace velmora
