/*
 * Implements the facade's process-wide operations and the lifecycle of one instance. Process state
 * lives in file-local globals, and gReady makes a repeated globalInit or globalCleanup do nothing.
 * The constructor builds the dispatcher, then starts the loop, then creates the API client that
 * takes pointers to both. The destructor runs a DESTROY action and blocks until it is answered,
 * then tears the pieces down. update() fills one action and posts it to the client without
 * waiting.
 */
#include "velmora/velmora.h"

#include <uv.h>

#include <curl/curl.h>

#include "api/direct_api_client.h"
#include "http/curl_http.h"
#include "loop/libuv_loop.h"
#include "velmora/action_type.h"
#include "velmora/blocking_action_listener.h"
#include "velmora/callback_dispatcher.h"
#include "velmora/log_site.h"
#include "velmora/mutable_action_data.h"
#include "velmora/velmora_settings.h"

namespace velmora {

namespace {

// Process-wide state, written by the static operations on the program's thread.
std::string gApplicationId;
std::int32_t gApplicationVersionNumber = 0;
// Tells the static operations and the constructor whether globalInit has run since the last
// cleanup.
bool gReady = false;
// Lives until the process ends: the handlers it installs stay active.
std::unique_ptr<CrashManager> gCrashManager;

constexpr std::int64_t kUpdateMode = 4;

// For example, identifier "app" at version 3 gives "app/3"; after globalCleanup it gives "/0".
std::string defaultApplicationTag() {
    return gApplicationId + "/" + std::to_string(gApplicationVersionNumber);
}

}  // namespace

void Velmora::globalInit(const std::string& applicationId, std::int32_t version) {
    // The first identifier and version stay until globalCleanup.
    if (gReady) {
        return;
    }
    logAt("velmora::Velmora::globalInit", spdlog::level::debug, "Initializing global resources");
    gApplicationId = applicationId;
    gApplicationVersionNumber = version;
    gReady = true;
    CurlHttp::initialize();
    logAt("velmora::Velmora::globalInit", spdlog::level::info, "cURL version: {}",
          curl_version());
    logAt("velmora::Velmora::globalInit", spdlog::level::info, "Libuv version: {}",
          uv_version_string());
}

void Velmora::globalCleanup() {
    if (!gReady) {
        return;
    }
    logAt("velmora::Velmora::globalCleanup", spdlog::level::debug, "Releasing global resources");
    // Reset so that a later globalInit stores fresh values.
    gApplicationId.clear();
    gApplicationVersionNumber = 0;
    gReady = false;
    CurlHttp::cleanup();
}

void Velmora::enableCrashHandler(CrashManager::Callback callback) {
    logAt("velmora::Velmora::enableCrashHandler", spdlog::level::debug,
          "Initializing crash manager");
    // The message above is logged even when the handler is already installed.
    if (gCrashManager) {
        return;
    }
    gCrashManager = std::make_unique<CrashManager>();
    // Uses the values stored at this moment, so a call before globalInit records an empty
    // identifier and version "0".
    gCrashManager->enable(gApplicationId, std::to_string(gApplicationVersionNumber),
                          std::move(callback));
}

void Velmora::setLogLevel(int level) {
    // spdlog numbers its levels from trace (0) to off (6); anything outside that range is
    // rejected.
    if (level < spdlog::level::trace || level > spdlog::level::off) {
        return;
    }
    spdlog::set_level(static_cast<spdlog::level::level_enum>(level));
}

int Velmora::getLogLevel() {
    return static_cast<int>(spdlog::default_logger_raw()->level());
}

Velmora::Velmora(TaskManager* taskManager, VelmoraSettings* settings) {
    logAt("velmora::Velmora::Velmora", spdlog::level::debug, "Creating velmora instance");
    // With this fallback the default application tag becomes "Unknown/0".
    if (!gReady) {
        logAt("velmora::Velmora::Velmora", spdlog::level::warn, "Global resources not ready");
        globalInit("Unknown", 0);
    }
    // Dispatcher and loop exist before the client, because the client is built with pointers to
    // both. The loop is started before the client is initialised.
    dispatcher_ = std::make_unique<CallbackDispatcher>(taskManager);
    loop_ = std::make_unique<LibuvLoop>();
    loop_->start();

    // Without caller settings these defaults apply: an empty data folder and the
    // "<identifier>/<version>" tag.
    auto defaults = std::make_shared<VelmoraSettings>(std::string(), defaultApplicationTag());
    const VelmoraSettings* chosen = defaults.get();
    if (settings != nullptr) {
        // The caller's object is changed in place.
        if (settings->getApplicationTag().empty()) {
            settings->setApplicationTag(defaults->getApplicationTag());
        }
        chosen = settings;
    }
    apiClient_ = std::make_unique<DirectApiClient>(loop_.get(), dispatcher_.get(), chosen);
    apiClient_->initialize();
}

Velmora::~Velmora() {
    logAt("velmora::Velmora::~Velmora", spdlog::level::debug, "Deleting velmora instance");
    dispatcher_->releaseListeners();

    // The blocking listener lets the destructor wait here until the DESTROY action has been
    // answered.
    auto listener = std::make_shared<BlockingActionListener>();
    std::shared_ptr<MutableActionData> destroy =
        dispatcher_->createAction(ActionType::DESTROY, listener.get());
    DirectApiClient* client = apiClient_.get();
    // The shared action pointer, captured by value, keeps the action alive until it runs.
    apiClient_->runOrPost([client, destroy] { client->executeAction(destroy); });
    listener->wait();

    // The loop is stopped and joined first, so nothing on it runs while the client, dispatcher and
    // loop are deleted in the reverse order of construction.
    loop_->stop();
    loop_->join();
    apiClient_.reset();
    dispatcher_.reset();
    loop_.reset();
}

void Velmora::update(const std::string& applicationId, std::int32_t version,
                     const std::string& downloadFolder, const std::string& installFolder,
                     ActionListener* listener) {
    std::shared_ptr<MutableActionData> action =
        dispatcher_->createAction(ActionType::UPDATE, listener);
    // The action's numbered text slots carry the request: install folder, two fixed strings,
    // application id and download folder. number1 carries the version.
    action->setText1(installFolder);
    action->setText3("Windows");
    action->setText4("Unknown");
    action->setText5(applicationId);
    action->setText7(downloadFolder);
    action->setNumber1(version);
    action->setMode(kUpdateMode);
    DirectApiClient* client = apiClient_.get();
    // Returns at once; the result arrives through the listener.
    apiClient_->runOrPost([client, action] { client->executeAction(action); });
}

}  // namespace velmora
