/*
 * Checks the decisions BatchSync::Rules makes for one sync batch. A batch runs in this order: an
 * events answer, then this device's own changes, then a status answer, then batchFinished, which
 * says whether to ask again. The table test drives each BatchCase through that order on a fresh
 * Rules and compares every decision. The run test feeds several batches to one Rules to count
 * change runs cut short in a row. The last test follows the wish for a complete copy across
 * account activation and completeCopyWritten.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "api/batch_sync.h"

namespace velmora::test {
namespace {

using Rules = BatchSync::Rules;

// Builds an answered events reply whose cutShort is always the opposite of complete, so the
// helpers below give either a complete answer or one whose change run was cut short, never both
// and never neither.
Rules::EventsAnswer answered(std::uint64_t status, bool complete, bool full) {
    Rules::EventsAnswer answer;
    answer.answered = true;
    answer.complete = complete;
    answer.cutShort = !complete;
    answer.full = full;
    answer.status = status;
    return answer;
}

Rules::EventsAnswer complete(std::uint64_t status, bool full = false) {
    return answered(status, true, full);
}

Rules::EventsAnswer cutShort(std::uint64_t status) {
    return answered(status, false, false);
}

// An events answer that came back with an error code; only answered and error are set here, and
// every other field keeps the default that EventsAnswer gives it.
Rules::EventsAnswer failed(std::int32_t error) {
    Rules::EventsAnswer answer;
    answer.answered = true;
    answer.error = error;
    return answer;
}

// One batch: the cache holds `saved`; the events answer (none: the batch had none), this
// device's own changes applied meanwhile, then the status answer `announced` (none: it never
// came or was an error) with whether the cache missed a change.
struct BatchCase {
    std::string name;
    std::optional<Rules::EventsAnswer> events;
    std::uint64_t saved;
    std::vector<std::uint64_t> ownChanges;
    std::optional<std::uint64_t> announced;
    // missedChange is passed to statusAnswered and must come back as reloadAfterMissedChange;
    // copyWishedBefore makes the case call wishCompleteCopy before the events answer arrives.
    bool missedChange = false;
    bool copyWishedBefore = false;
    // Decisions.
    std::uint64_t claim = 0;
    bool behind = false;
    // In the table below, forgetRemovals is true in exactly the rows whose claim reaches the
    // announced status, such as claim 10 after announced 10, and false where the claim stays below
    // it.
    bool forgetRemovals = false;
    // True where the claim stays below the announced status without a missed change; each such row
    // also asks again, as do the missed-change rows and the row whose status never came.
    bool keptBehind = false;
    bool askAgain = false;
    bool copyWished = false;
};

TEST(BatchSyncRules, WhatOneBatchClaimsAndWhetherItAsksAgain) {
    // Fields follow BatchCase order: name, events, saved, ownChanges, announced, missedChange and
    // copyWishedBefore, then claim, behind, forgetRemovals, keptBehind, askAgain and copyWished.
    // In the gap row the events answer reaches 10 and the own change is 12, so 11 is missing and
    // the claim stays at 10, below the announced 12.
    const std::vector<BatchCase> cases = {
        {"complete answer, status as announced", complete(10), 5, {}, 10, false, false,
         10, false, true, false, false, false},
        {"the service announced changes that landed after the events answer", complete(10), 5,
         {}, 12, false, false, 10, false, false, true, true, false},
        {"change run cut short: nothing past the cache", cutShort(10), 5, {}, 10, false, false,
         5, false, false, true, true, false},
        {"events error: nothing past the cache", failed(7), 5, {}, 9, false, false, 5, false,
         false, true, true, false},
        {"replay that ends behind the cache is not trusted", complete(3), 5, {}, 5, false,
         false, 5, true, true, false, false, false},
        {"a complete copy behind the cache is trusted", complete(3, true), 5, {}, 3, false,
         false, 3, false, true, false, false, false},
        {"own change at the next status moves the claim", complete(10), 5, {11}, 11, false,
         false, 11, false, true, false, false, false},
        {"own changes one after another", complete(10), 5, {11, 12}, 12, false, false, 12,
         false, true, false, false, false},
        {"own change past a gap: others' change between is missing", complete(10), 5, {12}, 12,
         false, false, 10, false, false, true, true, false},
        {"own change in a batch cut short claims nothing", cutShort(10), 10, {11}, 11, false,
         false, 10, false, false, true, true, false},
        {"own change without a status", complete(10), 5, {0}, 10, false, false, 10, false,
         true, false, false, false},
        {"missed change keeps the cache's status and wishes for a complete copy", complete(10),
         5, {}, 10, true, false, 5, false, false, false, true, true},
        {"missed change while a copy is wished already", complete(10), 5, {}, 10, true, true, 5,
         false, false, false, true, true},
        {"status answer never came", complete(10), 5, {}, std::nullopt, false, false, 0, false,
         false, false, true, false},
        {"no events answer in the batch claims the cache's status", std::nullopt, 5, {}, 5,
         false, false, 5, false, true, false, false, false},
        {"no events answer, the service is ahead", std::nullopt, 5, {}, 8, false, false, 5,
         false, false, true, true, false},
    };
    for (const BatchCase& c : cases) {
        SCOPED_TRACE(c.name);
        Rules rules;
        // Each case starts from a fresh Rules with an active account, which wishCompleteCopy needs
        // before it can succeed.
        rules.accountActivated();
        if (c.copyWishedBefore) {
            ASSERT_TRUE(rules.wishCompleteCopy());
        }
        bool behind = false;
        if (c.events) {
            behind = rules.eventsAnswered(*c.events, c.saved).behind;
        }
        for (std::uint64_t status : c.ownChanges) {
            rules.ownChangeApplied(status);
        }
        // The status decision is compared only when a status answer came; the row whose status
        // never came leaves its claim of 0 unchecked.
        if (c.announced) {
            const Rules::StatusDecision decision =
                rules.statusAnswered(*c.announced, c.saved, c.missedChange);
            EXPECT_EQ(decision.claim, c.claim);
            EXPECT_EQ(decision.forgetRemovals, c.forgetRemovals);
            EXPECT_EQ(decision.keptBehind, c.keptBehind);
            EXPECT_EQ(decision.reloadAfterMissedChange, c.missedChange);
        }
        if (c.announced) {
            // An own change that arrives once the status is answered belongs to no batch.
            const std::uint64_t covered = rules.covered();
            rules.ownChangeApplied(covered + 1);
            EXPECT_EQ(rules.covered(), covered);
        }
        EXPECT_EQ(behind, c.behind);
        // batchFinished is read before the next-batch check below. That second statusAnswered,
        // with the announced status equal to the cache's and no events answer, matches the "no
        // events answer" row: it is not kept behind and does not ask again.
        EXPECT_EQ(rules.batchFinished(), c.askAgain);
        EXPECT_EQ(rules.isCompleteCopyWished(), c.copyWished);
        // The next batch starts afresh: a finished batch asks again only once.
        EXPECT_FALSE(rules.statusAnswered(c.saved, c.saved, false).keptBehind);
        EXPECT_FALSE(rules.batchFinished());
    }
}

// Several batches in a row: the change run cut short more than three times in a row wishes
// for a complete copy; any other answer starts the count over.
TEST(BatchSyncRules, RunsCutShortInARowWishForACompleteCopy) {
    struct RunCase {
        std::string name;
        std::vector<Rules::EventsAnswer> answers;
        // The batches (1-based) whose answers wish for the copy.
        std::vector<std::size_t> wishingBatches;
    };
    // In the last row the fourth answer cut short wishes and restarts the count, so answers five
    // to eight count 1 to 4 and the eighth wishes again.
    const std::vector<RunCase> cases = {
        {"three in a row are tolerated", {cutShort(9), cutShort(9), cutShort(9)}, {}},
        {"the fourth in a row wishes",
         {cutShort(9), cutShort(9), cutShort(9), cutShort(9)}, {4}},
        {"a complete answer starts the count over",
         {cutShort(9), cutShort(9), cutShort(9), complete(9), cutShort(9), cutShort(9),
          cutShort(9)},
         {}},
        {"an error starts the count over",
         {cutShort(9), cutShort(9), cutShort(9), failed(3), cutShort(9), cutShort(9),
          cutShort(9)},
         {}},
        {"counting starts over after a wish",
         {cutShort(9), cutShort(9), cutShort(9), cutShort(9), cutShort(9), cutShort(9),
          cutShort(9), cutShort(9)},
         {4, 8}},
    };
    for (const RunCase& c : cases) {
        SCOPED_TRACE(c.name);
        Rules rules;
        rules.accountActivated();
        std::vector<std::size_t> wishing;
        for (std::size_t i = 0; i < c.answers.size(); ++i) {
            // Every batch passes the same cache status 5 and is closed with statusAnswered and
            // batchFinished, so the count of runs cut short spans finished batches.
            const Rules::EventsDecision decision = rules.eventsAnswered(c.answers[i], 5);
            if (decision.reloadAfterCutShort) {
                // The decision reports the count that triggered the wish, which is 4 in every
                // wishing batch of this table.
                EXPECT_EQ(decision.cutShortRuns, 4);
                EXPECT_TRUE(rules.isCompleteCopyWished());
                wishing.push_back(i + 1);
            }
            rules.statusAnswered(9, 5, false);
            rules.batchFinished();
        }
        EXPECT_EQ(wishing, c.wishingBatches);
        // Nothing here writes the copy, so once a wish is made it lasts to the end of the case.
        EXPECT_EQ(rules.isCompleteCopyWished(), !c.wishingBatches.empty());
    }
}

// wishCompleteCopy returns true only when it sets the wish. It returns false with no active
// account and false while a wish is already set. completeCopyWritten clears the wish so the next
// call sets it again, and accountActivated drops it.
TEST(BatchSyncRules, ACompleteCopyIsWishedOnlyForAnActiveAccountAndOnce) {
    Rules rules;
    EXPECT_FALSE(rules.wishCompleteCopy()) << "no account is active";
    EXPECT_FALSE(rules.isCompleteCopyWished());
    rules.accountActivated();
    EXPECT_TRUE(rules.wishCompleteCopy());
    EXPECT_FALSE(rules.wishCompleteCopy()) << "wished already";
    EXPECT_TRUE(rules.isCompleteCopyWished());
    rules.completeCopyWritten();
    EXPECT_FALSE(rules.isCompleteCopyWished());
    EXPECT_TRUE(rules.wishCompleteCopy());
    rules.accountActivated();
    EXPECT_FALSE(rules.isCompleteCopyWished()) << "a new account starts without the wish";
}

}  // namespace
}  // namespace velmora::test
