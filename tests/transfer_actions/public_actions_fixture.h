#pragma once
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "cloud_client.h"
#include "request/create_link_request.h"
#include "support/file_bytes.h"
#include "support/loopback_metadata_service.h"
#include "support/temp_folder.h"
#include "transfer_action_fixture.h"
#include "transfer_client.h"
#include "velmora/node_data.h"

namespace velmora::test {

namespace fs = std::filesystem;
using Action = std::shared_ptr<MutableActionData>;
using Notes = std::vector<std::string>;

// The public actions as a caller runs them on the two devices of TransferActionFixture, with
// the helpers the tests of transfers through actions share.
class PublicActionsFixture : public TransferActionFixture {
protected:
    Action make(ActionType type, const Fill& fill) {
        auto action = std::make_shared<MutableActionData>(type);
        fill(*action);
        return action;
    }
    // Runs the action to its end; the notifications the caller heard.
    Notes execute(CloudClient& client, const Action& action,
                  std::chrono::seconds limit = std::chrono::seconds(60)) {
        client.start(action);
        return client.await(action, limit);
    }
    // The notifications of a transfer that went well: start, processed, at least one progress
    // and the finish last, nothing else.
    static void expectTransferNotes(const Notes& notes) {
        ASSERT_GE(notes.size(), 4u) << ::testing::PrintToString(notes);
        EXPECT_EQ(notes.front(), "start");
        EXPECT_EQ(notes[1], "processed");
        EXPECT_EQ(notes.back(), "finish");
        EXPECT_TRUE(std::all_of(notes.begin() + 2, notes.end() - 1,
                                [](const std::string& note) { return note == "progress"; }))
            << ::testing::PrintToString(notes);
    }
    // Waits (bounded) until `condition` holds; it runs on the test's thread, so it may run
    // actions and cache calls of its own.
    static bool polled(const std::function<bool()>& condition) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!condition()) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return true;
    }
    // Uploads `content` as `name` into the drive through the UPLOAD action of `a`; the node as
    // `b` knows it.
    std::shared_ptr<MutableNodeData> uploadFile(const std::string& name, const Bytes& content) {
        const auto path = local.file(name);
        writeBytes(path, content);
        const auto before = cloud.nodes();
        auto upload = make(ActionType::UPLOAD, [&](auto& x) {
            x.setText5(path);
            x.setNodeId3(drive);
        });
        expectTransferNotes(execute(*a, upload));
        EXPECT_TRUE(upload->getError().isSuccess()) << upload->getErrorName();
        const auto id = added(before, kNodeFile, drive);
        EXPECT_NE(id, 0u) << name << " made no node";
        auto node = id != 0 ? nodeOf(*b, id) : nullptr;
        EXPECT_TRUE(node) << name << " never reached device b";
        if (node) {
            EXPECT_EQ(std::string(node->getName()), name);
        }
        return node;
    }
    // The service's node of `type` under `parent` that is not in `before` (names are
    // encrypted there); 0 when there is none. Devices learn of it by id.
    std::uint64_t added(const std::vector<LoopbackCloudService::Node>& before, std::int32_t type,
                        std::uint64_t parent) const {
        for (const auto& node : cloud.nodes()) {
            const bool known = std::any_of(before.begin(), before.end(),
                                           [&](const auto& old) { return old.handle == node.handle; });
            if (!known && node.type == type && node.parent == parent) return node.handle;
        }
        return 0;
    }
    // The share link of `node` as CREATE_LINK's request makes it on device a.
    std::string linkOf(const NodeData& node) {
        auto action = std::make_shared<MutableActionData>(ActionType::CREATE_LINK);
        action->setNodeId2(node.getId());
        action->setNode(nodeOf(*a, node.getId()));
        a->send(std::make_shared<CreateLinkRequest>(action));
        EXPECT_TRUE(action->getError().isSuccess()) << action->getErrorName();
        return action->getText7String();
    }
    // The entries of a folder tree, relative, sorted.
    static std::vector<std::string> entries(const fs::path& root) {
        std::vector<std::string> names;
        if (!fs::exists(root)) return names;
        for (const auto& item : fs::recursive_directory_iterator(root)) {
            names.push_back(fs::relative(item.path(), root).string());
        }
        std::sort(names.begin(), names.end());
        return names;
    }

    TempFolder local;
    TempFolder target;
    LoopbackMetadataService metadata{cloud};
};

}  // namespace velmora::test
