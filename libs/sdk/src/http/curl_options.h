#pragma once
#include <curl/curl.h>

#include <string>

namespace velmora {

struct HttpRequest;
class ProxySettings;

// What the transport gives every transfer: the user agent (none when empty), the connect
// time-out in seconds, the fixed request headers and the proxy (null for none).
struct CurlTransport {
    const std::string& userAgent;
    long connectTimeout;
    curl_slist* headers;
    const ProxySettings* proxy;
};

// The functions libcurl calls for one transfer, and the pointer handed to each of them (also
// the transfer's private pointer).
struct CurlTransferHooks {
    curl_write_callback write;
    curl_read_callback read;
    curl_seek_callback seek;
    curl_write_callback header;
    curl_debug_callback debug;
    void* context;
};

// Sets every option of one request's transfer on `easy`: a POST of the request's body with
// verification on (and the request's pin where set), the hooks, time-outs, keep-alive and the
// proxy. False when libcurl refused any of them; every option is still tried.
bool setCurlOptions(CURL* easy, const HttpRequest& request, const CurlTransport& transport,
                    const CurlTransferHooks& hooks);

}  // namespace velmora
