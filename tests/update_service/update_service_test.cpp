// The update service as a user meets it: the real executable, copied into an installation
// folder with an older client, run against a loopback service that serves a release signed by
// the SDK's own publish mode, and against tampered variants of that release.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <regex>
#include <sstream>
#include <thread>

#include <sys/stat.h>

#include "UpdateResponse_generated.h"
#include "request/update_info.h"
#include "support/arrival_gate.h"
#include "support/child_process.h"
#include "support/command_output.h"
#include "support/file_bytes.h"
#include "support/held_answer.h"
#include "support/loopback_https_service.h"
#include "support/pe_image_writer.h"
#include "support/release_service.h"
#include "support/temp_folder.h"
#include "support/update_service_run.h"
#include "platform/single_instance_lock.h"
#include "platform/user_name.h"

namespace velmora {
namespace {

namespace fs = std::filesystem;
using Snapshot = std::map<std::string, std::vector<std::uint8_t>>;

const std::string kDeployment = VELMORA_E2E_DEPLOYMENT;
// How a run ends: the release in place (installed now or before), or the installation left to
// another run that is updating it.
const std::string kInstalled = "Update installed";
const std::string kLeftToAnotherRun = "Another run is updating the installation";

void writeText(const std::string& path, const std::string& text) {
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

std::string quoted(const std::string& text) { return "'" + text + "'"; }

// Every regular file under `folder` by relative path, without the update's own folder and the
// service binary.
Snapshot snapshot(const std::string& folder) {
    Snapshot files;
    for (auto it = fs::recursive_directory_iterator(folder); it != fs::recursive_directory_iterator(); ++it) {
        const std::string relative = fs::relative(it->path(), folder).generic_string();
        if (relative == "_update_files" || relative == "update_service") {
            it.disable_recursion_pending();
            continue;
        }
        if (it->is_regular_file()) files[relative] = test::readBytes(it->path());
    }
    return files;
}

// An ECDSA signature in the DER form openssl writes, as the 96 bytes r || s of P-384.
std::vector<std::uint8_t> rawSignature(const std::vector<std::uint8_t>& der) {
    std::vector<std::uint8_t> raw;
    std::size_t at = 2;  // SEQUENCE and its one-byte length
    for (int part = 0; part < 2; ++part) {
        const std::size_t length = der.at(at + 1);
        std::vector<std::uint8_t> value(der.begin() + at + 2, der.begin() + at + 2 + length);
        while (value.size() > 48 && value.front() == 0) value.erase(value.begin());
        raw.insert(raw.end(), 48 - value.size(), 0);
        raw.insert(raw.end(), value.begin(), value.end());
        at += 2 + length;
    }
    return raw;
}

class UpdateServiceTest : public ::testing::Test {
public:  // the tampering steps below reach in from lambdas
    void SetUp() override {
        // Any start of the service that forgot the test's own runtime folder meets this hold,
        // exits at once without a word and fails its test, on any machine and at any load.
        ASSERT_TRUE(usualLock_.held()) << "the usual lock cannot be held: " << usualLock_.path();
        writeClient(release(), {1, 8, 3, 0}, true);
        freshInstallation();
        before_ = snapshot(install());
    }

    // The older client with the service beside it, in place of whatever the installation holds.
    void freshInstallation() const {
        fs::remove_all(install());
        writeClient(install(), {1, 8, 2, 0}, false);
        fs::copy_file(VELMORA_E2E_UPDATE_SERVICE, install() + "/update_service");
    }

    // A changed executable, a changed and a new file in subfolders, and one file left alone.
    static void writeClient(const std::string& folder, FileVersion version, bool newRelease) {
        fs::create_directories(folder);
        ASSERT_TRUE(test::writePeImage(folder + "/Velmora.exe", test::PeImageOptions{version}));
        writeText(folder + "/resources/version.txt",
                  "Velmora " + std::to_string(version.major) + "." + std::to_string(version.minor) + "." +
                      std::to_string(version.build) + "\n");
        writeText(folder + "/resources/licence.txt", "unchanged since 1.0\n");
        if (newRelease) writeText(folder + "/plugins/preview.dll", std::string(200000, '\x5a') + "end");
    }

    std::string release() const { return temp_.file("release"); }
    std::string install() const { return temp_.file("install"); }
    std::string response() const { return temp_.file("update-response.bin"); }
    std::string filesUrl() const { return "https://127.0.0.1:" + std::to_string(VELMORA_E2E_PORT) + "/files"; }

    // Signs the release folder with the publish mode; true when the tool succeeded.
    bool publish(const std::string& app = "com.velmora.desktop",
                 const std::string& key = kDeployment + "/update-key.der") {
        const std::string command = quoted(VELMORA_E2E_PUBLISH) + " --folder " + quoted(release()) +
                                    " --output " + quoted(response()) + " --url " + quoted(filesUrl()) +
                                    " --key " + quoted(key) + " --app " + quoted(app) +
                                    " --platform Windows --version 1080300 --changelog 'Release 1.8.3.0'" +
                                    " >/dev/null 2>&1; echo $?";
        return test::commandOutput(command) == "0\n";
    }

    void serve(std::function<void()> beforeListAnswer = {}) {
        test::serveRelease(service_, response(), release(), std::move(beforeListAnswer));
        service_.start(VELMORA_E2E_PORT);
        ASSERT_EQ(service_.port(), VELMORA_E2E_PORT) << "the deployment's port is taken";
    }

    // Runs the service from another folder: it must find its installation on its own. Its lock
    // goes into the test's own runtime folder, as a user session's would, so that another test
    // run on this machine (another build's, or another clone's) holds a lock of its own.
    test::ChildResult runService(test::OutputReading reading = test::OutputReading::kAll,
                                 std::chrono::seconds limit = std::chrono::seconds(120)) const {
        return test::runUpdateService(install() + "/update_service", runtime(), limit, reading);
    }
    std::string runtime() const { return temp_.file("runtime"); }
    // A run with its session's runtime folder elsewhere: another user's run, as far as the
    // per-user lock can tell, or this user's started before its session's folder existed.
    test::ChildResult runServiceWithRuntime(const std::string& name) const {
        return test::runUpdateService(install() + "/update_service", temp_.file(name));
    }

    // Files in the download folder outside the staging folders, which keep previous versions.
    std::vector<std::string> downloadsLeft() const {
        std::vector<std::string> left;
        const std::string downloads = install() + "/_update_files";
        if (!fs::exists(downloads)) return left;
        for (auto it = fs::recursive_directory_iterator(downloads); it != fs::recursive_directory_iterator(); ++it) {
            if (it.depth() == 0 && std::regex_match(it->path().filename().string(), std::regex("_temp_[0-9]+")))
                it.disable_recursion_pending();
            else if (!it->is_directory())
                left.push_back(fs::relative(it->path(), downloads).generic_string());
        }
        return left;
    }

    // The published description, re-signed with the deployment's key after `change`.
    void resign(const std::function<void(UpdateDescription&)>& change) {
        const auto published = test::readBytes(response());
        const auto* root = GetSizePrefixedUpdateResponse(published.data());
        auto description = readUpdateInfo({root->updateInfo()->data(), root->updateInfo()->size()});
        ASSERT_TRUE(description);
        change(*description);
        const auto info = buildUpdateInfo(*description);
        test::writeBytes(temp_.file("info.bin"), info);
        test::commandOutput("openssl dgst -sha512 -sign " + quoted(kDeployment + "/update-key.pem") + " -out " +
                            quoted(temp_.file("info.sig")) + " " + quoted(temp_.file("info.bin")));
        test::writeBytes(response(), buildUpdateResponse(info, rawSignature(test::readBytes(temp_.file("info.sig")))));
    }

    void replaceSignature(const std::vector<std::uint8_t>& signature) {
        const auto published = test::readBytes(response());
        const auto* root = GetSizePrefixedUpdateResponse(published.data());
        test::writeBytes(response(),
                         buildUpdateResponse({root->updateInfo()->data(), root->updateInfo()->size()}, signature));
    }

    test::UsualUpdateServiceLockHold usualLock_;
    test::TempFolder temp_;
    test::LoopbackHttpsService service_{*test::readText(kDeployment + "/service-cert.pem"),
                                        *test::readText(kDeployment + "/service-key.pem")};
    Snapshot before_;
};

TEST_F(UpdateServiceTest, InstallsTheSignedReleaseAndKeepsThePreviousVersions) {
    // python3-pefile reads the installed client's version as the service will.
    EXPECT_EQ(test::commandOutput("/usr/bin/python3 -c \"import pefile,sys; p=pefile.PE(sys.argv[1]); "
                                  "f=p.VS_FIXEDFILEINFO[0]; print(f.FileVersionMS>>16, f.FileVersionMS&0xffff, "
                                  "f.FileVersionLS>>16, f.FileVersionLS&0xffff)\" " +
                                  quoted(install() + "/Velmora.exe")),
              "1 8 2 0\n");
    ASSERT_TRUE(publish());
    serve();
    const test::ChildResult run = runService();
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_NE(run.output.find("Velmora version code: 1080200"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("Update installed"), std::string::npos) << run.output;
    EXPECT_EQ(snapshot(install()), snapshot(release()));

    // The previous versions of the replaced files are kept in one staging folder.
    std::vector<fs::path> staging;
    for (const auto& entry : fs::directory_iterator(install() + "/_update_files"))
        if (std::regex_match(entry.path().filename().string(), std::regex("_temp_[0-9]+"))) staging.push_back(entry.path());
    ASSERT_EQ(staging.size(), 1u);
    EXPECT_EQ(test::readBytes(staging[0] / "Velmora.exe"), before_.at("Velmora.exe"));
    EXPECT_EQ(test::readBytes(staging[0] / "resources/version.txt"), before_.at("resources/version.txt"));
    EXPECT_FALSE(fs::exists(staging[0] / "resources/licence.txt"));
}

// A launcher that pipes the log and stops reading after the first line: the run still ends
// with exit code 0 and the whole release installed, not half of it.
TEST_F(UpdateServiceTest, AReaderThatClosesTheLogDoesNotStopTheInstallation) {
    ASSERT_TRUE(publish());
    serve();
    const test::ChildResult run = runService(test::OutputReading::kFirstLineOnly);
    EXPECT_EQ(run.signal, 0);
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(snapshot(install()), snapshot(release()));
}

// Names that need escaping in a URL are installed byte for byte; names the installer would
// refuse are refused when publishing, not signed into a list every client rejects.
TEST_F(UpdateServiceTest, OddFileNamesAreInstalledOrRefusedAtPublish) {
    const struct {
        const char* name;
        bool published;
    } cases[] = {
        {"docs/read me.txt", true},
        {"a#b.bin", true},
        {"100%.txt", true},
        {"q?x=1&y=2.txt", true},
        {"caf\xc3\xa9/\xe6\x97\xa5\xe6\x9c\xac.txt", true},
        {"a:b", false},
        {"back\\slash.txt", false},
    };
    serve();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string added = release() + "/" + c.name;
        const std::string content = std::string("content of ") + c.name;
        writeText(added, content);
        fs::remove(response());
        EXPECT_EQ(publish(), c.published);
        if (c.published) {
            test::serveRelease(service_, response(), release());
            const test::ChildResult run = runService();
            EXPECT_EQ(run.exitCode, 0);
            EXPECT_NE(run.output.find("Update installed"), std::string::npos) << run.output;
            EXPECT_EQ(test::readText(install() + "/" + c.name), content);
        } else {
            EXPECT_FALSE(fs::exists(response()));
        }
        fs::remove(added);
    }
}

// A FIFO or a device at a listed path is no file to read: it never matches, the run ends
// promptly with the release installed, and the lock is free for the next run.
TEST_F(UpdateServiceTest, SpecialFilesAtListedPathsNeitherHangNorBlockTheNextRun) {
    const auto fifo = [](const std::string& path) {
        fs::create_directories(fs::path(path).parent_path());
        fs::remove(path);
        ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
    };
    const auto device = [](const std::string& path) {
        fs::create_directories(fs::path(path).parent_path());
        fs::remove(path);
        fs::create_symlink("/dev/zero", path);
    };
    const struct {
        const char* name;
        std::function<void(const std::string&)> make;
        const char* folder;  // under the installation
    } cases[] = {
        {"FIFO in the installation", fifo, ""},
        {"FIFO in the download folder", fifo, "/_update_files"},
        {"device in the installation", device, ""},
        {"device in the download folder", device, "/_update_files"},
    };
    ASSERT_TRUE(publish());
    serve();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        freshInstallation();
        c.make(install() + c.folder + "/resources/version.txt");
        const test::ChildResult run = runService(test::OutputReading::kAll, std::chrono::seconds(60));
        EXPECT_EQ(run.exitCode, 0) << run.output;
        EXPECT_NE(run.output.find("Update installed"), std::string::npos) << run.output;
        EXPECT_EQ(snapshot(install()), snapshot(release()));
        const test::ChildResult next = runService();
        EXPECT_NE(next.output.find("File already in install folder: /resources/version.txt"),
                  std::string::npos)
            << next.output;
    }
}

TEST_F(UpdateServiceTest, TamperedReleasesLeaveTheInstallationAlone) {
    const struct {
        const char* name;
        std::function<void(UpdateServiceTest&)> tamper;
        const char* error;
    } cases[] = {
        {"flipped byte in the description",
         [](UpdateServiceTest& t) {
             auto bytes = test::readBytes(t.response());
             const std::string text(bytes.begin(), bytes.end());
             const std::size_t at = text.find("Release 1.8.3.0");
             ASSERT_NE(at, std::string::npos);
             bytes[at] ^= 0x01;
             test::writeBytes(t.response(), bytes);
         },
         "Cryptographic error"},
        {"signed with another key",
         [](UpdateServiceTest& t) {
             const std::string other = t.temp_.file("other-key.der");
             test::commandOutput("openssl ecparam -name secp384r1 -genkey -noout | openssl pkcs8 -topk8 -nocrypt "
                                 "-outform DER -out " + quoted(other));
             ASSERT_TRUE(t.publish("com.velmora.desktop", other));
         },
         "Cryptographic error"},
        {"empty signature", [](UpdateServiceTest& t) { t.replaceSignature({}); }, "Cryptographic error"},
        {"a file body with the wrong hash",
         [](UpdateServiceTest& t) { writeText(t.release() + "/plugins/preview.dll", "tampered"); },
         "Temporarily unavailable"},
        {"an unsafe path",
         [](UpdateServiceTest& t) {
             t.resign([](UpdateDescription& d) {
                 d.paths.push_back("/../escaped.txt");
                 d.hashes.push_back(d.hashes.front());
             });
         },
         "Cryptographic error"},
        {"another application's list",
         [](UpdateServiceTest& t) { ASSERT_TRUE(t.publish("com.velmora.mobile")); },
         "Cryptographic error"},
        {"a missing file", [](UpdateServiceTest& t) { fs::remove(t.release() + "/plugins/preview.dll"); },
         "Temporarily unavailable"},
    };
    ASSERT_TRUE(publish());
    const auto published = test::readBytes(response());
    const Snapshot releaseFiles = snapshot(release());
    serve();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::writeBytes(response(), published);
        for (const auto& [path, bytes] : releaseFiles) test::writeBytes(release() + "/" + path, bytes);
        c.tamper(*this);
        const test::ChildResult run = runService();
        EXPECT_EQ(run.exitCode, 0);
        EXPECT_NE(run.output.find(std::string("Update not installed: ") + c.error), std::string::npos) << run.output;
        EXPECT_EQ(snapshot(install()), before_);
    }
}

// While a run works on the installation, a second run ends at once and leaves it alone: a
// second start of the same user without a trace (its per-user lock is held), another user's
// run (here one with a runtime folder of its own, so its per-user lock is another lock) with a
// line that says why. Neither asks the service anything; the first run installs the release.
TEST_F(UpdateServiceTest, ASecondRunBesideAWorkingOneEndsAtOnce) {
    const struct {
        const char* name;
        const char* runtime;
        bool silent;  // no output at all; otherwise the line that another run is at work
    } cases[] = {
        {"same user", "runtime", true},
        {"another user", "another-user-runtime", false},
    };
    ASSERT_TRUE(publish());
    serve();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        freshInstallation();
        service_.clearRequests();
        // The first run waits for its answer, holding its locks, while the second one runs.
        test::HeldAnswer answer;
        service_.script("/api", {answer.fault()});
        test::ChildResult first;
        std::thread firstRun([&] { first = runService(); });
        const bool held = answer.waitHeld();
        const test::ChildResult second = held ? runServiceWithRuntime(c.runtime) : test::ChildResult{};
        const Snapshot whileHeld = snapshot(install());
        answer.release();
        firstRun.join();  // before any assertion returns: a joinable thread must not go out of scope
        ASSERT_TRUE(held);
        EXPECT_EQ(second.exitCode, 0);
        if (c.silent)
            EXPECT_EQ(second.output, "");
        else
            EXPECT_NE(second.output.find(kLeftToAnotherRun), std::string::npos) << second.output;
        EXPECT_EQ(second.output.find(kInstalled), std::string::npos) << second.output;
        EXPECT_EQ(second.output.find("Update not installed"), std::string::npos) << second.output;
        EXPECT_EQ(whileHeld, before_);
        EXPECT_EQ(service_.requestCount("/api"), 1u) << first.output;
        EXPECT_NE(first.output.find(kInstalled), std::string::npos) << first.output;
        EXPECT_EQ(snapshot(install()), snapshot(release()));
    }
}

