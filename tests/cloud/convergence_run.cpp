/*
 * Runs one convergence workload against a loopback cloud service and reports whether every device
 * ended up agreeing with it. runConvergence points the deployment settings at the service, creates
 * one Device per session with shared keys, seeds the account's roots and loads the account on each
 * device. It then runs one thread per device making random changes until the deadline. After that
 * it calls difference() every 200 ms until it returns an empty string or the settle ceiling
 * passes. difference() checks status, cache rows, a GET_CHILDREN walk and names, in that order.
 * The answer hook and the saved settings are restored on every return path.
 */
#include "convergence_run.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <set>
#include <sstream>
#include <thread>
#include <vector>

#include "cloud_client.h"
#include "config/deployment_settings.h"
#include "database/mutable_node_data.h"
#include "http/curl_http.h"
#include "request/add_nodes_request.h"
#include "request/delete_node_request.h"
#include "request/get_nodes_request.h"
#include "request/move_node_request.h"
#include "request/rename_node_request.h"
#include "support/command_output.h"
#include "support/file_bytes.h"
#include "support/loopback_cloud_service.h"
#include "support/loopback_transfer_storage.h"
#include "support/temp_folder.h"
#include "support/test_signal.h"
#include "transfer/transfer_manager.h"
#include "velmora/action_listener.h"
#include "velmora/mutable_action_data.h"
#include "velmora/node_data.h"

namespace velmora::test {
namespace {

using Bytes = std::vector<std::uint8_t>;
using Clock = std::chrono::steady_clock;
using NodePtr = std::shared_ptr<MutableNodeData>;

// Once the service holds more than 80 nodes, change() draws only kinds 6 to 11 (renames, moves and
// deletes), so adds stop until deletes bring the count back down.
constexpr std::size_t kMaxNodes = 80;

// Deterministic bytes: byte i is seed + 7*i, truncated to 8 bits. For example, seed 0x10 gives
// 0x10, 0x17, 0x1E, and so on, wrapping modulo 256. The result is used for the shared keys and for
// fake file hashes.
Bytes filled(std::size_t size, std::uint8_t seed) {
    Bytes bytes(size);
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(seed + i * 7);
    return bytes;
}

// The rows "id|parent|type" of a tree, by id.
using Rows = std::map<std::uint64_t, std::string>;

// Builds the comparison text for one node: id 5, parent 2 and type 1 give "5|2|1". This matches
// the rows sqlite3 prints with its default '|' separator, so cache rows and service rows compare
// as plain strings.
std::string row(std::uint64_t id, std::uint64_t parent, std::int32_t type) {
    return std::to_string(id) + "|" + std::to_string(parent) + "|" + std::to_string(type);
}

// The expected side of every comparison: one row per node the service holds, keyed by its handle.
Rows serviceRows(const LoopbackCloudService& cloud) {
    Rows rows;
    for (const auto& node : cloud.nodes()) rows[node.handle] = row(node.handle, node.parent, node.type);
    return rows;
}

// Keys each non-empty line by the number before its first '|'. std::stoull throws if a line does
// not start with a number.
Rows parseRows(const std::string& text) {
    Rows rows;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        if (!line.empty()) rows[std::stoull(line.substr(0, line.find('|')))] = line;
    }
    return rows;
}

// Returns an empty string only when both maps hold the same ids with the same text. For example,
// expected {5:"5|2|1"} against actual {5:"5|3|1", 9:"9|2|0"} gives " 5|3|1 instead of 5|2|1 extra
// 9|2|0".
std::string describe(const Rows& expected, const Rows& actual) {
    std::ostringstream out;
    for (const auto& [id, text] : expected) {
        auto found = actual.find(id);
        if (found == actual.end()) out << " missing " << text;
        else if (found->second != text) out << " " << found->second << " instead of " << text;
    }
    for (const auto& [id, text] : actual) {
        if (!expected.count(id)) out << " extra " << text;
    }
    return out.str();
}

// Hears the end of the uploads the workload hands to a transfer manager.
class UploadListener : public ActionListener {
public:
    // Records the id under the lock and wakes every waiter. Finished ids stay in the set, so a
    // finish that arrives before wait() is called is not lost.
    void onActionFinish(std::shared_ptr<ActionData> action) override {
        std::lock_guard lock(mutex_);
        finished_.insert(action->getId());
        changed_.notify_all();
    }
    // Returns true once the id has finished, or false after 120 seconds without it.
    bool wait(std::int32_t id) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(120), [&] { return finished_.count(id) != 0; });
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::set<std::int32_t> finished_;
};

