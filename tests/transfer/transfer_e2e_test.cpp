// Uploads through one API manager and downloads through a second one (another device of the
// account) against the loopback cloud's file storage over real TLS: chunked, encrypted, hashed,
// deduplicated, and through scripted storage faults.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>

#include "AddMetadataResponse_generated.h"
#include "cloud_client.h"
#include "config/deployment_settings.h"
#include "http/curl_http.h"
#include "request/get_nodes_request.h"
#include "support/command_output.h"
#include "support/file_bytes.h"
#include "support/held_answer.h"
#include "support/hex.h"
#include "support/log_capture.h"
#include "support/part_files.h"
#include "support/loopback_transfer_storage.h"
#include "support/response_framing.h"
#include "support/temp_folder.h"
#include "transfer/download_transfer_processor.h"
#include "transfer/transfer_manager.h"
#include "transfer_client.h"
#include "two_device_fixture.h"
#include "velmora/event_data.h"

namespace velmora::test {
namespace {

using Bytes = std::vector<std::uint8_t>;
// Chunk counts and fault offsets below assume the storage sees files in chunks of this many bytes.
constexpr std::int64_t kMiB = 1048576;

Bytes filled(std::size_t size, std::uint32_t seed) {
    return patternedBytes(size, seed);
}

class TransferTest : public TwoDeviceTest {
protected:
    void SetUp() override {
        TwoDeviceTest::SetUp();
        // If the base SetUp hit a fatal assertion the runners are left unset and gtest skips the
        // test body.
        if (HasFatalFailure()) return;
        // Each runner listens on its own client: uploads go through a, downloads through b, the
        // other device.
        uploader = std::make_unique<TransferRunner>(*a);
        downloader = std::make_unique<TransferRunner>(*b);
    }
    void TearDown() override {
        // The clients first: a transfer still running reports its end to its runner.
        TwoDeviceTest::TearDown();
        uploader.reset();
        downloader.reset();
    }

    std::string localFile(const std::string& name, const Bytes& content) {
        const auto path = files.file(name);
        writeBytes(path, content);
        return path;
    }

    // Uploads one file; the node it made.
    std::shared_ptr<NodeData> uploadOne(const std::string& path) {
        // Always uploads into the drive root; returns null if the action ended without a node, so
        // callers ASSERT on it.
        auto outcome = uploader->run(0, {uploader->upload(path, drive)});
        EXPECT_TRUE(outcome.finished);
        EXPECT_TRUE(outcome.action->getError().isSuccess()) << outcome.action->getErrorName();
        return outcome.nodes.empty() ? nullptr : outcome.nodes.front();
    }

    // The first test expects exactly one UPLM message per non-empty upload.
    std::size_t uploadLinks() const { return messages("UPLM"); }

    TransferOutcome downloadOne(std::uint64_t id, const std::string& path) {
        // Only checks that the action finished; the error is left to callers, since the fault
        // tests expect failures.
        auto outcome = downloader->run(1, {downloader->download(id, path)});
        EXPECT_TRUE(outcome.finished);
        return outcome;
    }

