// The SDK beside rclone's `crypt` remote on the same files, on this machine: one 256 MiB file
// and a tree of 2,000 files of 4 KiB (20 folders of 100), each uploaded and downloaded, with
// the files on tmpfs (/dev/shm) and on the temporary folder's file system (ext4 here).
//
// SDK sides: a client of the loopback cloud (TLS on a loopback port, served from a child process
// of its own) running UPLOAD and DOWNLOAD actions, measured twice: "SDK action", the action
// alone in this process's client, logged in once; and "SDK process", this program started
// anew with --client for each transfer (log-in, the account's tree, the action, the end), as
// rclone's figures always are. rclone sides: a `crypt` remote over `rclone serve webdav` (TLS)
// and over `rclone serve sftp` (password login, shell_type = none), each with every --transfers
// count asked for, driven by `rclone copy`.
// Every round makes fresh contents and fresh remote names on every side, runs the sides one
// after the other (the order turned round from round to round, so that all see the same load
// on a shared machine) and compares every downloaded file with its source byte for byte.
//
// Reported per workload: the median over the rounds of wall seconds, MB/s or files/s, CPU
// seconds (client and server: the SDK's client plus the loopback service's process; rclone's
// copy process plus its server's share), client CPU seconds (the client alone), peak resident
// memory of the client (rclone's copy process and the SDK process sampled every 20 ms; the SDK
// action's bench process from its kernel peak; the service's process is "svc MiB" beside it),
// and each side's time over the SDK action's (above 1 means the SDK action is faster). The SDK
// process's seconds from its start to a loaded tree are reported at the end.
//
// rclone is Debian's package (`scripts/install-deps bench` installs it, 1.60); without it only
// the SDK sides run. Options: --rounds N (default 3), --workloads big,tree,many (default
// big,tree; "many" is a tree of 100,000 files of 1 KiB, SDK only, for its peak memory), --fs
// tmpfs,ext4, --servers webdav,sftp (default both), --transfers N[,N...] (rclone's parallel
// transfers, default 4), --sdk-process no (the SDK action only), --sdk-cache keep (every SDK
// process after the first starts on the cache file of those before it), --many-files N (the "many"
// tree's file count, default 100,000, for a quicker profile of the same shape). Pin it to the
// timing cores: taskset -c 0-1.
#include <sys/prctl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <sstream>
#include <utility>

#include <spdlog/spdlog.h>

#include "config/deployment_settings.h"
#include "loopback_bench_client.h"
#include "loopback_service_process.h"
#include "process_figures.h"
#include "rclone_crypt_remote.h"
#include "transfer/transfer_manager.h"

