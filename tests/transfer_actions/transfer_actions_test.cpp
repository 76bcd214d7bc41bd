// Single files and folder trees uploaded by one device and downloaded, as files or as ZIP
// archives, by another, through the transfer action processors of real API managers.
#include <gtest/gtest.h>

#include <filesystem>

#include "database/mutable_node_data.h"
#include "support/command_output.h"
#include "support/file_bytes.h"
#include "support/file_size_limit.h"
#include "support/part_files.h"
#include "support/zip_readers.h"
#include "transfer/download_transfer_processor.h"
#include "transfer/transfer_manager.h"
#include "transfer/zip_single_download_transfer_action.h"
#include "transfer_action_fixture.h"
#include "transfer_client.h"

namespace velmora::test {
namespace {

class TransferActionsTest : public TransferActionFixture {
protected:
    std::string unzip(const std::string& args) { return commandOutput("unzip " + args + " 2>&1"); }
};

TEST_F(TransferActionsTest, AnUploadedTreeDownloadsIdenticallyOnAnotherDevice) {
    const auto folder = uploadSampleTree();
    ASSERT_NE(folder, 0u);
    const auto target = files.file("down");
    std::filesystem::create_directories(target);
    auto download = folderDownload(ActionType::DOWNLOAD, folder, target + "/tree");
    ASSERT_TRUE(runTransfer(*b, download));
    expectSampleTreeDownloaded(download, target + "/tree");

    // The same tree again: every name exists already, so nothing is uploaded and nothing failed.
    auto again = folderUpload(files.file("tree"), drive);
    ASSERT_TRUE(runTransfer(*a, again));
    EXPECT_TRUE(again->getError().isSuccess()) << again->getErrorName();
    EXPECT_EQ(again->getValue1(), 0);
    EXPECT_TRUE(log.contains(spdlog::level::err, "A file with the name of the new file already exists"));
}

TEST_F(TransferActionsTest, AZipDownloadHoldsTheTreeAndReplacesAnOlderLongerArchive) {
    const auto folder = uploadSampleTree();
    ASSERT_NE(folder, 0u);
    const auto out = files.file("zips");
    std::filesystem::create_directories(out);
    // An older, longer file at the archive's path leaves no tail behind the new archive.
    writeBytes(out + "/tree.zip", patternedBytes(8 * 1048576, 9));
    auto download = folderDownload(ActionType::DOWNLOAD_ZIP, folder, out + "/tree");
    ASSERT_TRUE(runTransfer(*b, download));
    EXPECT_TRUE(download->getError().isSuccess()) << download->getErrorName();
    EXPECT_NE(unzip("-t '" + out + "/tree.zip'").find("No errors detected"), std::string::npos)
        << unzip("-t '" + out + "/tree.zip'");
    const auto listing = unzip("-Z1 '" + out + "/tree.zip'");
    // Empty folders get entries of their own; folders with children do not.
    EXPECT_NE(listing.find("tree/empty/"), std::string::npos) << listing;
    EXPECT_NE(listing.find("tree/nested/also empty/"), std::string::npos) << listing;
    EXPECT_EQ(listing.find("tree/nested/\n"), std::string::npos) << listing;
    const auto extracted = files.file("extracted");
    unzip("-q '" + out + "/tree.zip' -d '" + extracted + "'");
    EXPECT_EQ(diff(files.file("tree"), extracted + "/tree"), "");

    // One file of it as a single ZIP download: one entry named after the path's last part.
    auto big = childOf(*b, folder, "big.bin");
    ASSERT_TRUE(big);
    auto single = std::make_shared<MutableActionData>(ActionType::DOWNLOAD_ZIP);
    single->setNode(big);
    single->setNumber1(kNodeFile);
    single->setNodeId2(big->getId());
    single->setFileSize(big->getSize());
    single->setCryptoScheme(big->getScheme());
    single->setKeyMaterial(key_slot::kKey, *big->getKey());
    single->setText5(out + "/report.pdf");
    ASSERT_TRUE(runTransfer(*b, single));
    EXPECT_TRUE(single->getError().isSuccess()) << single->getErrorName();
    EXPECT_EQ(unzip("-Z1 '" + out + "/report.pdf.zip'"), "report.pdf\n");
    unzip("-q '" + out + "/report.pdf.zip' -d '" + extracted + "'");
    EXPECT_EQ(readBytes(extracted + "/report.pdf"), readBytes(files.file("tree/big.bin")));
}

// The archive of a tree with an empty file, empty folders, UTF-8 names and a name that is not
// UTF-8 (node names are the service's) reads in every reader: unzip, Python's zipfile from the
// central directory, and two strict streaming readers from the front of the file.
TEST_F(TransferActionsTest, AZipArchiveOfATreeReadsInEveryReader) {
    const auto folder = uploadSampleTree();
    ASSERT_NE(folder, 0u);
    ASSERT_NE(add(*a, folder, "caf\xe9"), 0u);
    ASSERT_TRUE(caughtUp(*b));
    // Its entry writes the byte that is not UTF-8 as %E9: the local tree gets the folder under
    // that name, to compare with what the archive unpacks to.
    std::filesystem::create_directories(files.file("tree") + "/caf%E9");
    const auto out = files.file("zips");
    std::filesystem::create_directories(out);
    auto download = folderDownload(ActionType::DOWNLOAD_ZIP, folder, out + "/tree");
    ASSERT_TRUE(runTransfer(*b, download));
    EXPECT_TRUE(download->getError().isSuccess()) << download->getErrorName();
    const auto archive = out + "/tree.zip";
    EXPECT_EQ(partFilesIn(out), std::vector<std::string>{});
    EXPECT_NE(unzip("-t '" + archive + "'").find("No errors detected"), std::string::npos)
        << unzip("-t '" + archive + "'");
    // Five files and three empty folders.
    EXPECT_EQ(pythonZipReading(archive, "--summary"), "count=8\nall-descriptors=ok\nall-read=ok\n");
    const std::string streamed = streamZipReading(archive);
    const std::string java = javaZipReading(archive);
    for (const std::string line : {"tree/zero|0|00000000\n", "tree/empty/|0|00000000\n",
                                   "tree/caf%E9/|0|00000000\n", "tree/big.bin|3145733|"}) {
        EXPECT_NE(streamed.find(line), std::string::npos) << line << streamed;
        EXPECT_NE(java.find(line), std::string::npos) << line << java;
    }
    EXPECT_TRUE(streamed.ends_with("stream-count=8\n")) << streamed;
    EXPECT_TRUE(java.ends_with("java-count=8\n")) << java;
    const auto extracted = files.file("extracted");
    unzip("-q '" + archive + "' -d '" + extracted + "'");
    EXPECT_EQ(diff(files.file("tree"), extracted + "/tree"), "");
}

// A single-file ZIP download cancelled while its archive is still being created (the cancel runs
// on the SDK loop before the open's answer can arrive there) ends as cancelled, comes to a stop
// once that answer is in, and leaves no archive behind.
TEST_F(TransferActionsTest, AZipDownloadCancelledWhileItsArchiveOpensStops) {
    const auto out = files.file("cancelled");
    std::filesystem::create_directories(out);
    auto download = std::make_shared<MutableActionData>(ActionType::DOWNLOAD_ZIP);
    download->setId(424242);
    download->setNumber1(kNodeFile);
    download->setNodeId2(1);
    download->setText5(out + "/one");
    ZipSingleDownloadTransferAction* processor = nullptr;
    b->onLoop([&] {
        auto& transfers = *b->manager().getTransferManager();
        auto owned = std::make_unique<ZipSingleDownloadTransferAction>(transfers, download, nullptr);
        processor = owned.get();
        transfers.addTransferAction(std::move(owned));
        transfers.cancelAction(download->getId());
    });
    EXPECT_TRUE(b->eventually([&] { return processor->isFinished() && processor->isStopped(); }));
    EXPECT_EQ(download->getError().getCode(), kCancelled) << download->getErrorName();
    EXPECT_TRUE(std::filesystem::is_empty(out));
    b->onLoop([&] { b->manager().getTransferManager()->clearFinishedAction(download->getId()); });
}

TEST_F(TransferActionsTest, AnArchiveThatCannotBeCreatedFailsTheZipDownload) {
    const auto folder = add(*a, drive, "folder");
    auto file = files.file("one");
    writeBytes(file, patternedBytes(10, 1));
    ASSERT_TRUE(caughtUp(*b));
    for (const bool single : {false, true}) {
        SCOPED_TRACE(single ? "single" : "folder");
        auto download = folderDownload(ActionType::DOWNLOAD_ZIP, folder,
                                       files.file("missing-folder/out"));
        if (single) {
            download->setNumber1(kNodeFile);
            download->setNode(nullptr);
            download->setText7("link");  // a file link is a single download
        }
        ASSERT_TRUE(runTransfer(*b, download));
        EXPECT_EQ(download->getError().getCode(), kIoError) << download->getErrorName();
        EXPECT_EQ(finishes(download), 1);
    }
}

TEST_F(TransferActionsTest, AnArchiveThatCannotBeWrittenFailsTheZipDownload) {
    const auto folder = uploadSampleTree();
    ASSERT_NE(folder, 0u);
    auto big = childOf(*b, folder, "big.bin");
    ASSERT_TRUE(big);
    const auto out = files.file("full");
    std::filesystem::create_directories(out);
    // The disk fills up after 1 MiB: the 3 MiB file of random bytes does not fit.
    FileSizeLimit limit(1048576);
    for (const bool single : {false, true}) {
        SCOPED_TRACE(single ? "single" : "folder");
        auto download = folderDownload(ActionType::DOWNLOAD_ZIP, single ? big->getId() : folder,
                                       out + (single ? "/one" : "/tree"));
        if (single) {
            download->setFileSize(big->getSize());
            download->setCryptoScheme(big->getScheme());
            download->setKeyMaterial(key_slot::kKey, *big->getKey());
        }
        ASSERT_TRUE(runTransfer(*b, download));
        EXPECT_EQ(download->getError().getCode(), kIoError) << download->getErrorName();
        EXPECT_EQ(finishes(download), 1);
    }
}

TEST_F(TransferActionsTest, HostileNodeNamesWriteNothingOutsideTheTarget) {
    const auto folder = add(*a, drive, "shared");
    const auto dots = add(*a, folder, "..");
    add(*a, dots, "escaped");
    const auto slash = add(*a, folder, "a/b");
    add(*a, slash, "inside");
    add(*a, folder, "fine");
    ASSERT_TRUE(caughtUp(*b));
    const auto root = files.file("hostile");
    std::filesystem::create_directories(root);
    for (const auto type : {ActionType::DOWNLOAD, ActionType::DOWNLOAD_ZIP}) {
        SCOPED_TRACE(static_cast<int>(type));
        auto download = folderDownload(type, folder, root + "/shared");
        ASSERT_TRUE(runTransfer(*b, download));
        EXPECT_EQ(download->getError().getCode(), kForbidden) << download->getErrorName();
        EXPECT_EQ(download->getNumber3(), 2);
    }
    // Only the target and the archive beside it exist.
    std::vector<std::string> made;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(files.path())) {
        made.push_back(std::filesystem::relative(entry.path(), files.path()).string());
    }
    std::sort(made.begin(), made.end());
    EXPECT_EQ(made, (std::vector<std::string>{"hostile", "hostile/shared", "hostile/shared.zip",
                                              "hostile/shared/fine"}));
    EXPECT_EQ(unzip("-Z1 '" + root + "/shared.zip'"), "shared/fine/\n");
}

TEST_F(TransferActionsTest, FolderLinksAndSpecialFilesAreNotFollowedOnUpload) {
    const auto source = files.file("links");
    std::filesystem::create_directories(source + "/inner");
    writeBytes(source + "/inner/file", patternedBytes(50, 5));
    std::filesystem::create_directory_symlink("..",
                                              source + "/inner/up");  // a loop back up the tree
    std::filesystem::create_symlink("inner/file", source + "/file-link");
    ASSERT_EQ(commandOutput("mkfifo '" + source + "/pipe' && echo ok"), "ok\n");
    auto upload = folderUpload(source, drive);
    ASSERT_TRUE(runTransfer(*a, upload, std::chrono::seconds(60)));
    EXPECT_TRUE(upload->getError().isSuccess()) << upload->getErrorName();
    auto folder = childOf(*a, drive, "links");
    ASSERT_TRUE(folder);
    auto inner = childOf(*a, folder->getId(), "inner");
    ASSERT_TRUE(inner);
    EXPECT_TRUE(childOf(*a, folder->getId(), "file-link"));
    auto children = a->call<std::shared_ptr<Cloud::NodeList>>(
        [&](Cloud& c, auto done) { c.getChildNodes(inner->getId(), 1, done); });
    ASSERT_TRUE(children);
    ASSERT_EQ(children->size(), 1u);
    EXPECT_STREQ(children->front()->getName(), "file");
    EXPECT_TRUE(log.contains(spdlog::level::warn, "[ufta] Not following link to folder: " + source +
                                                      "/inner/up"));
}

TEST_F(TransferActionsTest, SingleFilesRoundTripAndTheirErrorsReachTheAction) {
    const auto source = files.file("single");
    writeBytes(source, patternedBytes(1048576 + 3, 7));
    auto upload = std::make_shared<MutableActionData>(ActionType::UPLOAD);
    upload->setNumber1(kNodeFile);
    upload->setText5(source);
    upload->setNodeId3(drive);
    upload->setFileSize(1048576 + 3);
    ASSERT_TRUE(runTransfer(*a, upload));
    EXPECT_TRUE(upload->getError().isSuccess()) << upload->getErrorName();
    EXPECT_EQ(upload->getValue1(), 1048576 + 3);
    EXPECT_EQ(upload->getValue2(), 1048576 + 3);
    auto node = childOf(*a, drive, "single");
    ASSERT_TRUE(node);
    ASSERT_TRUE(caughtUp(*b));

    auto download = folderDownload(ActionType::DOWNLOAD, node->getId(), files.file("single-down"));
    download->setFileSize(node->getSize());
    download->setCryptoScheme(node->getScheme());
    download->setKeyMaterial(key_slot::kKey, *node->getKey());
    ASSERT_TRUE(runTransfer(*b, download));
    EXPECT_TRUE(download->getError().isSuccess()) << download->getErrorName();
    EXPECT_EQ(readBytes(files.file("single-down")), readBytes(source));

    // A file that vanished before its upload started: the record's error is the action's.
    auto missing = std::make_shared<MutableActionData>(ActionType::UPLOAD);
    missing->setNumber1(kNodeFile);
    missing->setText5(files.file("gone"));
    missing->setNodeId3(drive);
    missing->setFileSize(10);
    ASSERT_TRUE(runTransfer(*a, missing));
    EXPECT_EQ(missing->getError().getCode(), kIoError) << missing->getErrorName();
}

}  // namespace
}  // namespace velmora::test
