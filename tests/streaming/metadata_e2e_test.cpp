// Metadata blobs moved by the metadata manager: encrypted as one piece with the node key,
// uploaded through a metadata link and downloaded back, checked by an outside implementation,
// and every way a blob transfer can fail.
#include "metadata/metadata_manager.h"
#include "request/transfer_metadata_request.h"
#include "streaming_fixture.h"
#include "support/command_output.h"
#include "support/hex.h"
#include "support/file_size_limit.h"
#include "support/part_files.h"

#include <optional>

namespace velmora::test {
namespace {

using Action = std::shared_ptr<MutableActionData>;

// Helpers first ask for a metadata link through TransferMetadataRequest and then give the action
// the node key; a test then runs it with reader->transferMetadata.
class MetadataTest : public StreamingTest {
protected:
    // An action of `type` whose link was asked for as the metadata actions ask for it.
    Action linked(ActionType type, std::uint64_t blob, std::int64_t size) {
        auto action = std::make_shared<MutableActionData>(type);
        // Blob 0 means upload: no node id is set and the link is for a new blob.
        if (blob != 0) action->setNodeId3(blob);
        action->setFileSize(size);
        // The checks below require the link request to have finished by the time send returns.
        b->send(std::make_shared<TransferMetadataRequest>(action));
        EXPECT_TRUE(action->getError().isSuccess()) << action->getErrorName();
        // A link must be present in text3 before the transfer can run.
        EXPECT_TRUE(action->getText3());
        // The key and scheme 0 are set after the link request, so that request runs without key
        // material.
        action->setKeyMaterial(key_slot::kKey, key);
        action->setCryptoScheme(0);
        return action;
    }
    Action upload(const std::string& path, std::int64_t size) {
        auto action = linked(ActionType::UPLOAD_METADATA, 0, size);
        action->setText5(path);
        return action;
    }
    Action download(std::uint64_t blob, const std::string& path) {
        auto action = linked(ActionType::DOWNLOAD_METADATA, blob, 0);
        action->setText5(path);
        return action;
    }
    // A finished upload carries the stored blob's id as the decimal text of its transfer token;
    // the result is empty when there is no transfer record or no token.
    static std::string tokenOf(const Action& action) {
        auto record = std::dynamic_pointer_cast<MutableTransferData>(action->getTransfer());
        const auto* token = record ? record->getToken() : nullptr;
        return token ? std::string(token->begin(), token->end()) : std::string();
    }

