#pragma once
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <tuple>
#include <type_traits>
#include <utility>

#include "loop/loop.h"

namespace velmora::test {

// Runs `start` with a callback of the shape (Args...) and waits, at most `limit`, for its
// result. The callback must arrive once and on `resultLoop`: a second call counts in
// `repeated` (the fixture checks it at tear-down, when every late call has had its chance),
// a call elsewhere or none at all fails the test.
template <typename... Args, typename Start, typename Counter>
std::tuple<std::decay_t<Args>...> awaitResult(Start start, Loop& resultLoop,
                                              std::shared_ptr<Counter> repeated,
                                              std::chrono::seconds limit) {
    using Result = std::tuple<std::decay_t<Args>...>;
    struct Waiting {
        std::mutex mutex;
        std::condition_variable arrived;
        std::optional<Result> result;
        bool onResultLoop = false;
    };
    auto waiting = std::make_shared<Waiting>();
    Loop* loop = &resultLoop;
    start(std::function<void(Args...)>([waiting, repeated, loop](Args... args) {
        const bool onResultLoop = loop->isCurrentThread();
        std::lock_guard lock(waiting->mutex);
        if (waiting->result) {
            ++*repeated;
            return;
        }
        waiting->onResultLoop = onResultLoop;
        waiting->result.emplace(std::move(args)...);
        waiting->arrived.notify_all();
    }));
    std::unique_lock lock(waiting->mutex);
    if (!waiting->arrived.wait_for(lock, limit, [&] { return waiting->result.has_value(); })) {
        ADD_FAILURE() << "no callback";
        return Result{};
    }
    EXPECT_TRUE(waiting->onResultLoop) << "callback not on the result loop";
    return std::move(*waiting->result);
}

}  // namespace velmora::test
