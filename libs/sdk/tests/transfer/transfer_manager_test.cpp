// The transfer manager on a real API manager and SDK loop: which actions it takes, whose
// listener hears them, and its retry timers.
#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <string>
#include <vector>

#include "api/api_manager.h"
#include "fake_transfer_action.h"
#include "http/curl_http.h"
#include "loop/libuv_loop.h"
#include "support/log_capture.h"
#include "support/test_signal.h"
#include "transfer/transfer_manager.h"
#include "velmora/action_listener.h"

namespace velmora::test {
namespace {

// The counters are atomic because callbacks run on the loop thread while the test thread reads
// them. lastError keeps the code of the latest finished action.
class CountingListener : public ActionListener {
public:
    void onActionProgress(std::shared_ptr<ActionData>) override { ++progress; }
    void onActionFinish(std::shared_ptr<ActionData> action) override {
        ++finished;
        lastError = action->getError().getCode();
    }
    std::atomic<int> progress{0};
    std::atomic<int> finished{0};
    std::atomic<int> lastError{0};
};

class TransferManagerTest : public ::testing::Test {
protected:
    // The loop must be running before the ApiManager is built on it. TearDown joins the loop
    // before destroying the manager, so no queued task can reach a freed manager.
    void SetUp() override {
        CurlHttp::initialize();
        loop.start();
        manager = std::make_unique<ApiManager>(nullptr, &loop, nullptr);
    }
    void TearDown() override {
        loop.stop();
        loop.join();
        manager.reset();
    }
    // Runs body on the loop thread and blocks until it has run. Capturing by reference is
    // therefore fine, and assertions inside body run on the loop thread.
    void onLoop(const std::function<void()>& body) {
        TestSignal done;
        loop.post([&] {
            body();
            done.set();
        });
        ASSERT_TRUE(done.wait());
    }
    TransferManager& transfers() { return *manager->getTransferManager(); }