    // 32 bytes, the key length of AES-256-GCM, the cipher the Python checks use.
    const Bytes key = patternedBytes(32, 0x77);
};

TEST_F(MetadataTest, AThumbnailRoundTripsAndAnotherImplementationOpensIt) {
    // 24 KiB plus 3, so the length is not a round number.
    const Bytes thumbnail = patternedBytes(24 * 1024 + 3, 30);
    const auto source = files.file("thumb.jpg");
    writeBytes(source, thumbnail);
    auto up = upload(source, static_cast<std::int64_t>(thumbnail.size()));
    ASSERT_TRUE(reader->transferMetadata({up}));
    ASSERT_TRUE(up->getError().isSuccess()) << up->getErrorName();
    const std::string token = tokenOf(up);
    ASSERT_FALSE(token.empty());
    // stoull throws if the token is not a decimal number.
    const std::uint64_t blob = std::stoull(token);
    const std::string stored = storage.storedMetadata(blob);
    // Nonce, ciphertext as long as the plain bytes, tag.
    ASSERT_EQ(stored.size(), thumbnail.size() + 28);
    const auto storedPath = files.file("stored.bin");
    writeBytes(storedPath, Bytes(stored.begin(), stored.end()));
    // The Python cryptography library decrypts with the first 12 bytes as nonce and the rest as
    // ciphertext plus tag, then prints whether the plain text equals the source file.
    const std::string verdict = commandOutput(
        "/usr/bin/python3 -c \"import sys;from cryptography.hazmat.primitives.ciphers.aead import "
        "AESGCM;b=open(sys.argv[2],'rb').read();"
        "p=AESGCM(bytes.fromhex(sys.argv[1])).decrypt(b[:12],b[12:],None);"
        "print(p==open(sys.argv[3],'rb').read())\" " +
        hexOf(key) + " '" + storedPath + "' '" + source + "'");
    // print adds the trailing newline.
    EXPECT_EQ(verdict, "True\n");

    const auto target = files.file("thumb-back.jpg");
    auto down = download(blob, target);
    // The link request fills in the stored size, plain size plus 28, before any bytes are fetched.
    EXPECT_EQ(down->getFileSize(), static_cast<std::int64_t>(stored.size()));
    ASSERT_TRUE(reader->transferMetadata({down}));
    ASSERT_TRUE(down->getError().isSuccess()) << down->getErrorName();
    EXPECT_EQ(readBytes(target), thumbnail);
    // Each action is reported finished exactly once.
    EXPECT_EQ(reader->finishes(down), 1);
}

TEST_F(MetadataTest, ABlobEncryptedElsewhereDownloads) {
    const Bytes plain = patternedBytes(5000, 31);
    const auto plainPath = files.file("plain");
    writeBytes(plainPath, plain);
    const std::string blobHex = commandOutput(
        "/usr/bin/python3 -c \"import sys,os;from cryptography.hazmat.primitives.ciphers.aead import "
        "AESGCM;n=os.urandom(12);"
        "print((n+AESGCM(bytes.fromhex(sys.argv[1])).encrypt(n,open(sys.argv[2],'rb').read(),None)).hex())\" " +
        hexOf(key) + " '" + plainPath + "'");
    // Two hex digits per byte of nonce, ciphertext and 16-byte tag, plus print's newline: 2 * 5028
    // + 1 = 10057.
    ASSERT_EQ(blobHex.size(), 2 * (plain.size() + 28) + 1);
    std::string blob;
    // i + 1 < size stops before the odd trailing newline.
    for (std::size_t i = 0; i + 1 < blobHex.size(); i += 2) {
        blob.push_back(static_cast<char>(std::stoi(blobHex.substr(i, 2), nullptr, 16)));
    }
    const auto id = storage.addMetadata(blob);
    const auto target = files.file("from-elsewhere");
    auto down = download(id, target);
    ASSERT_TRUE(reader->transferMetadata({down}));
    ASSERT_TRUE(down->getError().isSuccess()) << down->getErrorName();
    EXPECT_EQ(readBytes(target), plain);
}

TEST_F(MetadataTest, EveryFailureFinishesTheActionWithAnError) {
    const Bytes plain = patternedBytes(3000, 32);
    const auto source = files.file("meta");
    writeBytes(source, plain);
    const auto empty = files.file("empty");
    writeBytes(empty, {});
    // 100 bytes that are no nonce, ciphertext and tag made with this key, so decryption must fail.
    const auto stored = storage.addMetadata(std::string(100, 'x'));  // not a blob of this key
    auto up = upload(source, 3000);
    ASSERT_TRUE(reader->transferMetadata({up}));
    // A valid blob, used by the download cases.
    const auto good = std::stoull(tokenOf(up));
    const ServiceFault notFound = faults::status(404);

    struct Case {
        const char* name;
        std::function<Action()> make;
        std::vector<ServiceFault> faults;
        std::int32_t error;
    };
    // Each case builds its action, the faults the metadata storage applies to it, and the error
    // code it must finish with.
    const std::vector<Case> cases = {
        {"missing local file", [&] { return upload(files.file("absent"), 10); }, {}, kIoError},
        {"empty blob", [&] { return upload(empty, 0); }, {}, kWrongParameters},
        {"short key",
         [&] {
             auto action = upload(source, 3000);
             action->setKeyMaterial(key_slot::kKey, Bytes(16, 1));
             return action;
         },
         {}, kWrongParameters},
        {"no key",
         [&] {
             auto action = download(good, files.file("nokey"));
             action->clearKeyMaterial(key_slot::kKey);
             return action;
         },
         {}, kWrongParameters},
        {"upload refused", [&] { return upload(source, 3000); }, {notFound}, kIoError},
        {"download refused", [&] { return download(good, files.file("refused")); }, {notFound}, kIoError},
        {"corrupted blob", [&] { return download(good, files.file("corrupt")); }, {flipByte(40)}, kCryptographicError},
        {"foreign blob", [&] { return download(stored, files.file("foreign")); }, {}, kCryptographicError},
        {"unwritable target", [&] { return download(good, files.file("no/such/folder/x")); }, {}, kIoError},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto action = c.make();
        // Faults are scripted after the action is built, so the link request inside make() is not
        // affected by them.
        if (!c.faults.empty()) storage.script(LoopbackTransferStorage::kMetadata, 0, c.faults);
        // The 30 second wait leaves room for cases that fail only after a network round trip.
        ASSERT_TRUE(reader->transferMetadata({action}, std::chrono::seconds(30)));
        EXPECT_EQ(action->getError().getCode(), c.error) << action->getErrorName();
        EXPECT_EQ(reader->finishes(action), 1);
    }
    // A blob of size 0 has nothing to fetch: the target is written empty at once.
    const auto metadataRequests = storage.chunkCount(LoopbackTransferStorage::kMetadata);
    auto zero = std::make_shared<MutableActionData>(ActionType::DOWNLOAD_METADATA);
    // Built by hand, without linked(), so no link request runs and no file size is set.
    zero->setText3(cloud.service.url("/storage/md/1"));
    zero->setText5(files.file("zero"));
    zero->setKeyMaterial(key_slot::kKey, key);
    ASSERT_TRUE(reader->transferMetadata({zero}));
    EXPECT_TRUE(zero->getError().isSuccess());
    EXPECT_TRUE(std::filesystem::exists(files.file("zero")));
    EXPECT_TRUE(readBytes(files.file("zero")).empty());
    EXPECT_EQ(storage.chunkCount(LoopbackTransferStorage::kMetadata), metadataRequests);
    // Nothing stays queued or running.
    b->onLoop([&] {
        EXPECT_EQ(b->manager().getMetadataManager()->pendingCount(kUpload), 0u);
        EXPECT_EQ(b->manager().getMetadataManager()->pendingCount(kDownload), 0u);
    });
}

// A blob is written under a temporary name and replaces the target only once it is whole: a
// write the disk cuts short, or a target that cannot be replaced, fails the download and
// leaves the target as it was, with no temporary file beside it.
TEST_F(MetadataTest, AFailedWriteLeavesTheTargetAsItWas) {
    // 3 MiB, three times the file size limit of the first case.
    const Bytes plain = patternedBytes(3 * 1048576, 33);
    const auto source = files.file("big-meta");
    writeBytes(source, plain);
    auto up = upload(source, static_cast<std::int64_t>(plain.size()));
    ASSERT_TRUE(reader->transferMetadata({up}));
    const auto blob = std::stoull(tokenOf(up));
    const Bytes old = patternedBytes(1000, 34);
    const auto target = files.file("kept");
    writeBytes(target, old);
    const auto folder = files.file("a folder");
    std::filesystem::create_directories(folder + "/inside");
    struct Case {
        const char* name;
        std::string path;
        rlim_t limit;  // 0: none
    };
    const std::vector<Case> cases = {
        {"disk full", target, 1048576},
        {"a folder in the way", folder, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto down = download(blob, c.path);
        {
            // The limit covers only the transfer in this block and is lifted before the checks.
            std::optional<FileSizeLimit> limit;
            if (c.limit != 0) limit.emplace(c.limit);
            ASSERT_TRUE(reader->transferMetadata({down}));
        }
        EXPECT_EQ(down->getError().getCode(), kIoError) << down->getErrorName();
        EXPECT_EQ(reader->finishes(down), 1);
        // No temporary part file is left in the test folder after a failure.
        EXPECT_EQ(partFilesIn(files.path()), std::vector<std::string>{});
    }
    EXPECT_EQ(readBytes(target), old);
    // The folder in the way is left untouched, contents included.
    EXPECT_TRUE(std::filesystem::is_directory(folder + "/inside"));
    // Without the limit the same blob replaces the target.
    auto down = download(blob, target);
    ASSERT_TRUE(reader->transferMetadata({down}));
    ASSERT_TRUE(down->getError().isSuccess()) << down->getErrorName();
    EXPECT_EQ(readBytes(target), plain);
    EXPECT_EQ(partFilesIn(files.path()), std::vector<std::string>{});
}

TEST_F(MetadataTest, TenDownloadsRunAtOnceAndTheEleventhWaits) {
    const Bytes plain = patternedBytes(2000, 33);
    const auto source = files.file("one");
    writeBytes(source, plain);
    auto up = upload(source, 2000);
    ASSERT_TRUE(reader->transferMetadata({up}));
    const auto blob = std::stoull(tokenOf(up));
    std::vector<Action> downloads;
    // Each download gets its own 300 ms delay, so none finishes before all eleven are submitted.
    for (int i = 0; i < 11; ++i) {
        downloads.push_back(download(blob, files.file("copy" + std::to_string(i))));
        storage.script(LoopbackTransferStorage::kMetadata, 0,
                       {faults::delay(std::chrono::milliseconds(300))});
    }
    std::size_t waiting = 0;
    // All eleven start in one loop turn, so none can finish in between; ten are then running and
    // one waits.
    b->onLoop([&] {
        for (const auto& action : downloads) {
            b->manager().getMetadataManager()->processTransfer(action, reader.get());
        }
        waiting = b->manager().getMetadataManager()->pendingCount(kDownload);
    });
    EXPECT_EQ(waiting, 1u);
    for (int i = 0; i < 11; ++i) {
        // The waiting download starts once a slot frees up, and every copy ends whole.
        ASSERT_TRUE(b->eventually([&] { return reader->finishes(downloads[i]) == 1; }));
        EXPECT_TRUE(downloads[i]->getError().isSuccess());
        EXPECT_EQ(readBytes(files.file("copy" + std::to_string(i))), plain);
    }
}

}  // namespace
}  // namespace velmora::test
