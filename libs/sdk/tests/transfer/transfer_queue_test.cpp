// Which transfer starts next, and the cancel, clear and list operations of the action queue.
#include <gtest/gtest.h>

#include <iterator>
#include <random>
#include <vector>

#include "fake_transfer_action.h"
#include "support/log_capture.h"
#include "transfer/transfer_action_choice.h"
#include "transfer/transfer_action_queue.h"
#include "database/mutable_node_data.h"

namespace velmora::test {
namespace {

TEST(TransferQueue, PendingRecordsStartInTheOrderTheyWereAdded) {
    TransferQueue queue;
    auto first = std::make_shared<MutableTransferData>();
    auto second = std::make_shared<MutableTransferData>();
    queue.add(first);
    queue.add(second);
    // Queue numbers start at 1 and rise by one with each add.
    EXPECT_EQ(first->getPriority(), 1);
    EXPECT_EQ(second->getPriority(), 2);
    bool waiting = false;
    EXPECT_EQ(queue.getNextTransfer(waiting), first);
    // A pending record being offered also counts as waiting.
    EXPECT_TRUE(waiting);
    first->setStatus(kTransferActive);
    EXPECT_EQ(queue.getNextTransfer(waiting), second);
    second->setStatus(kTransferFinished);
    first->setStatus(kTransferFinished);
    EXPECT_EQ(queue.getNextTransfer(waiting), nullptr);
    EXPECT_FALSE(waiting);
    // back() hands out the last remaining record and takes it off the queue, so the size drops
    // from 2 to 1.
    EXPECT_EQ(queue.back(), second);
    EXPECT_EQ(queue.size(), 1u);
}

TEST(TransferQueue, ARemovedRecordLeavesWhileTheOthersKeepTheirOrderAndNumbers) {
    TransferQueue queue;
    std::vector<std::shared_ptr<MutableTransferData>> records;
    for (int i = 0; i < 4; ++i) {
        records.push_back(std::make_shared<MutableTransferData>());
        queue.add(records.back());
    }
    // The weak pointer expiring after the test drops its own copy shows that remove released the
    // queue's reference.
    std::weak_ptr<MutableTransferData> gone = records[1];
    records[0]->setStatus(kTransferActive);
    records[1]->setStatus(kTransferFinished);
    queue.remove(records[1]);
    queue.remove(records[1]);  // a second time, or a record never queued: nothing happens
    queue.remove(std::make_shared<MutableTransferData>());
    records[1].reset();
    EXPECT_TRUE(gone.expired());
    EXPECT_EQ(queue.size(), 3u);
    bool waiting = false;
    EXPECT_EQ(queue.getNextTransfer(waiting), records[2]);
    auto later = std::make_shared<MutableTransferData>();
    queue.add(later);
    // Four adds used numbers 1 to 4, so the next is 5 even though record 2 is gone.
    EXPECT_EQ(later->getPriority(), 5);  // numbers keep counting past the removed record
    EXPECT_EQ(queue.back(), later);
    // back() keeps popping in reverse order of adding, then gives null when the queue is empty.
    EXPECT_EQ(queue.back(), records[3]);
    EXPECT_EQ(queue.back(), records[2]);
    EXPECT_EQ(queue.back(), records[0]);
    EXPECT_EQ(queue.back(), nullptr);
}

TEST(TransferQueue, ARetryingRecordIsOfferedAgainOnlyAfterTenSeconds) {
    std::int64_t now = 1000;
    // The queue reads the time through the injected function, so the test moves now by hand.
    TransferQueue queue([&now] { return now; });
    auto held = std::make_shared<MutableTransferData>();
    held->setStatus(kTransferHeld);
    auto retrying = std::make_shared<MutableTransferData>();
    retrying->setStatus(kTransferRetrying);
    retrying->setRetryTime(now);
    queue.add(held);
    queue.add(retrying);
    const struct {
        std::int64_t elapsed;
        bool offered;
    } cases[] = {{0, false}, {9, false}, {10, true}, {60, true}};
    for (const auto& c : cases) {
        now = 1000 + c.elapsed;
        bool waiting = false;
        EXPECT_EQ(queue.getNextTransfer(waiting) == retrying, c.offered) << c.elapsed;
        EXPECT_TRUE(waiting) << c.elapsed;
    }
    // Offered at 10 and again at 60, the record is expected to show a retry count of exactly 1.
    EXPECT_EQ(retrying->getRetryCount(), 1);
}

// The choice as a walk from the front gives it: the first pending record, or the first retrying
// one whose failure is more than 9 seconds old; waiting when any record is pending, held or
// retrying.
std::shared_ptr<MutableTransferData> walkFromTheFront(
    const std::vector<std::shared_ptr<MutableTransferData>>& records, std::int64_t now,
    bool& waiting) {
    // A reference model for getNextTransfer. A pending record ends the walk at once, so records
    // behind it never affect waiting. Active and finished records are neither offered nor counted
    // as waiting. For example, with now 5000 and a retrying record failed at 4991, 9 is not more
    // than 9, so the walk moves on.
    waiting = false;
    for (const auto& record : records) {
        const auto status = record->getStatus();
        if (status == kTransferPending) {
            waiting = true;
            return record;
        }
        if (status == kTransferHeld) waiting = true;
        if (status == kTransferRetrying) {
            waiting = true;
            if (now - record->getRetryTime() > 9) return record;
        }
    }
    return nullptr;
}

TEST(TransferQueue, TheFirstPendingOrRestedRetryingRecordWins) {
    constexpr std::int64_t kNow = 5000;
    struct Record {
        std::int32_t status;
        std::int64_t failedAgo = 0;
    };
    // failedAgo becomes a retry time of kNow − failedAgo, so 0 means the record failed just now.
    const Record pending{kTransferPending}, held{kTransferHeld}, active{kTransferActive},
        finished{kTransferFinished};
    const auto retrying = [](std::int64_t ago) { return Record{kTransferRetrying, ago}; };
    const struct {
        std::vector<Record> records;
        int offered;  // index, -1 for none
        bool waiting;
    } cases[] = {
        {{}, -1, false},
        {{pending, pending}, 0, true},
        {{active, pending}, 1, true},
        {{held, active, pending}, 2, true},
        {{retrying(9), pending}, 1, true},
        {{retrying(10), pending}, 0, true},
        {{retrying(3), retrying(30), pending}, 1, true},
        {{active, held}, -1, true},
        {{active, retrying(0)}, -1, true},
        {{active, finished}, -1, false},
        {{finished, retrying(-20)}, -1, true},  // the clock went back
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        TransferQueue queue([] { return kNow; });
        std::vector<std::shared_ptr<MutableTransferData>> records;
        for (const auto& r : cases[i].records) {
            records.push_back(std::make_shared<MutableTransferData>());
            records.back()->setStatus(r.status);
            records.back()->setRetryTime(kNow - r.failedAgo);
            queue.add(records.back());
        }
        // Twice: the second pass finds the records filed by the first.
        for (int pass = 0; pass < 2; ++pass) {
            // waiting starts as the opposite of the expected value, so a getNextTransfer that
            // never sets it cannot pass.
            bool waiting = !cases[i].waiting;
            const auto offered = queue.getNextTransfer(waiting);
            EXPECT_EQ(offered, cases[i].offered < 0 ? nullptr : records[cases[i].offered])
                << "case " << i << " pass " << pass;
            EXPECT_EQ(waiting, cases[i].waiting) << "case " << i << " pass " << pass;
        }
    }
}

// Records change status behind the queue's back as processors, cancels and retries change them,
// and the clock moves (now and then backwards): after every change the queue offers what a walk
// from the front offers.
TEST(TransferQueue, ChoosesAsAWalkFromTheFrontWhateverChangesBetweenPasses) {
    // A fixed seed makes every run take the same 5000 steps.
    std::mt19937 random(20261214);
    std::int64_t now = 100000;
    TransferQueue queue([&now] { return now; });
    std::vector<std::shared_ptr<MutableTransferData>> records;
    const std::int32_t statuses[] = {kTransferHeld, kTransferPending, kTransferRetrying,
                                     kTransferActive};
    for (int step = 0; step < 5000; ++step) {
        // pick splits the steps: 0–1 add a record, 2–6 change a status, 7–8 drop a record (from
        // the back one time in four, otherwise from a random place), and 9 moves the clock.
        const auto pick = random() % 10;
        if (pick < 2 || records.empty()) {
            records.push_back(std::make_shared<MutableTransferData>());
            // One new record in four starts held; the rest keep the status a new record has.
            if (random() % 4 == 0) records.back()->setStatus(kTransferHeld);
            queue.add(records.back());
        } else if (pick < 7) {
            // A retrying record waits out its pause untouched: only its removal ends it early.
            auto& record = records[random() % records.size()];
            if (record->getStatus() == kTransferRetrying) continue;
            const auto status = statuses[random() % std::size(statuses)];
            record->setStatus(status);
            // Becoming retrying restarts the pause from the current time.
            if (status == kTransferRetrying) record->setRetryTime(now);
        } else if (pick < 9 && random() % 4 == 0) {
            // A cancel takes records from the back.
            ASSERT_EQ(queue.back(), records.back());
            records.pop_back();
        } else if (pick < 9) {
            const auto gone = records.begin() + static_cast<long>(random() % records.size());
            (*gone)->setStatus(kTransferFinished);
            queue.remove(*gone);
            records.erase(gone);
        } else {
            // random() % 8 is 0 to 7, so the clock moves by −2 to +5.
            now += static_cast<std::int64_t>(random() % 8) - 2;
        }
        bool expectedWaiting = false;
        const auto expected = walkFromTheFront(records, now, expectedWaiting);
        // Uses the same inversion as above, so an untouched flag fails.
        bool waiting = !expectedWaiting;
        ASSERT_EQ(queue.getNextTransfer(waiting), expected) << "step " << step;
        ASSERT_EQ(waiting, expectedWaiting) << "step " << step;
        ASSERT_EQ(queue.size(), records.size());
        // What a manager does with an offered record: most of the time it starts it.
        if (expected && random() % 3 != 0) expected->setStatus(kTransferActive);
    }
    // Drains the queue from the back, checking that every remaining record comes out in reverse
    // order of adding.
    while (!records.empty()) {
        ASSERT_EQ(queue.back(), records.back());
        records.pop_back();
    }
    EXPECT_EQ(queue.back(), nullptr);
}

TEST(TransferActionQueue, NextTransferSkipsFinishedActionsAndReportsWaitingOnes) {
    TransferActionQueue queue(nullptr);
    // This finished action still holds a pending record, which must not be offered.
    auto finished = std::make_unique<FakeTransferAction>(1, kUpload, kTransferActionFinished);
    finished->addRecord(kTransferPending);
    auto preparing = std::make_unique<FakeTransferAction>(2, kUpload, kTransferActionPreparing);
    preparing->addRecord(kTransferPending);
    auto held = std::make_unique<FakeTransferAction>(3, kUpload, kTransferActionPending);
    held->addRecord(kTransferHeld);
    queue.add(std::move(finished));
    queue.add(std::move(preparing));
    queue.add(std::move(held));
    bool waiting = false;
    // No upload action offers a record, yet waiting comes back true because upload work remains.
    EXPECT_EQ(queue.getNextTransfer(kUpload, waiting), nullptr);
    EXPECT_TRUE(waiting);
    EXPECT_EQ(queue.getNextTransfer(kDownload, waiting), nullptr);
    // There are no download actions, so nothing waits.
    EXPECT_FALSE(waiting);
    auto ready = std::make_unique<FakeTransferAction>(4, kUpload, kTransferActionActive);
    auto record = ready->addRecord(kTransferPending);
    queue.add(std::move(ready));
    EXPECT_EQ(queue.getNextTransfer(kUpload, waiting), record);
    // The fourth action added carries sequence 4.
    EXPECT_EQ(queue.find(4)->getSequence(), 4u);
}

TEST(TransferActionQueue, CancelAndClearTouchOnlyWhatTheyMay) {
    LogCapture log;
    TransferActionQueue queue(nullptr);
    auto running = std::make_unique<FakeTransferAction>(7, kDownload, kTransferActionActive);
    auto* runningRaw = running.get();
    auto done = std::make_unique<FakeTransferAction>(8, kDownload, kTransferActionFinished);
    auto* doneRaw = done.get();
    queue.add(std::move(running));
    queue.add(std::move(done));

    // An unknown tag only logs a warning.
    queue.cancelAction(99);
    EXPECT_TRUE(log.contains(spdlog::level::warn, "Transfer action to cancel not found (tag 99)"));
    // A finished action is not cancelled; the queue only logs it.
    queue.cancelAction(8);
    EXPECT_EQ(doneRaw->cancels, 0);
    EXPECT_TRUE(log.contains(spdlog::level::debug, "Transfer action to cancel already finished (tag 8)"));
    queue.cancelAction(7);
    EXPECT_EQ(runningRaw->cancels, 1);
    // Cancelling a kind reaches every unfinished action of that kind again and still skips the
    // finished one.
    queue.cancelActions(kDownload);
    EXPECT_EQ(runningRaw->cancels, 2);
    EXPECT_EQ(doneRaw->cancels, 0);

    // Clearing is refused for an action that has not finished, and it stays in the queue.
    queue.clearFinishedAction(7);
    EXPECT_TRUE(log.contains(spdlog::level::debug, "Finished transfer action to clear not finished (tag 7)"));
    EXPECT_NE(queue.find(7), nullptr);
    queue.clearFinishedAction(8);
    EXPECT_EQ(queue.find(8), nullptr);
    EXPECT_EQ(queue.getTransfers(kDownload, TransferActionQueue::kAllActions)->size(), 1u);
    // A second clear of the same tag finds nothing and warns.
    queue.clearFinishedAction(8);
    EXPECT_TRUE(log.contains(spdlog::level::warn, "Finished transfer action to clear not found (tag 8)"));
}

TEST(TransferActionQueue, ListsFilterByStatus) {
    TransferActionQueue queue(nullptr);
    queue.add(std::make_unique<FakeTransferAction>(1, kUpload, kTransferActionActive));
    queue.add(std::make_unique<FakeTransferAction>(2, kUpload, kTransferActionPending));
    queue.add(std::make_unique<FakeTransferAction>(3, kUpload, kTransferActionFinished));
    const struct {
        std::int32_t filter;
        std::vector<std::int32_t> ids;
    } cases[] = {
        {TransferActionQueue::kUnfinishedActions, {1, 2}},
        {TransferActionQueue::kAllActions, {1, 2, 3}},
        {kTransferActionFinished, {3}},
        {kTransferActionPending, {2}},
    };
    for (const auto& c : cases) {
        std::vector<std::int32_t> ids;
        const auto listed = queue.getTransfers(kUpload, c.filter);
        for (const auto& action : *listed) ids.push_back(action->getId());
        EXPECT_EQ(ids, c.ids) << c.filter;
    }
    // Only action 3 is finished, so two actions remain.
    queue.clearFinishedActions(kUpload);
    EXPECT_EQ(queue.getTransfers(kUpload, TransferActionQueue::kAllActions)->size(), 2u);
}

TEST(TransferActionChoice, ActionsBecomeTheirProcessors) {
    const struct {
        std::int32_t type, number1;
        bool link;
        std::int32_t nodeType;  // -1: no subject node
        TransferActionClass expected;
    } cases[] = {
        {26, 20, false, -1, TransferActionClass::kSingleTransfer},
        {26, 21, false, -1, TransferActionClass::kUploadFolder},
        {70, 20, false, -1, TransferActionClass::kSingleTransfer},
        {27, 45, true, -1, TransferActionClass::kDownloadFolderLink},
        {27, 21, true, -1, TransferActionClass::kDownloadFolderLink},
        {27, 20, true, -1, TransferActionClass::kSingleTransfer},
        {27, 0, false, 20, TransferActionClass::kSingleTransfer},
        {27, 0, false, 21, TransferActionClass::kDownloadFolder},
        {28, 0, true, -1, TransferActionClass::kZipSingleDownload},
        {28, 0, false, 20, TransferActionClass::kZipSingleDownload},
        {28, 0, false, 21, TransferActionClass::kZipDownloadFolder},
        {30, 20, false, -1, TransferActionClass::kBackupFile},
        {30, 21, false, -1, TransferActionClass::kBackupFolder},
        {29, 20, false, -1, TransferActionClass::kNone},
    };
    for (const auto& c : cases) {
        MutableActionData action(c.type);
        action.setNumber1(c.number1);
        if (c.link) action.setText7("https://web/file/abc");
        if (c.nodeType >= 0) {
            auto node = std::make_shared<MutableNodeData>();
            node->setType(c.nodeType);
            action.setNode(node);
        }
        EXPECT_EQ(chooseTransferAction(action), c.expected) << c.type << "/" << c.number1;
    }
}

}  // namespace
}  // namespace velmora::test
