#include "http/http_request_buffer.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/mapped_memory.h"
#include "platform/process_memory.h"
#include "support/c_library_allocator.h"

namespace velmora {
namespace {

std::string readAll(HttpRequestBuffer& buffer, std::size_t max = 0) {
    std::string out;
    const std::uint8_t* data = nullptr;
    while (std::size_t n = buffer.read(&data, max)) {
        out.append(reinterpret_cast<const char*>(data), n);
    }
    return out;
}

bool write(HttpRequestBuffer& buffer, const std::string& text) {
    return buffer.write(text.data(), text.size());
}

TEST(HttpRequestBuffer, GrowingBufferTakesEveryWrite) {
    HttpRequestBuffer buffer;
    std::string expected;
    for (int i = 0; i < 200; ++i) {
        std::string piece(static_cast<size_t>(i * 7 + 1), static_cast<char>('a' + i % 26));
        ASSERT_TRUE(write(buffer, piece));
        expected += piece;
    }
    EXPECT_EQ(buffer.getSize(), expected.size());
    EXPECT_EQ(buffer.getTotalWritten(), expected.size());
    EXPECT_EQ(readAll(buffer), expected);
    EXPECT_EQ(buffer.getTotalRead(), expected.size());
    const std::uint8_t* data = nullptr;
    EXPECT_EQ(buffer.read(&data), 0u);
    EXPECT_EQ(data, nullptr);
}

TEST(HttpRequestBuffer, ReadLimitAndUnreadInGrowingMode) {
    HttpRequestBuffer buffer;
    write(buffer, "0123456789");
    const std::uint8_t* data = nullptr;
    ASSERT_EQ(buffer.read(&data, 4), 4u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(data), 4), "0123");
    buffer.unread(2);
    EXPECT_EQ(buffer.getSize(), 8u);
    EXPECT_EQ(buffer.getTotalRead(), 2u);
    buffer.unread(100);  // only what was read can go back
    EXPECT_EQ(buffer.getSize(), 10u);
    EXPECT_EQ(readAll(buffer), "0123456789");
}

TEST(HttpRequestBuffer, ExpectedSizePresizesWithinItsBound) {
    struct Case {
        std::size_t expected;
        std::size_t minStorage;
        std::size_t maxStorage;
    };
    const Case cases[] = {
        {0, 0, 64},
        {5000, 5000, 5008},
        {HttpRequestBuffer::kMaxPresize, HttpRequestBuffer::kMaxPresize,
         HttpRequestBuffer::kMaxPresize + 8},
        {std::size_t{2000000000}, HttpRequestBuffer::kMaxPresize,
         HttpRequestBuffer::kMaxPresize + 8},
    };
    for (const auto& c : cases) {
        HttpRequestBuffer buffer;
        buffer.setExpectedSize(c.expected);
        EXPECT_GE(buffer.getStorageSize(), c.minStorage) << c.expected;
        EXPECT_LE(buffer.getStorageSize(), c.maxStorage) << c.expected;
    }
}

// A body of the announced size is stored once: no growth, no copy, and handed over as it is.
TEST(HttpRequestBuffer, ABodyOfTheExpectedSizeIsStoredOnceAndHandedOver) {
    HttpRequestBuffer buffer;
    buffer.setExpectedSize(5000);
    const std::size_t reserved = buffer.getStorageSize();
    const std::string piece(1000, 'x');
    for (int i = 0; i < 5; ++i) ASSERT_TRUE(write(buffer, piece));
    EXPECT_EQ(buffer.getStorageSize(), reserved);
    const std::uint8_t* stored = nullptr;
    ASSERT_EQ(buffer.read(&stored), 5000u);
    buffer.unread(5000);
    const std::vector<std::uint8_t> body = buffer.takeUnread();
    EXPECT_EQ(body.data(), stored);
    EXPECT_EQ(body.size(), 5000u);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(body.data()) % 8, 0u);
    EXPECT_EQ(buffer.getSize(), 0u);
    EXPECT_EQ(buffer.getTotalWritten(), 0u);
    // The buffer is usable again at once.
    ASSERT_TRUE(write(buffer, "again"));
    EXPECT_EQ(readAll(buffer), "again");
}