    LogCapture log;
    LibuvLoop loop;
    std::unique_ptr<ApiManager> manager;
};

TEST_F(TransferManagerTest, AnActionNoProcessorCanRunFinishesAtOnceWithUnknownError) {
    CountingListener caller;
    // Not a transfer, and a transfer whose processor the factory cannot make.
    auto notTransfer = std::make_shared<MutableActionData>(29);
    notTransfer->setNumber1(21);
    notTransfer->setText7("link");
    onLoop([&] { transfers().processTransferAction(notTransfer, &caller); });
    EXPECT_EQ(notTransfer->getError().getCode(), kUnknownError);
    auto unmade = std::make_shared<MutableActionData>(27);
    unmade->setNumber1(21);
    unmade->setText7("link");
    onLoop([&] {
        // A factory that yields an empty pointer stands for a processor that cannot be made.
        transfers().setActionFactory([](auto&&...) { return std::unique_ptr<TransferActionProcessor>(); });
        transfers().processTransferAction(unmade, &caller);
    });
    EXPECT_EQ(unmade->getError().getCode(), kUnknownError);
    // Both failures reach the caller's listener, once each.
    EXPECT_EQ(caller.finished, 2);
    EXPECT_EQ(caller.lastError, kUnknownError);
    // Neither failed action left an entry in the upload list.
    onLoop([&] { EXPECT_TRUE(transfers().getTransfers(kUpload, 5)->empty()); });
}

TEST_F(TransferManagerTest, TheCallersListenerNeverTakesTheBackupListenerSlot) {
    CountingListener caller;
    CountingListener scheduler;
    // Per the choice table below, type 30 with number1 21 maps to kBackupFolder.
    auto action = std::make_shared<MutableActionData>(30);
    action->setId(41);
    action->setNumber1(21);
    action->setListener(&scheduler);
    TransferActionClass chosen = TransferActionClass::kNone;
    onLoop([&] {
        transfers().setActionFactory([&](TransferActionClass choice, TransferManager&,
                                         std::shared_ptr<MutableActionData> data,
                                         ActionListener* listener) {
            chosen = choice;
            // The fake returns the listener the factory receives as its caller listener, which is
            // how the finish below reaches caller.
            return std::make_unique<FakeTransferAction>(std::move(data), kUpload, listener);
        });
        transfers().processTransferAction(action, &caller);
    });
    EXPECT_EQ(chosen, TransferActionClass::kBackupFolder);
    EXPECT_EQ(action->getListener(), &scheduler);
    EXPECT_EQ(caller.progress, 1);  // told at once that the action is queued
    onLoop([&] { transfers().onActionFinish(action); });
    EXPECT_EQ(caller.finished, 1);
    EXPECT_EQ(scheduler.finished, 0);
}

TEST_F(TransferManagerTest, UploadsAndDownloadsEachGetTheirOwnRetryTimer) {
    onLoop([&] {
        for (std::int32_t kind : {kUpload, kDownload}) {
            // Separate tags per kind, 60 + kind. Each action holds only a held record, so nothing
            // can start, yet there is still work waiting.
            auto action = std::make_unique<FakeTransferAction>(60 + kind, kind, kTransferActionPending);
            action->addRecord(kTransferHeld);
            transfers().addTransferAction(std::move(action));
        }
        EXPECT_TRUE(transfers().hasRetryTimer(kUpload));
        EXPECT_TRUE(transfers().hasRetryTimer(kDownload));
    });
    EXPECT_TRUE(log.contains(spdlog::level::debug, "[trman] All uploads have the retrying state"));
    EXPECT_TRUE(log.contains(spdlog::level::debug, "[trman] All downloads have the retrying state"));
    onLoop([&] {
        // reset drops the retry timers of both kinds.
        transfers().reset();
        EXPECT_FALSE(transfers().hasRetryTimer(kUpload));
        EXPECT_FALSE(transfers().hasRetryTimer(kDownload));
    });
}

TEST_F(TransferManagerTest, ReadyRecordsStartOnNewProcessorsUpToTheLimitOfTheirKind) {
    const std::size_t extra = 2;
    std::vector<std::shared_ptr<MutableTransferData>> records;
    onLoop([&] {
        auto action = std::make_unique<FakeTransferAction>(71, kUpload, kTransferActionPending);
        // Two records more than the limit are queued, so exactly two should be left waiting.
        for (std::size_t n = 0; n < TransferManager::kProcessorLimit + extra; ++n) {
            auto record = action->addRecord(kTransferPending);
            // Never opened before this task ends: the opens answer on a later turn of the loop.
            record->setFile("/nonexistent/velmora-in-flight-" + std::to_string(n));
            records.push_back(record);
        }
        transfers().addTransferAction(std::move(action));
        // Within this one pass: one processor per record, in queue order, up to the limit.
        std::set<TransferProcessor*> processors;
        for (std::size_t n = 0; n < records.size(); ++n) {
            if (n < TransferManager::kProcessorLimit) {
                EXPECT_EQ(records[n]->getStatus(), kTransferActive) << n;
                processors.insert(records[n]->getProcessor());
            } else {
                EXPECT_EQ(records[n]->getStatus(), kTransferPending) << n;
                EXPECT_EQ(records[n]->getProcessor(), nullptr) << n;
            }
        }
        EXPECT_EQ(processors.size(), TransferManager::kProcessorLimit);
        EXPECT_EQ(processors.count(nullptr), 0u);
        EXPECT_EQ(transfers().getProcessorCount(kUpload), TransferManager::kProcessorLimit);
        // The other kind had nothing to start and kept its single processor.
        EXPECT_EQ(transfers().getProcessorCount(kDownload), 1u);
        // At the limit no further upload processor is made, which produces the debug line checked
        // below.
        EXPECT_EQ(transfers().createProcessor(kUpload), nullptr);
    });
    EXPECT_TRUE(log.contains(spdlog::level::debug, "[trman] No available processors for transfer"));
}

}  // namespace
}  // namespace velmora::test
