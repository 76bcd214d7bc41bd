#pragma once
#include <string>
#include <string_view>

namespace velmora {

class ApiManager;
class HttpModule;

// The long poll for server changes: it waits on the events link that the status answer names
// and asks for an events request when the server says there are changes.
//
// Threads: every operation runs on the SDK loop. Owned by the API manager.
//
// Until the poll is built it keeps the session query and the link it is given.
class EventReceiver {
public:
    // Neither is owned; both outlive the receiver.
    EventReceiver(HttpModule* transport, ApiManager* manager);
    EventReceiver(const EventReceiver&) = delete;
    EventReceiver& operator=(const EventReceiver&) = delete;

    // The long poll's query becomes "s=" + session.
    void setSession(std::string_view session);
    // Stores the events link and starts the long poll on it.
    void start(std::string_view link);
    // Stops the long poll ("[evtr] Stopping event receiver").
    void reset();

    const std::string& getQuery() const { return query_; }
    const std::string& getLink() const { return link_; }

private:
    HttpModule* const transport_;
    ApiManager* const manager_;
    std::string query_;
    std::string link_;
};

}  // namespace velmora