// Without an announced size the storage grows by bounded steps, never to twice the body.
// A consumer done with a body's storage hands it back: the next body of known size that fits
// is stored there (its pages already in use) instead of in fresh memory.
TEST(HttpRequestBuffer, RecycledStorageTakesTheNextBodyThatFits) {
    HttpRequestBuffer buffer;
    std::vector<std::uint8_t> spare;
    spare.reserve(4096);
    spare.assign(100, 7);
    const std::uint8_t* storage = spare.data();
    buffer.recycle(std::move(spare));
    buffer.setExpectedSize(0);  // a send starts with an unknown length: the storage waits
    EXPECT_EQ(buffer.getStorageSize(), 0u);
    buffer.setExpectedSize(3000);
    const std::string body(3000, 'x');
    ASSERT_TRUE(write(buffer, body));
    std::vector<std::uint8_t> taken = buffer.takeUnread();
    EXPECT_EQ(taken.data(), storage);
    EXPECT_EQ(std::string(taken.begin(), taken.end()), body);
}

TEST(HttpRequestBuffer, RecycledStorageTooSmallForTheBodyIsLeftAlone) {
    HttpRequestBuffer buffer;
    std::vector<std::uint8_t> spare;
    spare.reserve(1000);
    const std::uint8_t* storage = spare.data();
    buffer.recycle(std::move(spare));
    buffer.setExpectedSize(3000);
    EXPECT_GE(buffer.getStorageSize(), 3000u);
    const std::string body(3000, 'y');
    ASSERT_TRUE(write(buffer, body));
    std::vector<std::uint8_t> taken = buffer.takeUnread();
    EXPECT_NE(taken.data(), storage);
    EXPECT_EQ(std::string(taken.begin(), taken.end()), body);
}

// Writes a body of `bytes` into the request channel's buffer on a thread of its own, as the
// network loop does, with `expected` announced (0 = none); reads it and lets it go there.
// `whileHeld` runs on that thread once the whole body is in.
void fillReadAndLetGo(HttpRequestBuffer& buffer, std::size_t expected, std::size_t bytes,
                      const std::function<void()>& whileHeld) {
    // Pieces on the mapped side from the first: the heaps' share of a growing body is theirs.
    const std::string piece(kMappedBlockBytes, 'z');
    std::thread([&] {
        buffer.setExpectedSize(expected);
        for (std::size_t n = 0; n < bytes; n += piece.size()) ASSERT_TRUE(write(buffer, piece));
        whileHeld();
        const std::uint8_t* data = nullptr;
        while (buffer.read(&data) != 0) {
        }
        buffer.setExpectedSize(0);
    }).join();
}

struct LargeBodyCase {
    const char* what;
    std::size_t expected;  // announced size: the body's, or 0 (grows as it comes)
};

// The request channel's buffer, through which a whole tree arrives on the network loop: a large
// body lies in blocks mapped apart, and once read and let go none of them is left, however
// often a body of that size came before. Counted by the mapped blocks themselves, so that it
// holds in every build; the body is as small as keeps it on the mapped side (every byte of it
// is copied one at a time in an unoptimised build).
TEST(HttpRequestBuffer, MappedStorageHandsALargeBodyBackWhenLetGo) {
    HttpRequestBuffer buffer;
    buffer.setMappedStorage();
    constexpr std::size_t kBody = 2 * kMappedBlockBytes;
    const LargeBodyCase cases[] = {{"announced", kBody}, {"unannounced", 0}};
    for (const LargeBodyCase& c : cases) {
        const std::size_t before = mappedBlockBytes();
        for (int round = 0; round < 3; ++round) {
            std::size_t held = 0;
            fillReadAndLetGo(buffer, c.expected, kBody, [&] { held = mappedBlockBytes(); });
            EXPECT_GE(held, before + kBody) << c.what << ", round " << round;
            EXPECT_EQ(mappedBlockBytes(), before) << c.what << ", round " << round;
        }
    }
    // Nobody takes the channel's storage: a taker gets the unread bytes in a copy of its own.
    ASSERT_TRUE(write(buffer, "0123456789"));
    const std::uint8_t* data = nullptr;
    ASSERT_EQ(buffer.read(&data, 2), 2u);
    const std::vector<std::uint8_t> taken = buffer.takeUnread();
    EXPECT_EQ(std::string(taken.begin(), taken.end()), "23456789");
    EXPECT_EQ(buffer.getSize(), 0u);
}