// A process-wide counter for upload action ids, so that ids from all devices never collide in
// their listeners. It is atomic because every device thread increments it.
std::atomic<std::int32_t> uploadIds{50000};

// One device of the run: a client and the random changes it makes.
class Device {
public:
    // The seed makes each device's sequence of random choices reproducible. client_ is declared
    // after files_ and uploads_, so it is destroyed before them: the upload files and the listener
    // it was handed still exist while the client is torn down.
    Device(const std::string& session, const Bytes& master, const Bytes& fingerprint,
           LoopbackCloudService& cloud, std::uint64_t seed)
        : session_(session), client_(session, master, fingerprint), cloud_(cloud), random_(seed) {}

    CloudClient& client() { return client_; }
    const std::string& session() const { return session_; }

    // The action's error is read straight after send(), so send() is relied on to return once the
    // request has been answered. The account then counts as loaded only once the manager reports a
    // nonzero account state.
    bool loadAccount() {
        auto action = std::make_shared<MutableActionData>(0);
        client_.send(std::make_shared<GetNodesRequest>(action));
        return action->getError().isSuccess() &&
               client_.eventually([&] { return client_.manager().getAccountState() != 0; });
    }

    // One random change on this device's own view of the tree, which may be behind the
    // service's; true when the service took it.
    bool change(std::uint64_t drive, std::size_t serial) {
        // The view is taken once per change; every choice below picks from this snapshot, not from
        // the service.
        const View seen = view(drive);
        std::vector<NodePtr> all = seen.files;
        all.insert(all.end(), seen.folders.begin(), seen.folders.end());
        // Possible parents for adds and moves: the drive itself and every folder this device sees.
        std::vector<std::uint64_t> targets{drive};
        for (const auto& folder : seen.folders) targets.push_back(folder->getId());
        // Kinds 0 to 11 are drawn uniformly. 3 in 12 add a folder, and kinds 10 and 11 both
        // delete. The node count comes from the service, not from this device's view.
        const int kind = pick(cloud_.nodes().size() > kMaxNodes ? 6 : 0, 11);
        // Session names begin with the 8 characters "session-", so "session-a" with serial 17
        // gives "a-17", and names from different devices never clash.
        const std::string name = session_.substr(8) + "-" + std::to_string(serial);
        switch (kind) {
        case 0: case 1: case 2: return add(one(targets), name, kNodeFolder);
        case 3: return add(one(targets), name + ".txt", kNodeFile);
        case 4: return upload(one(targets), name + ".bin", serial);
        // Every device uploads files of these few names, often into the same folder.
        case 5: return upload(pick(0, 1) == 0 ? drive : one(targets),
                              "same-" + std::to_string(pick(0, 2)) + ".bin", serial);
        // one() indexes items.size() - 1, so each case that picks from a list first checks that
        // the list is not empty.
        case 6: return !all.empty() && rename(one(all)->getId(), name + "-renamed");
        case 7: return !all.empty() && renameOntoSibling(one(all), all);
        case 8: return !seen.files.empty() && move(one(seen.files)->getId(), one(targets));
        // A folder may be moved into itself or below itself on a view that is behind: the
        // service refuses that.
        case 9: return !seen.folders.empty() && move(one(seen.folders)->getId(), one(targets));
        // Kinds 10 and 11 both land here, so a delete is twice as likely as any single other
        // change.
        default: return !all.empty() && remove(one(all)->getId());
        }
    }

