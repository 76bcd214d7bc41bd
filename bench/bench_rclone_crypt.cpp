// The SDK beside rclone's `crypt` remote on the same files, on this machine: one 256 MiB file
// and a tree of 2,000 files of 4 KiB (20 folders of 100), each uploaded and downloaded, with
// the files on tmpfs (/dev/shm) and on the temporary folder's file system (ext4 here).
//
// SDK side: a client of the loopback cloud (TLS on a loopback port, served from a child process
// of its own) running UPLOAD and DOWNLOAD actions. rclone side: `rclone serve webdav` with a TLS
// certificate on a loopback port and a `crypt` remote over a `webdav` remote pointing at it,
// driven by `rclone copy`.
// Every round makes fresh contents and a fresh remote folder on both sides, runs the two sides
// one after the other (the order alternating from round to round, so that both see the same
// load on a shared machine) and compares every downloaded file with its source byte for byte.
//
// Reported per workload: the median over the rounds of wall seconds, MB/s or files/s, CPU
// seconds and peak resident memory of each side, and SDK over rclone as a speed ratio (above 1
// means the SDK is faster). CPU seconds count client and server on both sides: the SDK process
// plus the loopback service's process; rclone's copy process plus its server's share. Peak
// memory during the transfer: the SDK process alone ("peak MiB"; the service's process is
// "service MiB" beside it); rclone's copy process, sampled every 20 ms.
//
// rclone is Debian's package (`apt-get install rclone`, 1.60); without it only the SDK side runs.
// Options: --rounds N (default 3), --workloads big,tree,many (default big,tree; "many" is a
// tree of 100,000 files of 1 KiB, SDK only, for its peak memory), --fs tmpfs,ext4, --transfers N
// (rclone's parallel transfers, default 4), --many-files N (the "many" tree's file count, default
// 100,000, for a quicker profile of the same shape). Pin it to the timing cores: taskset -c 0-1.
#include <netinet/in.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <mutex>
#include <sstream>
#include <thread>

#include <spdlog/spdlog.h>

#include "config/deployment_settings.h"
#include "loopback_bench_client.h"
#include "loopback_service_process.h"
#include "platform/process_memory.h"
#include "support/command_output.h"
#include "support/test_certificates.h"
#include "transfer/transfer_manager.h"

extern char** environ;