    std::unique_ptr<TransferRunner> uploader;
    std::unique_ptr<TransferRunner> downloader;
};

TEST_F(TransferTest, FilesOfEverySizeRoundTripThroughAnotherDevice) {
    // Sizes cover empty, one byte, exactly one chunk, one byte past it, and several chunks with a
    // remainder.
    const std::vector<std::int64_t> sizes = {0, 1, kMiB, kMiB + 1, 5 * kMiB + 7};
    for (std::size_t i = 0; i < sizes.size(); ++i) {
        SCOPED_TRACE("size " + std::to_string(sizes[i]));
        // The seed is the case index, so each size gets different content.
        const Bytes content = filled(static_cast<std::size_t>(sizes[i]), static_cast<std::uint8_t>(i));
        const auto path = localFile("up-" + std::to_string(i), content);
        const std::size_t chunksBefore = storage.chunkCount(LoopbackTransferStorage::kUpload);
        const std::size_t linksBefore = uploadLinks();
        auto node = uploadOne(path);
        ASSERT_TRUE(node);
        EXPECT_EQ(node->getSize(), sizes[i]);
        // An empty file asks for no upload link.
        EXPECT_EQ(uploadLinks() - linksBefore, sizes[i] == 0 ? 0u : 1u);
        // Chunks are size / kMiB rounded up: 0 gives 0, kMiB gives 1, kMiB + 1 gives (1048577 +
        // 1048575) / 1048576 = 2, and 5 * kMiB + 7 gives 6.
        EXPECT_EQ(storage.chunkCount(LoopbackTransferStorage::kUpload) - chunksBefore,
                  static_cast<std::size_t>((sizes[i] + kMiB - 1) / kMiB));

        // Another implementation decrypts what the storage holds with the node key.
        if (sizes[i] > 0) {
            const auto stored = files.file("stored-" + std::to_string(i));
            const std::string bytes = storage.storedFile(node->getId());
            // The stored bytes must be exactly as long as the file; AES-CTR ciphertext has the
            // plaintext's length.
            ASSERT_EQ(static_cast<std::int64_t>(bytes.size()), sizes[i]);
            writeBytes(stored, Bytes(bytes.begin(), bytes.end()));
            // Needs python3 with the cryptography package; the script decrypts with the node key
            // in CTR mode from a zeroed 16-byte counter block and prints True only if the result
            // equals the uploaded file.
            const std::string verdict = commandOutput(
                "python3 -c \"import sys;from cryptography.hazmat.primitives.ciphers import "
                "Cipher,algorithms,modes;k=bytes.fromhex(sys.argv[1]);"
                "d=Cipher(algorithms.AES(k),modes.CTR(bytes(16))).decryptor().update(open(sys.argv[2],'rb').read());"
                "print(d==open(sys.argv[3],'rb').read())\" " +
                hexOf(*node->getKey()) + " '" + stored + "' '" + path + "'");
            EXPECT_EQ(verdict, "True\n");
        }

        const auto target = files.file("down-" + std::to_string(i));
        auto outcome = downloadOne(node->getId(), target);
        EXPECT_TRUE(outcome.action->getError().isSuccess()) << outcome.action->getErrorName();
        EXPECT_EQ(readBytes(target), content);
        // No partial download file may remain in the folder after any size.
        EXPECT_EQ(partFilesIn(files.path()), std::vector<std::string>{});
    }
    // Checked once after the loop, since the captured log keeps the lines of every size.
    EXPECT_TRUE(log.contains(spdlog::level::debug, "Transfer data correctly verified"));
    EXPECT_TRUE(log.contains(spdlog::level::debug, "Skipping data verification of zero-byte transfer"));
    EXPECT_TRUE(log.contains(spdlog::level::debug, "Zero-byte file: " + files.file("up-0")));
}

TEST_F(TransferTest, SecondUploadOfTheSameContentSendsNoChunk) {
    const Bytes content = filled(2 * kMiB + 5, 7);
    auto first = uploadOne(localFile("original", content));
    ASSERT_TRUE(first);
    // The chunk count after the first upload is the baseline the copy must leave unchanged.
    const std::size_t chunks = storage.chunkCount(LoopbackTransferStorage::kUpload);
    const std::size_t links = cloud.endpoint.messages().size();
    (void)links;
    auto copy = uploadOne(localFile("copy", content));
    ASSERT_TRUE(copy);
    // Identical content still makes a separate node.
    EXPECT_NE(copy->getId(), first->getId());
    EXPECT_EQ(storage.chunkCount(LoopbackTransferStorage::kUpload), chunks);
    // The log names the copy's path when an identical node is found.
    EXPECT_TRUE(log.contains(spdlog::level::debug, "Identical node found for " + files.file("copy")));
    // The copy's data is the original's.
    const auto target = files.file("copy-down");
    auto outcome = downloadOne(copy->getId(), target);
    EXPECT_TRUE(outcome.action->getError().isSuccess());
    EXPECT_EQ(readBytes(target), content);
}

TEST_F(TransferTest, EveryFileOfAMultiFileActionFinishesWhenFinishesArriveLate) {
    // The action passes each finished record on from a later loop pass, when the processor
    // already runs the next record: only the finished record may be detached.
    std::vector<std::shared_ptr<MutableTransferData>> records;
    for (int i = 0; i < 3; ++i) {
        // Each file is half a chunk plus i bytes with its own seed, so the three contents differ
        // and each fits in one chunk.
        records.push_back(uploader->upload(
            localFile("multi-" + std::to_string(i), filled(kMiB / 2 + i, 40 + i)), drive));
    }
    // A 60 s limit keeps a stuck action from holding the test for the default 120 s.
    auto outcome = uploader->run(0, records, /*deferFinish=*/true, {}, std::chrono::seconds(60));
    ASSERT_TRUE(outcome.finished);
    EXPECT_TRUE(outcome.action->getError().isSuccess());
    // One node per record shows no record was dropped while the next one was running.
    EXPECT_EQ(outcome.nodes.size(), 3u);
    for (const auto& record : records) {
        EXPECT_EQ(record->getStatus(), kTransferFinished);
        EXPECT_TRUE(record->getError().isSuccess());
    }
}

// Download faults of the storage, each scripted on the chunk that starts at `first`.
struct DownloadFault {
    const char* name;
    // Byte offset of the chunk whose requests get the faults, a multiple of kMiB.
    std::int64_t first;
    // Faults for that chunk's successive requests; in the cases below one fault is expected to be
    // retried past and three to fail the download.
    std::vector<ServiceFault> faults;
    // Error the action must end with; success also means the target must hold the new content.
    Error expected;
};

TEST_F(TransferTest, DownloadFaultsAreRetriedOrFailTheTransferWithoutTouchingTheTarget) {
    // 3 MiB + 11 bytes makes four chunks, the last only 11 bytes long at offset 3 * kMiB, where
    // the flipped-byte case strikes.
    const Bytes content = filled(3 * kMiB + 11, 3);
    auto node = uploadOne(localFile("source", content));
    ASSERT_TRUE(node);
    // A 404 or short body once is survived; the same three times ends in kIoError; a flipped byte
    // fails verification with kUnknownError and logs Corrupt transfer data.
    const std::vector<DownloadFault> cases = {
        {"status once", kMiB, {faults::status(404)}, Error(kSuccess)},
        {"short body once", 2 * kMiB, {shortBody(1000)}, Error(kSuccess)},
        {"status every time", kMiB, {faults::status(404), faults::status(404), faults::status(404)},
         Error(kIoError)},
        {"short body every time", 0, {shortBody(10), shortBody(10), shortBody(10)}, Error(kIoError)},
        {"flipped byte", 3 * kMiB, {flipByte(4)}, Error(kUnknownError)},
    };
    const Bytes previous = filled(5 * kMiB, 99);  // longer than the node: no stale tail may stay
    for (const auto& fault : cases) {
        SCOPED_TRACE(fault.name);
        const auto target = files.file(std::string("fault-") + fault.name);
        // Rewritten before every case, so each starts from the same old content whatever the
        // previous case left.
        writeBytes(target, previous);
        storage.script(LoopbackTransferStorage::kDownload, fault.first, fault.faults);
        auto outcome = downloadOne(node->getId(), target);
        EXPECT_EQ(outcome.action->getError().getCode(), fault.expected.getCode())
            << outcome.action->getErrorName();
        // A failure must leave the old file byte for byte; a success must replace all of it, the 5
        // MiB file shrinking to 3 MiB + 11.
        EXPECT_EQ(readBytes(target), fault.expected.isSuccess() ? content : previous);
        EXPECT_EQ(partFilesIn(files.path()), std::vector<std::string>{});
    }
    EXPECT_TRUE(log.contains(spdlog::level::err, "Corrupt transfer data"));
}

// The whole, verified file cannot be moved over its target (a folder is in the way): the
// download fails with "I/O error" and its temporary file goes too.
TEST_F(TransferTest, ADownloadThatCannotTakeItsPlaceLeavesNoTemporaryFile) {
    const Bytes content = filled(kMiB + 3, 16);
    auto node = uploadOne(localFile("blocked", content));
    ASSERT_TRUE(node);
    const auto target = files.file("in-the-way");
    // The child folder keeps the folder non-empty, and checking it afterwards shows the failed
    // download did not remove it.
    std::filesystem::create_directories(target + "/inside");
    auto outcome = downloadOne(node->getId(), target);
    EXPECT_EQ(outcome.action->getError().getCode(), kIoError) << outcome.action->getErrorName();
    EXPECT_TRUE(std::filesystem::is_directory(target + "/inside"));
    // Polled through b->eventually instead of checked once, allowing the part file to go after the
    // action has finished.
    EXPECT_TRUE(b->eventually(
        [&] { return partFilesIn(files.path()).empty(); }));
    EXPECT_TRUE(log.contains(spdlog::level::err, "Unable to move the downloaded data to " + target));
}

TEST_F(TransferTest, AStalledChunkHoldsBackRequestsPastTheReorderWindow) {
    const Bytes content = filled(9 * kMiB, 5);
    // Nine chunks, the first of which the script below delays by 2 s.
    auto node = uploadOne(localFile("big", content));
    ASSERT_TRUE(node);
    // Forgets the upload's chunk requests so only the download's are recorded.
    storage.clearChunkRequests();
    storage.script(LoopbackTransferStorage::kDownload, 0, {faults::delay(std::chrono::seconds(2))});
    const auto target = files.file("big-down");
    auto outcome = downloadOne(node->getId(), target);
    EXPECT_TRUE(outcome.action->getError().isSuccess());
    EXPECT_EQ(readBytes(target), content);
    const auto requests = storage.chunkRequests();
    ASSERT_FALSE(requests.empty());
    // The delayed chunk at offset 0 is taken to be the first recorded request.
    const auto stalledAt = requests.front().at;
    for (const auto& request : requests) {
        // Within 1800 ms of it, 200 ms short of the 2 s delay, no request may start past
        // kReorderWindow; later requests are not checked.
        if (request.at < stalledAt + std::chrono::milliseconds(1800)) {
            EXPECT_LE(request.first, DownloadTransferProcessor::kReorderWindow) << request.first;
        }
    }
    EXPECT_TRUE(log.contains(spdlog::level::debug, "[trproc] Data is NOT contiguous. Postponing completion."));
}

TEST_F(TransferTest, RangesIntoMemoryGiveExactlyTheBytesAskedFor) {
    const Bytes content = filled(3 * kMiB, 8);
    auto node = uploadOne(localFile("ranges", content));
    ASSERT_TRUE(node);
    struct Range {
        std::int64_t start, end;
    };
    // Off the cipher's 16-byte grid, inside one MiB, and across a grid line.
    for (const Range range : {Range{1000003, 1100003}, Range{kMiB + 500000, 2 * kMiB + 1000},
                              Range{7, 8}, Range{0, 3 * kMiB}}) {
        SCOPED_TRACE(std::to_string(range.start) + "-" + std::to_string(range.end));
        Bytes received;
        auto outcome = downloader->run(
            1, {downloader->download(node->getId(), "", range.start, range.end)}, false,
            [&received](MutableTransferData& record) {
                // Each report's buffer is appended and then emptied, so bytes already copied are
                // not appended again on the next report.
                received.insert(received.end(), record.buffer().begin(), record.buffer().end());
                record.buffer().clear();
            });
        EXPECT_TRUE(outcome.action->getError().isSuccess());
        // Exactly end - start bytes, e.g. 100000 for the first range.
        EXPECT_EQ(received, Bytes(content.begin() + range.start, content.begin() + range.end));
    }
}

TEST_F(TransferTest, AFailedUploadChunkRestartsTheUploadAndItsAnswerIsNoToken) {
    const Bytes content = filled(2 * kMiB + 3, 6);
    // The last chunk is refused with a body that must not be taken for the token.
    storage.script(LoopbackTransferStorage::kUpload, 2 * kMiB, {faults::status(404, "bogus")});
    // The upload must still end with a node after it restarts from the start, logged as retry 0.
    auto node = uploadOne(localFile("refused", content));
    ASSERT_TRUE(node);
    EXPECT_TRUE(log.contains(spdlog::level::warn, "[" + files.file("refused") + "] Retrying... n: 0"));
    const auto target = files.file("refused-down");
    auto outcome = downloadOne(node->getId(), target);
    EXPECT_TRUE(outcome.action->getError().isSuccess());
    EXPECT_EQ(readBytes(target), content);
}

TEST_F(TransferTest, AFileThatGrewSinceItWasQueuedIsUploadedWithItsNewSize) {
    const Bytes first = filled(kMiB + 3, 20);
    const auto path = localFile("growing", first);
    auto record = uploader->upload(path, drive);  // queued with the old size
    const Bytes grown = filled(2 * kMiB + 9, 21);
    // Grows the file from kMiB + 3 to 2 * kMiB + 9 bytes after the record took its size.
    writeBytes(path, grown);
    auto outcome = uploader->run(0, {record});
    ASSERT_TRUE(outcome.finished);
    ASSERT_TRUE(outcome.action->getError().isSuccess());
    ASSERT_EQ(outcome.nodes.size(), 1u);
    EXPECT_EQ(outcome.nodes.front()->getSize(), static_cast<std::int64_t>(grown.size()));
    // A single retry: the mismatch between queued and current size makes the upload run once more
    // with the new size.
    EXPECT_EQ(record->getRetryCount(), 1);
    // The log gives the current size first, then the queued one.
    EXPECT_TRUE(log.contains(spdlog::level::err,
                             "Error getting metadata for " + path + " (success: true, size: " +
                                 std::to_string(grown.size()) + " | " +
                                 std::to_string(first.size()) + ")"));
    const auto target = files.file("grown-down");
    auto download = downloadOne(outcome.nodes.front()->getId(), target);
    EXPECT_TRUE(download.action->getError().isSuccess());
    EXPECT_EQ(readBytes(target), grown);
}

// The hash is read through the file the upload reads its chunks from: one open per upload, and
// two stats (the hash's and the check after the last chunk).
TEST_F(TransferTest, AnUploadOpensItsFileOnceAndStatsItTwice) {
    // One file under a chunk and one of two chunks, so the counts must hold past a single chunk.
    for (std::size_t size : {std::size_t{4096}, static_cast<std::size_t>(kMiB + 5)}) {
        SCOPED_TRACE(size);
        const Bytes content = filled(size, 40);
        const auto path = localFile("once-" + std::to_string(size), content);
        // Cleared per size so the counts cover only this iteration's upload, not the previous
        // download.
        log.clear();
        auto node = uploadOne(path);
        ASSERT_TRUE(node);
        int opens = 0;
        int stats = 0;
        for (const auto& line : log.lines()) {
            opens += line.text == "[fs] Starting open" ? 1 : 0;
            stats += line.text == "[fs] Starting stat" ? 1 : 0;
        }
        EXPECT_EQ(opens, 1);
        EXPECT_EQ(stats, 2);
        const auto target = files.file("once-down-" + std::to_string(size));
        auto download = downloadOne(node->getId(), target);
        EXPECT_TRUE(download.action->getError().isSuccess());
        EXPECT_EQ(readBytes(target), content);
    }
}

// Touched while its last chunk's answer is on the way: the check after the last chunk sees the
// new modification time and the upload starts again from the start, for a file of one small
// chunk and one of two.
TEST_F(TransferTest, AFileTouchedBeforeItsLastChunkIsAnsweredIsUploadedAgain) {
    struct Case {
        const char* name;
        std::size_t size;
    };
    const Case cases[] = {{"touched-small", 4096}, {"touched-two-chunks", kMiB + 5}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes content = filled(c.size, 30);
        const auto path = localFile(c.name, content);
        const auto before = std::filesystem::last_write_time(path);
        // Offset of the last chunk: (4096 - 1) / kMiB * kMiB = 0, and (kMiB + 4) / kMiB * kMiB =
        // kMiB.
        const auto lastChunk = (static_cast<std::int64_t>(c.size) - 1) / kMiB * kMiB;
        HeldAnswer held;
        // The held fault keeps that chunk's answer back until release, a point where the upload is
        // known to wait on its last chunk.
        storage.script(LoopbackTransferStorage::kUpload, lastChunk, {held.fault()});
        auto outcome = uploader->start(0, {uploader->upload(path, drive)});
        ASSERT_TRUE(held.waitHeld());
        // Moves the modification time one hour ahead while the answer is held.
        std::filesystem::last_write_time(path, before + std::chrono::hours(1));
        struct stat touched {};
        ASSERT_EQ(::stat(path.c_str(), &touched), 0);
        // Read back in whole seconds, as the log line prints it; touchedAt - 3600 is the file's
        // original time.
        const std::int64_t touchedAt = touched.st_mtime;
        held.release();
        uploader->wait(outcome);
        ASSERT_TRUE(outcome.finished);
        ASSERT_TRUE(outcome.action->getError().isSuccess()) << outcome.action->getErrorName();
        // Exactly one retry: the changed time found after the last chunk restarts the upload once.
        EXPECT_EQ(outcome.records.front()->getRetryCount(), 1);
        const auto size = std::to_string(c.size);
        EXPECT_TRUE(log.contains(spdlog::level::err,
                                 "File modified during upload (success: true, mtime: " +
                                     std::to_string(touchedAt) + " | " +
                                     std::to_string(touchedAt - 3600) + ", size: " + size +
                                     " | " + size + ", hash: false | false | false) " + path));
        EXPECT_TRUE(log.contains(spdlog::level::warn, "[" + path + "] Retrying... n: 0"));
        ASSERT_EQ(outcome.nodes.size(), 1u);
        const auto target = files.file(std::string(c.name) + "-down");
        auto download = downloadOne(outcome.nodes.front()->getId(), target);
        EXPECT_TRUE(download.action->getError().isSuccess());
        EXPECT_EQ(readBytes(target), content);
    }
}

TEST_F(TransferTest, CancellingADownloadLeavesTheUsersFileAsItWas) {
    const Bytes content = filled(3 * kMiB, 12);
    auto node = uploadOne(localFile("slow", content));
    ASSERT_TRUE(node);
    const auto target = files.file("kept");
    const Bytes previous = filled(1000, 13);
    writeBytes(target, previous);
    HeldAnswer chunk;
    // Holding the second chunk keeps the download unfinished while it is cancelled.
    storage.script(LoopbackTransferStorage::kDownload, kMiB, {chunk.fault()});
    auto outcome = downloader->start(1, {downloader->download(node->getId(), target)});
    ASSERT_TRUE(chunk.waitHeld());
    // Cancelled on b's loop, where its transfer manager is used.
    b->onLoop([&] { b->manager().getTransferManager()->cancelAction(outcome.action->getId()); });
    downloader->wait(outcome);
    ASSERT_TRUE(outcome.finished);
    EXPECT_EQ(outcome.action->getError().getCode(), kCancelled);
    // The 1000-byte file is untouched: a cancelled download must neither replace nor truncate it.
    EXPECT_EQ(readBytes(target), previous);
    EXPECT_TRUE(b->eventually(
        [&] { return partFilesIn(files.path()).empty(); }));
}

TEST_F(TransferTest, AClientShutDownInTheMiddleOfADownloadLetsItGo) {
    const Bytes content = filled(3 * kMiB, 15);
    auto node = uploadOne(localFile("interrupted", content));
    ASSERT_TRUE(node);
    const auto target = files.file("never");
    HeldAnswer chunk;
    storage.script(LoopbackTransferStorage::kDownload, kMiB, {chunk.fault()});
    auto outcome = downloader->start(1, {downloader->download(node->getId(), target)});
    ASSERT_TRUE(chunk.waitHeld());
    // The chunk at kMiB is still held, so b is destroyed with the download running; the held
    // answer is never released.
    b.reset();
    // Nothing was moved into place, so the target path never comes to exist.
    EXPECT_FALSE(std::filesystem::exists(target));
    EXPECT_TRUE(log.contains(spdlog::level::debug, "[trman] Deleting transfer manager"));
}

// A record that arrives with its link (as a file-link download's does) still learns the expected
// hash from the attributes its action carries, so corrupt data does not pass.
TEST_F(TransferTest, ADownloadThatArrivesWithItsLinkStillVerifiesTheHash) {
    const Bytes content = filled(kMiB + 100, 14);
    auto node = uploadOne(localFile("linked", content));
    ASSERT_TRUE(node);
    LoopbackCloudService::Node stored;
    // Finds the service's record of the uploaded node for its token and attributes.
    for (const auto& candidate : cloud.nodes()) {
        if (candidate.handle == node->getId()) stored = candidate;
    }
    ASSERT_TRUE(stored.token && stored.attributes);
    // The storage download link built from the node's token.
    const std::string link =
        cloud.service.url("/storage/dl/" + std::string(stored.token->begin(), stored.token->end()));
    for (bool corrupt : {false, true}) {
        SCOPED_TRACE(corrupt ? "corrupt" : "intact");
        // Only the second pass scripts a fault: byte 0 of the chunk at kMiB is flipped.
        if (corrupt) storage.script(LoopbackTransferStorage::kDownload, kMiB, {flipByte(0)});
        auto record = downloader->download(node->getId(), files.file(corrupt ? "bad" : "good"));
        record->setTransferLink(link);
        // Size and end offset are set by hand on top of what download() filled in, to match the
        // whole file.
        record->setSize(static_cast<std::int64_t>(content.size()));
        record->setEndOffset(static_cast<std::int64_t>(content.size()));
        auto outcome = downloader->start(1, {record}, [&](MutableActionData& action) {
            // prepare runs before launch, so the attributes are on the action data when the action
            // is built.
            action.setKeyMaterial(key_slot::kAttributes, *stored.attributes);
        });
        downloader->wait(outcome);
        ASSERT_TRUE(outcome.finished);
        EXPECT_EQ(outcome.action->getError().getCode(), corrupt ? kUnknownError : kSuccess);
        // Checked in both passes: the corrupt download never leaves a file at its target.
        EXPECT_EQ(std::filesystem::exists(files.file("bad")), false);
    }
    EXPECT_EQ(readBytes(files.file("good")), content);
    EXPECT_TRUE(log.contains(spdlog::level::err, "Corrupt transfer data"));
}

// A metadata change replayed from the events answer reaches the cache and the listeners, and the
// account status moves past it; one for a node nobody knows changes nothing.
TEST_F(TransferTest, MetadataAddedEventsAreReplayed) {
    auto node = uploadOne(localFile("with-thumbnail", filled(100, 1)));
    ASSERT_TRUE(node);
    // The returned record is discarded; the call is made only to wait until b's cache holds the
    // node.
    downloader->download(node->getId(), "");  // waits until b's cache holds it
    const Bytes metadata = filled(10, 0x77);
    // Builds one length-framed ADMR message setting this metadata on node id.
    auto admr = [&](std::uint64_t id) {
        flatbuffers::FlatBufferBuilder fbb;
        const auto blob = fbb.CreateVector(metadata);
        AddMetadataResponseBuilder response(fbb);
        response.add_node(id);
        response.add_metadata(blob);
        return lengthFramed(fbb, response.Finish().Union(), "ADMR");
    };
    Bytes events = admr(node->getId());
    // An id no node has; its message follows the known node's in the same events.
    const Bytes unknown = admr(987654321);
    events.insert(events.end(), unknown.begin(), unknown.end());
    // Queued for session-b only, so only b replays them.
    cloud.appendToNextEvents("session-b", events);
    // Uploading another file makes the service send b its next events, which carry the appended
    // messages.
    uploadOne(localFile("trigger", filled(10, 2)));
    ASSERT_TRUE(b->eventually([&] {
        const auto types = b->eventTypes();
        return std::find(types.begin(), types.end(), kEventMetadataAdded) != types.end();
    }));
    auto cached = b->call<std::shared_ptr<MutableNodeData>>(
        [&](Cloud& c, auto done) { c.getNodeById(node->getId(), done); });
    ASSERT_TRUE(cached && cached->getMetadata());
    // The cached node now holds exactly the metadata bytes from the event.
    EXPECT_EQ(*cached->getMetadata(), metadata);
    const auto texts = b->eventTexts(kEventMetadataAdded);
    // Exactly one metadata-added event: the unknown node's message raises none.
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_NE(texts.front().find("with-thumbnail"), std::string::npos) << texts.front();
    // The unknown node's change comes after the known one's and is looked up on its own.
    EXPECT_TRUE(b->eventually([&] {
        return log.contains(spdlog::level::debug, "Unknown node during metadata update 987654321");
    }));
    EXPECT_FALSE(log.contains(spdlog::level::warn, "External event not recognized"));
    // Polled until b's account status equals the service's.
    EXPECT_TRUE(b->eventually([&] { return b->cloud().getAccountStatus() == cloud.accountStatus(); }));
}

}  // namespace
}  // namespace velmora::test
