/*
 * Writes libcurl's informational text and a finished transfer's timing report to the debug log,
 * each line tagged with the request's send number and tag, with URLs passed through redaction.
 * curlDebugLogging gates both on spdlog's debug level, logCurlDebugText filters each text chunk,
 * and logCurlTimings reads the easy handle's info once the transfer has ended.
 */
#include "http/curl_debug_log.h"

#include <spdlog/spdlog.h>

#include <string_view>

#include "http/http_request.h"
#include "http/url_redaction.h"

namespace velmora {

bool curlDebugLogging() {
    return spdlog::should_log(spdlog::level::debug);
}

void logCurlDebugText(const HttpRequest& request, curl_infotype type, const char* data,
                      std::size_t size) {
    // A chunk under two bytes would leave nothing once its final byte is dropped below.
    if (type != CURLINFO_TEXT || size < 2) {
        return;
    }
    std::string_view text(data, size);
    if (size > 10 && text.starts_with("Expire in ")) {
        return;
    }
    // The final byte is dropped before logging, so a 12-byte chunk logs 11 bytes.
    spdlog::debug("[net][{}]{}: DF: {}", request.sendNumber.load(), request.tag,
                  redactUrl(text.substr(0, size - 1)));
}

void logCurlTimings(CURL* easy, const HttpRequest& request, CURLcode result) {
    // The atomic send number is read once, so every line of this report shows the same value.
    std::int32_t n = request.sendNumber;
    const std::string& tag = request.tag;
    double dns = 0, connect = 0, tls = 0, start = 0, firstByte = 0, total = 0;
    curl_off_t upload = 0, download = 0;
    // Stays null when libcurl has no local address, hence the empty fallback in the last lines.
    char* localIp = nullptr;
    curl_easy_getinfo(easy, CURLINFO_NAMELOOKUP_TIME, &dns);
    curl_easy_getinfo(easy, CURLINFO_CONNECT_TIME, &connect);
    curl_easy_getinfo(easy, CURLINFO_APPCONNECT_TIME, &tls);
    curl_easy_getinfo(easy, CURLINFO_PRETRANSFER_TIME, &start);
    curl_easy_getinfo(easy, CURLINFO_STARTTRANSFER_TIME, &firstByte);
    curl_easy_getinfo(easy, CURLINFO_TOTAL_TIME, &total);
    curl_easy_getinfo(easy, CURLINFO_SPEED_UPLOAD_T, &upload);
    curl_easy_getinfo(easy, CURLINFO_SPEED_DOWNLOAD_T, &download);
    curl_easy_getinfo(easy, CURLINFO_LOCAL_IP, &localIp);
    spdlog::debug("[net][{}]{}: URL: {}", n, tag, redactUrl(request.url));
    spdlog::debug("[net][{}]{}: TIME DNS: {} ({}) secs", n, tag, dns, dns);
    // Each line shows the cumulative time, then in parentheses this phase alone (the previous mark
    // subtracted): connect 0.30 after DNS 0.10 shows 0.20.
    spdlog::debug("[net][{}]{}: TIME Connect: {} ({}) secs", n, tag, connect, connect - dns);
    spdlog::debug("[net][{}]{}: TIME SSL: {} ({}) secs", n, tag, tls, tls - connect);
    spdlog::debug("[net][{}]{}: TIME Start: {} ({}) secs", n, tag, start, start - tls);
    spdlog::debug("[net][{}]{}: TIME First Byte: {} ({}) secs", n, tag, firstByte,
                  firstByte - start);
    spdlog::debug("[net][{}]{}: TIME Transfer: {} ({}) secs", n, tag, total, total - firstByte);
    // libcurl reports bytes per second; integer division truncates, so 2500 shows as 2.
    spdlog::debug("[net][{}]{}: SPEED Upload: {} Kb/sec", n, tag, upload / 1000);
    spdlog::debug("[net][{}]{}: SPEED Download: {} Kb/sec", n, tag, download / 1000);
    spdlog::debug("[net][{}]{}: Local IP: {}", n, tag, localIp != nullptr ? localIp : "");
    spdlog::debug("[net][{}]{}: Result: {} ({})", n, tag, static_cast<int>(result),
                  curl_easy_strerror(result));
}

}  // namespace velmora
