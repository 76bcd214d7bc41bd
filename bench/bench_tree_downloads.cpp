// The peak memory of the SDK while it downloads a large tree as one ZIP archive and through a
// folder link: a tree of 100,000 files of 16 bytes (100 folders of 1,000) uploaded once, then
// per round a DOWNLOAD_ZIP of it and a DOWNLOAD of a share link of it. The loopback cloud runs
// in a child process (LoopbackServiceProcess), so the figures are this process's alone: its peak
// resident memory during each download, counted from the download's start (the kernel's peak
// figure reset, freed memory handed back first), what was resident at that start, and files
// per second.
//
// Options: --files N (default 100,000), --rounds N (default 1), --fresh 1 (the downloads run in
// a client started after the upload, as a new session of the account would; default 0: in the
// client that uploaded the tree).
#include <malloc.h>
#include <unistd.h>

#include <chrono>
#include <mutex>
#include <functional>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <string>

#include <spdlog/spdlog.h>

#include "loopback_service_process.h"
#include "process_figures.h"
#include "platform/process_memory.h"
#include "request/add_nodes_request.h"
#include "request/create_link_request.h"

namespace velmora {
namespace {

namespace fs = std::filesystem;
constexpr int kTreeFolders = 100;
constexpr std::size_t kTreeFileSize = 16;

// The test client's own waits end after 30 seconds, and copying, encrypting and adding a
// tree of 100,000 nodes can take longer on a loaded machine: the bench waits for these steps
// with a ceiling of its own. The state is shared, so an answer after the ceiling writes nowhere
// that is gone.
constexpr auto kStepCeiling = std::chrono::minutes(20);

template <class T>
T callPatiently(test::CloudClient& client, const std::function<void(Cloud&, std::function<void(T)>)>& operation) {
    struct State {
        std::mutex mutex;
        std::condition_variable done;
        bool ready = false;
        T value{};
    };
    auto state = std::make_shared<State>();
    client.onLoop([&client, &operation, state] {
        operation(client.cloud(), [state](T result) {
            std::lock_guard lock(state->mutex);
            state->value = std::move(result);
            state->ready = true;
            state->done.notify_all();
        });
    });
    std::unique_lock lock(state->mutex);
    state->done.wait_for(lock, kStepCeiling, [&] { return state->ready; });
    return state->ready ? state->value : T{};
}

// Sends a request through the client's manager and waits for its end.
class PatientSender : public RequestListener {
public:
    bool send(test::CloudClient& client, std::shared_ptr<NetworkRequest> request) {
        client.onLoop([&] { client.manager().sendRequest(request, this); });
        std::unique_lock lock(mutex_);
        return done_.wait_for(lock, kStepCeiling, [&] { return finished_ == request.get(); });
    }

    void finished(std::shared_ptr<Request> request) override {
        std::lock_guard lock(mutex_);
        finished_ = request.get();
        done_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable done_;
    const Request* finished_ = nullptr;
};

struct Figures {
    bool ok = false;
    double seconds = 0;
    double peakMiB = 0;
    double startMiB = 0;  // resident at the download's start: what the session already held
    int identical = -1;   // files that hold what was uploaded; -1 when not compared
};

class TreeDownloads {
public:
    TreeDownloads(const LoopbackEndpoint& endpoint, int files) : drive_(endpoint.drive), files_(files) {
        CurlHttp::initialize();
        useLoopbackEndpoint(endpoint);
        client_ = benchClient();
    }

