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
class TeardownThread;
class VelmoraSettings;

// A private SDK session beside the caller's: an API manager of its own on an event loop of its
// own thread (the link loop), used to log into a share link and read the shared tree through
// its actions.
//
// Threads: constructed and used on the caller's SDK loop. Steps are handed over from there and
// run on the link loop; each step's finished action data comes back as a task posted to the SDK
// loop, where `onStep` runs. `onStep` may outlive its owner (a guarded callback): it can still
// be posted while the owner is being deleted.
//
// Lifecycle: running from construction; ended by endOffLoop(), which deletes the session on a
// teardown thread. The destructor stops the link loop, waits for its thread and deletes the
// manager (whose end waits for five more): never on a loop thread (checked in debug builds).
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
    // Hands `session` to `teardowns`, where its link loop is stopped and joined and its manager
    // deleted, so that no loop waits for those threads; then `closed` (when set) is posted to
    // the SDK loop. SDK loop.
    static void endOffLoop(std::unique_ptr<LinkSessionClient> session, TeardownThread& teardowns,
                           std::function<void()> closed);

private:
    // Hears the session's ends on the link loop and posts them to the SDK loop. Owned here and
    // deleted after the manager, so the manager never calls into a deleted listener.
    class Listener : public MultiListener {
    public:
        Listener(Loop& sdkLoop, StepDone onStep);
        void onActionFinish(std::shared_ptr<ActionData> action) override;
        Loop& sdkLoop() const { return sdkLoop_; }

    private:
        void deliver(std::shared_ptr<MutableActionData> action);
        Loop& sdkLoop_;
        const StepDone onStep_;
    };

    Listener listener_;
    std::unique_ptr<LibuvLoop> loop_;
    std::unique_ptr<ApiManager> manager_;
};

}  // namespace velmora
