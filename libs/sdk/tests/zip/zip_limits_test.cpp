// Archives at the ZIP64 limits: more than 65535 entries, and an entry above 4 GiB.
#include "zip_fixture.h"

#include <algorithm>
#include <array>

namespace velmora {
namespace {

using ZipLimitsTest = testing::ZipFixture;

// Whether the archive ends with a ZIP64 end record, its locator and the classic end record.
bool endsWithZip64Records(const std::string& archive) {
    const std::string tail = test::commandOutput("tail -c 98 '" + archive + "' | od -An -tx1 | tr -d ' \\n'");
    // ZIP64 end record (56 bytes), locator (20 bytes), end record (22 bytes).
    return tail.rfind("504b0606", 0) == 0 && tail.compare(112, 8, "504b0607") == 0 &&
           tail.compare(152, 8, "504b0506") == 0;
}

TEST_F(ZipLimitsTest, SeventyThousandEntries) {
    const std::string archive = path("many.zip");
    const int32_t id = open(archive);
    ASSERT_GT(id, 0);
    constexpr int kEntries = 70000;
    testing::ZipResults all = results();
    for (int i = 0; i < kEntries; ++i) {
        const std::string content = std::to_string(i);
        zip_->entryOpen(id, "d" + std::to_string(i % 10) + "/" + content, all.next());
        zip_->entryWrite(id, std::vector<uint8_t>(content.begin(), content.end()), all.next());
        zip_->entryClose(id, all.next());
        // The module takes everything at once; bounding what is in flight keeps memory flat.
        all.waitForAtMost(3000);
    }
    zip_->close(id, all.next());
    const std::vector<int32_t> values = all.wait();
    EXPECT_EQ(std::count(values.begin(), values.end(), 0), static_cast<long>(values.size()));

    EXPECT_TRUE(endsWithZip64Records(archive));
    const std::string tested = unzipTest(archive);
    EXPECT_NE(tested.find("No errors detected in compressed data"), std::string::npos)
        << tested.substr(tested.size() - std::min<std::size_t>(tested.size(), 2000));
    EXPECT_NE(tested.find("rc=0"), std::string::npos);
    EXPECT_NE(test::commandOutput("zipinfo -h '" + archive + "'").find("number of entries: 70000"),
              std::string::npos);
    EXPECT_EQ(pythonReading(archive, true), "count=70000\nall-descriptors=ok\nall-read=ok\n");
    const std::string streamed = streamReading(archive);
    EXPECT_TRUE(streamed.ends_with("\nstream-count=70000\n")) << streamed.substr(0, 2000);
}

// A source just above 4 GiB of zeros with markers (one across the 4 GiB boundary), announced
// with its size, then a small entry that starts beyond 4 GiB. The big one carries ZIP64 sizes in
// its local header and an 8-byte descriptor, the small one 4-byte sizes; both streaming readers
// walk the archive. The blocks are made in memory: reading them from a sparse file cost a tenth
// of the test's time in the kernel zero-filling and copying pages.
TEST_F(ZipLimitsTest, EntryAboveFourGiB) {
#if defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "4 GiB through ThreadSanitizer's checked copies takes too long";
#endif
    const uint64_t size = (uint64_t{4} << 30) + (1 << 20) + 5;
    const std::array<uint64_t, 3> markers{0, (uint64_t{4} << 30) - 2, size - 6};
    const std::string marker = "MARKER";

    const std::string archive = path("big.zip");
    const int32_t id = open(archive);
    ASSERT_GT(id, 0);
    testing::ZipResults all = results();
    zip_->entryOpen(id, "big.bin", all.next(), size);
    constexpr std::size_t kBlock = 1 << 20;
    for (uint64_t at = 0; at < size; at += kBlock) {
        std::vector<uint8_t> block(std::min<uint64_t>(kBlock, size - at));
        for (uint64_t start : markers) {
            for (std::size_t i = 0; i < marker.size(); ++i) {
                if (start + i >= at && start + i < at + block.size()) {
                    block[start + i - at] = static_cast<uint8_t>(marker[i]);
                }
            }
        }
        zip_->entryWrite(id, std::move(block), all.next());
        all.waitForAtMost(8);
    }
    zip_->entryClose(id, all.next());
    zip_->entryOpen(id, "after.txt", all.next());
    zip_->entryWrite(id, {'a', 'f', 't', 'e', 'r'}, all.next());
    zip_->entryClose(id, all.next());
    zip_->close(id, all.next());
    const std::vector<int32_t> values = all.wait();
    EXPECT_EQ(std::count(values.begin(), values.end(), 0), static_cast<long>(values.size()));

    const std::string tested = unzipTest(archive);
    EXPECT_NE(tested.find("No errors detected in compressed data"), std::string::npos) << tested;
    EXPECT_NE(tested.find("rc=0"), std::string::npos);
    EXPECT_EQ(test::commandOutput("unzip -p '" + archive + "' after.txt"), "after");
    const std::string listing = pythonReading(archive);
    EXPECT_NE(listing.find("count=2\nbig.bin|8|0x808|" + std::to_string(size) + "|"),
              std::string::npos)
        << listing;
    EXPECT_NE(listing.find("after.txt|8|0x808|5|"), std::string::npos) << listing;
    EXPECT_NE(listing.find("|8/0x808/0/0/0/zip64|ok24|"), std::string::npos) << listing;
    EXPECT_NE(listing.find("|8/0x808/0/0/0|ok16|"), std::string::npos) << listing;
    EXPECT_EQ(listing.find("|bad|"), std::string::npos) << listing;
    const std::string streamed = streamReading(archive);
    EXPECT_NE(streamed.find("\nafter.txt|5|"), std::string::npos) << streamed;
    EXPECT_NE(streamed.find("stream-count=2"), std::string::npos) << streamed;
    const std::string java = javaReading(archive);
    EXPECT_NE(java.find("java-count=2"), std::string::npos) << java;
    const std::string details = test::commandOutput("zipinfo -v '" + archive + "'");
    EXPECT_NE(details.find(std::to_string(size) + " bytes"), std::string::npos) << details;
}

}  // namespace
}  // namespace velmora
