// A step of an update run that is under way when its installer or publisher, or the services
// behind it, go away: the step's late answer touches nothing and nobody hears from the run.
#include <atomic>
#include <deque>

#include "action/update_installer.h"
#include "action/update_publisher.h"
#include "../filesystem/wrapped_files.h"
#include "support/held_answer.h"
#include "update_rig.h"

namespace velmora {
namespace {

// The back-end operation of a step, and the file layer that holds one of them.
enum class StepOp { kStat, kRename, kMkdir, kScan, kClose };

// What a held step has seen; it outlives the file layer, which a case may delete.
struct StepWatch {
    test::HeldAnswer hold;
    test::TestSignal answered;  // the held step's answer is on its way to the run
    std::atomic<int> calls{0};  // back-end calls, the held one included
};

// Results of the file layer on their way to the SDK loop; when closed, the tasks after the first
// `passing` ones wait here until it opens, so that a case can delete the layer between a step's
// answer and the run's turn to hear it.
class ResultRelay : public TaskManager {
public:
    explicit ResultRelay(TaskManager* sdk) : sdk_(sdk) {}

    void close(int passing) {
        std::lock_guard lock(mutex_);
        closed_ = true;
        passing_ = passing;
    }
    void open() {
        std::deque<Task> waiting;
        {
            std::lock_guard lock(mutex_);
            closed_ = false;
            waiting.swap(waiting_);
        }
        for (auto& task : waiting) sdk_->post(std::move(task));
    }
    test::TestSignal& waits() { return waits_; }

    void post(Task task) override {
        {
            std::lock_guard lock(mutex_);
            if (closed_ && passing_-- <= 0) {
                waiting_.push_back(std::move(task));
                waits_.set();
                return;
            }
        }
        sdk_->post(std::move(task));
    }

private:
    TaskManager* const sdk_;
    std::mutex mutex_;
    bool closed_ = false;
    int passing_ = 0;
    std::deque<Task> waiting_;
    test::TestSignal waits_;
};

// The real libuv file layer with one step held: the `occurrence`-th call of `op` on a path that
// `matches` waits on the file loop until released, then runs; once its answer has gone to the
// caller, the watch's `answered` is set. A held close belongs to a file opened on such a path.
class HeldStepFilesystem : public LibuvFilesystem {
public:
    struct Step {
        StepOp op;
        std::function<bool(const std::string&)> matches;
        int occurrence = 1;
    };

    HeldStepFilesystem(LibuvLoop* loop, TaskManager* results, Step step,
                       std::shared_ptr<StepWatch> watch)
        : LibuvFilesystem(loop, results), step_(std::move(step)), watch_(std::move(watch)) {}

    using LibuvFilesystem::openFile;
    void openFile(const std::string& path, int mode, uint64_t size, FileCallback callback) override {
        ++watch_->calls;
        if (step_.op != StepOp::kClose || !takes(StepOp::kClose, path)) {
            LibuvFilesystem::openFile(path, mode, size, std::move(callback));
            return;
        }
        LibuvFilesystem::openFile(path, mode, size,
                                  [watch = watch_, callback](std::unique_ptr<File> file) {
                                      callback(file ? std::make_unique<HeldCloseFile>(std::move(file), watch)
                                                    : nullptr);
                                  });
    }
    void statFile(const std::string& path, StatCallback callback) override {
        LibuvFilesystem::statFile(path, held(StepOp::kStat, path, std::move(callback)));
    }
    void renameFile(const std::string& from, const std::string& to, ResultCallback callback) override {
        LibuvFilesystem::renameFile(from, to, held(StepOp::kRename, from, std::move(callback)));
    }
    void createFolder(const std::string& path, ResultCallback callback) override {
        LibuvFilesystem::createFolder(path, held(StepOp::kMkdir, path, std::move(callback)));
    }
    void scanFolder(const std::string& path, EntriesCallback callback) override {
        LibuvFilesystem::scanFolder(path, held(StepOp::kScan, path, std::move(callback)));
    }
    void removeFile(const std::string& path, ResultCallback callback) override {
        ++watch_->calls;
        LibuvFilesystem::removeFile(path, std::move(callback));
    }

private:
    class HeldCloseFile : public testing::ForwardingFile {
    public:
        HeldCloseFile(std::unique_ptr<File> inner, std::shared_ptr<StepWatch> watch)
            : ForwardingFile(std::move(inner)), watch_(std::move(watch)) {}
        void closeFile(ResultCallback callback) override {
            ++watch_->calls;
            watch_->hold.gate()();
            inner_->closeFile(answering(watch_, std::move(callback)));
        }

    private:
        std::shared_ptr<StepWatch> watch_;
    };

    // The callback, telling the watch once it has passed the answer on.
    template <class Callback>
    static Callback answering(std::shared_ptr<StepWatch> watch, Callback callback) {
        return [watch, callback](auto&&... args) {
            callback(std::forward<decltype(args)>(args)...);
            watch->answered.set();
        };
    }