namespace velmora {
namespace {

namespace fs = std::filesystem;
constexpr std::size_t kMiB = 1048576;
constexpr std::size_t kBigSize = 256 * kMiB;

struct Options {
    int rounds = 3;
    std::vector<std::string> workloads{"big", "tree"};
    std::vector<std::string> filesystems{"tmpfs", "ext4"};
    int transfers = 4;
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

// One measured run of one side.
struct Sample {
    double seconds = 0;
    double cpuSeconds = 0;
    double peakMiB = 0;
    double servicePeakMiB = 0;  // the SDK's loopback service; rclone's server is not sampled
    bool ok = false;
};

double cpuOf(const rusage& usage) {
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

double ownCpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return cpuOf(usage);
}

// User plus system seconds a running process has used so far (0 when it cannot be read).
double processCpuSeconds(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), {});
    const auto close = text.rfind(')');
    if (close == std::string::npos) return 0;
    std::stringstream fields(text.substr(close + 2));
    std::string field;
    double ticks = 0;
    for (int index = 3; fields >> field; ++index) {
        if (index == 14 || index == 15) ticks += std::stod(field);
        if (index == 15) break;
    }
    return ticks / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// The peak resident memory of a running process (VmHWM), 0 when it cannot be read.
double peakMiBOf(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string text((std::istreambuf_iterator<char>(in)), {});
    return static_cast<double>(procStatusBytes(text, "VmHWM")) / kMiB;
}

// Seconds since this process started, for progress lines that a profile's timeline can be read
// against.
double secondsSinceStart() {
    static const auto start = std::chrono::steady_clock::now();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

pid_t spawn(const std::vector<std::string>& command) {
    std::vector<char*> argv;
    for (const auto& part : command) argv.push_back(const_cast<char*>(part.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
    return pid;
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
    SdkSide(const LoopbackEndpoint& endpoint, pid_t service)
        : drive(endpoint.drive), service(service) {
        CurlHttp::initialize();
        useLoopbackEndpoint(endpoint);
        client = benchClient();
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
        resetPeakMemory(getpid());
        resetPeakMemory(service);
        const double cpu = ownCpuSeconds() + processCpuSeconds(service);
        const auto start = std::chrono::steady_clock::now();
        Sample sample;
        sample.ok = work();
        sample.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        sample.cpuSeconds = ownCpuSeconds() + processCpuSeconds(service) - cpu;
        sample.peakMiB = static_cast<double>(getPeakMemoryUsage()) / kMiB;
        sample.servicePeakMiB = peakMiBOf(service);
        std::fprintf(stderr, "[%.1f s] SDK %s ends\n", secondsSinceStart(), what.c_str());
        return sample;
    }

    const std::uint64_t drive;
    const pid_t service;
    std::unique_ptr<test::CloudClient> client;
    TransferActionWaiter waiter{90000};
};

int freeLoopbackPort() {
    const int socket = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    bind(socket, reinterpret_cast<sockaddr*>(&address), sizeof(address));
    getsockname(socket, reinterpret_cast<sockaddr*>(&address), &length);
    const int port = ntohs(address.sin_port);
    close(socket);
    return port;
}

bool accepts(int port) {
    const int socket = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    const bool ok = connect(socket, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
    close(socket);
    return ok;
}

// The rclone side: a WebDAV server over TLS on a loopback port, storage in its own folder, and
// a crypt remote "sec:" over it.
struct RcloneSide {
    explicit RcloneSide(int transfers) : transfers(transfers) {
        const auto pki = test::generateTestCertificates();
        std::ofstream(folder.file("cert.pem")) << pki.certPem;
        std::ofstream(folder.file("key.pem")) << pki.keyPem;
        std::ofstream(folder.file("ca.pem")) << pki.caPem;
        fs::create_directories(folder.file("storage"));
        port = freeLoopbackPort();
        server = spawn({"rclone", "serve", "webdav", folder.file("storage"), "--addr",
                        "127.0.0.1:" + std::to_string(port), "--cert", folder.file("cert.pem"),
                        "--key", folder.file("key.pem"), "-q"});
        for (int i = 0; i < 1000 && !accepts(port); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        std::string password = test::commandOutput("rclone obscure velmora-bench-password");
        password.erase(password.find_last_not_of("\r\n") + 1);
        std::ofstream(folder.file("rclone.conf"))
            << "[dav]\ntype = webdav\nurl = https://127.0.0.1:" << port << "/\nvendor = other\n\n"
            << "[sec]\ntype = crypt\nremote = dav:crypt\npassword = " << password << "\n";
    }

    ~RcloneSide() {
        if (server > 0) {
            kill(server, SIGTERM);
            waitpid(server, nullptr, 0);
        }
    }

    static bool available() {
        return test::commandOutput("rclone version 2>/dev/null").find("rclone") != std::string::npos;
    }

    // Runs `rclone <verb> from to` with the crypt remote's configuration.
    Sample copy(const std::string& verb, const std::string& from, const std::string& to) {
        const double serverCpu = processCpuSeconds(server);
        const auto start = std::chrono::steady_clock::now();
        const pid_t pid = spawn({"rclone", "--config", folder.file("rclone.conf"), "--ca-cert",
                                 folder.file("ca.pem"), "--transfers", std::to_string(transfers),
                                 "-q", verb, from, to});
        int status = 0;
        rusage usage{};
        Sample sample;
        // The child's own rusage peak counts the memory of this process too (it is recorded
        // from the address space the child started in): its peak is sampled from /proc.
        double peak = 0;
        for (pid_t ended = 0; pid > 0 && ended == 0;) {
            ended = wait4(pid, &status, WNOHANG, &usage);
            if (ended == 0) {
                peak = std::max(peak, peakMiBOf(pid));
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            } else if (ended == pid) {
                sample.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
            }
        }
        sample.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        sample.cpuSeconds = cpuOf(usage) + processCpuSeconds(server) - serverCpu;
        sample.peakMiB = peak;
        return sample;
    }

    int transfers;
    test::TempFolder folder;
    int port = 0;
    pid_t server = -1;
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

// One round of `workload` on `filesystem`: fresh contents, both sides up and down.
void runRound(const Workload& workload, const std::string& filesystem, int round, SdkSide& sdk,
              RcloneSide* rclone, const test::TempFolder& ext4, Samples& samples) {
    const fs::path root = workRoot(filesystem, ext4);
    const std::string name = workload.name + "-" + filesystem + "-r" + std::to_string(round);
    const fs::path source = root / "src" / name;
    fs::create_directories(source.parent_path());
    const auto seed = static_cast<std::uint32_t>(round * 31 + (filesystem == "tmpfs" ? 7 : 0) +
                                                 static_cast<int>(workload.name.size()));
    if (workload.isTree()) {
        writeTree(source, workload.folders, workload.perFolder, workload.size, seed);
    } else {
        writeBig(source, seed);
    }
    const std::string key = workload.name + " " + filesystem;
    const bool sdkFirst = round % 2 == 0;
    auto uploadSdk = [&] {
        samples[key + " up SDK"].push_back(
            sdk.measure("up " + name, [&] { return sdk.upload(source, workload.isTree()); }));
    };
    auto uploadRclone = [&] {
        samples[key + " up rclone"].push_back(rclone->copy(workload.isTree() ? "copy" : "copyto",
                                                           source.string(), "sec:" + name));
    };
    const fs::path sdkTarget = root / "sdk-down" / name;
    const fs::path rcloneTarget = root / "rclone-down" / name;
    fs::create_directories(sdkTarget.parent_path());
    fs::create_directories(rcloneTarget.parent_path());
    auto downloadSdk = [&] {
        auto sample = sdk.measure(
            "down " + name, [&] { return sdk.download(name, sdkTarget, workload.isTree()); });
        // A folder download may land in the target itself or in a folder of its name inside it.
        const fs::path landed = workload.isTree() && fs::exists(sdkTarget / name) ? sdkTarget / name : sdkTarget;
        sample.ok = sample.ok && (workload.isTree() ? sameTree(source, landed) : sameFile(source, landed));
        samples[key + " down SDK"].push_back(sample);
    };
    auto downloadRclone = [&] {
        auto sample = rclone->copy(workload.isTree() ? "copy" : "copyto", "sec:" + name,
                                   rcloneTarget.string());
        sample.ok = sample.ok && (workload.isTree() ? sameTree(source, rcloneTarget)
                                                    : sameFile(source, rcloneTarget));
        samples[key + " down rclone"].push_back(sample);
    };
    const bool both = rclone && workload.rclone;
    if (!both || sdkFirst) {
        uploadSdk();
        if (both) uploadRclone();
        downloadSdk();
        if (both) downloadRclone();
    } else {
        uploadRclone();
        uploadSdk();
        downloadRclone();
        downloadSdk();
    }
    fs::remove_all(root / "src");
    fs::remove_all(root / "sdk-down");
    fs::remove_all(root / "rclone-down");
    if (both) fs::remove_all(rclone->folder.path() / "storage" / "crypt");
}

void report(const Samples& samples, const std::vector<Workload>& workloads, const Options& options) {
    std::printf("\n%-22s %-7s %5s %9s %11s %8s %9s %11s %s\n", "workload", "side", "ok", "wall s",
                "rate", "CPU s", "peak MiB", "service MiB", "SDK vs rclone");
    for (const auto& workload : workloads) {
        for (const auto& filesystem : options.filesystems) {
            for (const std::string direction : {"up", "down"}) {
                const std::string line = workload.name + " " + filesystem + " " + direction;
                std::map<std::string, double> wall;
                for (const std::string side : {"SDK", "rclone"}) {
                    const auto found = samples.find(line + " " + side);
                    if (found == samples.end()) continue;
                    std::vector<double> seconds, cpu, peak, servicePeak;
                    int ok = 0;
                    for (const auto& sample : found->second) {
                        seconds.push_back(sample.seconds);
                        cpu.push_back(sample.cpuSeconds);
                        peak.push_back(sample.peakMiB);
                        servicePeak.push_back(sample.servicePeakMiB);
                        ok += sample.ok ? 1 : 0;
                    }
                    wall[side] = median(seconds);
                    const double rate = workload.isTree() ? workload.units() / wall[side]
                                                          : static_cast<double>(kBigSize) / 1e6 / wall[side];
                    std::printf("%-22s %-7s %2d/%-2zu %9.2f %7.1f %-3s %8.2f %9.1f", line.c_str(),
                                side.c_str(), ok, found->second.size(), wall[side], rate,
                                workload.isTree() ? "f/s" : "MB/s", median(cpu), *std::max_element(peak.begin(), peak.end()));
                    if (side == "SDK") {
                        std::printf(" %11.1f",
                                    *std::max_element(servicePeak.begin(), servicePeak.end()));
                    } else {
                        std::printf(" %11s", "-");
                    }
                    if (side == "rclone" && wall.count("SDK")) {
                        std::printf(" %.2fx", wall["rclone"] / wall["SDK"]);
                    }
                    std::printf("\n");
                }
            }
        }
    }
    std::printf("(medians of %d rounds; rclone --transfers %d; CPU counts client and server on both "
                "sides; peak MiB is the largest of the rounds: the SDK process without its "
                "service, whose process is service MiB, or rclone's copy process)\n",
                options.rounds, options.transfers);
}

Options parse(int argc, char** argv) {
    Options options;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string flag = argv[i];
        const std::string value = argv[i + 1];
        if (flag == "--rounds") options.rounds = std::stoi(value);
        if (flag == "--workloads") options.workloads = splitList(value);
        if (flag == "--fs") options.filesystems = splitList(value);
        if (flag == "--transfers") options.transfers = std::stoi(value);
        if (flag == "--many-files") options.manyFiles = std::stoi(value);
    }
    return options;
}

}  // namespace
}  // namespace velmora

int main(int argc, char** argv) {
    using namespace velmora;
    spdlog::set_level(std::getenv("VELMORA_BENCH_LOG") ? spdlog::level::debug : spdlog::level::warn);
    secondsSinceStart();
    const Options options = parse(argc, argv);
    // First, while this process has no thread yet.
    LoopbackServiceProcess service(std::chrono::milliseconds(1500));
    if (!service.endpoint()) {
        std::fprintf(stderr, "the loopback service process did not start\n");
        return 1;
    }
    std::unique_ptr<RcloneSide> rclone;
    if (RcloneSide::available()) {
        rclone = std::make_unique<RcloneSide>(options.transfers);
    } else {
        std::printf("rclone not found (apt-get install rclone): measuring the SDK side only\n");
    }
    test::TempFolder ext4;
    SdkSide sdk(*service.endpoint(), service.pid());
    std::vector<Workload> workloads;
    for (const auto& name : options.workloads) {
        workloads.push_back(workloadNamed(name, options.manyFiles));
    }
    Samples samples;
    for (int round = 0; round < options.rounds; ++round) {
        for (const auto& workload : workloads) {
            for (const auto& filesystem : options.filesystems) {
                runRound(workload, filesystem, round, sdk, rclone.get(), ext4, samples);
                std::fprintf(stderr, "round %d %s %s done\n", round, workload.name.c_str(), filesystem.c_str());
            }
        }
    }
    for (const auto& filesystem : options.filesystems) fs::remove_all(workRoot(filesystem, ext4));
    report(samples, workloads, options);
    return 0;
}