// The same as the system sees it: after a body of a whole tree's size, past the C library's own
// mapping bound once it has freed a block that large (which would then serve later ones from
// the loop thread's heap), the pages leave the resident set. A figure of the C library's
// allocator: meaningless where a sanitizer's takes its place.
TEST(HttpRequestBuffer, MappedStorageLeavesTheResidentSetWhenLetGo) {
    if (!test::kCLibraryAllocator) GTEST_SKIP() << "the sanitizers' allocators take the place of the C library's";
    HttpRequestBuffer buffer;
    buffer.setMappedStorage();
    constexpr std::size_t kBody = std::size_t{24} << 20;
    const LargeBodyCase cases[] = {{"announced", kBody}, {"unannounced", 0}};
    for (const LargeBodyCase& c : cases) {
        const uint64_t before = getCurrentMemoryUsage();
        for (int round = 0; round < 3; ++round) {
            fillReadAndLetGo(buffer, c.expected, kBody, [] {});
            const uint64_t after = getCurrentMemoryUsage();
            EXPECT_LT(after, before + (uint64_t{8} << 20))
                << c.what << ", round " << round << ": " << before << " then " << after;
        }
    }
}

TEST(HttpRequestBuffer, GrowthStaysCloseToTheBodySize) {
    HttpRequestBuffer buffer;
    const std::string piece(256 * 1024, 'y');
    std::size_t written = 0;
    while (written < 48u * 1024 * 1024) {
        ASSERT_TRUE(write(buffer, piece));
        written += piece.size();
        EXPECT_LE(buffer.getStorageSize(),
                  std::max(written + HttpRequestBuffer::kMaxGrowthStep, written * 5 / 4 + 64 * 1024))
            << written;
    }
    EXPECT_EQ(buffer.takeUnread().size(), written);
}

// Whatever was read already stays consumed; a ring hands over its unread bytes in order.
TEST(HttpRequestBuffer, TakingCopiesOnlyTheUnreadBytes) {
    HttpRequestBuffer growing;
    write(growing, "0123456789");
    const std::uint8_t* data = nullptr;
    growing.read(&data, 4);
    const auto rest = growing.takeUnread();
    EXPECT_EQ(std::string(rest.begin(), rest.end()), "456789");

    HttpRequestBuffer ring;
    ring.setRingCapacity(8);
    write(ring, "abcdef");
    ring.read(&data, 5);
    ring.release(5);
    write(ring, "ghij");  // wraps
    const auto unread = ring.takeUnread();
    EXPECT_EQ(std::string(unread.begin(), unread.end()), "fghij");
    EXPECT_EQ(ring.getRingCapacity(), 8u);
    EXPECT_EQ(ring.getFreeSize(), 8u);
}

TEST(HttpRequestBuffer, BodyLongerThanExpectedSizeStillArrivesWhole) {
    HttpRequestBuffer buffer;
    buffer.setExpectedSize(4);
    ASSERT_TRUE(write(buffer, "0123"));
    ASSERT_TRUE(write(buffer, "456789"));
    EXPECT_EQ(readAll(buffer), "0123456789");
}

