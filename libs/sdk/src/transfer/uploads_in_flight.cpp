#include "transfer/uploads_in_flight.h"

#include "database/mutable_node_data.h"
#include "loop/loop.h"

namespace velmora {

UploadsInFlight::Ticket UploadsInFlight::claim(const Content& content, Ended ended) {
    auto found = holders_.find(content);
    if (found == holders_.end()) {
        holders_.emplace(content, std::vector<std::pair<Ticket, Ended>>());
        return 0;
    }
    found->second.emplace_back(++lastTicket_, std::move(ended));
    return lastTicket_;
}

void UploadsInFlight::end(const Content& content, std::shared_ptr<MutableNodeData> node) {
    auto found = holders_.find(content);
    if (found == holders_.end()) return;
    auto waits = std::move(found->second);
    holders_.erase(found);
    // Posted: the holder is still inside its own finish, and a waiter that goes on by itself
    // claims the content anew, which must find it free.
    for (auto& [ticket, ended] : waits) {
        Loop::runOnLoop(loop_, [ended = std::move(ended), node] { ended(node); });
    }
}

void UploadsInFlight::withdraw(Ticket ticket) {
    if (ticket == 0) return;
    for (auto& [content, waits] : holders_) {
        for (auto wait = waits.begin(); wait != waits.end(); ++wait) {
            if (wait->first == ticket) {
                waits.erase(wait);
                return;
            }
        }
    }
}

}  // namespace velmora