    // Writes and uploads the tree; its node id, 0 on failure.
    std::uint64_t uploadTree() {
        const fs::path root = folder_.file("tree");
        const int perFolder = std::max(files_ / kTreeFolders, 1);
        for (int f = 0; f * perFolder < files_; ++f) {
            const fs::path dir = root / ("d" + std::to_string(f));
            fs::create_directories(dir);
            for (int i = 0; i < perFolder && f * perFolder + i < files_; ++i) {
                test::writeBytes((dir / ("f" + std::to_string(i))).string(),
                                 test::patternedBytes(kTreeFileSize, static_cast<std::uint32_t>(f * perFolder + i)));
            }
        }
        auto upload = std::make_shared<MutableActionData>(ActionType::UPLOAD);
        upload->setNumber1(kNodeFolder);
        upload->setText5(root.string());
        upload->setNodeId3(drive_);
        if (!run(upload)) return 0;
        fs::remove_all(root);
        auto node = client_->call<std::shared_ptr<MutableNodeData>>(
            [&](Cloud& c, auto done) { c.getNodeByName(drive_, "tree", done); });
        return node ? node->getId() : 0;
    }

    // Replaces the client that uploaded the tree by one started as an application starts a
    // session (log-in and GET_NODES into a fresh cache file), so that the downloads' figures
    // hold no memory left behind by the upload. False when it did not start.
    bool restartClient() {
        client_.reset();
        malloc_trim(0);
        const std::string data = folder_.file("fresh-data");
        fs::create_directories(data);
        client_ = startedBenchClient(data);
        return client_ != nullptr;
    }

    // The text of a new share link of the tree; empty on failure.
    std::string shareLink(std::uint64_t tree) {
        auto shared = callPatiently<std::shared_ptr<MutableNodeData>>(
            *client_, [](Cloud& c, auto done) { done(c.getRoot(kNodeSharedFolders)); });
        if (!shared) return {};
        const std::uint64_t sharedId = shared->getId();
        auto list = callPatiently<std::shared_ptr<Cloud::NodeList>>(
            *client_, [&](Cloud& c, auto done) { c.shareNode(tree, sharedId, done); });
        if (!list) return {};
        auto encrypted = callPatiently<std::shared_ptr<Cloud::EncryptedNodeList>>(
            *client_, [&](Cloud& c, auto done) { c.encryptNodeList(list, done); });
        if (!encrypted) return {};
        list.reset();
        auto adding = std::make_shared<MutableActionData>(ActionType::CREATE_LINK);
        adding->setNodeId3(sharedId);
        auto request = std::make_shared<AddNodesRequest>(adding, encrypted, client_->manager().getClientId());
        if (!sender_.send(*client_, request)) return {};
        const auto nodes = request->getNodes();
        if (!adding->getError().isSuccess() || !nodes || nodes->empty()) return {};
        const std::uint64_t copy = nodes->front()->getId();
        auto link = std::make_shared<MutableActionData>(ActionType::CREATE_LINK);
        link->setNodeId2(copy);
        link->setNode(client_->call<std::shared_ptr<MutableNodeData>>(
            [&](Cloud& c, auto done) { c.getNodeById(copy, done); }));
        client_->send(std::make_shared<CreateLinkRequest>(link));
        return link->getError().isSuccess() ? link->getText7String() : std::string();
    }

    Figures zip(std::uint64_t tree, int round) {
        auto node = client_->call<std::shared_ptr<MutableNodeData>>(
            [&](Cloud& c, auto done) { c.getNodeById(tree, done); });
        auto action = std::make_shared<MutableActionData>(ActionType::DOWNLOAD_ZIP);
        action->setNode(node);
        action->setNumber1(kNodeFolder);
        action->setNodeId2(tree);
        const std::string target = folder_.file("zip" + std::to_string(round));
        action->setText5(target);
        auto figures = measure(action);
        fs::remove(target + ".zip");
        return figures;
    }

    Figures link(const std::string& text, int round) {
        auto action = std::make_shared<MutableActionData>(ActionType::DOWNLOAD);
        action->setText7(text);
        action->setNumber1(kNodeLinkRoot);
        const std::string target = folder_.file("link" + std::to_string(round));
        action->setText5(target);
        auto figures = measure(action);
        figures.identical = identicalFiles(target);
        fs::remove_all(target);
        return figures;
    }

