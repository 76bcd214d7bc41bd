// Owners of HTTP requests that go while their requests are still in the transport: each lets
// them go through the transport's close, so nothing is read after it was freed. ASan is the
// oracle (a freed request the network loop still cancels or reads is a use after free; a
// request nobody frees is a leak at exit).
#include "database/mutable_transfer_data.h"
#include "filesystem/libuv_filesystem.h"
#include "metadata/download_metadata_processor.h"
#include "request/get_nodes_request.h"
#include "streaming_fixture.h"
#include "support/held_answer.h"
#include "transfer/download_transfer_processor.h"
#include "transfer/streaming_manager.h"
#include "transfer/transfer_crypto.h"
#include "transfer/transfer_kind.h"

namespace velmora::test {
namespace {

class RequestCloseTest : public StreamingTest {
protected:
    // A request through the request channel and back: it reaches the network loop after every
    // close asked before it, and its answer reaches the SDK loop after their callbacks.
    void roundTrip() {
        auto action = std::make_shared<MutableActionData>(0);
        b->send(std::make_shared<GetNodesRequest>(action));
        EXPECT_TRUE(action->getError().isSuccess());
    }
};

// The owner of one running processor on device b; `start` makes and starts it on b's loop.
struct HeldOwner {
    const char* name;
    LoopbackTransferStorage::Direction held;
    std::function<std::shared_ptr<void>()> start;
};

TEST_F(RequestCloseTest, AProcessorFreedWithItsRequestsInFlightLetsThemGoThroughTheTransport) {
    const Bytes content = patternedBytes(2 * kMiB + 77, 41);
    auto node = uploadFile("in-flight", content);
    ASSERT_TRUE(node);
    const Bytes blobKey = patternedBytes(32, 0x77);
    const auto blob = storage.addMetadata(std::string(2000, 'm'));
    // The node's key and scheme as device b's cache holds them.
    auto read = reader->read(node->getId(), 0, 1);
    std::unique_ptr<TransferCrypto> nodeCrypto;

    const std::vector<HeldOwner> owners = {
        {"transfer processor", LoopbackTransferStorage::kDownload,
         [&]() -> std::shared_ptr<void> {
             ApiManager& manager = b->manager();
             nodeCrypto = std::make_unique<CloudTransferCrypto>(&manager);
             auto processor = std::make_shared<DownloadTransferProcessor>(
                 manager.getHttp(), manager.getCryptoManager(), nodeCrypto.get(),
                 manager.getFilesystem(), nullptr, &manager);
             // A whole-file read into memory: its chunks go out together.
             auto record = std::make_shared<MutableTransferData>();
             record->setType(kDownload);
             record->setNodeId(node->getId());
             record->setSize(static_cast<std::int64_t>(content.size()));
             record->setStartOffset(0);
             record->setEndOffset(static_cast<std::int64_t>(content.size()));
             record->setScheme(read->getCryptoScheme());
             record->setKey(read->getKeyMaterial(key_slot::kKey));
             record->setAction(read);
             processor->setTransfer(record);
             return processor;
         }},
        {"metadata processor", LoopbackTransferStorage::kMetadata,
         [&]() -> std::shared_ptr<void> {
             ApiManager& manager = b->manager();
             auto processor = std::make_shared<DownloadMetadataProcessor>(
                 manager.getHttp(), manager.getCryptoManager(), manager.getFilesystem(),
                 manager.getMetadataManager());
             auto record = std::make_shared<MutableTransferData>();
             record->setType(kDownload);
             record->setSize(2000);
             record->setKey(&blobKey);
             record->setFile(files.file("blob"));
             record->setTransferLink(cloud.service.url("/storage/md/" + std::to_string(blob)));
             processor->setTransfer(record);
             return processor;
         }},
    };
    for (const auto& owner : owners) {
        SCOPED_TRACE(owner.name);
        HeldAnswer answer;
        storage.script(owner.held, 0, {answer.fault()});
        std::shared_ptr<void> processor;
        ASSERT_TRUE(b->onLoop([&] { processor = owner.start(); }));
        ASSERT_TRUE(answer.waitHeld());
        // Freed on its loop while the network loop runs with its request attached.
        ASSERT_TRUE(b->onLoop([&] { processor.reset(); }));
        roundTrip();
        // The held answer now meets a closed transfer; the transport still serves.
        answer.release();
        roundTrip();
    }
    ASSERT_TRUE(b->onLoop([&] { nodeCrypto.reset(); }));
}

TEST_F(RequestCloseTest, AClientThatEndsWithBlockFetchesInFlightFreesEveryRequest) {
    auto node = uploadFile("ending", patternedBytes(2 * kMiB, 43));
    ASSERT_TRUE(node);
    HeldAnswer chunk;
    auto action = readHeldAtFirstBlock(*node, chunk);
    ASSERT_FALSE(HasFailure());
    // The manager goes as a client's does: loops first, then the streaming manager, whose
    // connections close their requests with the network loop ended, then the transport.
    b.reset();
    EXPECT_EQ(reader->finishes(action), 1);
    EXPECT_EQ(action->getError().getCode(), kCancelled);
}

}  // namespace
}  // namespace velmora::test
