// Streaming reads on a second device: byte ranges of uploaded files read through the link and
// block caches, compared with the plain bytes, and every way a read can fail.
#include <random>

#include "streaming_fixture.h"
#include "support/held_answer.h"
#include "transfer/streaming_manager.h"

namespace velmora::test {
namespace {

using Action = std::shared_ptr<MutableActionData>;
using Bytes = std::vector<std::uint8_t>;
constexpr std::int64_t kMiB = 1048576;

Bytes slice(const Bytes& content, std::int64_t start, std::int64_t end) {
    return Bytes(content.begin() + start, content.begin() + end);
}

// Faults that make a block fetch fail for good: every attempt of the chunk is cut short.
std::vector<ServiceFault> failingChunk() {
    return {shortBody(10), shortBody(10), shortBody(10)};
}

std::size_t fetchesOf(const LoopbackTransferStorage& storage, std::int64_t first) {
    std::size_t count = 0;
    for (const auto& request : storage.chunkRequests()) {
        count += request.direction == LoopbackTransferStorage::kDownload && request.first == first;
    }
    return count;
}

class StreamingReadTest : public StreamingTest {};

TEST_F(StreamingReadTest, SeekHeavyReadsReturnThePlainBytes) {
    const std::int64_t size = 5 * kMiB + 12345;
    const Bytes content = patternedBytes(static_cast<std::size_t>(size), 7);
    auto node = uploadFile("five", content);
    ASSERT_TRUE(node);
    struct Case {
        std::int64_t start, end;
    };
    std::vector<Case> cases = {
        {0, 100},                     // the first bytes
        {kMiB - 10, kMiB + 10},       // across a block boundary
        {kMiB, 2 * kMiB},             // exactly one block
        {3, 4 * kMiB + 5},            // across several blocks
        {size - 100, size},           // the last partial block
        {5 * kMiB, size},             // the whole last block
        {0, size},                    // the whole file
        {size - 1, size},             // the last byte
        {17, 33},                     // off the cipher's 16-byte grid
    };
    std::mt19937_64 random(21);
    for (int i = 0; i < 40; ++i) {
        const auto start = static_cast<std::int64_t>(random() % static_cast<std::uint64_t>(size));
        const auto length = static_cast<std::int64_t>(random() % (2 * kMiB)) + 1;
        cases.push_back({start, std::min(size, start + length)});
    }
    // Half of the reads in one loop turn (they share link and blocks), then one by one.
    std::vector<Action> together;
    for (std::size_t i = 0; i < cases.size() / 2; ++i) {
        together.push_back(reader->read(node->getId(), cases[i].start, cases[i].end));
    }
    ASSERT_TRUE(reader->stream(together));
    std::vector<Action> all = together;
    for (std::size_t i = cases.size() / 2; i < cases.size(); ++i) {
        auto action = reader->read(node->getId(), cases[i].start, cases[i].end);
        ASSERT_TRUE(reader->stream({action}));
        all.push_back(action);
    }
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE("range " + std::to_string(cases[i].start) + "-" + std::to_string(cases[i].end));
        EXPECT_TRUE(all[i]->getError().isSuccess()) << all[i]->getErrorName();
        EXPECT_EQ(all[i]->bytes(), slice(content, cases[i].start, cases[i].end));
        EXPECT_EQ(reader->finishes(all[i]), 1);
    }
    // One link request for the node; each block fetched once (the cache holds the whole file).
    EXPECT_EQ(messages("DOWM"), 1u);
    for (std::int64_t block = 0; block * kMiB < size; ++block) {
        EXPECT_EQ(fetchesOf(storage, block * kMiB), 1u) << "block " << block;
    }
}

TEST_F(StreamingReadTest, ReadsAheadOneBlockAndServesLaterReadsFromTheCache) {
    const std::int64_t size = 5 * kMiB;
    const Bytes content = patternedBytes(static_cast<std::size_t>(size), 8);
    auto node = uploadFile("ahead", content);
    ASSERT_TRUE(node);
    ASSERT_TRUE(reader->stream({reader->read(node->getId(), 0, 100)}));
    // Block 0 for the read, block 1 ahead of it (which may still be arriving).
    ASSERT_TRUE(b->eventually(
        [&] { return b->manager().getStreamingManager()->blockCache().size() == 2; }));
    EXPECT_EQ(storage.chunkCount(LoopbackTransferStorage::kDownload), 2u);
    auto cached = reader->read(node->getId(), kMiB, kMiB + 100);
    ASSERT_TRUE(reader->stream({cached}));
    EXPECT_EQ(cached->bytes(), slice(content, kMiB, kMiB + 100));
    EXPECT_TRUE(log.contains(spdlog::level::debug,
                             "[stchan][" + std::to_string(cached->getId()) +
                                 "] Using cached data at " + std::to_string(kMiB)));
    EXPECT_TRUE(log.contains(spdlog::level::debug, "[stman] Reusing an existing streaming channel"));
    // Block 2 was read ahead for the second read.
    ASSERT_TRUE(b->eventually(
        [&] { return b->manager().getStreamingManager()->blockCache().size() == 3; }));
    EXPECT_EQ(storage.chunkCount(LoopbackTransferStorage::kDownload), 3u);
    // A read that ends on a grid line takes the block past it only as its read-ahead block.
    ASSERT_TRUE(reader->stream({reader->read(node->getId(), 2 * kMiB, 3 * kMiB)}));
    ASSERT_TRUE(b->eventually(
        [&] { return b->manager().getStreamingManager()->blockCache().size() == 4; }));
    EXPECT_EQ(fetchesOf(storage, 3 * kMiB), 1u);
    EXPECT_EQ(storage.chunkCount(LoopbackTransferStorage::kDownload), 4u);
    // A read of the last bytes takes no read-ahead block: there is none.
    auto last = reader->read(node->getId(), size - 10, size);
    ASSERT_TRUE(reader->stream({last}));
    EXPECT_EQ(last->bytes(), slice(content, size - 10, size));
    EXPECT_EQ(storage.chunkCount(LoopbackTransferStorage::kDownload), 5u);
    EXPECT_EQ(messages("DOWM"), 1u);
}

TEST_F(StreamingReadTest, ReadsIssuedTogetherShareOneLinkRequest) {
    const Bytes content = patternedBytes(3000, 9);
    auto node = uploadFile("small", content);
    ASSERT_TRUE(node);
    auto first = reader->read(node->getId(), 0, 1000);
    auto second = reader->read(node->getId(), 500, 3000);
    ASSERT_TRUE(reader->stream({first, second}));
    EXPECT_EQ(first->bytes(), slice(content, 0, 1000));
    EXPECT_EQ(second->bytes(), slice(content, 500, 3000));
    EXPECT_EQ(messages("DOWM"), 1u);
    EXPECT_TRUE(log.contains(spdlog::level::debug,
                             "[stchan][" + std::to_string(second->getId()) +
                                 "] Waiting for an ongoing URL request"));
    EXPECT_EQ(storage.chunkCount(LoopbackTransferStorage::kDownload), 1u);
}

TEST_F(StreamingReadTest, StreamsOfTwoShareLinksNeverShareData) {
    const Bytes first = patternedBytes(200000, 10);
    const Bytes second = patternedBytes(200000, 11);
    auto one = uploadFile("one", first);
    auto two = uploadFile("two", second);
    ASSERT_TRUE(one && two);
    const Bytes handleOne = {1, 2, 3, 4, 5, 6};
    const Bytes handleTwo = {6, 5, 4, 3, 2, 1};
    storage.publish(one->getId(), handleOne);
    storage.publish(two->getId(), handleTwo);
    auto keyOf = [&](const std::shared_ptr<NodeData>& node) { return *reader->node(node->getId())->getKey(); };
    // Both reads name no node id: only their links tell them apart.
    auto readOne = reader->linkRead(handleOne, keyOf(one), 1000, 150000);
    auto readTwo = reader->linkRead(handleTwo, keyOf(two), 1000, 150000);
    ASSERT_TRUE(reader->stream({readOne, readTwo}));
    EXPECT_TRUE(readOne->getError().isSuccess()) << readOne->getErrorName();
    EXPECT_TRUE(readTwo->getError().isSuccess()) << readTwo->getErrorName();
    EXPECT_EQ(readOne->bytes(), slice(first, 1000, 150000));
    EXPECT_EQ(readTwo->bytes(), slice(second, 1000, 150000));
    EXPECT_EQ(messages("DOWM"), 2u);
}

TEST_F(StreamingReadTest, RangesAreCheckedBeforeAndAfterTheLinkAnswer) {
    const Bytes content = patternedBytes(5000, 12);
    auto node = uploadFile("ranges", content);
    ASSERT_TRUE(node);
    struct Case {
        const char* name;
        std::int64_t start, end;
        std::int32_t error;
        bool asksForLink;
    };
    const std::vector<Case> cases = {
        {"start past end", 100, 50, kRangeNotSatisfiable, false},
        {"negative start", -1, 50, kRangeNotSatisfiable, false},
        {"negative end", 0, -5, kRangeNotSatisfiable, false},
        {"zero length", 40, 40, kSuccess, false},
        {"end past the size", 4000, 5001, kRangeNotSatisfiable, true},
        {"far past the size", 10 * kMiB, 11 * kMiB, kRangeNotSatisfiable, true},
        {"end near the largest offset", 0, INT64_MAX, kRangeNotSatisfiable, true},
        {"up to the size", 4000, 5000, kSuccess, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh device each time, so the link request (or its absence) is this case's.
        b->onLoop([&] { b->manager().getStreamingManager()->reset(); });
        const auto links = messages("DOWM");
        auto action = reader->read(node->getId(), c.start, c.end);
        ASSERT_TRUE(reader->stream({action}));
        EXPECT_EQ(action->getError().getCode(), c.error);
        EXPECT_EQ(reader->finishes(action), 1);
        if (c.error == kSuccess) {
            EXPECT_EQ(action->bytes(), slice(content, std::min<std::int64_t>(c.start, 5000),
                                             std::min<std::int64_t>(c.end, 5000)));
        }
        EXPECT_LE(messages("DOWM") - links, c.asksForLink ? 1u : 0u);
    }
}

TEST_F(StreamingReadTest, AFailedLinkAnswerIsAskedForAgain) {
    const Bytes content = patternedBytes(4000, 13);
    auto node = uploadFile("lost", content);
    ASSERT_TRUE(node);
    auto first = reader->read(node->getId(), 0, 100);
    auto waiting = reader->read(node->getId(), 100, 200);
    cloud.dropNode(node->getId());
    ASSERT_TRUE(reader->stream({first, waiting}));
    EXPECT_EQ(first->getError().getCode(), kNotFound);
    EXPECT_EQ(waiting->getError().getCode(), kNotFound);
    EXPECT_EQ(messages("DOWM"), 1u);
    auto again = reader->read(node->getId(), 0, 100);
    ASSERT_TRUE(reader->stream({again}));
    EXPECT_EQ(again->getError().getCode(), kNotFound);
    EXPECT_EQ(messages("DOWM"), 2u);
}

TEST_F(StreamingReadTest, AFailedBlockFailsItsReadsAndIsFetchedAgain) {
    const std::int64_t size = 3 * kMiB;
    const Bytes content = patternedBytes(static_cast<std::size_t>(size), 14);
    auto node = uploadFile("faulty", content);
    ASSERT_TRUE(node);
    storage.script(LoopbackTransferStorage::kDownload, kMiB, failingChunk());
    // Two reads wait for block 1; a third takes it only as its read-ahead block.
    auto across = reader->read(node->getId(), kMiB - 5, kMiB + 5);
    auto inside = reader->read(node->getId(), kMiB + 100, kMiB + 200);
    auto before = reader->read(node->getId(), 0, 10);
    ASSERT_TRUE(reader->stream({across, inside, before}));
    EXPECT_EQ(across->getError().getCode(), kIoError);
    EXPECT_EQ(inside->getError().getCode(), kIoError);
    EXPECT_TRUE(before->getError().isSuccess());
    EXPECT_EQ(before->bytes(), slice(content, 0, 10));
    for (const auto& action : {across, inside, before}) EXPECT_EQ(reader->finishes(action), 1);
    // Nothing short was cached: the next read fetches block 1 again and gets the right bytes.
    const auto fetched = fetchesOf(storage, kMiB);
    auto again = reader->read(node->getId(), kMiB - 5, kMiB + 5);
    ASSERT_TRUE(reader->stream({again}));
    EXPECT_TRUE(again->getError().isSuccess()) << again->getErrorName();
    EXPECT_EQ(again->bytes(), slice(content, kMiB - 5, kMiB + 5));
    EXPECT_EQ(fetchesOf(storage, kMiB), fetched + 1);
}

TEST_F(StreamingReadTest, IdleChannelsAreReleased) {
    // Read on the uploading device, which knows its nodes at once.
    StreamClient own(*a);
    std::vector<std::shared_ptr<NodeData>> nodes;
    std::vector<Bytes> contents;
    const std::size_t count = StreamingManager::kIdleChannels + 4;
    for (std::size_t i = 0; i < count; ++i) {
        contents.push_back(patternedBytes(1000 + i, static_cast<std::uint32_t>(20 + i)));
        nodes.push_back(uploadFile("f" + std::to_string(i), contents.back(), false));
        ASSERT_TRUE(nodes.back());
    }
    for (std::size_t i = 0; i < count; ++i) {
        auto action = own.read(nodes[i]->getId(), 0, static_cast<std::int64_t>(contents[i].size()));
        ASSERT_TRUE(own.stream({action}));
        EXPECT_EQ(action->bytes(), contents[i]);
    }
    EXPECT_TRUE(a->eventually([&] {
        return a->manager().getStreamingManager()->channelCount() == StreamingManager::kIdleChannels;
    }));
    // A released channel's file is read again through a fresh link.
    const auto links = messages("DOWM");
    auto action = own.read(nodes[0]->getId(), 10, 20);
    ASSERT_TRUE(own.stream({action}));
    EXPECT_EQ(action->bytes(), slice(contents[0], 10, 20));
    EXPECT_EQ(messages("DOWM"), links + 1);
    a.reset();  // before `own`, which hears what is still running
}

TEST_F(StreamingReadTest, AResetCancelsReadsInFlight) {
    const Bytes content = patternedBytes(2 * kMiB, 15);
    auto node = uploadFile("slow", content);
    ASSERT_TRUE(node);
    HeldAnswer chunk;
    auto action = readHeldAtFirstBlock(*node, chunk);
    ASSERT_FALSE(HasFailure());
    b->onLoop([&] { b->manager().getStreamingManager()->reset(); });
    EXPECT_EQ(reader->finishes(action), 1);
    EXPECT_EQ(action->getError().getCode(), kCancelled);
    // The device still reads afterwards.
    auto later = reader->read(node->getId(), 0, 100);
    ASSERT_TRUE(reader->stream({later}));
    EXPECT_EQ(later->bytes(), slice(content, 0, 100));
    EXPECT_EQ(reader->finishes(action), 1);
}

}  // namespace
}  // namespace velmora::test
