/*
 * Configures one libcurl easy handle for a request. The request supplies the body size, URL,
 * time-out, low-speed limits, pin and fresh-connection flag; the transport supplies the user
 * agent, connect time-out, fixed headers and proxy; and the hooks supply the callbacks and the one
 * context pointer they share. All options are set in a single pass, and their failures are
 * gathered into one result rather than stopping at the first.
 */
#include "http/curl_options.h"

#include <spdlog/spdlog.h>

#include <string>

#include "config/deployment_settings.h"
#include "http/curl_debug_log.h"
#include "http/curl_global.h"
#include "http/http_request.h"
#include "http/proxy_settings.h"

namespace velmora {

// hooks.context becomes the data pointer of every callback and also the handle's private pointer,
// which is how CurlHttp::processFinished finds its Transfer again through CURLINFO_PRIVATE.
bool setCurlOptions(CURL* easy, const HttpRequest& request, const CurlTransport& transport,
                    const CurlTransferHooks& hooks) {
    bool ok = true;
    // curl_easy_setopt runs before `ok` is read, so a refused option never skips the ones after
    // it, and `ok` stays false once any of them fails.
    auto set = [&ok, easy](CURLoption option, auto value) {
        ok = curl_easy_setopt(easy, option, value) == CURLE_OK && ok;
    };
    // With no user agent given, the option is left unset.
    if (!transport.userAgent.empty()) {
        set(CURLOPT_USERAGENT, transport.userAgent.c_str());
    }
    set(CURLOPT_POST, 1L);
    set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.sentBody().size()));
    set(CURLOPT_URL, request.url.c_str());
    set(CURLOPT_HTTPHEADER, transport.headers);
    set(CURLOPT_ACCEPT_ENCODING, "");
    set(CURLOPT_CONNECTTIMEOUT, static_cast<long>(transport.connectTimeout));
    // TLS 1.0 and 1.1 are broken and withdrawn; every server of the service speaks 1.2 or 1.3.
    set(CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
    // Verification stays on for every request; the pin comes on top of it where one is set.
    set(CURLOPT_SSL_VERIFYPEER, 1L);
    set(CURLOPT_SSL_VERIFYHOST, 2L);
    // When no bundle path is configured, libcurl's default CA store stays in place.
    const std::string& caBundle = deploymentSettings().caBundle;
    if (!caBundle.empty()) {
        set(CURLOPT_CAINFO, caBundle.c_str());
    }
    set(CURLOPT_PROTOCOLS_STR, "http,https");
    set(CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    // Threads other than the loop run in the process: libcurl must not use signals.
    set(CURLOPT_NOSIGNAL, 1L);
    set(CURLOPT_WRITEFUNCTION, hooks.write);
    set(CURLOPT_WRITEDATA, hooks.context);
    set(CURLOPT_PRIVATE, hooks.context);
    set(CURLOPT_TIMEOUT, static_cast<long>(request.timeout));
    set(CURLOPT_TCP_KEEPALIVE, 1L);
    set(CURLOPT_TCP_KEEPIDLE, 45L);
    set(CURLOPT_TCP_KEEPINTVL, 60L);
    // Both values must be non-zero; if either is zero, neither option is set and no low-speed
    // abort applies.
    if (request.lowSpeedLimit != 0 && request.lowSpeedTime != 0) {
        set(CURLOPT_LOW_SPEED_LIMIT, static_cast<long>(request.lowSpeedLimit));
        set(CURLOPT_LOW_SPEED_TIME, static_cast<long>(request.lowSpeedTime));
    }
    if (!request.pin.empty()) {
        set(CURLOPT_PINNEDPUBLICKEY, request.pin.c_str());
    }
    if (CURLSH* share = curlShareHandle()) {
        set(CURLOPT_SHARE, share);
    }
    set(CURLOPT_READFUNCTION, hooks.read);
    set(CURLOPT_READDATA, hooks.context);
    set(CURLOPT_SEEKFUNCTION, hooks.seek);
    set(CURLOPT_SEEKDATA, hooks.context);
    set(CURLOPT_HEADERFUNCTION, hooks.header);
    set(CURLOPT_HEADERDATA, hooks.context);
    // The debug hook and verbose output are attached only while debug logging is on, so onDebug is
    // never called otherwise.
    if (curlDebugLogging()) {
        set(CURLOPT_DEBUGFUNCTION, hooks.debug);
        set(CURLOPT_DEBUGDATA, hooks.context);
        set(CURLOPT_VERBOSE, 1L);
    }
    if (const ProxySettings* proxy = transport.proxy) {
        // `address` and `password` are locals that end with this block; libcurl copies string
        // options when they are set, so the handle keeps no pointer into them.
        std::string address = proxy->getProxy();
        set(CURLOPT_PROXY, address.c_str());
        // CURLAUTH_ANY lets libcurl choose whichever authentication method the proxy offers.
        if (proxy->hasCredentials()) {
            spdlog::debug("Using proxy with authentication");
            std::string password = proxy->getPassword();
            set(CURLOPT_PROXYAUTH, static_cast<long>(CURLAUTH_ANY));
            set(CURLOPT_PROXYUSERNAME, proxy->getUser().c_str());
            set(CURLOPT_PROXYPASSWORD, password.c_str());
        } else {
            spdlog::debug("Using proxy without authentication");
        }
        set(CURLOPT_HTTPPROXYTUNNEL, 1L);
    }
    // Together these open a new connection for this request and close it afterwards, so the
    // connection is never taken from or left in the pool.
    if (request.freshConnection) {
        set(CURLOPT_FRESH_CONNECT, 1L);
        set(CURLOPT_FORBID_REUSE, 1L);
    }
    return ok;
}

}  // namespace velmora
