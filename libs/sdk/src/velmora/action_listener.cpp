/*
 * Forwards each action notification to the function given at construction for it, through a helper
 * that skips an empty one; the processed notification is ignored.
 */
#include "velmora/action_listener.h"

#include <utility>

namespace velmora {

namespace {

// Calling an empty std::function throws bad_function_call, so this check lets a listener built
// with the default constructor, or with only some callbacks, ignore the rest.
void callIfSet(const ActionListener::Callback& callback, std::shared_ptr<ActionData> action) {
    if (callback) {
        callback(std::move(action));
    }
}

}  // namespace

ActionListener::ActionListener(Callback onStart, Callback onProgress, Callback onFinish,
                               Callback onError)
    : onStart_(std::move(onStart)),
      onProgress_(std::move(onProgress)),
      onFinish_(std::move(onFinish)),
      onError_(std::move(onError)) {}

void ActionListener::onActionStart(std::shared_ptr<ActionData> action) {
    callIfSet(onStart_, std::move(action));
}

void ActionListener::onActionProcessed(std::shared_ptr<ActionData> /*action*/) {}

void ActionListener::onActionProgress(std::shared_ptr<ActionData> action) {
    callIfSet(onProgress_, std::move(action));
}

void ActionListener::onActionError(std::shared_ptr<ActionData> action) {
    callIfSet(onError_, std::move(action));
}

void ActionListener::onActionFinish(std::shared_ptr<ActionData> action) {
    callIfSet(onFinish_, std::move(action));
}

}  // namespace velmora