namespace velmora {
namespace {

namespace fs = std::filesystem;
using bench::Sample;
constexpr std::size_t kMiB = 1048576;
constexpr std::size_t kBigSize = 256 * kMiB;

struct Options {
    int rounds = 3;
    std::vector<std::string> workloads{"big", "tree"};
    std::vector<std::string> filesystems{"tmpfs", "ext4"};
    std::vector<int> transfers{4};
    std::vector<std::string> servers{"webdav", "sftp"};
    bool sdkProcess = true;
    bool keepCache = false;
    int manyFiles = 100000;
};

std::vector<std::string> splitList(const std::string& text) {
    std::vector<std::string> items;
    std::stringstream in(text);
    for (std::string item; std::getline(in, item, ',');) {
        if (!item.empty()) items.push_back(item);
    }
    return items;
}

// Seconds since this process started, for progress lines that a profile's timeline can be read
// against.
double secondsSinceStart() {
    static const auto start = std::chrono::steady_clock::now();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

bool sameFile(const fs::path& a, const fs::path& b) {
    std::ifstream left(a, std::ios::binary);
    std::ifstream right(b, std::ios::binary);
    if (!left || !right || fs::file_size(a) != fs::file_size(b)) return false;
    // Buffers no larger than the file: zeroing 2 MiB for each of 100,000 files of 1 KiB took
    // minutes.
    const auto size = std::min<std::size_t>(kMiB, std::max<std::uintmax_t>(fs::file_size(a), 1));
    std::vector<char> one(size);
    std::vector<char> two(size);
    while (left && right) {
        left.read(one.data(), static_cast<std::streamsize>(one.size()));
        right.read(two.data(), static_cast<std::streamsize>(two.size()));
        if (left.gcount() != right.gcount() ||
            !std::equal(one.begin(), one.begin() + left.gcount(), two.begin())) {
            return false;
        }
    }
    return true;
}

// Every regular file under `source` has a byte-identical counterpart under `copy`, and `copy`
// holds no other file.
bool sameTree(const fs::path& source, const fs::path& copy) {
    std::size_t files = 0;
    for (const auto& entry : fs::recursive_directory_iterator(source)) {
        if (!entry.is_regular_file()) continue;
        ++files;
        if (!sameFile(entry.path(), copy / fs::relative(entry.path(), source))) return false;
    }
    std::size_t copied = 0;
    for (const auto& entry : fs::recursive_directory_iterator(copy)) {
        if (entry.is_regular_file()) ++copied;
    }
    return files == copied;
}

// Writes `folders` folders of `perFolder` files of `size` bytes, contents unique to `seed`.
void writeTree(const fs::path& root, int folders, int perFolder, std::size_t size, std::uint32_t seed) {
    for (int f = 0; f < folders; ++f) {
        const auto dir = root / ("d" + std::to_string(f));
        fs::create_directories(dir);
        for (int i = 0; i < perFolder; ++i) {
            auto bytes = test::patternedBytes(size, seed * 1000003u + static_cast<std::uint32_t>(f * perFolder + i));
            test::writeBytes((dir / ("f" + std::to_string(i))).string(), bytes);
        }
    }
}

void writeBig(const fs::path& path, std::uint32_t seed) {
    std::ofstream out(path, std::ios::binary);
    for (std::size_t i = 0; i < kBigSize / kMiB; ++i) {
        const auto piece = test::patternedBytes(kMiB, seed * 7919u + static_cast<std::uint32_t>(i));
        out.write(reinterpret_cast<const char*>(piece.data()), static_cast<std::streamsize>(kMiB));
    }
}

// The SDK side: a client of the bench account on the loopback cloud of the service process,
// running one transfer action at a time.
struct SdkSide {
    // A client process (`dataFolder` given) starts as an application does; the bench's own
    // client fetches the tree at once.
    SdkSide(const LoopbackEndpoint& endpoint, pid_t service, const std::string& dataFolder = {})
        : drive(endpoint.drive), service(service) {
        CurlHttp::initialize();
        useLoopbackEndpoint(endpoint);
        client = dataFolder.empty() ? benchClient() : startedBenchClient(dataFolder);
    }

    bool run(const std::shared_ptr<MutableActionData>& action) {
        const Error error = waiter.run(*client, action, std::chrono::minutes(60));
        if (!error.isSuccess()) {
            std::fprintf(stderr, "SDK: %s of %s failed: %s\n", action->getTypeName(),
                         action->getText5String().c_str(), error.getName());
        }
        return error.isSuccess();
    }

    // Uploads the local file or folder `path` into the drive under its own name.
    bool upload(const fs::path& path, bool folder) {
        auto action = std::make_shared<MutableActionData>(ActionType::UPLOAD);
        action->setNumber1(folder ? kNodeFolder : kNodeFile);
        action->setText5(path.string());
        action->setNodeId3(drive);
        // The size the UPLOAD action learns from its stat before it hands over: a record of
        // the wrong size is re-read and held back as a retry.
        if (!folder) action->setFileSize(static_cast<std::int64_t>(fs::file_size(path)));
        return run(action);
    }

    // Downloads the drive's node `name` to `target`.
    bool download(const std::string& name, const fs::path& target, bool folder) {
        auto node = client->call<std::shared_ptr<MutableNodeData>>(
            [&](Cloud& c, auto done) { c.getNodeByName(drive, name, done); });
        if (!node) {
            std::fprintf(stderr, "SDK: no node %s in the drive\n", name.c_str());
            return false;
        }
        auto action = std::make_shared<MutableActionData>(ActionType::DOWNLOAD);
        // What the DOWNLOAD action takes from the node before it hands over to the manager.
        action->setNode(node);
        action->setCryptoScheme(node->getScheme());
        if (const auto* key = node->getKey()) action->setKeyMaterial(key_slot::kKey, *key);
        action->setFileSize(node->getSize());
        if (const auto* hash = node->getFullHash()) {
            action->setKeyMaterial(key_slot::kFullHash, *hash);
        }
        action->setNumber1(folder ? kNodeFolder : kNodeFile);
        action->setNodeId2(node->getId());
        action->setText5(target.string());
        return run(action);
    }

    template <typename Work>
    Sample measure(const std::string& what, Work work) {
        std::fprintf(stderr, "[%.1f s] SDK %s starts\n", secondsSinceStart(), what.c_str());
        bench::resetPeakMemory(getpid());
        bench::resetPeakMemory(service);
        const double ownCpu = bench::ownCpuSeconds();
        const double serviceCpu = bench::processCpuSeconds(service);
        const auto start = std::chrono::steady_clock::now();
        Sample sample;
        sample.ok = work();
        sample.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        sample.clientCpuSeconds = bench::ownCpuSeconds() - ownCpu;
        sample.cpuSeconds =
            sample.clientCpuSeconds + bench::processCpuSeconds(service) - serviceCpu;
        sample.peakMiB = static_cast<double>(getPeakMemoryUsage()) / kMiB;
        sample.servicePeakMiB = bench::peakMiBOf(service);
        std::fprintf(stderr, "[%.1f s] SDK %s ends\n", secondsSinceStart(), what.c_str());
        return sample;
    }

    const std::uint64_t drive;
    const pid_t service;
    std::unique_ptr<test::CloudClient> client;
    TransferActionWaiter waiter{90000};
};

// The samples of one line of the report: workload, file system, direction, side.
using Samples = std::map<std::string, std::vector<Sample>>;

double median(std::vector<double> values) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    const auto middle = values.size() / 2;
    return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

// The folder where a workload's files live on the named file system.
fs::path workRoot(const std::string& filesystem, const test::TempFolder& ext4) {
    return filesystem == "tmpfs" ? fs::path("/dev/shm") / ("velmora-bench-" + std::to_string(getpid()))
                                 : ext4.path() / "work";
}

struct Workload {
    std::string name;
    int folders = 0;       // 0: one file of kBigSize
    int perFolder = 0;
    std::size_t size = 0;  // bytes per tree file
    bool rclone = true;
    double units() const { return folders ? static_cast<double>(folders * perFolder) : 1.0; }
    bool isTree() const { return folders > 0; }
};

// The "many" tree spreads `manyFiles` over 100 folders (one file a folder below 100 files), so
// that a smaller tree keeps the shape of the full one; the count rounds down to whole folders.
Workload workloadNamed(const std::string& name, int manyFiles) {
    if (name == "tree") return {"tree", 20, 100, 4096, true};
    if (name == "many") {
        const int folders = std::clamp(manyFiles, 1, 100);
        return {"many", folders, std::max(manyFiles, 1) / folders, 1024, false};
    }
    return {"big", 0, 0, 0, true};
}

// The whole SDK client as a process of its own, as rclone's figures are: this program started
// with --client, which logs in, loads the account's tree, runs one action and ends.
struct SdkProcessSide {
    SdkProcessSide(const LoopbackEndpoint& endpoint, pid_t service, const fs::path& self,
                   bool keepCache)
        : endpoint(endpoint), service(service), self(self), keepCache(keepCache) {}

    Sample run(const std::string& direction, const fs::path& local, const std::string& name,
               bool tree) {
        const double serviceCpu = bench::processCpuSeconds(service);
        bench::resetPeakMemory(service);
        const std::string readyFile = folder.file("ready");
        // Without a kept cache every process starts on an empty folder, as rclone keeps none.
        test::TempFolder fresh;
        const std::string data = keepCache ? cache.path().string() : fresh.path().string();
        cachedStart = keepCache && ranBefore;
        ranBefore = true;
        Sample sample = bench::runProcess(
            {self.string(), "--client", direction, local.string(), name, tree ? "tree" : "file",
             endpoint.apiUrl, endpoint.pin, endpoint.caFile, std::to_string(endpoint.drive),
             readyFile, data});
        sample.cpuSeconds += bench::processCpuSeconds(service) - serviceCpu;
        sample.servicePeakMiB = bench::peakMiBOf(service);
        std::ifstream ready(readyFile);
        if (!(ready >> readySeconds >> readyCpuSeconds)) readySeconds = readyCpuSeconds = 0;
        return sample;
    }

    const LoopbackEndpoint endpoint;
    const pid_t service;
    const fs::path self;
    const bool keepCache;  // every process on the cache file of the ones before it
    test::TempFolder folder;
    test::TempFolder cache;
    bool ranBefore = false;
    bool cachedStart = false;  // the last run started on an earlier run's cache file
    double readySeconds = 0;   // of the last run: from the process's start to a loaded tree
    double readyCpuSeconds = 0;  // the process's CPU seconds by then
};

// A side of the comparison: its name in the report and how it moves a file or tree up to a
// remote name and back down.
struct Side {
    std::string name;
    std::function<Sample(const fs::path& source, const std::string& remoteName, bool tree)> upload;
    std::function<Sample(const std::string& remoteName, const fs::path& target, bool tree)> download;
    std::function<void()> clear;
};

// One round of `workload` on `filesystem`: fresh contents, every side up and down, the sides'
// order turned round every other round so that all see the same load on a shared machine.
void runRound(const Workload& workload, const std::string& filesystem, int round,
              std::vector<Side>& sides, const test::TempFolder& ext4, Samples& samples) {
    const fs::path root = workRoot(filesystem, ext4);
    const std::string name = workload.name + "-" + filesystem + "-r" + std::to_string(round);
    const std::string key = workload.name + " " + filesystem;
    std::vector<Side*> order;
    for (auto& side : sides) {
        if (workload.rclone || side.name.rfind("SDK", 0) == 0) order.push_back(&side);
    }
    if (round % 2) std::reverse(order.begin(), order.end());
    // Each side uploads contents of its own under a name of its own: the SDK sides share a
    // drive, and the SDK finds a file whose contents the account already holds and adds a node
    // for it without sending its data, so a side that came after another with the same files
    // would move none of their bytes.
    auto remoteName = [&](std::size_t index) { return name + "-s" + std::to_string(index); };
    auto sourceOf = [&](std::size_t index) { return root / "src" / remoteName(index); };
    for (std::size_t i = 0; i < order.size(); ++i) {
        const auto seed = static_cast<std::uint32_t>(round * 31 + (filesystem == "tmpfs" ? 7 : 0) +
                                                     static_cast<int>(workload.name.size()) +
                                                     static_cast<int>(i) * 100003);
        fs::create_directories(sourceOf(i).parent_path());
        if (workload.isTree()) {
            writeTree(sourceOf(i), workload.folders, workload.perFolder, workload.size, seed);
        } else {
            writeBig(sourceOf(i), seed);
        }
    }
    for (std::size_t i = 0; i < order.size(); ++i) {
        const fs::path local = sourceOf(i);
        // Every file written so far (the sources, what the sides before stored) reaches the
        // disk first, so that no side's run pays for the write-back of another's.
        sync();
        std::fprintf(stderr, "[%.1f s] %s up %s\n", secondsSinceStart(), order[i]->name.c_str(), name.c_str());
        samples[key + " up " + order[i]->name].push_back(
            order[i]->upload(local, remoteName(i), workload.isTree()));
    }
    for (std::size_t i = 0; i < order.size(); ++i) {
        const fs::path target = root / "down" / remoteName(i);
        sync();
        fs::create_directories(target.parent_path());
        std::fprintf(stderr, "[%.1f s] %s down %s\n", secondsSinceStart(), order[i]->name.c_str(), name.c_str());
        auto sample = order[i]->download(remoteName(i), target, workload.isTree());
        // A folder download may land in the target itself or in a folder of its name inside it.
        const fs::path landed = workload.isTree() && fs::exists(target / remoteName(i))
                                    ? target / remoteName(i)
                                    : target;
        sample.ok = sample.ok && (workload.isTree() ? sameTree(sourceOf(i), landed) : sameFile(sourceOf(i), landed));
        samples[key + " down " + order[i]->name].push_back(sample);
        fs::remove_all(target);
    }
    fs::remove_all(root / "src");
    fs::remove_all(root / "down");
    for (auto* side : order) {
        if (side->clear) side->clear();
    }
}

void report(const Samples& samples, const std::vector<Workload>& workloads,
            const std::vector<Side>& sides, const Options& options) {
    std::printf("\n%-18s %-13s %5s %8s %11s %7s %9s %8s %8s %s\n", "workload", "side", "ok",
                "wall s", "rate", "CPU s", "client s", "peak MiB", "svc MiB", "SDK action / side");
    for (const auto& workload : workloads) {
        for (const auto& filesystem : options.filesystems) {
            for (const std::string direction : {"up", "down"}) {
                const std::string line = workload.name + " " + filesystem + " " + direction;
                double sdkWall = 0;
                for (const auto& side : sides) {
                    const auto found = samples.find(line + " " + side.name);
                    if (found == samples.end()) continue;
                    std::vector<double> seconds, cpu, client, peak, servicePeak;
                    int ok = 0;
                    for (const auto& sample : found->second) {
                        seconds.push_back(sample.seconds);
                        cpu.push_back(sample.cpuSeconds);
                        client.push_back(sample.clientCpuSeconds);
                        peak.push_back(sample.peakMiB);
                        servicePeak.push_back(sample.servicePeakMiB);
                        ok += sample.ok ? 1 : 0;
                    }
                    const double wall = median(seconds);
                    if (side.name == "SDK action") sdkWall = wall;
                    const double rate = workload.isTree() ? workload.units() / wall
                                                          : static_cast<double>(kBigSize) / 1e6 / wall;
                    std::printf("%-18s %-13s %2d/%-2zu %8.2f %7.1f %-3s %7.2f %9.2f %8.1f",
                                line.c_str(), side.name.c_str(), ok, found->second.size(), wall,
                                rate, workload.isTree() ? "f/s" : "MB/s", median(cpu),
                                median(client), *std::max_element(peak.begin(), peak.end()));
                    const double service = *std::max_element(servicePeak.begin(), servicePeak.end());
                    if (service > 0) {
                        std::printf(" %8.1f", service);
                    } else {
                        std::printf(" %8s", "-");
                    }
                    if (side.name != "SDK action" && sdkWall > 0) std::printf(" %.2fx", wall / sdkWall);
                    std::printf("\n");
                }
            }
        }
    }
    std::printf("(medians of %d rounds; CPU s counts client and server, client s the client "
                "process alone; peak MiB is the largest of the rounds: the client's process "
                "(for the SDK action, the bench process) without its server; svc MiB is the SDK's "
                "loopback service; webdav-N / sftp-N are rclone crypt over that server with "
                "--transfers N; the last column above 1 means the SDK action is faster)\n",
                options.rounds);
}

Options parse(int argc, char** argv) {
    Options options;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string flag = argv[i];
        const std::string value = argv[i + 1];
        if (flag == "--rounds") options.rounds = std::stoi(value);
        if (flag == "--workloads") options.workloads = splitList(value);
        if (flag == "--fs") options.filesystems = splitList(value);
        if (flag == "--servers") options.servers = splitList(value);
        if (flag == "--sdk-process") options.sdkProcess = value != "no";
        if (flag == "--sdk-cache") options.keepCache = value == "keep";
        if (flag == "--many-files") options.manyFiles = std::stoi(value);
        if (flag == "--transfers") {
            options.transfers.clear();
            for (const auto& count : splitList(value)) options.transfers.push_back(std::stoi(count));
        }
    }
    return options;
}

// The --client process: log in to the loopback cloud of argv with the cache folder of argv,
// load the tree (its seconds go to the ready file), move one file or tree, and end with 0 on
// success.
int runClientProcess(char** argv) {
    // Its own name, inherited by its threads, picks the client out of a profile of the run.
    prctl(PR_SET_NAME, "sdk-client");
    const auto start = std::chrono::steady_clock::now();
    const std::string direction = argv[2];
    const fs::path local = argv[3];
    const std::string name = argv[4];
    const bool tree = std::string(argv[5]) == "tree";
    LoopbackEndpoint endpoint{argv[6], argv[7], argv[8], std::stoull(argv[9])};
    SdkSide sdk(endpoint, -1, argv[11]);
    if (!sdk.client) return 2;
    std::ofstream(argv[10])
        << std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() << ' '
        << bench::ownCpuSeconds();
    const bool ok = direction == "up" ? sdk.upload(local, tree) : sdk.download(name, local, tree);
    return ok ? 0 : 1;
}

}  // namespace
}  // namespace velmora

