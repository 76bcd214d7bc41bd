/*
 * Records each action notification as a line of text, so a test can compare the sequence it heard
 * with an expected list.
 */
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "velmora/action_data.h"
#include "velmora/multi_listener.h"

namespace velmora::test {

// Writes down every notification it hears as "<what> <action id>", in arrival order.
class RecordingListener : public MultiListener {
public:
    void onActionStart(std::shared_ptr<ActionData> action) override { note("start", action); }
    void onActionProcessed(std::shared_ptr<ActionData> action) override {
        note("processed", action);
    }
    void onActionProgress(std::shared_ptr<ActionData> action) override { note("progress", action); }
    void onActionError(std::shared_ptr<ActionData> action) override { note("error", action); }
    void onActionFinish(std::shared_ptr<ActionData> action) override { note("finish", action); }

    // One entry per notification, e.g. "start 7", then "progress 7", then "finish 7" for an action
    // whose id is 7.
    std::vector<std::string> heard;

private:
    void note(const char* what, const std::shared_ptr<ActionData>& action) {
        // The action's id is read through the pointer, so every notification must carry an action.
        heard.push_back(std::string(what) + " " + std::to_string(action->getId()));
    }
};

}  // namespace velmora::test
