#pragma once
// An API manager on an SDK loop of its own, logged in with a listing's keys (each session a new
// cache file in the temporary folder), that applies an events answer as the request channel
// hands it over and commits the batch. Shared by the benchmarks of event replays and reloads.
#include <spdlog/spdlog.h>

#include <cstring>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "api/api_manager.h"
#include "encrypted_listing.h"
#include "loop/libuv_loop.h"
#include "request/get_events_request.h"
#include "request/request_listener.h"
#include "support/temp_folder.h"

namespace velmora::bench {

// A framed answer as a plain block aligned at 8, its length kept beside it.
struct PlainAnswer {
    std::vector<std::uint64_t> block;
    std::size_t length = 0;

    PlainAnswer() = default;
    explicit PlainAnswer(const Bytes& framed) { take(framed); }
    void take(const Bytes& framed) {
        length = framed.size() - 4;
        block.resize((length + 7) / 8);
        std::memcpy(block.data(), framed.data() + 4, length);
    }
};

class EventsRig : public RequestListener {
public:
    explicit EventsRig(const Listing& listing) : listing_(listing) {
        spdlog::set_level(spdlog::level::warn);
        loop_.start();
        const VelmoraSettings settings(folder_.path().string(), "bench");
        manager_ = std::make_unique<ApiManager>(nullptr, &loop_, &settings);
    }
    ~EventsRig() override {
        loop_.stop();
        loop_.join();
        manager_.reset();
    }

    // Runs `start(done)` on the SDK loop and waits for the value handed to `done`.
    template <class Result, class Start>
    Result run(Start start) {
        std::promise<Result> result;
        loop_.post([&] { start([&result](Result value) { result.set_value(std::move(value)); }); });
        return result.get_future().get();
    }

    // Logs session `session` in; `then` runs on the SDK loop with the fresh cache and ends
    // with its callback.
    void login(int session, std::function<void(Cloud&, std::function<void()>)> then = {}) {
        run<int>([this, session, then](auto done) {
            manager_->login("", "bench" + std::to_string(100 + session), {}, {}, listing_.master,
                            listing_.fingerprintKey, {}, 1, 77, [this, then, done] {
                                if (!then) {
                                    done(0);
                                    return;
                                }
                                then(*manager_->getCloud(), [done] { done(0); });
                            });
        });
    }
    void close() {
        run<int>([this](auto done) { manager_->logout([done] { done(0); }); });
    }

    // The answer read and applied, then committed with `status`; the children of the listing's
    // first folder in the cache afterwards.
    std::size_t apply(const PlainAnswer& answer, std::uint64_t status) {
        return run<std::size_t>([this, &answer, status](auto done) {
            // Held here as the API manager holds its leading request while it is applied.
            auto request = std::make_shared<GetEventsRequest>(manager_.get());
            events_ = request;
            request->getMessage();  // arms it for the batch, as the channel does
            const auto* data = reinterpret_cast<const std::uint8_t*>(answer.block.data());
            if (!request->verifyPlainResponse(data, answer.length) ||
                !request->processFlatbuffer(data, answer.length)) {
                done(0);
                return;
            }
            finished_ = [this, done, status] {
                manager_->endTransaction(status, std::string(), [this, done] {
                    manager_->getCloud()->getChildNodes(
                        kFolder, 0, [done](auto list) { done(list ? list->size() : 0); });
                });
            };
            request->setListener(this);
            request->applyResults(*manager_);
        });
    }

    void finished(std::shared_ptr<Request>) override {
        auto next = std::move(finished_);
        finished_ = nullptr;
        if (next)
            next();
    }

    ApiManager& manager() { return *manager_; }

private:
    const Listing& listing_;
    test::TempFolder folder_;
    LibuvLoop loop_;
    std::unique_ptr<ApiManager> manager_;
    std::function<void()> finished_;
    std::shared_ptr<GetEventsRequest> events_;
};

}  // namespace velmora::bench
