#pragma once
#include <cstdint>
#include <functional>
#include <memory>

#include "velmora/multi_listener.h"

namespace velmora {

class ApiManager;
class LibuvLoop;
class Loop;
class MutableActionData;
class VelmoraSettings;

// A private SDK session beside the caller's: an API manager of its own on an event loop of its
// own thread (the link loop), used to log into a share link and read the shared tree through
// its actions.
//
// Threads: constructed, used and destroyed on the caller's SDK loop. Steps are handed over from
// there and run on the link loop; each step's finished action data comes back as a task posted
// to the SDK loop, where `onStep` runs. `onStep` may outlive its owner (a guarded callback): it
// can still be posted while the owner is being deleted.
//
// Lifecycle: running from construction; close() stops the link loop and waits for its thread,
// after which nothing runs on the link side and the object may be deleted (deferred, on the SDK
// loop). The destructor closes a session that was not closed. Neither may run on the link loop.
class LinkSessionClient {
public:
    using StepDone = std::function<void(std::shared_ptr<MutableActionData>)>;

    // `connectTimeout`: the owner's (HttpModule::getConnectTimeout), so that the link session
    // waits for a connection as long as its owner does.
    LinkSessionClient(Loop& sdkLoop, const VelmoraSettings& settings, std::int32_t connectTimeout,
                      StepDone onStep);
    ~LinkSessionClient();
    LinkSessionClient(const LinkSessionClient&) = delete;
    LinkSessionClient& operator=(const LinkSessionClient&) = delete;

    // Runs `action` through the session's execution manager; its finish is the step's end.
    void execute(std::shared_ptr<MutableActionData> action);
    // Stops the link loop and joins its thread; idempotent.
    void close();

private:
    // Hears the session's ends on the link loop and posts them to the SDK loop. Owned here and
    // deleted after the manager, so the manager never calls into a deleted listener.
    class Listener : public MultiListener {
    public:
        Listener(Loop& sdkLoop, StepDone onStep);
        void onActionFinish(std::shared_ptr<ActionData> action) override;

    private:
        void deliver(std::shared_ptr<MutableActionData> action);
        Loop& sdkLoop_;
        const StepDone onStep_;
    };

    Listener listener_;
    std::unique_ptr<LibuvLoop> loop_;
    std::unique_ptr<ApiManager> manager_;
    bool closed_ = false;
};

}  // namespace velmora
