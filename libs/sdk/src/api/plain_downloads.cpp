/*
 * Starts one-request downloads, each on its own ApiDownloadListener. Each download stays in
 * running_, keyed by its own address, until its close report erases it. The report is wrapped in
 * lifetime_.
 */
#include "api/plain_downloads.h"

#include <utility>

#include "http/http_module.h"
#include "http/proxy_settings.h"
#include "loop/libuv_loop.h"

namespace velmora {

PlainDownloads::PlainDownloads(LibuvLoop* networkLoop, Loop* sdkLoop, const HttpModule* http)
    : networkLoop_(networkLoop), sdkLoop_(sdkLoop), http_(http) {}

PlainDownloads::~PlainDownloads() = default;

void PlainDownloads::start(const std::string& url, std::unique_ptr<ProxySettings> proxy,
                           Callback done) {
    // Called once the download's transport holds nothing of its request: it may go at once.
    auto download = std::make_unique<ApiDownloadListener>(
        networkLoop_, sdkLoop_, userAgent_, std::move(done),
        lifetime_.wrap([this](ApiDownloadListener* closed) { running_.erase(closed); }));
    if (proxy) {
        download->setProxy(std::move(proxy));
    }
    // The timeout is copied when the download starts, so a later change on the transport does not
    // reach a running download.
    download->setConnectTimeout(http_->getConnectTimeout());
    ApiDownloadListener* started = download.get();
    // The download is stored before start(url), so it is already owned here if it reports its
    // close from within start.
    running_.emplace(started, std::move(download));
    started->start(url);
}

}  // namespace velmora