// Two runs on one installation with runtime folders of their own, as two users of a shared
// installation have, started together and answered at one moment: whichever holds the
// installation installs the release and the other leaves it alone. No run reports an update
// installed that is not in place, none rolls back over the files the other installed, and no
// downloaded file stays behind. Rounds, because which run wins differs from one to the next.
TEST_F(UpdateServiceTest, TwoRunsOnOneInstallationNeverInterleave) {
    constexpr int kRounds = 20;
    ASSERT_TRUE(publish());
    // Each answer with the list waits until both runs have asked for it, or one run has ended
    // without asking: their file work then starts together, however the machine runs them.
    // Shared with the service's handler, which the fixture keeps beyond this test's body.
    const auto bothAsked = std::make_shared<test::ArrivalGate>(2);
    serve([bothAsked] { bothAsked->arrive(); });
    const Snapshot released = snapshot(release());
    for (int round = 0; round < kRounds; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        freshInstallation();
        bothAsked->reset();
        test::ChildResult runs[2];
        std::thread other([&] {
            runs[1] = runServiceWithRuntime("runtime-b");
            bothAsked->open();
        });
        runs[0] = runServiceWithRuntime("runtime-a");
        bothAsked->open();
        other.join();
        EXPECT_EQ(snapshot(install()), released);
        for (const test::ChildResult& run : runs) {
            EXPECT_EQ(run.exitCode, 0);
            EXPECT_TRUE(run.output.find(kInstalled) != std::string::npos ||
                        run.output.find(kLeftToAnotherRun) != std::string::npos)
                << run.output;
        }
        EXPECT_EQ(downloadsLeft(), std::vector<std::string>{});
        if (HasFailure()) break;  // one round's story is enough to read
    }
}

// The lock is per user and per runtime folder: a run whose session gives it a runtime folder of its
// own installs even while the lock in the usual folder is held (here by the fixture, for the
// whole test).
TEST_F(UpdateServiceTest, ALockHeldInAnotherRuntimeFolderDoesNotStopTheRun) {
    ASSERT_TRUE(publish());
    serve();
    EXPECT_EQ(SingleInstanceLock("VelmoraUpdateService" + currentUserName()).state(),
              SingleInstanceLock::State::HeldElsewhere);
    const test::ChildResult run = runService();
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_NE(run.output.find("Update installed"), std::string::npos) << run.output;
    EXPECT_TRUE(fs::exists(SingleInstanceLock::lockFilePath(runtime(), "VelmoraUpdateService" + currentUserName())));
}

}  // namespace
}  // namespace velmora
