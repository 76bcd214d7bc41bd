/*
 * Tests tryAdvisoryLock and releaseAdvisoryLock on two separate opens of one temporary file, which
 * conflict with each other as two processes would. They check the shared/exclusive conflict table
 * and that a lock is freed by release or by closing its descriptor. They also check that a holder
 * can convert its own lock, that a refused conversion leaves that descriptor with no lock, and
 * that an invalid descriptor reports Failed.
 */
#include "platform/advisory_lock.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "support/temp_folder.h"

namespace velmora {
namespace {

using Kind = AdvisoryLockKind;
using Result = AdvisoryLockResult;

// Two opens of one file in one process stand for two processes: flock conflicts between open
// files, not between pids.
struct TwoOpens {
    // The folder is the first member, so it exists before the constructor opens the file inside
    // it.
    test::TempFolder folder;
    int first = -1;
    int second = -1;
    TwoOpens() {
        const std::string path = (folder.path() / "cache.db").string();
        // Only the first open creates the file. Each open gets its own open file description,
        // which is what lets their locks conflict. A failed open leaves -1, which the tests assert
        // against.
        first = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        second = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    }
    ~TwoOpens() {
        ::close(first);
        ::close(second);
    }
};

TEST(AdvisoryLock, ConflictsFollowTheKindsHeld) {
    struct Case {
        Kind held;
        Kind asked;
        Result expected;
    };
    // Only shared against shared is granted; an exclusive lock on either side is refused.
    const Case cases[] = {
        {Kind::Shared, Kind::Shared, Result::Taken},
        {Kind::Shared, Kind::Exclusive, Result::HeldElsewhere},
        {Kind::Exclusive, Kind::Shared, Result::HeldElsewhere},
        {Kind::Exclusive, Kind::Exclusive, Result::HeldElsewhere},
    };
    for (const Case& c : cases) {
        // A fresh pair of opens per case, so no lock carries over from the previous case.
        TwoOpens opens;
        ASSERT_GE(opens.first, 0);
        ASSERT_GE(opens.second, 0);
        ASSERT_EQ(tryAdvisoryLock(opens.first, c.held), Result::Taken);
        EXPECT_EQ(tryAdvisoryLock(opens.second, c.asked), c.expected)
            << "held " << int(c.held) << ", asked " << int(c.asked);
    }
}

TEST(AdvisoryLock, IsFreeAgainOnceReleasedOrClosed) {
    TwoOpens opens;
    ASSERT_EQ(tryAdvisoryLock(opens.first, Kind::Shared), Result::Taken);
    ASSERT_EQ(tryAdvisoryLock(opens.second, Kind::Exclusive), Result::HeldElsewhere);
    releaseAdvisoryLock(opens.first);
    EXPECT_EQ(tryAdvisoryLock(opens.second, Kind::Exclusive), Result::Taken);

    // The holder converts its own lock; closing its descriptor drops it.
    EXPECT_EQ(tryAdvisoryLock(opens.second, Kind::Shared), Result::Taken);
    EXPECT_EQ(tryAdvisoryLock(opens.first, Kind::Shared), Result::Taken);
    ::close(opens.second);
    // Marking it -1 keeps the destructor from closing this descriptor number again.
    opens.second = -1;
    // With the second descriptor closed, the first is the only holder left, so it can convert its
    // shared lock to exclusive.
    EXPECT_EQ(tryAdvisoryLock(opens.first, Kind::Exclusive), Result::Taken);
}

// A conversion that is refused leaves nothing behind: the shared lock it had is gone as well.
TEST(AdvisoryLock, ARefusedConversionLosesTheLockItHad) {
    TwoOpens opens;
    ASSERT_EQ(tryAdvisoryLock(opens.first, Kind::Shared), Result::Taken);
    ASSERT_EQ(tryAdvisoryLock(opens.second, Kind::Shared), Result::Taken);
    // Both opens hold shared, so the second open's request for exclusive is refused.
    EXPECT_EQ(tryAdvisoryLock(opens.second, Kind::Exclusive), Result::HeldElsewhere);
    releaseAdvisoryLock(opens.first);
    // The first open gets exclusive right after releasing its own lock. This proves the second
    // open kept no shared lock after its refused conversion.
    EXPECT_EQ(tryAdvisoryLock(opens.first, Kind::Exclusive), Result::Taken);
}

TEST(AdvisoryLock, AClosedDescriptorFails) {
    // -1 is no open descriptor, so the call reports Failed rather than a conflict.
    EXPECT_EQ(tryAdvisoryLock(-1, Kind::Exclusive), Result::Failed);
}

}  // namespace
}  // namespace velmora
