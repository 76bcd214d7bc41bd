#include "loop/libuv_loop.h"

#include <algorithm>
#include <cassert>
#include <cerrno>
#include <cstdlib>
#include <exception>
#include <utility>

#include <spdlog/spdlog.h>

#include "platform/wake_event.h"
#include "velmora/log_site.h"

namespace velmora {

static_assert(Loop::kReadable == UV_READABLE && Loop::kWritable == UV_WRITABLE,
              "socket event bits are handed to libuv unchanged");

namespace {

// libuv frees nothing itself: a handle's memory may only go once its close callback ran.
template <class Handle>
void closeAndFree(Handle* handle) {
    handle->data = nullptr;
    uv_close(reinterpret_cast<uv_handle_t*>(handle),
             [](uv_handle_t* closed) { delete reinterpret_cast<Handle*>(closed); });
}

// The loop cannot work without its libuv loop and wake-up; that only fails when the process
// is out of descriptors or memory.
void failFatally(const char* what, int code) {
    logAt("velmora::failFatally", spdlog::level::critical, "libuv loop: {} failed: {}", what,
          uv_strerror(code));
    std::abort();
}

}  // namespace

// A socket watch or a timer: its key, the owning loop, the libuv handle (owned, closed with
// the record) and the callback. Outside the anonymous namespace, since the loop's own record
// types derive from it.
namespace libuv_handles {

template <class Handle, class Key, class Callback>
struct HandleRecord {
    HandleRecord(Key k, LibuvLoop* l) : key(k), loop(l) {}
    ~HandleRecord() {
        if (handle) {
            closeAndFree(handle);
        }
    }
    HandleRecord(const HandleRecord&) = delete;
    HandleRecord& operator=(const HandleRecord&) = delete;

