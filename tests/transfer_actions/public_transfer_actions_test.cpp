// The transfer, streaming, metadata and queue actions run as a caller runs them: through the
// execution manager of a real API manager against the loopback cloud and its file storage,
// with what arrives checked byte for byte and the notifications checked in order.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "cloud_client.h"
#include "crypto/cryptopp_base64.h"
#include "request/create_link_request.h"
#include "support/command_output.h"
#include "support/file_bytes.h"
#include "support/loopback_metadata_service.h"
#include "public_actions_fixture.h"
#include "transfer_client.h"
#include "velmora/node_data.h"
#include "velmora/transfer_data.h"

namespace velmora::test {
namespace {

class PublicTransferActionsTest : public PublicActionsFixture {};

TEST_F(PublicTransferActionsTest, AFileGoesUpAndComesDownByteForByte) {
    const Bytes content = patternedBytes(3 * 1048576 + 5, 61);
    auto node = uploadFile("three.bin", content);
    ASSERT_TRUE(node);
    EXPECT_EQ(node->getSize(), static_cast<std::int64_t>(content.size()));

    // Into a folder (the node's name completes the path), and to a file path of its own.
    struct Case {
        const char* name;
        std::string text5;
        std::string completed;  // text 5 once the download ends
        std::string written;    // where the bytes are
    };
    fs::create_directories(target.path() / "into");
    const std::vector<Case> cases = {
        {"folder target", target.file("into") + "/", target.file("into/three.bin"),
         target.file("into/three.bin")},
        // The file layer reads a backslash as a separator, as the desktop client writes them.
        {"backslash folder target", target.file("into") + "\\", target.file("into\\three.bin"),
         target.file("into/three.bin")},
        {"file target", target.file("renamed.bin"), target.file("renamed.bin"),
         target.file("renamed.bin")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(c.written);
        auto download = make(ActionType::DOWNLOAD, [&](auto& x) {
            x.setNodeId2(node->getId());
            x.setText5(c.text5);
        });
        expectTransferNotes(execute(*b, download));
        ASSERT_TRUE(download->getError().isSuccess()) << download->getErrorName();
        EXPECT_EQ(download->getText5String(), c.completed);
        EXPECT_EQ(readBytes(c.written), content);
    }
    EXPECT_EQ(entries(target.path()), (std::vector<std::string>{"into", "into/three.bin", "renamed.bin"}));
}

TEST_F(PublicTransferActionsTest, RefusedInputsFinishWithTheirErrors) {
    const auto file = local.file("exists");
    writeBytes(file, filled(10, 1));
    const auto pipe = local.file("pipe");
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    auto node = uploadFile("plain", filled(100, 2));
    ASSERT_TRUE(node);
    struct Case {
        const char* name;
        ActionType type;
        Fill fill;
        std::int32_t error;
    };
    const std::string handle22 = std::string(22, 'A');
    const std::vector<Case> cases = {
        {"upload into a file", ActionType::UPLOAD,
         [&](auto& x) { x.setText5(file); x.setNodeId3(node->getId()); }, kWrongParameters},
        {"upload of a missing path", ActionType::UPLOAD,
         [&](auto& x) { x.setText5(local.file("absent")); x.setNodeId3(drive); }, kNotFound},
        {"upload into an unknown folder", ActionType::UPLOAD,
         [&](auto& x) { x.setText5(file); x.setNodeId3(123456789); }, kNotFound},
        {"upload without a target", ActionType::UPLOAD, [&](auto& x) { x.setText5(file); },
         kWrongParameters},
        {"download of an unknown node", ActionType::DOWNLOAD,
         [&](auto& x) { x.setNodeId2(123456789); x.setText5(target.file("x")); }, kNotFound},
        {"download without a local path", ActionType::DOWNLOAD,
         [&](auto& x) { x.setNodeId2(node->getId()); }, kWrongParameters},
        {"link of neither form", ActionType::DOWNLOAD,
         [&](auto& x) { x.setText7("https://web.example/inbox/" + handle22 + "#AAAA"); x.setText5(target.file("x")); },
         kWrongParameters},
        {"link handle of 21 characters", ActionType::DOWNLOAD,
         [&](auto& x) { x.setText7("https://web.example/file/" + handle22.substr(1) + "#AAAAAA"); x.setText5(target.file("x")); },
         kWrongParameters},
        {"link without a key", ActionType::DOWNLOAD,
         [&](auto& x) { x.setText7("https://web.example/file/" + handle22 + "#"); x.setText5(target.file("x")); },
         kWrongParameters},
        {"zip of an unknown node", ActionType::DOWNLOAD_ZIP,
         [&](auto& x) { x.setNodeId2(123456789); x.setText5(target.file("x")); }, kNotFound},
        {"stream of a folder link", ActionType::STREAM,
         [&](auto& x) { x.setText7("https://web.example/folder/" + handle22 + "#AAAAAA"); }, kWrongParameters},
        {"stream of an unknown node", ActionType::STREAM, [&](auto& x) { x.setNodeId2(123456789); },
         kNotFound},
        {"backup of a file node", ActionType::BACKUP, [&](auto& x) { x.setNodeId2(node->getId()); },
         kWrongParameters},
        {"limit of direction 2", ActionType::GET_TRANSFER_SPEED_LIMIT, [](auto& x) { x.setValue3(2); },
         kWrongParameters},
        {"negative limit", ActionType::SET_TRANSFER_SPEED_LIMIT,
         [](auto& x) { x.setValue3(0); x.setNumber1(-1); }, kWrongParameters},
        {"list of kind 2", ActionType::GET_TRANSFERS, [](auto& x) { x.setNumber3(2); }, kWrongParameters},
        {"list with filter 7", ActionType::GET_TRANSFERS,
         [](auto& x) { x.setNumber3(0); x.setNumber1(7); }, kWrongParameters},
        {"cancel of kind 3", ActionType::CANCEL_TRANSFERS, [](auto& x) { x.setNumber3(3); }, kWrongParameters},
        {"clear of kind 5", ActionType::CLEAR_FINISHED_TRANSFERS, [](auto& x) { x.setNumber3(5); },
         kWrongParameters},
        {"metadata key 3", ActionType::UPLOAD_METADATA,
         [&](auto& x) { x.setNodeId2(node->getId()); x.setText5(file); x.setNumber1(3); }, kWrongParameters},
        {"metadata of a missing file", ActionType::UPLOAD_METADATA,
         [&](auto& x) { x.setNodeId2(node->getId()); x.setText5(local.file("absent")); }, kNotFound},
        {"metadata the node lacks", ActionType::DOWNLOAD_METADATA,
         [&](auto& x) { x.setNodeId2(node->getId()); x.setText5(target.file("m")); x.setNumber1(2); }, kNotFound},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto action = make(c.type, c.fill);
        const Notes notes = execute(*b, action, std::chrono::seconds(30));
        EXPECT_EQ(notes, (Notes{"start", "processed", "finish"}));
        EXPECT_EQ(action->getError().getCode(), c.error) << action->getErrorName();
    }
    EXPECT_TRUE(entries(target.path()).empty());
    // A named pipe is handed over (it stats) and fails as it is read, without waiting for a
    // writer that never comes.
    auto fromPipe = make(ActionType::UPLOAD, [&](auto& x) {
        x.setText5(pipe);
        x.setNodeId3(drive);
    });
    const Notes notes = execute(*b, fromPipe, std::chrono::seconds(30));
    EXPECT_EQ(notes.back(), "finish");
    EXPECT_EQ(fromPipe->getError().getCode(), kIoError) << fromPipe->getErrorName();
}

// Node names come from other users: one that could leave the chosen folder is refused, and
// nothing is written anywhere.
TEST_F(PublicTransferActionsTest, ANodeNameNeverLeadsOutOfTheTargetFolder) {
    auto node = uploadFile("harmless", filled(5000, 3));
    ASSERT_TRUE(node);
    const fs::path inside = target.path() / "a" / "b";
    fs::create_directories(inside);
    for (const std::string name : {"../x", "..", "a\\..\\..\\y"}) {
        SCOPED_TRACE(name);
        auto rename = make(ActionType::RENAME_NODE, [&](auto& x) {
            x.setNodeId2(node->getId());
            x.setText5(name);
        });
        execute(*a, rename);
        ASSERT_TRUE(rename->getError().isSuccess()) << rename->getErrorName();
        ASSERT_TRUE(polled([&] {
            auto cached = nodeOf(*b, node->getId());
            return cached && std::string(cached->getName()) == name;
        }));
        for (ActionType type : {ActionType::DOWNLOAD, ActionType::DOWNLOAD_ZIP}) {
            SCOPED_TRACE(actionTypeName(static_cast<int>(type)));
            auto download = make(type, [&](auto& x) {
                x.setNodeId2(node->getId());
                x.setText5(inside.string() + "/");
            });
            execute(*b, download);
            EXPECT_EQ(download->getError().getCode(), kWrongParameters) << download->getErrorName();
            EXPECT_EQ(download->getText5String(), inside.string() + "/");
        }
        EXPECT_EQ(entries(target.path()), (std::vector<std::string>{"a", "a/b"}));
    }
}

TEST_F(PublicTransferActionsTest, FoldersGoUpAndComeDownAsTreesAndAsZipArchives) {
    const auto tree = local.file("tree");
    writeSampleTree(tree);
    const auto before = cloud.nodes();
    auto upload = make(ActionType::UPLOAD, [&](auto& x) {
        x.setText5(tree);
        x.setNodeId3(drive);
    });
    const Notes up = execute(*a, upload);
    ASSERT_TRUE(upload->getError().isSuccess()) << upload->getErrorName();
    EXPECT_EQ(up.front(), "start");
    EXPECT_EQ(up.back(), "finish");
    auto folder = nodeOf(*b, added(before, kNodeFolder, drive));
    ASSERT_TRUE(folder);
    // The folder may reach the other device before its files: it downloads the tree it knows.
    ASSERT_TRUE(caughtUp(*b));

    auto download = make(ActionType::DOWNLOAD, [&](auto& x) {
        x.setNodeId2(folder->getId());
        x.setText5(target.path().string() + "/");
    });
    const Notes down = execute(*b, download);
    ASSERT_TRUE(download->getError().isSuccess()) << download->getErrorName();
    EXPECT_EQ(down.front(), "start");
    EXPECT_EQ(down.back(), "finish");
    EXPECT_EQ(diff(tree, target.file("tree")), "");

    auto zip = make(ActionType::DOWNLOAD_ZIP, [&](auto& x) {
        x.setNodeId2(folder->getId());
        x.setText5(target.file("archive"));
    });
    execute(*b, zip);
    ASSERT_TRUE(zip->getError().isSuccess()) << zip->getErrorName();
    const auto archive = target.file("archive.zip");
    EXPECT_NE(commandOutput("unzip -t '" + archive + "'").find("No errors detected"),
              std::string::npos);
    const auto unpacked = target.file("unpacked");
    commandOutput("unzip -q '" + archive + "' -d '" + unpacked + "'");
    // The archive holds the tree under the archive's own name.
    EXPECT_EQ(diff(tree, unpacked + "/archive"), "") << commandOutput("unzip -l '" + archive + "'");
}

// A ZIP entry is checked against the node's hash as a downloaded file is: a flipped byte fails
// the ZIP download, of the file alone or of its folder, with "Unknown error" before the entry is
// closed, and leaves no archive, neither at its name nor under a temporary one. (Its CRC would
// have been computed over the corrupt bytes, so no reader of the archive could have told.)
TEST_F(PublicTransferActionsTest, ACorruptEntryFailsTheZipDownloadAndLeavesNoArchive) {
    const auto box = local.file("box");
    fs::create_directories(box);
    writeBytes(box + "/flipped.bin", patternedBytes(2 * 1048576 + 77, 65));
    const auto before = cloud.nodes();
    auto upload = make(ActionType::UPLOAD, [&](auto& x) {
        x.setText5(box);
        x.setNodeId3(drive);
    });
    execute(*a, upload);
    ASSERT_TRUE(upload->getError().isSuccess()) << upload->getErrorName();
    const auto folder = added(before, kNodeFolder, drive);
    ASSERT_NE(folder, 0u);
    auto file = childOf(*b, folder, "flipped.bin");
    ASSERT_TRUE(file);
    for (const bool single : {true, false}) {
        SCOPED_TRACE(single ? "file" : "folder");
        storage.script(LoopbackTransferStorage::kDownload, 1048576, {flipByte(1000)});
        auto zip = make(ActionType::DOWNLOAD_ZIP, [&](auto& x) {
            x.setNodeId2(single ? file->getId() : folder);
            x.setText5(target.file(single ? "one" : "box"));
        });
        const Notes notes = execute(*b, zip);
        EXPECT_EQ(notes.back(), "finish");
        EXPECT_EQ(zip->getError().getCode(), kUnknownError) << zip->getErrorName();
        // The failed entry counts among the archive's failed files.
        if (!single) {
            EXPECT_EQ(zip->getNumber3(), 1);
        }
        EXPECT_TRUE(entries(target.path()).empty()) << ::testing::PrintToString(entries(target.path()));
    }
    EXPECT_TRUE(log.contains(spdlog::level::err, "Corrupt transfer data"));
    // Intact, the same file comes down whole.
    auto zip = make(ActionType::DOWNLOAD_ZIP, [&](auto& x) {
        x.setNodeId2(file->getId());
        x.setText5(target.file("one"));
    });
    execute(*b, zip);
    ASSERT_TRUE(zip->getError().isSuccess()) << zip->getErrorName();
    EXPECT_EQ(entries(target.path()), (std::vector<std::string>{"one.zip"}));
    EXPECT_NE(commandOutput("unzip -t '" + target.file("one.zip") + "'").find("No errors detected"),
              std::string::npos);
}

TEST_F(PublicTransferActionsTest, StreamsReadRangesOfNodesAndOfFileLinks) {
    const Bytes content = patternedBytes(1048576 + 300000, 62);
    auto node = uploadFile("stream.bin", content);
    ASSERT_TRUE(node);
    const std::string link = linkOf(*node);
    struct Case {
        const char* name;
        bool byLink;
        std::int64_t start, end;
        std::int32_t error;
    };
    const std::vector<Case> cases = {
        {"within the first block", false, 1000, 150000, kSuccess},
        {"across a block border", false, 1048000, 1049000, kSuccess},
        {"through the link", true, 5, 1048576 + 299999, kSuccess},
        {"past the end", false, 0, 1048576 + 300001, kRangeNotSatisfiable},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto stream = make(ActionType::STREAM, [&](auto& x) {
            if (c.byLink) {
                x.setText7(link);
            } else {
                x.setNodeId2(node->getId());
            }
            x.setStartOffset(c.start);
            x.setValue3(c.end);
        });
        EXPECT_EQ(execute(*b, stream), (Notes{"start", "processed", "finish"}));
        ASSERT_EQ(stream->getError().getCode(), c.error) << stream->getErrorName();
        if (c.error == kSuccess) {
            EXPECT_EQ(stream->getBytes(), Bytes(content.begin() + c.start, content.begin() + c.end));
        }
    }
}

// A file link's data is checked against the hash in the link node's attributes, read with the
// link's key: a flipped byte fails the download and leaves no file. The local path is the
// caller's alone: a target the service answers for the link does not move the file.
TEST_F(PublicTransferActionsTest, AFileLinkDownloadIsVerifiedAndStaysWhereTheCallerSaid) {
    const Bytes content = patternedBytes(2 * 1048576 + 77, 63);
    auto node = uploadFile("linked.bin", content);
    ASSERT_TRUE(node);
    const std::string link = linkOf(*node);
    ASSERT_NE(link.find("/file/"), std::string::npos) << link;
    cloud.links().setTarget(node->getId(), "../../escaped.bin");
    for (const bool corrupt : {false, true}) {
        SCOPED_TRACE(corrupt ? "corrupt" : "intact");
        const std::string folder = corrupt ? "bad" : "good";
        fs::create_directories(target.path() / "in" / folder);
        if (corrupt) storage.script(LoopbackTransferStorage::kDownload, 1048576, {flipByte(1000)});
        auto download = make(ActionType::DOWNLOAD, [&](auto& x) {
            x.setText7(link);
            x.setText5(target.file("in/" + folder) + "/");
        });
        const Notes notes = execute(*b, download);
        const auto written = target.file("in/" + folder + "/linked.bin");
        EXPECT_EQ(download->getText5String(), written);
        if (corrupt) {
            EXPECT_EQ(notes.back(), "finish");
            EXPECT_FALSE(download->getError().isSuccess());
            EXPECT_TRUE(entries(target.path() / "in" / folder).empty());
        } else {
            expectTransferNotes(notes);
            ASSERT_TRUE(download->getError().isSuccess()) << download->getErrorName();
            EXPECT_EQ(readBytes(written), content);
        }
    }
    EXPECT_TRUE(log.contains(spdlog::level::err, "Corrupt transfer data"));
    EXPECT_EQ(entries(target.path()),
              (std::vector<std::string>{"in", "in/bad", "in/good", "in/good/linked.bin"}));
}

TEST_F(PublicTransferActionsTest, MetadataGoesUpWithTheNodeAndComesBackByNodeAndByToken) {
    auto node = uploadFile("photo.jpg", filled(4000, 4));
    ASSERT_TRUE(node);
    const Bytes thumbnail = patternedBytes(100, 64);
    const auto source = local.file("thumb");
    writeBytes(source, thumbnail);
    auto up = make(ActionType::UPLOAD_METADATA, [&](auto& x) {
        x.setNodeId2(node->getId());
        x.setText5(source);
        x.setNumber1(1);
    });
    EXPECT_EQ(execute(*a, up), (Notes{"start", "processed", "finish"}));
    ASSERT_TRUE(up->getError().isSuccess()) << up->getErrorName();
    // 100 bytes announce and store a blob of 128: nonce, ciphertext, tag.
    std::shared_ptr<MutableNodeData> known;
    ASSERT_TRUE(polled([&] {
        known = nodeOf(*b, node->getId());
        return known && known->hasMetadataValue(1);
    }));
    const std::uint64_t blob = known->getMetadataValue(1);
    EXPECT_EQ(storage.storedMetadata(blob).size(), 128u);

    auto byNode = make(ActionType::DOWNLOAD_METADATA, [&](auto& x) {
        x.setNodeId2(node->getId());
        x.setText5(target.file("by-node"));
        x.setNumber1(1);
    });
    EXPECT_EQ(execute(*b, byNode), (Notes{"start", "processed", "finish"}));
    ASSERT_TRUE(byNode->getError().isSuccess()) << byNode->getErrorName();
    EXPECT_EQ(readBytes(target.file("by-node")), thumbnail);

    // Tokens: the entry count, the entries, the scheme and the node key.
    auto token = [&](std::uint8_t type, const Bytes& key) {
        Bytes bytes{2};
        for (const auto& entry : {LoopbackMetadataService::entry(0, 999), LoopbackMetadataService::entry(type, blob)}) {
            bytes.insert(bytes.end(), entry.begin(), entry.end());
        }
        bytes.push_back(known->getScheme());
        bytes.insert(bytes.end(), key.begin(), key.end());
        return CryptoppBase64().encodeUrlSafeText(bytes.data(), bytes.size());
    };
    const Bytes key = *known->getKey();
    struct Case {
        const char* name;
        std::string token;
        std::int32_t error;
    };
    const std::vector<Case> cases = {
        {"token", token(1, key), kSuccess},
        {"no entry for the key", token(2, key), kNotFound},
        // A shorter key would decrypt nothing and leave the transfer hanging.
        {"16-byte key", token(1, Bytes(key.begin(), key.begin() + 16)), kWrongParameters},
        {"no key bytes", token(1, {}), kWrongParameters},
        {"entries cut short", token(1, key).substr(0, 20), kWrongParameters},
        {"nothing", "!!!!", kWrongParameters},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(target.file("by-token"));
        auto byToken = make(ActionType::DOWNLOAD_METADATA, [&](auto& x) {
            x.setText3(c.token);
            x.setText5(target.file("by-token"));
            x.setNumber1(1);
        });
        EXPECT_EQ(execute(*b, byToken, std::chrono::seconds(30)), (Notes{"start", "processed", "finish"}));
        EXPECT_EQ(byToken->getError().getCode(), c.error) << byToken->getErrorName();
        EXPECT_EQ(fs::exists(target.file("by-token")), c.error == kSuccess);
        if (c.error == kSuccess) {
            EXPECT_EQ(readBytes(target.file("by-token")), thumbnail);
        }
    }
}

// A download held back by a speed limit is listed, cancelled by its tag, listed as finished
// and cleared; the limits read back as set.
TEST_F(PublicTransferActionsTest, TransfersAreListedCancelledAndCleared) {
    const Bytes content = patternedBytes(3 * 1048576, 65);
    auto node = uploadFile("slow.bin", content);
    ASSERT_TRUE(node);
    auto limit = [&](std::int64_t direction, std::int32_t kilobytes) {
        auto set = make(ActionType::SET_TRANSFER_SPEED_LIMIT, [&](auto& x) {
            x.setValue3(direction);
            x.setNumber1(kilobytes);
        });
        EXPECT_EQ(execute(*b, set), (Notes{"start", "processed", "finish"}));
        auto get = make(ActionType::GET_TRANSFER_SPEED_LIMIT, [&](auto& x) { x.setValue3(direction); });
        execute(*b, get);
        EXPECT_TRUE(get->getError().isSuccess());
        return get->getNumber1();
    };
    EXPECT_EQ(limit(0, 5), 5);
    EXPECT_EQ(limit(1, 100), 100);
    EXPECT_EQ(limit(0, 0), 0);

    auto list = [&](std::int32_t kind, std::int32_t filter) {
        auto get = make(ActionType::GET_TRANSFERS, [&](auto& x) {
            x.setNumber3(kind);
            x.setNumber1(filter);
        });
        EXPECT_EQ(execute(*b, get), (Notes{"start", "processed", "finish"}));
        std::vector<std::int32_t> ids;
        if (auto transfers = get->getTransfers()) {
            for (const auto& item : *transfers) ids.push_back(item->getId());
        }
        return ids;
    };
    // Two small downloads finish first.
    auto small = uploadFile("small.bin", filled(1000, 6));
    ASSERT_TRUE(small);
    std::vector<std::int32_t> done;
    for (const char* name : {"small-1", "small-2"}) {
        auto quick = make(ActionType::DOWNLOAD, [&](auto& x) {
            x.setNodeId2(small->getId());
            x.setText5(target.file(name));
        });
        execute(*b, quick);
        ASSERT_TRUE(quick->getError().isSuccess()) << quick->getErrorName();
        done.push_back(quick->getId());
    }
    auto download = make(ActionType::DOWNLOAD, [&](auto& x) {
        x.setNodeId2(node->getId());
        x.setText5(target.file("slow.bin"));
    });
    b->start(download);
    ASSERT_TRUE(polled([&] { return list(1, 6).size() == 1; }));
    const auto id = download->getId();
    EXPECT_EQ(list(1, 6), (std::vector<std::int32_t>{id}));
    // One kind with every action: the finished ones that lead the queue go to its end, the
    // latest first; both kinds together keep the queue's order.
    EXPECT_EQ(list(1, 5), (std::vector<std::int32_t>{id, done[1], done[0]}));
    EXPECT_EQ(list(4, 5), (std::vector<std::int32_t>{done[0], done[1], id}));
    EXPECT_EQ(list(1, 4), (std::vector<std::int32_t>{done[0], done[1]}));
    EXPECT_TRUE(list(0, 5).empty());

    auto cancel = make(ActionType::CANCEL_TRANSFERS, [&](auto& x) {
        x.setNumber3(4);
        x.setNumber1(id);
    });
    EXPECT_EQ(execute(*b, cancel), (Notes{"start", "processed", "finish"}));
    const Notes notes = b->await(download, std::chrono::seconds(30));
    EXPECT_EQ(notes.back(), "finish");
    EXPECT_EQ(download->getError().getCode(), kCancelled) << download->getErrorName();
    EXPECT_FALSE(fs::exists(target.file("slow.bin")));
    EXPECT_TRUE(list(1, 6).empty());
    EXPECT_EQ(list(4, 5), (std::vector<std::int32_t>{done[0], done[1], id}));

    auto clear = make(ActionType::CLEAR_FINISHED_TRANSFERS, [&](auto& x) { x.setNumber3(1); });
    EXPECT_EQ(execute(*b, clear), (Notes{"start", "processed", "finish"}));
    EXPECT_TRUE(list(4, 5).empty());

    // Both kinds without a tag: every unfinished transfer goes.
    auto again = make(ActionType::DOWNLOAD, [&](auto& x) {
        x.setNodeId2(node->getId());
        x.setText5(target.file("slow-again.bin"));
    });
    b->start(again);
    ASSERT_TRUE(polled([&] { return list(1, 6).size() == 1; }));
    auto cancelAll = make(ActionType::CANCEL_TRANSFERS, [](auto& x) { x.setNumber3(4); });
    execute(*b, cancelAll);
    b->await(again, std::chrono::seconds(30));
    EXPECT_EQ(again->getError().getCode(), kCancelled) << again->getErrorName();
    EXPECT_TRUE(list(4, 6).empty());
    limit(1, 0);
}

// A limit set through the action caps the transfer's average rate, both ways: the transfer
// finishes whole, and over its full length it runs no more than 20% above the limit. How close
// to the limit it comes depends on the machine's load and is measured in the benchmarks.
TEST_F(PublicTransferActionsTest, TransfersFollowTheSpeedLimit) {
    const Bytes content = patternedBytes(3 * 1048576, 66);
    auto node = uploadFile("measured.bin", content);
    ASSERT_TRUE(node);
    constexpr std::int32_t kLimit = 600;  // 600 000 bytes per second
    struct Case {
        const char* name;
        std::int64_t direction;
        CloudClient* client;
    };
    for (const Case& c : {Case{"upload", 0, a.get()}, Case{"download", 1, b.get()}}) {
        SCOPED_TRACE(c.name);
        auto set = make(ActionType::SET_TRANSFER_SPEED_LIMIT, [&](auto& x) {
            x.setValue3(c.direction);
            x.setNumber1(kLimit);
        });
        execute(*c.client, set);
        ASSERT_TRUE(set->getError().isSuccess());
        // New content for the upload: the same bytes would be copied from the existing node.
        writeBytes(local.file("fresh.bin"), patternedBytes(content.size(), 67));
        auto transfer = c.direction == 0 ? make(ActionType::UPLOAD, [&](auto& x) {
            x.setText5(local.file("fresh.bin"));
            x.setNodeId3(drive);
        })
                                         : make(ActionType::DOWNLOAD, [&](auto& x) {
            x.setNodeId2(node->getId());
            x.setText5(target.file("measured.bin"));
        });
        const auto started = std::chrono::steady_clock::now();
        expectTransferNotes(execute(*c.client, transfer));
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        ASSERT_TRUE(transfer->getError().isSuccess()) << transfer->getErrorName();
        const double rate = static_cast<double>(content.size()) / seconds;
        EXPECT_LE(rate, kLimit * 1000.0 * 1.2) << seconds << " s";
        auto lift = make(ActionType::SET_TRANSFER_SPEED_LIMIT, [&](auto& x) {
            x.setValue3(c.direction);
            x.setNumber1(0);
        });
        execute(*c.client, lift);
    }
    EXPECT_EQ(readBytes(target.file("measured.bin")), content);
}

// BACKUP runs a snapshot of a backup of this device; a second start while it runs, a backup of
// another device, a node that is no backup and a folder that is gone are refused.
TEST_F(PublicTransferActionsTest, BackupRunsASnapshotOfThisDevicesBackupOnly) {
    const auto folder = local.file("docs");
    fs::create_directories(folder + "/sub");
    writeBytes(folder + "/a.txt", filled(3000, 5));
    writeBytes(folder + "/sub/b.bin", patternedBytes(1048576 + 9, 68));
    auto device = make(ActionType::REGISTER_DEVICE, [](auto& x) { x.setText5("laptop"); });
    execute(*a, device);
    ASSERT_TRUE(device->getError().isSuccess()) << device->getErrorName();
    auto createBackup = [&](CloudClient& client, const std::string& name, const std::string& path) {
        auto create = make(ActionType::CREATE_BACKUP, [&](auto& x) {
            x.setText5(name);
            x.setText3("0 0 3 1 1 *");
            x.setText7(path);
            x.setNumber1(5);
        });
        execute(client, create);
        EXPECT_TRUE(create->getError().isSuccess()) << create->getErrorName();
        return create->getNode() ? create->getNode()->getId() : 0;
    };
    const auto docs = createBackup(*a, "docs", folder);
    const auto gone = createBackup(*a, "gone", local.file("no-such-folder"));
    ASSERT_TRUE(docs != 0 && gone != 0);

    // Held back by an upload limit, the first run is still going when the second one starts.
    auto slow = make(ActionType::SET_TRANSFER_SPEED_LIMIT, [](auto& x) {
        x.setValue3(0);
        x.setNumber1(300);
    });
    execute(*a, slow);
    auto run = make(ActionType::BACKUP, [&](auto& x) { x.setNodeId2(docs); });
    a->start(run);
    // Processed: the run holds the backup's mark.
    ASSERT_TRUE(a->heard(run, "processed"));
    auto again = make(ActionType::BACKUP, [&](auto& x) { x.setNodeId2(docs); });
    EXPECT_EQ(execute(*a, again), (Notes{"start", "processed", "finish"}));
    EXPECT_EQ(again->getError().getCode(), kServerIsBusy) << again->getErrorName();
    EXPECT_TRUE(log.contains(spdlog::level::warn, "Skipping backup because it's already running"));
    expectTransferNotes(a->await(run, std::chrono::seconds(60)));
    ASSERT_TRUE(run->getError().isSuccess()) << run->getErrorName();
    auto lift = make(ActionType::SET_TRANSFER_SPEED_LIMIT, [](auto& x) { x.setValue3(0); });
    execute(*a, lift);

    auto last = make(ActionType::GET_LAST_SNAPSHOTS_BY_BACKUP, [&](auto& x) {
        x.setNodeId2(docs);
        x.setNumber1(1);
    });
    execute(*a, last);
    ASSERT_TRUE(last->getNodes() && last->getNodes()->size() == 1u);
    const auto& snapshot = *last->getNodes()->front();
    EXPECT_EQ(snapshot.getStatus(), 0);
    EXPECT_EQ(snapshot.getNfiles(), 2);
    EXPECT_EQ(snapshot.getSize(), 3000 + 1048576 + 9);
    // The run's mark is gone: the backup runs again.
    auto third = make(ActionType::BACKUP, [&](auto& x) { x.setNodeId2(docs); });
    execute(*a, third);
    EXPECT_TRUE(third->getError().isSuccess()) << third->getErrorName();

    // Device b registers a device of its own; its backup is not a's to run.
    auto other = make(ActionType::REGISTER_DEVICE, [](auto& x) { x.setText5("desktop"); });
    execute(*b, other);
    ASSERT_TRUE(other->getError().isSuccess()) << other->getErrorName();
    const auto foreign = createBackup(*b, "theirs", folder);
    ASSERT_NE(foreign, 0u);
    ASSERT_TRUE(nodeOf(*a, foreign));
    struct Case {
        const char* name;
        std::uint64_t node;
        std::int32_t error;
    };
    for (const Case& c : {Case{"another device's backup", foreign, kForbidden},
                          Case{"a folder that is gone", gone, kNotFound},
                          Case{"a device, not a backup", device->getNode()->getId(), kWrongParameters},
                          Case{"an unknown node", 987654321, kWrongParameters}}) {
        SCOPED_TRACE(c.name);
        auto refused = make(ActionType::BACKUP, [&](auto& x) { x.setNodeId2(c.node); });
        EXPECT_EQ(execute(*a, refused), (Notes{"start", "processed", "finish"}));
        EXPECT_EQ(refused->getError().getCode(), c.error) << refused->getErrorName();
    }
}

}  // namespace
}  // namespace velmora::test
