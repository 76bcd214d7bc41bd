#pragma once
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "cloud_fixture.h"
#include "support/loopback_transfer_storage.h"
#include "support/temp_folder.h"

namespace velmora::test {

// Two devices of one account ("a" uploads, "b" downloads) on the loopback cloud with its file
// storage, and transfer actions handed straight to a client's transfer manager, as the
// UPLOAD, DOWNLOAD, DOWNLOAD_ZIP and BACKUP actions hand them over.
class TransferActionFixture : public CloudFixture {
protected:
    void SetUp() override;
    void TearDown() override;

    // Hands `action` to the client's transfer manager and waits for its finish (false when it
    // did not finish in time).
    bool runTransfer(CloudClient& client, const std::shared_ptr<MutableActionData>& action,
                     std::chrono::seconds limit = std::chrono::seconds(120));
    // Starts it without waiting; `then` runs on the SDK loop right after (a cancel, say).
    void startTransfer(CloudClient& client, const std::shared_ptr<MutableActionData>& action,
                       const std::function<void()>& then = {});
    // The same, called on the client's SDK loop.
    void handOver(CloudClient& client, const std::shared_ptr<MutableActionData>& action);
    bool waitFinished(const std::shared_ptr<MutableActionData>& action,
                      std::chrono::seconds limit = std::chrono::seconds(120));
    // How often the caller heard the action's finish.
    int finishes(const std::shared_ptr<MutableActionData>& action) const;
    // The distinct records the caller saw in the action's progress, and how many of them
    // anyone still held when the finish was heard (-1 before it).
    int recordsSeen(const std::shared_ptr<MutableActionData>& action) const;
    int recordsAliveAtFinish(const std::shared_ptr<MutableActionData>& action) const;
    // The bytes of the files the action had queued (its 64-bit value 1) when the caller heard
    // its first progress with a record (-1 before it).
    std::int64_t bytesQueuedAtFirstProgress(const std::shared_ptr<MutableActionData>& action) const;

    // An UPLOAD of the local folder `path` into `parent`.
    std::shared_ptr<MutableActionData> folderUpload(const std::string& path, std::uint64_t parent);
    // A DOWNLOAD (or DOWNLOAD_ZIP) of the folder `id` as `b` knows it, to `path`.
    std::shared_ptr<MutableActionData> folderDownload(ActionType type, std::uint64_t id,
                                                      const std::string& path);
    // The node of `id` once `client`'s cache holds it.
    std::shared_ptr<MutableNodeData> nodeOf(CloudClient& client, std::uint64_t id);
    // The child named `name` of `parent` once `client`'s cache holds it.
    std::shared_ptr<MutableNodeData> childOf(CloudClient& client, std::uint64_t parent,
                                             const std::string& name);
    // Writes the tree every round trip checks: nested and empty folders, an empty file, a file
    // of 3 MiB + 5 bytes and UTF-8 names.
    void writeSampleTree(const std::string& root);
    // Uploads the sample tree (from files "tree") as "tree" under the drive and waits for `b`
    // to know it; the uploaded folder's id.
    std::uint64_t uploadSampleTree();
    // Uploads (from files "wide") a folder "wide" holding an empty folder "nothing" and a folder
    // "files" of `count` (at most 10,000) files of 4 bytes, their number, named f0000, f0001,
    // ... in name order, and waits for `b` to know it; the uploaded folder's id.
    std::uint64_t uploadWideTree(int count);
    // `diff -r` output of two folders (empty when identical).
    static std::string diff(const std::string& left, const std::string& right);
    // Checks a finished download of the uploaded sample tree into `target`: no error and no
    // failed file, every byte counted, the tree identical to files "tree", one finish heard.
    void expectSampleTreeDownloaded(const std::shared_ptr<MutableActionData>& download,
                                    const std::string& target);

    // The bytes of all files of the sample tree.
    static constexpr std::int64_t kSampleSize = 3 * 1048576 + 5 + 100 + 4096 + 777;

    LoopbackTransferStorage storage{cloud};
    TempFolder files;
    std::unique_ptr<CloudClient> a;
    std::unique_ptr<CloudClient> b;
    std::uint64_t drive = 0;

private:
    class Listener;
    std::shared_ptr<Listener> listener_;
};

}  // namespace velmora::test