    const Key key;
    LibuvLoop* const loop;
    Handle* handle = nullptr;
    Callback callback;
};

}  // namespace libuv_handles

struct LibuvLoop::SocketWatch : libuv_handles::HandleRecord<uv_poll_t, Socket, SocketCallback> {
    using HandleRecord::HandleRecord;
};

struct LibuvLoop::TimerRecord : libuv_handles::HandleRecord<uv_timer_t, TimerId, TimerCallback> {
    using HandleRecord::HandleRecord;
};

LibuvLoop::LibuvLoop() {
    if (const int rc = uv_loop_init(&uvLoop_); rc < 0) {
        failFatally("uv_loop_init", rc);
    }
    uvLoopOpen_ = true;
}

LibuvLoop::~LibuvLoop() {
    stop();
    if (hasLiveThread()) {
        logAt("velmora::LibuvLoop::~LibuvLoop", spdlog::level::critical,
              "libuv loop destroyed while its thread runs");
        std::terminate();
    }
    closeWakeUp();
    closeUvLoop();
}

void LibuvLoop::notify() {
    std::lock_guard lock(wakeUpMutex_);
    if (wakeUp_) {
        raiseWakeEvent(wakeEvent_);
    }
}

void LibuvLoop::notifyPosted(bool queueWasEmpty) {
    // The thread check comes first: only the loop thread may read draining_.
    if (isCurrentThread() && draining_) {
        return;
    }
    if (queueWasEmpty) {
        notify();
    }
}

uv_loop_t* LibuvLoop::getUvLoop() {
    return &uvLoop_;
}

void LibuvLoop::initialize() {
    ThreadedLoop::initialize();
    if (!uvLoopOpen_) {  // started again after an earlier run closed it
        if (const int rc = uv_loop_init(&uvLoop_); rc < 0) {
            failFatally("uv_loop_init", rc);
        }
        uvLoopOpen_ = true;
    }
    const int event = openWakeEvent();
    if (event < 0) {
        failFatally("eventfd", uv_translate_sys_error(errno));
    }
    auto wakeUp = std::make_unique<uv_poll_t>();
    if (const int rc = uv_poll_init(&uvLoop_, wakeUp.get(), event); rc < 0) {
        failFatally("uv_poll_init", rc);
    }
    wakeUp->data = this;
    if (const int rc = uv_poll_start(wakeUp.get(), UV_READABLE, &LibuvLoop::onWakeUp); rc < 0) {
        failFatally("uv_poll_start", rc);
    }
    // A task whose post raced with an earlier stop may still be queued; later posts find the
    // queue not empty and send no wake-up, so the first pass drains it.
    raiseWakeEvent(event);
    std::lock_guard lock(wakeUpMutex_);
    wakeUp_ = wakeUp.release();
    wakeEvent_ = event;
}

void LibuvLoop::runOnce() {
    uv_run(&uvLoop_, UV_RUN_DEFAULT);
}

void LibuvLoop::cleanup() {
    // Tasks whose post raced with stop() run here rather than vanish.
    executeTasks();
    closeWakeUp();
    closeUvLoop();
}

void LibuvLoop::onWakeUp(uv_poll_t* handle, int, int) {
    auto* loop = static_cast<LibuvLoop*>(handle->data);
    // Cleared before the drain: a post that finds the queue empty after the drain has taken
    // its tasks raises the event again, and that raise is not lost.
    clearWakeEvent(loop->wakeEvent_);
    loop->clearDeferredDeletes();
    // Read before draining: every task posted before stop() is then seen by this drain.
    const bool stopping = loop->stopped_.load();
    loop->draining_ = true;
    loop->executeTasks();
    loop->draining_ = false;
    if (stopping) {
        loop->closeWakeUp();
    }
}

void LibuvLoop::closeWakeUp() {
    uv_poll_t* wakeUp;
    int event;
    {
        std::lock_guard lock(wakeUpMutex_);
        wakeUp = std::exchange(wakeUp_, nullptr);
        event = std::exchange(wakeEvent_, -1);
    }
    if (wakeUp) {
        // Stopping the libuv loop from the close callback ends the current pass.
        uv_close(reinterpret_cast<uv_handle_t*>(wakeUp), [](uv_handle_t* closed) {
            uv_stop(closed->loop);
            delete reinterpret_cast<uv_poll_t*>(closed);
        });
        // uv_close has stopped the watch, and notify() no longer sees the event.
        closeWakeEvent(event);
    }
}

void LibuvLoop::closeUvLoop() {
    if (!uvLoopOpen_) {
        return;
    }
    // Deferred objects first: their destructors may remove their own sockets and timers.
    clearDeferredDeletes();
    // Records leave the maps before they die, so a destructor of something a callback
    // captured may call removeSocket/removeTimer safely; it finds nothing.
    while (!sockets_.empty() || !timers_.empty()) {
        auto sockets = std::exchange(sockets_, {});
        auto timers = std::exchange(timers_, {});
    }
    uv_walk(
        &uvLoop_,
        [](uv_handle_t* handle, void*) {
            if (!uv_is_closing(handle)) {
                logAt("velmora::LibuvLoop::closeUvLoop", spdlog::level::warn,
                      "libuv loop: closing a stray {} handle", uv_handle_type_name(handle->type));
                uv_close(handle, nullptr);
            }
        },
        nullptr);
    // Until every close callback has run and every file request has completed.
    while (uv_run(&uvLoop_, UV_RUN_DEFAULT) != 0) {
    }
    if (const int rc = uv_loop_close(&uvLoop_); rc < 0) {
        logAt("velmora::LibuvLoop::closeUvLoop", spdlog::level::err, "libuv loop: close failed: {}",
              uv_strerror(rc));
    }
    uvLoopOpen_ = false;
}

bool LibuvLoop::addSocket(Socket socket, int events, SocketCallback callback) {
    assert(isCurrentThread());
    if (!uvLoopOpen_) {
        logAt("velmora::LibuvLoop::addSocket", spdlog::level::err,
              "libuv loop: socket {} not watched, the loop has ended", socket);
        return false;
    }
    auto& slot = sockets_[socket];
    if (!slot) {
        slot = std::make_unique<SocketWatch>(socket, this);
    }
    SocketWatch* watch = slot.get();
    if (callback) {
        watch->callback = std::move(callback);
    }
    if (!watch->handle) {
        auto handle = std::make_unique<uv_poll_t>();
        if (const int rc = uv_poll_init_socket(&uvLoop_, handle.get(), socket); rc < 0) {
            logAt("velmora::LibuvLoop::addSocket", spdlog::level::err,
                  "libuv loop: socket {} cannot be watched: {}", socket, uv_strerror(rc));
            removeSocket(socket);
            return false;
        }
        watch->handle = handle.release();
        watch->handle->data = watch;
    }
    const int rc =
        uv_poll_start(watch->handle, events & (kReadable | kWritable), &LibuvLoop::onPoll);
    if (rc < 0) {
        logAt("velmora::LibuvLoop::addSocket", spdlog::level::err,
              "libuv loop: polling socket {} failed: {}", socket, uv_strerror(rc));
        removeSocket(socket);
        return false;
    }
    return true;
}

void LibuvLoop::removeSocket(Socket socket) {
    assert(isCurrentThread());
    // The record dies after it has left the map (see closeUvLoop).
    auto removed = sockets_.extract(socket);
}

void LibuvLoop::onPoll(uv_poll_t* handle, int status, int events) {
    auto* watch = static_cast<SocketWatch*>(handle->data);
    if (!watch) {
        return;
    }
    int ready = events & (kReadable | kWritable);
    if (status < 0) {
        // libuv has stopped polling this socket; the owner decides what follows.
        logAt("velmora::LibuvLoop::onPoll", spdlog::level::debug,
              "libuv loop: polling socket {} failed: {}", watch->key, uv_strerror(status));
        ready = kSocketError;
    }
    // A copy: the callback may remove or replace this very watch.
    SocketCallback callback = watch->callback;
    if (callback) {
        callback(watch->key, ready);
    }
}

Loop::TimerId LibuvLoop::addTimer(TimerId timer, std::int64_t timeoutMs, TimerCallback callback) {
    assert(isCurrentThread());
    if (!uvLoopOpen_) {
        logAt("velmora::LibuvLoop::addTimer", spdlog::level::err,
              "libuv loop: timer not armed, the loop has ended");
        return invalidTimer();
    }
    TimerRecord* record;
    if (auto found = timers_.find(timer); found != timers_.end()) {
        record = found->second.get();
    } else {
        const TimerId id = ++lastTimer_;
        auto handle = std::make_unique<uv_timer_t>();
        if (const int rc = uv_timer_init(&uvLoop_, handle.get()); rc < 0) {
            logAt("velmora::LibuvLoop::addTimer", spdlog::level::err,
                  "libuv loop: timer not armed: {}", uv_strerror(rc));
            return invalidTimer();
        }
        auto created = std::make_unique<TimerRecord>(id, this);
        created->handle = handle.release();
        created->handle->data = created.get();
        record = created.get();
        timers_.emplace(id, std::move(created));
    }
    if (callback) {
        record->callback = std::move(callback);
    }
    const auto timeout = static_cast<std::uint64_t>(std::max<std::int64_t>(timeoutMs, 0));
    // libuv counts a time-out from the time it cached when this pass began; a timer armed after
    // long work in the same pass would fire early by that much (a backup's timer then woke
    // before its second and ran the same slot again).
    uv_update_time(&uvLoop_);
    uv_timer_start(record->handle, &LibuvLoop::onTimer, timeout, 0);
    return record->key;
}

void LibuvLoop::removeTimer(TimerId timer) {
    assert(isCurrentThread());
    auto removed = timers_.extract(timer);
}

void LibuvLoop::onTimer(uv_timer_t* handle) {
    auto* record = static_cast<TimerRecord*>(handle->data);
    if (!record) {
        return;
    }
    LibuvLoop* loop = record->loop;
    const TimerId id = record->key;
    // Forgotten before the callback runs: the timer has fired once and its id is spent, so
    // the callback may arm a new timer or remove the old id harmlessly.
    TimerCallback callback = std::move(record->callback);
    loop->timers_.extract(id);
    if (callback) {
        callback(id);
    }
}

}  // namespace velmora
