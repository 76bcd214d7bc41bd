// The file side of an update run over real folders: what is checked, downloaded, installed and
// rolled back, and what each failure leaves on disk.
#include "action/update_installer.h"

#include "update_rig.h"

namespace velmora {
namespace {

using spdlog::level::err;
using spdlog::level::info;
using spdlog::level::warn;

// Base URL of the served files; each file's URL is this plus its path.
const std::string kUrl = "https://127.0.0.1/files";

// Each test starts with the old versions in the install folder and every new version served at
// kUrl plus its path.
class UpdateInstallerTest : public testing::UpdateRig {
protected:
    // One file of the release: path starts with '/', and newContent is both served and hashed into
    // the description.
    struct File {
        std::string path;
        std::string newContent;
        std::optional<std::string> oldContent;  // in the installation before the update
    };

    // A release: a changed executable, an unchanged file and a new one in a subfolder.
    std::vector<File> files_ = {
        {"/Velmora.exe", "exe 1.8.3", "exe 1.8.2"},
        {"/resources/licence.txt", "licence", "licence"},
        {"/plugins/preview.dll", std::string(100000, 'p'), std::nullopt},
    };

    // Only files with an old version are written, so preview.dll is missing from the install
    // folder and must be downloaded.
    void SetUp() override {
        UpdateRig::SetUp();
        for (const auto& f : files_) {
            if (f.oldContent) write(install() + f.path, *f.oldContent);
            serve(kUrl + f.path, f.newContent);
        }
    }

    // paths and hashes are parallel lists: hashes[i] is the hash of the new content of paths[i].
    UpdateDescription description() {
        UpdateDescription d;
        d.app = "com.velmora.desktop";
        d.platform = "Windows";
        d.updateUrl = kUrl;
        for (const auto& f : files_) {
            d.paths.push_back(f.path);
            d.hashes.push_back(hashOf(f.newContent));
        }
        return d;
    }

    std::shared_ptr<UpdateInstaller> installer() { return std::make_shared<UpdateInstaller>(services()); }

    // Runs the installer on the SDK loop and returns the Error passed to done; install false stops
    // after downloading. d is copied into the lambda.
    Error run(const UpdateDescription& d, bool install = true) {
        auto installer = this->installer();
        return onSdkLoop<Error>([&, installer, d](auto done) {
            installer->run(d, download(), this->install(), install, done);
        });
    }