    // The tree as GET_CHILDREN gives it, from the service's roots down; names by id.
    Rows walk(const std::vector<std::uint64_t>& roots, std::map<std::uint64_t, std::string>& names) {
        // Seeds the walk with the roots this device has cached. A root missing from the cache is
        // skipped, and the comparison then reports it as missing.
        Rows rows;
        std::vector<std::uint64_t> pending;
        for (std::uint64_t id : roots) {
            auto root = cached(id);
            if (!root) continue;
            rows[id] = row(id, root->getParent(), root->getType());
            pending.push_back(id);
        }
        while (!pending.empty()) {
            const std::uint64_t parent = pending.back();
            pending.pop_back();
            // Each parent's children come from a GET_CHILDREN action run through execute(), the
            // same path an application action takes. A null list leaves that parent without
            // children in the rows.
            auto action = std::make_shared<MutableActionData>(ActionType::GET_CHILDREN);
            action->setNodeId3(parent);
            client_.execute(action);
            auto children = action->getNodes();
            if (!children) continue;
            for (const auto& child : *children) {
                rows[child->getId()] = row(child->getId(), child->getParent(), child->getType());
                names[child->getId()] = child->getName();
                // Anything other than a file, whether folder or root-like node, is walked into,
                // depth first through the pending stack.
                if (child->getType() != kNodeFile) pending.push_back(child->getId());
            }
        }
        return rows;
    }

    // Reads the client's cache database through the sqlite3 command line. Each output line is
    // "id|parent|type", which parseRows keys by id.
    std::string fileRows() const {
        return commandOutput("sqlite3 '" + client_.cacheFile() +
                             "' \"SELECT id, parent, type FROM nodes ORDER BY id\"");
    }
    // hex(name) keeps every name on one line of output, whatever bytes it holds, so the text of
    // two devices can be compared whole.
    std::string fileNames() const {
        return commandOutput("sqlite3 '" + client_.cacheFile() +
                             "' \"SELECT id, hex(name) FROM nodes ORDER BY id\"");
    }
    // status is read after onLoop returns, so onLoop is relied on to have run the lambda on the
    // client's loop by then.
    std::uint64_t status() {
        std::uint64_t status = 0;
        client_.onLoop([&] { status = client_.cloud().getAccountStatus(); });
        return status;
    }

private:
    // Both bounds are inclusive: pick(0, 1) is a coin toss and pick(0, 2) picks one of three.
    int pick(int low, int high) { return std::uniform_int_distribution<int>(low, high)(random_); }

    template <class T>
    const T& one(const std::vector<T>& items) {
        // Picks a uniform index in [0, size - 1]. Callers check for an empty list first.
        return items[std::uniform_int_distribution<std::size_t>(0, items.size() - 1)(random_)];
    }

    // The folders and files below the drive as this device's cache lists them.
    struct View {
        std::vector<NodePtr> folders, files;
    };
    // Depth-first over the cached child lists, starting at the drive. The visited set skips a node
    // listed twice, and nodes that are neither folder nor file are ignored.
    View view(std::uint64_t drive) {
        View seen;
        std::set<std::uint64_t> visited{drive};
        std::vector<std::uint64_t> pending{drive};
        while (!pending.empty()) {
            const std::uint64_t parent = pending.back();
            pending.pop_back();
            auto children = client_.call<std::shared_ptr<Cloud::NodeList>>(
                [&](Cloud& c, auto done) { c.getChildNodes(parent, 0, done); });
            if (!children) continue;
            for (const auto& child : *children) {
                if (!visited.insert(child->getId()).second) continue;
                if (child->getType() == kNodeFolder) {
                    seen.folders.push_back(child);
                    pending.push_back(child->getId());
                } else if (child->getType() == kNodeFile) {
                    seen.files.push_back(child);
                }
            }
        }
        return seen;
    }

    // The name of another node under the same parent, as this device sees it.
    bool renameOntoSibling(const NodePtr& node, const std::vector<NodePtr>& all) {
        // Siblings are judged by the parents this device has cached. If there are none, nothing is
        // sent and the change counts as refused.
        std::vector<NodePtr> siblings;
        for (const auto& other : all) {
            if (other->getParent() == node->getParent() && other->getId() != node->getId())
                siblings.push_back(other);
        }
        return !siblings.empty() && rename(node->getId(), one(siblings)->getName());
    }

