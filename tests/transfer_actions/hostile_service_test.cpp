// The transfer actions against a service that lies: about a node's size or type in a download
// answer, about which node holds a file's content, or with more bytes than a range holds. Each
// lie ends in a clear error (9 for data that cannot be the node's), soon, with no file at the
// target name and nothing left running; none is taken for a good file.
#include <gtest/gtest.h>

#include <filesystem>
#include <limits>
#include <string>
#include <vector>

#include "database/mutable_node_data.h"
#include "public_actions_fixture.h"
#include "velmora/error.h"

namespace velmora::test {
namespace {

using Answer = LoopbackTransferStorage::DownloadAnswer;
using Lie = std::function<void(Answer&)>;

class HostileServiceTest : public PublicActionsFixture {
protected:
    // Whether a line of `level` holding `fragment` was written.
    bool loggedWith(spdlog::level::level_enum level, const std::string& fragment) {
        for (const auto& line : log.lines()) {
            if (line.level == level && line.text.find(fragment) != std::string::npos) return true;
        }
        return false;
    }
    void TearDown() override {
        storage.lieInDownloadAnswers({});
        cloud.answerFingerprintsWith(0);
        PublicActionsFixture::TearDown();
    }
    // No transfer action of either kind is left unfinished on `client`.
    void expectNothingRunning(CloudClient& client) {
        auto list = make(ActionType::GET_TRANSFERS, [](auto& x) {
            x.setNumber3(4);
            x.setNumber1(6);
        });
        execute(client, list);
        ASSERT_TRUE(list->getTransfers());
        EXPECT_TRUE(list->getTransfers()->empty());
    }
};

TEST_F(HostileServiceTest, ALyingDownloadAnswerEndsTheDownloadWithAnError) {
    const Bytes content = patternedBytes(2 * 1048576 + 3, 71);
    auto node = uploadFile("two.bin", content);
    ASSERT_TRUE(node);
    const std::string link = linkOf(*node);
    constexpr std::uint64_t kHuge = std::uint64_t{1} << 63;
    struct Case {
        const char* name;
        Lie lie;
        bool byLink = false;
        std::int64_t presetEnd = 0;        // value 3: a partial download up to there
        std::vector<ServiceFault> faults;  // on the chunk requests at 1 MiB, in order
        std::int32_t error;
    };
    // Every attempt of the chunk at 1 MiB: five by the HTTP module for each of the
    // processor's three requests.
    const std::vector<ServiceFault> overLong(15, longBody(100));
    const std::vector<Case> cases = {
        // One byte more would make the download a partial one, whose hash is not checked.
        {"size + 1", [](Answer& a) { a.size += 1; }, false, 0, {}, kUnknownError},
        {"size 0", [](Answer& a) { a.size = 0; }, false, 0, {}, kUnknownError},
        {"size 0 with a preset end", [](Answer& a) { a.size = 0; }, false, 1000, {}, kUnknownError},
        {"size 2^63", [](Answer& a) { a.size = kHuge; }, false, 0, {}, kUnknownError},
        {"negative size",
         [](Answer& a) { a.size = std::numeric_limits<std::uint64_t>::max(); },
         false,
         0,
         {},
         kUnknownError},
        // The link names a file: its node must carry attributes, whatever type is answered.
        {"file link answered as a root without attributes",
         [](Answer& a) {
             a.type = 0;
             a.attributes = false;
         },
         true,
         0,
         {},
         kCryptographicError},
        // A file with a hash is not empty.
        {"file link answered with size 0",
         [](Answer& a) { a.size = 0; },
         true,
         0,
         {},
         kUnknownError},
        {"over-long chunk body", {}, false, 0, overLong, kIoError},
    };
    int row = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        storage.lieInDownloadAnswers(c.lie);
        if (!c.faults.empty())
            storage.script(LoopbackTransferStorage::kDownload, 1048576, c.faults);
        const auto file = target.file("row-" + std::to_string(row++));
        auto download = make(ActionType::DOWNLOAD, [&](auto& x) {
            if (c.byLink) {
                x.setText7(link);
            } else {
                x.setNodeId2(node->getId());
            }
            x.setValue3(c.presetEnd);
            x.setText5(file);
        });
        const Notes notes = execute(*b, download, std::chrono::seconds(90));
        ASSERT_FALSE(notes.empty());
        EXPECT_EQ(notes.back(), "finish") << ::testing::PrintToString(notes);
        EXPECT_EQ(download->getError().getCode(), c.error) << download->getErrorName();
        EXPECT_FALSE(fs::exists(file));
        storage.lieInDownloadAnswers({});
        expectNothingRunning(*b);
    }
    // The over-long body was cut at the range's length, never held whole.
    EXPECT_TRUE(loggedWith(spdlog::level::err, "Response body longer than the"));
    // Honest again, the same node downloads whole.
    auto download = make(ActionType::DOWNLOAD, [&](auto& x) {
        x.setNodeId2(node->getId());
        x.setText5(target.file("honest"));
    });
    execute(*b, download);
    ASSERT_TRUE(download->getError().isSuccess()) << download->getErrorName();
    EXPECT_EQ(readBytes(target.file("honest")), content);
}

// The link itself names a file: answered as a root without attributes, its information is an
// error, not a "Cloud Drive" of nothing.
TEST_F(HostileServiceTest, LinkInformationTakesTheTypeFromTheLink) {
    auto node = uploadFile("info.bin", patternedBytes(5000, 72));
    ASSERT_TRUE(node);
    const std::string link = linkOf(*node);
    for (const bool lying : {false, true}) {
        SCOPED_TRACE(lying ? "lying" : "honest");
        storage.lieInDownloadAnswers(lying ? Lie([](Answer& a) {
            a.type = 0;
            a.attributes = false;
        })
                                           : Lie());
        auto info = make(ActionType::GET_LINK_INFO, [&](auto& x) { x.setText7(link); });
        execute(*b, info);
        if (lying) {
            EXPECT_EQ(info->getError().getCode(), kCryptographicError) << info->getErrorName();
            EXPECT_FALSE(info->getNode());
        } else {
            ASSERT_TRUE(info->getError().isSuccess()) << info->getErrorName();
            ASSERT_TRUE(info->getNode());
            EXPECT_EQ(info->getNode()->getType(), kNodeFile);
            EXPECT_EQ(info->getText5String(), "info.bin");
        }
    }
}

// A file link whose node has content but no full hash in its attributes (made by some other
// client, with only a sparse hash, which samples the file) cannot be checked: its download is
// an error, never an unverified success.
TEST_F(HostileServiceTest, AFileLinkWithoutAFullHashIsNoSuccess) {
    const Bytes content = patternedBytes(5000, 76);
    auto source = uploadFile("source.bin", content);
    ASSERT_TRUE(source);
    // The same content and key, with a sparse hash in place of the full one.
    auto copy = std::make_shared<MutableNodeData>(*nodeOf(*a, source->getId()));
    const Bytes sparse = *copy->getFullHash();
    copy->setId(0);
    copy->setName("hashless.bin");
    copy->setFullHash(nullptr, 0);
    copy->setSparseHash(sparse.data(), sparse.size());
    auto add = run(*a, ActionType::ADD_NODES, [&](MutableActionData& x) {
        x.setNodes(std::make_shared<NodeList>(NodeList{copy}));
        x.setNodeId3(drive);
    });
    ASSERT_TRUE(add->getError().isSuccess()) << add->getErrorName();
    ASSERT_TRUE(add->getNode());
    const auto hashless = add->getNode()->getId();
    storage.serveAs(hashless, source->getId());
    auto node = nodeOf(*a, hashless);
    ASSERT_TRUE(node);
    ASSERT_FALSE(node->getFullHash());
    const std::string link = linkOf(*node);
    const auto file = target.file("hashless.bin");
    auto download = make(ActionType::DOWNLOAD, [&](auto& x) {
        x.setText7(link);
        x.setText5(file);
    });
    const Notes notes = execute(*b, download);
    ASSERT_FALSE(notes.empty());
    EXPECT_EQ(notes.back(), "finish");
    EXPECT_EQ(download->getError().getCode(), kUnknownError) << download->getErrorName();
    EXPECT_FALSE(fs::exists(file));
}

// A service that answers every fingerprint lookup with a node of the same size must not make
// the new node share that node's content: only a node whose own hash matches is reused.
TEST_F(HostileServiceTest, AnUploadReusesOnlyANodeWithTheFilesHash) {
    const Bytes first = patternedBytes(300000, 73);
    auto foreign = uploadFile("first.bin", first);
    ASSERT_TRUE(foreign);
    cloud.answerFingerprintsWith(foreign->getId());
    const Bytes second = patternedBytes(first.size(), 74);
    ASSERT_NE(first, second);
    auto uploaded = uploadFile("second.bin", second);
    ASSERT_TRUE(uploaded);
    EXPECT_NE(uploaded->getId(), foreign->getId());
    auto download = make(ActionType::DOWNLOAD, [&](auto& x) {
        x.setNodeId2(uploaded->getId());
        x.setText5(target.file("second.bin"));
    });
    execute(*b, download);
    ASSERT_TRUE(download->getError().isSuccess()) << download->getErrorName();
    EXPECT_EQ(readBytes(target.file("second.bin")), second);

    // A file of the same content is still reused: nothing is uploaded again.
    cloud.answerFingerprintsWith(uploaded->getId());
    const auto chunksBefore = storage.chunkCount(LoopbackTransferStorage::kUpload);
    auto again = uploadFile("second-again.bin", second);
    ASSERT_TRUE(again);
    EXPECT_EQ(storage.chunkCount(LoopbackTransferStorage::kUpload), chunksBefore);
}

// A metadata blob's answer is bounded by the blob's announced size: an answer that goes on
// past it fails each attempt as soon as it does, and the download ends with an I/O error.
TEST_F(HostileServiceTest, AnOverLongMetadataAnswerIsCutAndFails) {
    auto node = uploadFile("thumbnailed.jpg", filled(4000, 4));
    ASSERT_TRUE(node);
    const auto source = local.file("thumb");
    writeBytes(source, patternedBytes(100, 75));
    auto up = make(ActionType::UPLOAD_METADATA, [&](auto& x) {
        x.setNodeId2(node->getId());
        x.setText5(source);
        x.setNumber1(1);
    });
    execute(*a, up);
    ASSERT_TRUE(up->getError().isSuccess()) << up->getErrorName();
    ASSERT_TRUE(polled([&] {
        auto known = nodeOf(*b, node->getId());
        return known && known->hasMetadataValue(1);
    }));
    // Every attempt the HTTP module makes.
    storage.script(LoopbackTransferStorage::kMetadata, 0, std::vector<ServiceFault>(5, longBody(100)));
    auto down = make(ActionType::DOWNLOAD_METADATA, [&](auto& x) {
        x.setNodeId2(node->getId());
        x.setText5(target.file("thumb"));
        x.setNumber1(1);
    });
    const Notes notes = execute(*b, down, std::chrono::seconds(90));
    ASSERT_FALSE(notes.empty());
    EXPECT_EQ(notes.back(), "finish");
    EXPECT_EQ(down->getError().getCode(), kIoError) << down->getErrorName();
    EXPECT_FALSE(fs::exists(target.file("thumb")));
    EXPECT_TRUE(loggedWith(spdlog::level::err, "Response body longer than the"));
}

}  // namespace
}  // namespace velmora::test