int main(int argc, char** argv) {
    using namespace velmora;
    spdlog::set_level(std::getenv("VELMORA_BENCH_LOG") ? spdlog::level::debug : spdlog::level::warn);
    if (argc == 12 && std::string(argv[1]) == "--client") return runClientProcess(argv);
    secondsSinceStart();
    const Options options = parse(argc, argv);
    // First, while this process has no thread yet.
    LoopbackServiceProcess service(std::chrono::milliseconds(1500));
    if (!service.endpoint()) {
        std::fprintf(stderr, "the loopback service process did not start\n");
        return 1;
    }
    std::vector<std::unique_ptr<bench::RcloneCryptRemote>> remotes;
    if (bench::RcloneCryptRemote::available()) {
        for (const auto& server : options.servers) {
            for (const int transfers : options.transfers) {
                remotes.push_back(std::make_unique<bench::RcloneCryptRemote>(
                    server == "sftp" ? bench::RcloneServer::Sftp : bench::RcloneServer::WebDav,
                    transfers));
            }
        }
    } else {
        std::printf("rclone not found (apt-get install rclone): measuring the SDK side only\n");
    }
    test::TempFolder ext4;
    SdkSide sdk(*service.endpoint(), service.pid());
    SdkProcessSide sdkProcess(*service.endpoint(), service.pid(), fs::read_symlink("/proc/self/exe"),
                              options.keepCache);
    std::vector<Side> sides;
    sides.push_back({"SDK action",
                     [&](const fs::path& source, const std::string& remote, bool tree) {
                         return sdk.measure("up " + remote, [&] { return sdk.upload(source, tree); });
                     },
                     [&](const std::string& remote, const fs::path& target, bool tree) {
                         return sdk.measure("down " + remote,
                                            [&] { return sdk.download(remote, target, tree); });
                     },
                     {}});
    // Seconds and CPU seconds to a loaded tree: on an empty cache; on an earlier process's.
    std::vector<double> readySeconds, readyCpu, cachedReadySeconds, cachedReadyCpu;
    auto noteReady = [&] {
        (sdkProcess.cachedStart ? cachedReadySeconds : readySeconds).push_back(sdkProcess.readySeconds);
        (sdkProcess.cachedStart ? cachedReadyCpu : readyCpu).push_back(sdkProcess.readyCpuSeconds);
    };
    if (options.sdkProcess) {
        sides.push_back({"SDK process",
                         [&](const fs::path& source, const std::string& remote, bool tree) {
                             auto sample = sdkProcess.run("up", source, remote, tree);
                             noteReady();
                             return sample;
                         },
                         [&](const std::string& remote, const fs::path& target, bool tree) {
                             auto sample = sdkProcess.run("down", target, remote, tree);
                             noteReady();
                             return sample;
                         },
                         {}});
    }
    for (auto& remote : remotes) {
        auto* rclone = remote.get();
        sides.push_back({rclone->name(),
                         [rclone](const fs::path& source, const std::string& remote, bool tree) {
                             return rclone->copy(tree ? "copy" : "copyto", source.string(), "sec:" + remote);
                         },
                         [rclone](const std::string& remote, const fs::path& target, bool tree) {
                             return rclone->copy(tree ? "copy" : "copyto", "sec:" + remote, target.string());
                         },
                         [rclone] { rclone->clear(); }});
    }
    std::vector<Workload> workloads;
    for (const auto& name : options.workloads) {
        workloads.push_back(workloadNamed(name, options.manyFiles));
    }
    Samples samples;
    for (int round = 0; round < options.rounds; ++round) {
        for (const auto& workload : workloads) {
            for (const auto& filesystem : options.filesystems) {
                runRound(workload, filesystem, round, sides, ext4, samples);
                std::fprintf(stderr, "round %d %s %s done\n", round, workload.name.c_str(), filesystem.c_str());
            }
        }
    }
    for (const auto& filesystem : options.filesystems) fs::remove_all(workRoot(filesystem, ext4));
    report(samples, workloads, sides, options);
    struct ReadyLine {
        const std::vector<double>* seconds;
        const std::vector<double>* cpu;
        const char* start;
    };
    for (const auto& line : {ReadyLine{&readySeconds, &readyCpu, "an empty cache"},
                             ReadyLine{&cachedReadySeconds, &cachedReadyCpu, "an earlier run's cache file"}}) {
        if (line.seconds->empty()) continue;
        std::printf("SDK process: %.2f s median (%.2f max, %zu runs; CPU %.2f s median) from its "
                    "start to a logged-in client with the account's tree loaded, on %s\n",
                    median(*line.seconds), *std::max_element(line.seconds->begin(), line.seconds->end()),
                    line.seconds->size(), median(*line.cpu), line.start);
    }
    return 0;
}
