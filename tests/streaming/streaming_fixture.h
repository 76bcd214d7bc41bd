#pragma once
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "stream_client.h"
#include "support/held_answer.h"
#include "transfer/streaming_manager.h"
#include "transfer_client.h"
#include "two_device_fixture.h"

namespace velmora::test {

// Two devices of one account: `a` uploads files, `b` reads and moves them through `reader`.
class StreamingTest : public TwoDeviceTest {
protected:
    static constexpr std::int64_t kMiB = 1048576;

    void SetUp() override {
        TwoDeviceTest::SetUp();
        if (HasFatalFailure()) return;
        uploader = std::make_unique<TransferRunner>(*a);
        reader = std::make_unique<StreamClient>(*b);
    }
    void TearDown() override {
        // The clients first: what is still running reports its end to its listener.
        TwoDeviceTest::TearDown();
        uploader.reset();
        reader.reset();
    }

    // Uploads `content` from device a; the node, once device b's cache knows it (when asked
    // to wait for that).
    std::shared_ptr<NodeData> uploadFile(const std::string& name, const Bytes& content,
                                         bool reachB = true) {
        const auto path = files.file(name);
        writeBytes(path, content);
        auto outcome = uploader->run(0, {uploader->upload(path, drive)});
        EXPECT_TRUE(outcome.finished && outcome.action->getError().isSuccess());
        if (outcome.nodes.empty()) return nullptr;
        auto node = outcome.nodes.front();
        if (reachB) {
            EXPECT_TRUE(reader->node(node->getId())) << "device b never learnt of the upload";
        }
        return node;
    }

    // A read of the first 100 bytes of `node` that device b's streaming manager runs and whose
    // first block's answer `chunk` holds; back once the answer is held.
    std::shared_ptr<MutableActionData> readHeldAtFirstBlock(const NodeData& node,
                                                            HeldAnswer& chunk) {
        storage.script(LoopbackTransferStorage::kDownload, 0, {chunk.fault()});
        auto action = reader->read(node.getId(), 0, 100);
        b->onLoop(
            [&] { b->manager().getStreamingManager()->processStreaming(action, reader.get()); });
        EXPECT_TRUE(chunk.waitHeld());
        return action;
    }

    std::unique_ptr<TransferRunner> uploader;
    std::unique_ptr<StreamClient> reader;
};

}  // namespace velmora::test
