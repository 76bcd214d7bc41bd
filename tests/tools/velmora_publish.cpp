// velmora_publish --folder DIR --output FILE --url URL --key KEY.der --app ID --platform NAME
//                 --version CODE --changelog TEXT
// Runs the update action's publish mode over DIR through an API manager of its own: every file
// under DIR is listed with its hash, the list is signed with the DER private key and written to
// FILE as the signed update response. Logs to standard error; exits 0 only on success.
#include <spdlog/spdlog.h>

#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <string>

#include "api/api_manager.h"
#include "loop/libuv_loop.h"
#include "platform/debugger_output_sink.h"
#include "velmora/action_type.h"
#include "velmora/multi_listener.h"
#include "velmora/mutable_action_data.h"
#include "velmora/velmora.h"

namespace {

constexpr std::int64_t kPublishMode = 1;

// Hears the one action of the program and hands its result to the main thread.
class ResultWaiter final : public velmora::MultiListener {
public:
    void onActionFinish(std::shared_ptr<velmora::ActionData> action) override {
        std::lock_guard lock(mutex_);
        result_ = std::move(action);
        finished_.notify_all();
    }
    void onEvent(std::shared_ptr<velmora::EventData>) override {}

    std::shared_ptr<velmora::ActionData> wait() {
        std::unique_lock lock(mutex_);
        finished_.wait(lock, [this] { return result_ != nullptr; });
        return result_;
    }

private:
    std::mutex mutex_;
    std::condition_variable finished_;
    std::shared_ptr<velmora::ActionData> result_;
};

}  // namespace

int main(int argc, char** argv) {
    std::map<std::string, std::string> options;
    for (int i = 1; i + 1 < argc; i += 2) options[argv[i]] = argv[i + 1];
    for (const char* name : {"--folder", "--output", "--url", "--key", "--app", "--platform", "--version",
                             "--changelog"}) {
        if (!options.count(name) || argc != 17) {
            std::fprintf(stderr,
                         "usage: velmora_publish --folder DIR --output FILE --url URL --key KEY.der --app ID "
                         "--platform NAME --version CODE --changelog TEXT\n");
            return 2;
        }
    }
    std::ifstream keyFile(options["--key"], std::ios::binary);
    const std::vector<std::uint8_t> key{std::istreambuf_iterator<char>(keyFile), {}};
    if (key.empty()) {
        std::fprintf(stderr, "velmora_publish: cannot read %s\n", options["--key"].c_str());
        return 2;
    }

    spdlog::set_default_logger(velmora::makeDebuggerLogger());
    velmora::Velmora::setLogLevel(1);
    velmora::Velmora::globalInit("com.velmora.publisher", 1080300);
    velmora::Error error = velmora::kUnknownError;
    {
        velmora::LibuvLoop sdkLoop;
        sdkLoop.start();
        ResultWaiter waiter;
        auto manager = std::make_unique<velmora::ApiManager>(&waiter, &sdkLoop, nullptr);
        auto action = std::make_shared<velmora::MutableActionData>(velmora::ActionType::UPDATE);
        action->setValue3(kPublishMode);
        action->setText7(options["--folder"]);
        action->setText3(options["--output"]);
        action->setText5(options["--url"]);
        action->setText2(options["--app"]);
        action->setText4(options["--platform"]);
        action->setText1(options["--changelog"]);
        action->setNumber1(static_cast<std::int32_t>(std::stoul(options["--version"])));
        action->setKeyMaterial(velmora::key_slot::kKeyBuffer, key);
        sdkLoop.post([&manager, action] { manager->executeAction(action); });
        error = waiter.wait()->getError();
        sdkLoop.stop();
        sdkLoop.join();
        manager.reset();
    }
    velmora::Velmora::globalCleanup();
    spdlog::shutdown();
    return error.isSuccess() ? 0 : 1;
}