TEST(HttpRequestBuffer, ResetEmptiesAndKeepsMode) {
    HttpRequestBuffer buffer;
    buffer.setRingCapacity(8);
    write(buffer, "abcdef");
    const std::uint8_t* data = nullptr;
    buffer.read(&data, 2);
    buffer.reset();
    EXPECT_EQ(buffer.getSize(), 0u);
    EXPECT_EQ(buffer.getTotalWritten(), 0u);
    EXPECT_EQ(buffer.getTotalRead(), 0u);
    EXPECT_EQ(buffer.getFreeSize(), 8u);
    EXPECT_EQ(buffer.getRingCapacity(), 8u);
}

TEST(HttpRequestBuffer, RingWrapsAndReadsStopAtTheStorageEnd) {
    HttpRequestBuffer buffer;
    buffer.setRingCapacity(8);
    ASSERT_TRUE(write(buffer, "012345"));
    EXPECT_EQ(readAll(buffer), "012345");
    buffer.release(6);
    ASSERT_TRUE(write(buffer, "abcdef"));  // 2 bytes at the end, 4 wrapped to the start
    const std::uint8_t* data = nullptr;
    ASSERT_EQ(buffer.read(&data), 2u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(data), 2), "ab");
    ASSERT_EQ(buffer.read(&data), 4u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(data), 4), "cdef");
    buffer.unread(5);  // back across the wrap
    EXPECT_EQ(readAll(buffer), "bcdef");
}

TEST(HttpRequestBuffer, FullRingRecordsThePendingWriteAndCallsBackOnceItFits) {
    HttpRequestBuffer buffer;
    buffer.setRingCapacity(8);
    int calls = 0;
    buffer.setSpaceAvailableCallback([&calls] { ++calls; });
    ASSERT_TRUE(write(buffer, "01234567"));
    EXPECT_FALSE(write(buffer, "abcde"));
    EXPECT_EQ(buffer.getPendingWrite(), 5u);
    EXPECT_EQ(readAll(buffer), "01234567");
    buffer.release(4);
    EXPECT_EQ(calls, 0);
    buffer.release(1);
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(buffer.getPendingWrite(), 0u);
    buffer.release(3);
    EXPECT_EQ(calls, 1);
    EXPECT_TRUE(write(buffer, "abcde"));
}

TEST(HttpRequestBuffer, RingNeverAcceptsMoreThanItsCapacity) {
    HttpRequestBuffer buffer;
    buffer.setRingCapacity(8);
    ASSERT_TRUE(write(buffer, "0123"));
    buffer.release(100);  // nothing was read: no room comes back
    EXPECT_EQ(buffer.getFreeSize(), 4u);
    readAll(buffer);
    buffer.release(100);
    EXPECT_EQ(buffer.getFreeSize(), 8u);
    EXPECT_FALSE(write(buffer, "012345678"));
    EXPECT_TRUE(write(buffer, "01234567"));
    EXPECT_FALSE(write(buffer, "x"));
}

TEST(HttpRequestBuffer, DataAvailableFiresWhenAnEmptyBufferGetsBytes) {
    HttpRequestBuffer buffer;
    int calls = 0;
    buffer.setDataAvailableCallback([&calls] { ++calls; });
    write(buffer, "ab");
    write(buffer, "cd");
    EXPECT_EQ(calls, 1);
    readAll(buffer);
    write(buffer, "");
    EXPECT_EQ(calls, 1);
    write(buffer, "e");
    EXPECT_EQ(calls, 2);
}

TEST(HttpRequestBuffer, CallbacksMayUseTheBuffer) {
    HttpRequestBuffer buffer;
    buffer.setRingCapacity(4);
    std::string seen;
    buffer.setDataAvailableCallback([&] { seen = readAll(buffer); });
    write(buffer, "abc");
    EXPECT_EQ(seen, "abc");
}

}  // namespace
}  // namespace velmora