    // The ternary yields an optional, so a new file without old content is expected to be absent
    // when newVersions is false.
    void expectInstalled(bool newVersions) {
        for (const auto& f : files_) {
            SCOPED_TRACE(f.path);
            EXPECT_EQ(read(install() + f.path), newVersions ? f.newContent : f.oldContent);
        }
    }
};

// licence.txt already matches, so only two files are fetched. The replaced Velmora.exe lands in
// the one staging folder, while preview.dll had no earlier version to keep there.
TEST_F(UpdateInstallerTest, InstallsWhatChangedAndKeepsThePreviousVersions) {
    test::LogCapture log;
    EXPECT_EQ(run(description()), Error(kSuccess));
    expectInstalled(true);
    // Only the two files that did not match were downloaded.
    EXPECT_EQ(downloads(), (std::vector<std::string>{kUrl + "/Velmora.exe", kUrl + "/plugins/preview.dll"}));
    const auto staging = stagingFolders();
    ASSERT_EQ(staging.size(), 1u);
    EXPECT_EQ(read(staging[0] + "/Velmora.exe"), "exe 1.8.2");
    EXPECT_FALSE(std::filesystem::exists(staging[0] + "/plugins/preview.dll"));
    EXPECT_FALSE(std::filesystem::exists(download() + "/Velmora.exe"));  // moved, not copied
    EXPECT_TRUE(log.contains(info, "File already in install folder: /resources/licence.txt"));
    EXPECT_TRUE(log.contains(info, "Update successfully downloaded"));
    EXPECT_TRUE(log.contains(info, "Update installation finished!"));
}

// When every installed file matches its hash, nothing is downloaded and no staging folder is made.
TEST_F(UpdateInstallerTest, NothingToDoWhenEverythingMatches) {
    for (const auto& f : files_) write(install() + f.path, f.newContent);
    test::LogCapture log;
    EXPECT_EQ(run(description()), Error(kSuccess));
    EXPECT_TRUE(downloads().empty());
    EXPECT_TRUE(stagingFolders().empty());
    for (const auto& f : files_)
        EXPECT_TRUE(log.contains(info, "File already in install folder: " + f.path));
}

// A download-folder copy whose hash matches is used as it is, so only preview.dll is fetched.
TEST_F(UpdateInstallerTest, AFileInTheDownloadFolderIsInstalledWithoutADownload) {
    write(download() + "/Velmora.exe", "exe 1.8.3");
    test::LogCapture log;
    EXPECT_EQ(run(description()), Error(kSuccess));
    expectInstalled(true);
    EXPECT_EQ(downloads(), std::vector<std::string>{kUrl + "/plugins/preview.dll"});
    EXPECT_TRUE(log.contains(info, "File already in download folder: /Velmora.exe"));
}

// With install false, the new versions stay in the download folder and the install folder keeps
// its old files.
TEST_F(UpdateInstallerTest, DownloadModeInstallsNothing) {
    EXPECT_EQ(run(description(), false), Error(kSuccess));
    expectInstalled(false);
    EXPECT_EQ(read(download() + "/plugins/preview.dll"), files_[2].newContent);
    EXPECT_TRUE(stagingFolders().empty());
}

// Empty lists still reach the success log and touch no folder.
TEST_F(UpdateInstallerTest, AnEmptyListSucceedsWithoutTouchingAnything) {
    UpdateDescription d = description();
    d.paths.clear();
    d.hashes.clear();
    test::LogCapture log;
    EXPECT_EQ(run(d), Error(kSuccess));
    EXPECT_TRUE(log.contains(info, "Update successfully downloaded"));
    EXPECT_TRUE(downloads().empty());
    EXPECT_TRUE(stagingFolders().empty());
}

TEST_F(UpdateInstallerTest, AnUnsafeListIsRefusedBeforeAnyFileIsTouched) {
    // Each bad path goes first in the list: a parent step, no leading '/', a backslash, a drive
    // letter, and a duplicate of a later entry. The whole list is refused with one error log
    // before any valid entry is downloaded.
    for (const std::string bad : {"/../outside.txt", "Velmora.exe", "/a\\b", "/C:/x", "/Velmora.exe"}) {
        SCOPED_TRACE(bad);
        UpdateDescription d = description();
        d.paths.insert(d.paths.begin(), bad);
        d.hashes.insert(d.hashes.begin(), hashOf("anything"));
        // The bad path is also served, so only the list check can stop its download.
        serve(kUrl + bad, "anything");
        test::LogCapture log;
        EXPECT_EQ(run(d), Error(kCryptographicError));
        EXPECT_EQ(log.count(err), 1u);
        EXPECT_TRUE(downloads().empty());
        EXPECT_TRUE(std::filesystem::is_empty(download()));
        expectInstalled(false);
    }
}

// preview.dll is served with content whose hash differs. That body is logged and not written,
// while Velmora.exe, fetched before it, is kept.
TEST_F(UpdateInstallerTest, ABodyWithTheWrongHashIsNeverWritten) {
    serve(kUrl + "/plugins/preview.dll", "tampered");
    test::LogCapture log;
    EXPECT_EQ(run(description()), Error(kTemporarilyUnavailable));
    EXPECT_FALSE(std::filesystem::exists(download() + "/plugins/preview.dll"));
    EXPECT_EQ(read(download() + "/Velmora.exe"), "exe 1.8.3");  // downloaded so far: kept
    expectInstalled(false);
    EXPECT_TRUE(log.contains(warn, "Hash mismatch for " + download() + "/plugins/preview.dll. It is " +
                                       hashOf("tampered") + " instead of " + hashOf(files_[2].newContent)));
    EXPECT_TRUE(log.contains(warn, "Error downloading file /plugins/preview.dll"));
}

// d points where nothing is served, so the first fetch fails and no later file is tried: only one
// download is recorded.
TEST_F(UpdateInstallerTest, AFailedDownloadEndsTheRun) {
    serve(kUrl + "/Velmora.exe", "");
    UpdateDescription d = description();
    d.updateUrl = "https://127.0.0.1/elsewhere";  // nothing is served there
    test::LogCapture log;
    EXPECT_EQ(run(d), Error(kTemporarilyUnavailable));
    EXPECT_EQ(downloads().size(), 1u);
    EXPECT_TRUE(log.contains(warn, "Error downloading file /Velmora.exe"));
    expectInstalled(false);
}

// Failures induced by a regular file where a folder must be (root ignores permissions).
TEST_F(UpdateInstallerTest, ADownloadFolderThatCannotBeMadeEndsTheRun) {
    // A two-level folder whose first level is a regular file in the download folder, so creating
    // plugins/sub fails.
    files_[2].path = "/plugins/sub/preview.dll";
    serve(kUrl + files_[2].path, files_[2].newContent);
    write(download() + "/plugins", "not a folder");
    test::LogCapture log;
    EXPECT_EQ(run(description()), Error(kTemporarilyUnavailable));
    EXPECT_TRUE(log.contains(warn, "Unable to create folder " + download() + "/plugins/sub for " +
                                       download() + "/plugins/sub/preview.dll"));
    expectInstalled(false);
}

TEST_F(UpdateInstallerTest, ADownloadThatCannotBeWrittenEndsTheRun) {
    // Writing a file inside it puts a folder at the target path, so the downloaded body cannot be
    // written there.
    write(download() + "/plugins/preview.dll/occupied", "");
    test::LogCapture log;
    EXPECT_EQ(run(description()), Error(kTemporarilyUnavailable));
    EXPECT_TRUE(log.contains(warn, "Unable to write 100000 byes to " + download() + "/plugins/preview.dll"));
    expectInstalled(false);
}

// The new first file cannot be installed because /blocked is a file. Nothing was installed before
// it, so no rollback runs and the other files keep their old versions.
TEST_F(UpdateInstallerTest, AFailureOnTheFirstFileNeedsNoRollback) {
    files_.insert(files_.begin(), File{"/blocked/sub/first.txt", "first", std::nullopt});
    serve(kUrl + "/blocked/sub/first.txt", "first");
    write(install() + "/blocked", "a file where a folder must be");
    test::LogCapture log;
    EXPECT_EQ(run(description()), Error(kTemporarilyUnavailable));
    EXPECT_TRUE(log.contains(err, "Unable to create folder for file"));
    EXPECT_TRUE(log.contains(err, "Error installing /blocked/sub/first.txt"));
    EXPECT_TRUE(log.contains(info, "Rollback not required"));
    EXPECT_TRUE(log.contains(err, "Update installation failed!"));
    // Index 0 is the blocked file, which never existed, so the comparison starts at 1.
    for (std::size_t i = 1; i < files_.size(); ++i) EXPECT_EQ(read(install() + files_[i].path), files_[i].oldContent);
}

// The last file fails after the first three are installed. Each of them is rolled back, and its
// new version returns to the download folder.
TEST_F(UpdateInstallerTest, ALaterFailureRollsEveryFileBack) {
    files_.push_back(File{"/blocked/last.txt", "last", std::nullopt});
    serve(kUrl + "/blocked/last.txt", "last");
    write(install() + "/blocked", "a file where a folder must be");
    test::LogCapture log;
    EXPECT_EQ(run(description()), Error(kTemporarilyUnavailable));
    // The failing file is dropped so that expectInstalled compares only the first three.
    files_.pop_back();
    expectInstalled(false);
    // The new versions are back in the download folder, ready for the next run.
    EXPECT_EQ(read(download() + "/Velmora.exe"), "exe 1.8.3");
    EXPECT_EQ(read(download() + "/plugins/preview.dll"), files_[2].newContent);
    EXPECT_TRUE(log.contains(info, "Starting rollback"));
    EXPECT_TRUE(log.contains(info, "Rolling back /Velmora.exe"));
    EXPECT_TRUE(log.contains(info, "Rolling back /plugins/preview.dll"));
    EXPECT_TRUE(log.contains(info, "Rollback finished"));
    // The blocking file itself is left untouched.
    EXPECT_EQ(read(install() + "/blocked"), "a file where a folder must be");
}

// installUpdate on its own: the failing file's previous version had already been moved away when
// its new version turned out to be missing, so the rollback must bring it back as well.
TEST_F(UpdateInstallerTest, TheFailingFileIsRolledBackWhenItsPreviousVersionWasMoved) {
    // Velmora.exe has its new version ready in the download folder; second.txt has none.
    write(download() + "/Velmora.exe", "exe 1.8.3");
    write(install() + "/second.txt", "second 1");  // its new version is missing
    auto installer = this->installer();
    test::LogCapture log;
    const bool ok = onSdkLoop<bool>([&, installer](auto done) {
        installer->installUpdate(download(), install(), {"/Velmora.exe", "/second.txt"}, done);
    });
    EXPECT_FALSE(ok);
    EXPECT_EQ(read(install() + "/Velmora.exe"), "exe 1.8.2");
    EXPECT_EQ(read(install() + "/second.txt"), "second 1");
    EXPECT_TRUE(log.contains(info, "Rolling back /second.txt"));
}

// The current version cannot be moved into the staging folder (a folder already stands there):
// the step fails and the current version is not overwritten.
TEST_F(UpdateInstallerTest, AFileIsNotOverwrittenWhenItsCurrentVersionCannotBeMoved) {
    // A folder at staging/Velmora.exe blocks moving the installed file there, so both versions
    // must stay where they were.
    write(download() + "/Velmora.exe", "exe 1.8.3");
    const std::string staging = temp_.file("staging");
    write(staging + "/Velmora.exe/occupied", "");
    auto installer = this->installer();
    test::LogCapture log;
    const bool ok = onSdkLoop<bool>([&, installer](auto done) {
        installer->installFile(download(), install(), staging, "/Velmora.exe", done);
    });
    EXPECT_FALSE(ok);
    EXPECT_EQ(read(install() + "/Velmora.exe"), "exe 1.8.2");
    EXPECT_EQ(read(download() + "/Velmora.exe"), "exe 1.8.3");
    EXPECT_TRUE(log.contains(err, "Unable to move the current version of " + install() + "/Velmora.exe away"));
}

// The hash text must match exactly: a prefix, an extra trailing '=', a missing file and a folder
// all fail.
TEST_F(UpdateInstallerTest, CheckFileComparesTheWholeHashText) {
    write(install() + "/a.txt", "content");
    auto installer = this->installer();
    const std::string right = hashOf("content");
    const struct {
        std::string path;
        std::string hash;
        bool match;
    } cases[] = {
        {install() + "/a.txt", right, true},
        {install() + "/a.txt", right.substr(0, 85), false},
        {install() + "/a.txt", right + "=", false},
        {install() + "/missing.txt", right, false},
        {install(), right, false},  // a folder
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path + " " + c.hash);
        EXPECT_EQ(onSdkLoop<bool>([&, installer](auto done) { installer->checkFile(c.path, c.hash, done); }),
                  c.match);
    }
}

// Cuts at the last '/' or '\\'; a path with neither comes back unchanged.
TEST(UpdateInstallerPaths, ParentFolder) {
    EXPECT_EQ(UpdateInstaller::parentFolder("./_update_files/plugins/a.dll"), "./_update_files/plugins");
    EXPECT_EQ(UpdateInstaller::parentFolder("./Velmora.exe"), ".");
    EXPECT_EQ(UpdateInstaller::parentFolder("C:\\x\\y.txt"), "C:\\x");
    EXPECT_EQ(UpdateInstaller::parentFolder("name"), "name");
}

}  // namespace
}  // namespace velmora