    bool takes(StepOp op, const std::string& path) {
        return op == step_.op && step_.matches(path) && ++seen_ == step_.occurrence;
    }

    template <class Callback>
    Callback held(StepOp op, const std::string& path, Callback callback) {
        ++watch_->calls;
        if (!takes(op, path)) return callback;
        watch_->hold.gate()();
        return answering(watch_, std::move(callback));
    }

    const Step step_;
    std::shared_ptr<StepWatch> watch_;
    int seen_ = 0;  // file loop only
};

// Who goes while the step is held: the installer or publisher, or the owner of its services
// (the file system module with it, where the step's answer does not pass through the module
// again on its way to the run).
enum class StepGone { kUser, kServices };

struct StepCase {
    const char* name;
    bool publishing;  // a publisher's step, else an installer's
    StepOp op;
    // The held path, relative to the rig's folders; occurrence as in HeldStepFilesystem.
    std::function<bool(const std::string& path, const std::string& root)> matches;
    int occurrence;
    StepGone gone;
};

std::function<bool(const std::string&, const std::string&)> heldPathIs(std::string tail) {
    return [tail](const std::string& path, const std::string& root) { return path == root + tail; };
}
std::function<bool(const std::string&, const std::string&)> heldPathStartsWith(std::string head) {
    return [head](const std::string& path, const std::string& root) {
        return path.rfind(root + head, 0) == 0;
    };
}

class UpdateStepLifetimeTest : public testing::UpdateRig, public ::testing::WithParamInterface<StepCase> {
protected:
    // The file layer's results pass here; it outlives the layer.
    std::unique_ptr<ResultRelay> relay_;

    std::string release() const { return temp_.file("release"); }
    std::string output() const { return temp_.file("update-response.bin"); }