    // The downloaded files that hold what was uploaded under their names ("d<folder>/f<file>"
    // anywhere below `target`); every file of the tree when the download is whole.
    int identicalFiles(const std::string& target) const {
        const int perFolder = std::max(files_ / kTreeFolders, 1);
        int identical = 0;
        for (const auto& entry : fs::recursive_directory_iterator(target)) {
            if (!entry.is_regular_file()) continue;
            const std::string folder = entry.path().parent_path().filename().string();
            const std::string name = entry.path().filename().string();
            if (folder.size() < 2 || folder[0] != 'd' || name.size() < 2 || name[0] != 'f') continue;
            const int index = std::stoi(folder.substr(1)) * perFolder + std::stoi(name.substr(1));
            if (test::readBytes(entry.path().string()) ==
                test::patternedBytes(kTreeFileSize, static_cast<std::uint32_t>(index))) {
                ++identical;
            }
        }
        return identical;
    }

private:
    bool run(const std::shared_ptr<MutableActionData>& action) {
        const Error error = waiter_.run(*client_, action, std::chrono::minutes(60));
        if (!error.isSuccess()) {
            std::fprintf(stderr, "%s failed: %s\n", action->getTypeName(), error.getName());
        }
        return error.isSuccess();
    }

    Figures measure(const std::shared_ptr<MutableActionData>& action) {
        malloc_trim(0);
        bench::resetPeakMemory(getpid());
        Figures figures;
        figures.startMiB = static_cast<double>(getCurrentMemoryUsage()) / 1048576.0;
        const auto start = std::chrono::steady_clock::now();
        figures.ok = run(action);
        figures.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        figures.peakMiB = static_cast<double>(getPeakMemoryUsage()) / 1048576.0;
        return figures;
    }

    const std::uint64_t drive_;
    const int files_;
    test::TempFolder folder_;
    // Before the client: a request that ends while the client goes still finds it.
    PatientSender sender_;
    std::unique_ptr<test::CloudClient> client_;
    TransferActionWaiter waiter_{70000};
};

void report(const char* what, int files, const Figures& figures) {
    std::printf("%-8s %s files=%d seconds=%.1f files_per_s=%.0f start_MiB=%.1f peak_MiB=%.1f",
                what, figures.ok ? "ok  " : "FAIL", files, figures.seconds, files / figures.seconds,
                figures.startMiB, figures.peakMiB);
    if (figures.identical >= 0) std::printf(" identical_files=%d", figures.identical);
    std::printf("\n");
    std::fflush(stdout);
}

}  // namespace
}  // namespace velmora

int main(int argc, char** argv) {
    using namespace velmora;
    int files = 100000;
    int rounds = 1;
    bool fresh = false;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string flag = argv[i];
        if (flag == "--files") files = std::stoi(argv[i + 1]);
        if (flag == "--rounds") rounds = std::stoi(argv[i + 1]);
        if (flag == "--fresh") fresh = std::stoi(argv[i + 1]) != 0;
    }
    // Before any thread starts: the service's process goes on from a copy of this one.
    LoopbackServiceProcess service(std::chrono::milliseconds(1500));
    if (!service.endpoint()) {
        std::fprintf(stderr, "the loopback service did not start\n");
        return 1;
    }
    spdlog::set_level(spdlog::level::warn);
    TreeDownloads downloads(*service.endpoint(), files);
    const std::uint64_t tree = downloads.uploadTree();
    const std::string link = tree ? downloads.shareLink(tree) : std::string();
    if (tree == 0 || link.empty()) {
        std::fprintf(stderr, "the tree could not be uploaded or shared\n");
        return 1;
    }
    if (fresh && !downloads.restartClient()) {
        std::fprintf(stderr, "the fresh client did not start\n");
        return 1;
    }
    for (int round = 0; round < rounds; ++round) {
        report("zip", files, downloads.zip(tree, round));
        report("link", files, downloads.link(link, round));
    }
    return 0;
}