    // Looks the node up in this client's cache via getNodeById; the result is null when the node
    // is not cached.
    NodePtr cached(std::uint64_t id) {
        return client_.call<NodePtr>([&](Cloud& c, auto done) { c.getNodeById(id, done); });
    }

    bool add(std::uint64_t parent, const std::string& name, std::int32_t type) {
        auto node = std::make_shared<MutableNodeData>();
        node->setType(type);
        node->setParent(parent);
        node->setName(name);
        if (type == kNodeFile) {
            // No content is uploaded for these nodes: size 16 and a 32-byte hash seeded by the
            // name's length. For example, "a-3.txt" (7 characters) gets filled(32, 7).
            node->setSize(16);
            const Bytes hash = filled(32, static_cast<std::uint8_t>(name.size()));
            node->setFullHash(hash.data(), hash.size());
        }
        auto encrypted = client_.call<std::shared_ptr<EncryptedNodeData>>(
            [&](Cloud& c, auto done) { c.encryptNode(node, done); });
        if (!encrypted) return false;  // the parent is gone, or not here yet
        auto action = std::make_shared<MutableActionData>(0);
        // The parent goes in node id 3, and the request carries a one-element encrypted list plus
        // the manager's client id.
        action->setNodeId3(parent);
        client_.send(std::make_shared<AddNodesRequest>(
            action, std::make_shared<EncryptedNodeList>(EncryptedNodeList{encrypted}),
            client_.manager().getClientId()));
        return action->getError().isSuccess();
    }

    // A small file of its own bytes, through the transfer manager as the UPLOAD action hands it.
    bool upload(std::uint64_t parent, const std::string& name, std::size_t serial) {
        // The local file is named after the node, so a device reusing a "same-N.bin" name
        // overwrites its earlier file.
        const std::string path = files_.file(name);
        // Size is 100 + serial % 300: serial 350 gives 150 bytes, each byte being serial*31 + i
        // modulo 256, so different serials give different content.
        std::vector<std::uint8_t> bytes(100 + serial % 300);
        for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(serial * 31 + i);
        writeBytes(path, bytes);
        auto action = std::make_shared<MutableActionData>(ActionType::UPLOAD);
        // A fresh id for each upload, so uploads_.wait() matches this action and no other.
        action->setId(uploadIds++);
        action->setNumber1(kNodeFile);
        action->setText5(path);
        action->setNodeId3(parent);
        action->setFileSize(static_cast<std::int64_t>(bytes.size()));
        // The transfer manager is handed the action on the client's loop, with uploads_ as the
        // listener that hears the finish.
        client_.onLoop([&] {
            client_.manager().getTransferManager()->processTransferAction(action, &uploads_);
        });
        // Counts as taken only if the finish arrived within the listener's 120 seconds and the
        // action carries no error.
        return uploads_.wait(action->getId()) && action->getError().isSuccess();
    }

    bool rename(std::uint64_t id, const std::string& name) {
        auto node = cached(id);
        if (!node) return false;
        // Copies the cached node so only the name changes, then re-encrypts it. The encrypted
        // attributes travel as key material slot 5.
        auto renamed = std::make_shared<MutableNodeData>(*node);
        renamed->setName(name);
        auto encrypted = client_.call<std::shared_ptr<EncryptedNodeData>>(
            [&](Cloud& c, auto done) { c.encryptNode(renamed, done); });
        // Fails without sending anything when the node is not cached or encryption yields no
        // attributes.
        if (!encrypted || !encrypted->getEncryptedAttributes()) return false;
        auto action = std::make_shared<MutableActionData>(0);
        action->setNodeId2(id);
        action->setKeyMaterial(5, *encrypted->getEncryptedAttributes());
        client_.send(std::make_shared<RenameNodeRequest>(action, client_.manager().getClientId()));
        return action->getError().isSuccess();
    }

