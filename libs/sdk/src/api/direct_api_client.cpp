/*
 * Hands each action straight to the API manager it holds by value, which is built from the same
 * SDK loop, dispatcher and settings as the client base.
 */
#include "api/direct_api_client.h"

#include "loop/libuv_loop.h"
#include "velmora/callback_dispatcher.h"
#include "velmora/mutable_action_data.h"

namespace velmora {

DirectApiClient::DirectApiClient(LibuvLoop* sdkLoop, CallbackDispatcher* dispatcher,
                                 const VelmoraSettings* settings)
    : ApiClient(sdkLoop, dispatcher), apiManager_(dispatcher, sdkLoop, settings) {}

void DirectApiClient::executeAction(std::shared_ptr<MutableActionData> action) {
    apiManager_.executeAction(std::move(action));
}

}  // namespace velmora