    static UpdateDescription description(std::vector<std::pair<std::string, std::string>> files,
                                         const std::function<std::string(const std::string&)>& hash) {
        UpdateDescription d;
        d.app = "com.velmora.desktop";
        d.platform = "Windows";
        d.updateUrl = "https://127.0.0.1/files";
        for (const auto& [path, content] : files) {
            d.paths.push_back(path);
            d.hashes.push_back(hash(content));
        }
        return d;
    }
};

// The run over a changed, an unchanged and a new file, or the publishing of a one-file release,
// held at the case's step; then the case's party goes, the step answers, and the test waits until
// the run has had its turn to hear that answer.
TEST_P(UpdateStepLifetimeTest, ALateStepAfterItsOwnerHasGoneTouchesNothing) {
    const StepCase& c = GetParam();
    const std::string base = temp_.file("");  // ends with "/"
    auto watch = std::make_shared<StepWatch>();
    relay_ = std::make_unique<ResultRelay>(&sdkLoop_);
    ResultRelay& relay = *relay_;
    filesystem_ = std::make_unique<HeldStepFilesystem>(
        &fsLoop_, &relay,
        HeldStepFilesystem::Step{c.op,
                                 [matches = c.matches, base](const std::string& path) {
                                     return matches(path, base);
                                 },
                                 c.occurrence},
        watch);

    const std::vector<std::pair<std::string, std::string>> files = {
        {"/Velmora.exe", "exe 1.8.3"}, {"/resources/licence.txt", "licence"}, {"/plugins/preview.dll", "p"}};
    write(install() + "/Velmora.exe", "exe 1.8.2");
    write(install() + "/resources/licence.txt", "licence");
    for (const auto& [path, content] : files) serve("https://127.0.0.1/files" + path, content);
    write(release() + "/a.txt", "a");
    const auto hashes = std::make_shared<std::map<std::string, std::string>>();
    for (const auto& [path, content] : files) (*hashes)[content] = hashOf(content);
    const UpdateDescription update = description(files, [&](const std::string& content) { return hashes->at(content); });

    // Counts the services' calls: a late step that goes on calls one at once.
    auto serviceCalls = std::make_shared<std::atomic<int>>(0);
    UpdateServices services = this->services();
    services.hashUpdateFile = [serviceCalls, hash = services.hashUpdateFile](auto data, auto done) {
        ++*serviceCalls;
        hash(std::move(data), std::move(done));
    };
    services.signUpdate = [serviceCalls, sign = services.signUpdate](auto data, auto key, auto done) {
        ++*serviceCalls;
        sign(std::move(data), std::move(key), std::move(done));
    };
    services.downloadFile = [serviceCalls, download = services.downloadFile](const std::string& url, auto done) {
        ++*serviceCalls;
        download(url, std::move(done));
    };

    // The installer or publisher lives in this holder, touched on the SDK loop only.
    struct Users {
        std::shared_ptr<UpdateInstaller> installer;
        std::shared_ptr<UpdatePublisher> publisher;
    };
    auto users = std::make_shared<Users>();
    auto heard = std::make_shared<test::TestSignal>();
    sdkLoop_.post([&, users, heard, services] {
        if (c.publishing) {
            users->publisher = std::make_shared<UpdatePublisher>(services);
            users->publisher->publish(release(), update, std::make_shared<const Bytes>(Bytes{1, 2, 3}),
                                      output(), [heard](Error) { heard->set(); });
        } else {
            users->installer = std::make_shared<UpdateInstaller>(services);
            users->installer->run(update, download(), install(), true, [heard](Error) { heard->set(); });
        }
    });
    ASSERT_TRUE(watch->hold.waitHeld()) << "the step was never taken";

    // Where the answer leaves the module at once, the module goes before the run hears it.
    const bool moduleGoes = c.gone == StepGone::kServices && c.op != StepOp::kClose;
    if (moduleGoes) relay.close(c.op == StepOp::kMkdir ? 1 : 0);
    auto gone = std::make_shared<test::TestSignal>();
    sdkLoop_.post([&, users, gone] {
        if (c.gone == StepGone::kUser) {
            users->installer.reset();
            users->publisher.reset();
        } else {
            servicesLifetime_.renew();
        }
        gone->set();
    });
    ASSERT_TRUE(gone->wait());
    const int servicesBefore = serviceCalls->load();
    watch->hold.release();
    if (moduleGoes) {
        ASSERT_TRUE(relay.waits().wait()) << "the step's answer never came";
        endFilesystem();
        relay.open();
    } else {
        ASSERT_TRUE(watch->answered.wait()) << "the step's answer never came";
    }
    const int callsAfterAnswer = watch->calls.load();

    // The run has had its turn once the SDK loop has passed the answer, and whatever it would
    // have started on the file loop has reached the back end once that loop has passed too.
    auto passed = std::make_shared<test::TestSignal>();
    sdkLoop_.post([this, passed, moduleGoes] {
        if (moduleGoes) {
            passed->set();
            return;
        }
        fsLoop_.post([passed] { passed->set(); });
    });
    ASSERT_TRUE(passed->wait());

    EXPECT_EQ(watch->calls.load(), callsAfterAnswer) << "the run went on in the file system";
    EXPECT_EQ(serviceCalls->load(), servicesBefore) << "the run went on in the services";
    EXPECT_FALSE(heard->isSet()) << "the run called back after its owner had gone";
}

std::string stepCaseName(const ::testing::TestParamInfo<StepCase>& info) {
    return std::string(info.param.name) + (info.param.gone == StepGone::kUser ? "_UserGone" : "_ServicesGone");
}

// Each step of an installer's run (Velmora.exe changes, preview.dll is new) and of a publishing.
std::vector<StepCase> stepCases() {
    const std::vector<StepCase> steps = {
        {"CheckReadsAnInstalledFile", false, StepOp::kClose, heldPathIs("install/Velmora.exe"), 1, StepGone::kUser},
        {"DownloadMakesItsFolder", false, StepOp::kMkdir, heldPathIs("download"), 1, StepGone::kUser},
        {"DownloadWritesTheFile", false, StepOp::kClose, heldPathIs("download/Velmora.exe"), 1, StepGone::kUser},
        {"InstallMakesTheStagingFolder", false, StepOp::kMkdir, heldPathStartsWith("download/_temp_"), 1, StepGone::kUser},
        {"InstallMovesTheCurrentVersionAway", false, StepOp::kRename, heldPathIs("install/Velmora.exe"), 1, StepGone::kUser},
        {"InstallLooksForACurrentVersion", false, StepOp::kStat, heldPathIs("install/plugins/preview.dll"), 2, StepGone::kUser},
        {"InstallMakesTheTargetFolder", false, StepOp::kMkdir, heldPathIs("install"), 1, StepGone::kUser},
        {"InstallMovesTheNewVersionIn", false, StepOp::kRename, heldPathIs("download/Velmora.exe"), 1, StepGone::kUser},
        {"PublishListsAFolder", true, StepOp::kScan, heldPathIs("release"), 1, StepGone::kUser},
        {"PublishExaminesAnEntry", true, StepOp::kStat, heldPathIs("release/a.txt"), 1, StepGone::kUser},
        {"PublishReadsAFile", true, StepOp::kClose, heldPathIs("release/a.txt"), 1, StepGone::kUser},
        {"PublishWritesTheList", true, StepOp::kClose, heldPathIs("update-response.bin"), 1, StepGone::kUser},
    };
    std::vector<StepCase> cases;
    for (StepGone gone : {StepGone::kUser, StepGone::kServices}) {
        for (StepCase c : steps) {
            c.gone = gone;
            cases.push_back(c);
        }
    }
    return cases;
}

INSTANTIATE_TEST_SUITE_P(EveryStep, UpdateStepLifetimeTest, ::testing::ValuesIn(stepCases()), stepCaseName);

}  // namespace
}  // namespace velmora