    bool move(std::uint64_t id, std::uint64_t parentId) {
        auto node = cached(id);
        auto parent = cached(parentId);
        // Refused locally when either node is not in this cache or the node already sits under
        // that parent.
        if (!node || !parent || node->getParent() == parentId) return false;
        std::uint64_t filesystem = 0;
        Bytes childKey;
        TestSignal wrapped;
        client_.onLoop([&] {
            // The child key is wrapped on the client's loop. The callback fills filesystem and
            // childKey and then sets the signal the test thread waits on.
            client_.cloud().encryptChildKey(node, parent, [&](std::uint64_t fs, std::unique_ptr<Bytes> key) {
                filesystem = fs;
                if (key) childKey = *key;
                wrapped.set();
            });
        });
        // A timeout after 30 seconds, or an empty key, ends the move without sending a request.
        if (!wrapped.wait(std::chrono::seconds(30)) || childKey.empty()) return false;
        auto action = std::make_shared<MutableActionData>(0);
        action->setNodeId2(id);
        action->setNodeId3(parentId);
        // The filesystem id returned with the key travels in the action's mode field; the wrapped
        // key travels as key material slot 3.
        action->setMode(static_cast<std::int64_t>(filesystem));
        action->setKeyMaterial(3, childKey);
        action->setNode(node);
        client_.send(std::make_shared<MoveNodeRequest>(action, client_.manager().getClientId()));
        return action->getError().isSuccess();
    }

    // Nothing is checked locally: a node another device already removed simply comes back as an
    // error from the service.
    bool remove(std::uint64_t id) {
        auto action = std::make_shared<MutableActionData>(0);
        action->setNodeId2(id);
        client_.send(std::make_shared<DeleteNodeRequest>(action, client_.manager().getClientId()));
        return action->getError().isSuccess();
    }

    std::string session_;
    TempFolder files_;
    UploadListener uploads_;
    CloudClient client_;
    // A reference to the run's service, which must outlive every Device.
    LoopbackCloudService& cloud_;
    std::mt19937_64 random_;
};

// What differs between the service and the devices; empty when they all agree.
std::string difference(LoopbackCloudService& cloud, std::vector<std::unique_ptr<Device>>& devices) {
    // Service state is captured once per comparison. Devices are checked in order, and the first
    // difference found is returned.
    const std::uint64_t status = cloud.accountStatus();
    const Rows expected = serviceRows(cloud);
    const std::vector<std::uint64_t> roots = cloud.rootIds();
    std::string names;
    for (auto& device : devices) {
        // Checks run in this order: account status, cache file rows, the GET_CHILDREN walk, then
        // names. Each returns on the first mismatch.
        const std::uint64_t held = device->status();
        if (held != status) {
            return device->session() + " holds status " + std::to_string(held) + " of " +
                   std::to_string(status);
        }
        if (auto text = describe(expected, parseRows(device->fileRows())); !text.empty()) {
            return device->session() + " cache file:" + text;
        }
        std::map<std::uint64_t, std::string> walked;
        Rows tree = device->walk(roots, walked);
        if (auto text = describe(expected, tree); !text.empty()) {
            return device->session() + " GET_CHILDREN:" + text;
        }
        const std::string fileNames = device->fileNames();
        // The first device's hex names become the reference. Names are compared only between
        // devices, not with the service.
        if (names.empty()) names = fileNames;
        if (fileNames != names) return device->session() + " names differ:\n" + fileNames + "---\n" + names;
    }
    return {};
}

}  // namespace

ConvergenceResult runConvergence(const ConvergenceOptions& options) {
    // curl is initialised before any client is created.
    CurlHttp::initialize();
    ConvergenceResult result;
    LoopbackCloudService cloud;
    LoopbackTransferStorage storage{cloud};
    // Keeps a copy of the settings to put back on every return, including the early failure
    // returns.
    const DeploymentSettings saved = deploymentSettings();
    auto& deployment = deploymentSettings();
    // Points the clients at the loopback endpoint, with its pin and CA file, instead of a real
    // deployment.
    deployment.apiUrl = cloud.endpoint.url();
    deployment.apiQueryValue = "TestTest";
    deployment.apiPin = cloud.service.pin();
    deployment.caBundle = cloud.service.caFile();
    cloud.setPollHold(std::chrono::milliseconds(1500));

    std::mutex randomMutex;
    // Answer delays get their own generator, derived from the seed, so delays repeat for a given
    // seed: seed 1 gives 7920.
    std::mt19937_64 delays(options.seed * 7919 + 1);
    // The hook may run for answers on several threads at once, hence the mutex around the shared
    // generator. Each answer waits between 0 and maxAnswerDelay milliseconds, both ends included.
    cloud.setAnswerHook([&](const ApiMessage&) {
        std::int64_t wait = 0;
        {
            std::lock_guard lock(randomMutex);
            wait = std::uniform_int_distribution<std::int64_t>(0, options.maxAnswerDelay.count())(delays);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(wait));
    });

    // Every device uses the same master key and fingerprint, so all of them act on one account's
    // keys.
    const Bytes master = filled(32, 0x10);
    const Bytes fingerprint = filled(32, 0x50);
    std::vector<std::unique_ptr<Device>> devices;
    for (int i = 0; i < options.devices; ++i) {
        const std::string session = "session-" + std::string(1, static_cast<char>('a' + i));
        cloud.addSession(session);
        devices.push_back(std::make_unique<Device>(session, master, fingerprint, cloud,
                                                   options.seed * 1000003 + static_cast<std::uint64_t>(i)));
    }
    // The root nodes are built once, from the master key, through device 0's client and then
    // seeded into the service.
    auto roots = devices[0]->client().call<std::shared_ptr<Cloud::EncryptedNodeList>>(
        [&](Cloud& c, auto done) { c.createRootNodeList(master, done); });
    if (!roots) {
        // Each early return removes the answer hook and restores the settings, just like the
        // normal end of the run.
        result.difference = "no roots";
        cloud.setAnswerHook(nullptr);
        deploymentSettings() = saved;
        return result;
    }
    std::vector<LoopbackCloudService::Node> nodes;
    for (const auto& root : *roots) nodes.push_back(serviceNode(*root));
    cloud.seedRoots(nodes, 1);
    for (auto& device : devices) {
        // Every device must have loaded the account before any thread starts changing it.
        if (!device->loadAccount()) {
            result.difference = device->session() + " could not load the account";
            cloud.setAnswerHook(nullptr);
            deploymentSettings() = saved;
            return result;
        }
    }
    // All changes happen below the first root the service lists.
    const std::uint64_t drive = cloud.rootIds().at(0);

    // Shared by all device threads, so both counters are atomic.
    std::atomic<std::size_t> operations{0}, attempts{0};
    const auto stop = Clock::now() + options.duration;
    std::vector<std::thread> threads;
    for (auto& device : devices) {
        // Each thread holds a raw Device pointer. The unique_ptrs in devices outlive the threads,
        // because they are joined before anything is cleared.
        threads.emplace_back([&, device = device.get()] {
            // serial counts this device's attempts and makes each added name unique within the
            // device.
            for (std::size_t serial = 0; Clock::now() < stop; ++serial) {
                ++attempts;
                if (device->change(drive, serial)) ++operations;
            }
        });
    }
    // Threads are joined before the counters are read, so the totals are final.
    for (auto& thread : threads) thread.join();
    result.operations = operations;
    result.attempts = attempts;

    // Changes have stopped; the devices find their way to the service's tree by themselves.
    const auto settling = Clock::now();
    // A do-while, so at least one comparison happens even with a zero ceiling.
    do {
        result.difference = difference(cloud, devices);
        if (result.difference.empty()) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    } while (Clock::now() - settling < options.settleCeiling);
    result.converged = result.difference.empty();
    // settled measures the time from the end of the changes to the last comparison, whether or not
    // it succeeded.
    result.settled = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - settling);
    cloud.setAnswerHook(nullptr);
    // The devices are destroyed before the settings are restored, so their clients are torn down
    // while the settings still point at the loopback service.
    devices.clear();
    deploymentSettings() = saved;
    return result;
}

}  // namespace velmora::test
