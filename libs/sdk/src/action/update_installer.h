#pragma once
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "action/update_services.h"
#include "request/update_info.h"
#include "velmora/error.h"

namespace velmora {

// The file side of an update run: make every listed file present with its hash, download what
// is missing, and move the new files into the installation folder through a staging folder,
// putting the previous versions back when a step fails.
//
// Paths: a folder and a list path ("/" + names) are joined by plain concatenation, and so are
// the update URL and a list path. Files are handled one at a time, in list order, each held in
// memory whole.
//
// Threads: every operation is called on the loop that runs the update and returns at once; its
// callback runs exactly once, later, on that loop.
//
// Lifetime: the owner keeps the installer for as long as its work should go on (the update
// action lets its run's final callback hold it). Each step's continuation holds the installer's
// guard and the services' `alive` token, never the installer itself: once the installer or the
// services' owner is gone, the step in flight returns touching nothing and no callback follows.
class UpdateInstaller : private UpdateServices::User {
public:
    using Done = std::function<void(bool ok)>;

    explicit UpdateInstaller(UpdateServices services);

    // The whole run over a verified description: refuses an unsafe file list before touching a file
    // (Error kCryptographicError), checks each file in the installation folder, then in the
    // download folder, downloads what matches in neither (Error kTemporarilyUnavailable when that
    // fails), and with `install` moves every file that did not match in the installation folder
    // into it (Error kTemporarilyUnavailable after a rollback). Error kSuccess when every file is
    // in place.
    void run(const UpdateDescription& description, std::string downloadFolder,
             std::string installFolder, bool install, std::function<void(Error)> done);

    // True when the file can be read and its hash text is `hash`.
    void checkFile(const std::string& path, const std::string& hash, Done done);
    // Downloads `url` and writes it to `destination` (creating its folder) only when its hash
    // text is `hash`: a bad download never reaches the disk.
    void downloadFile(const std::string& url, const std::string& hash,
                      const std::string& destination, Done done);
    // Moves the listed files from the download folder into the installation folder, the
    // previous versions into a new staging folder (download folder + "/_temp_" + seconds since
    // 1970). On a failure the files moved so far are rolled back. True when all are installed;
    // an empty list is true at once and makes no staging folder.
    void installUpdate(const std::string& downloadFolder, const std::string& installFolder,
                       const std::vector<std::string>& paths, Done done);
    // Moves the current version of one file (installation folder + path) into the staging
    // folder and the new one from the source folder into its place. Fails before anything is
    // overwritten when a current version exists and cannot be moved away.
    void installFile(const std::string& sourceFolder, const std::string& installFolder,
                     const std::string& stagingFolder, const std::string& path, Done done);
    // Puts each entry's previous version back from the staging folder, moving the new version
    // back into the download folder; no entry's failure stops the others.
    void rollbackUpdate(const std::string& downloadFolder, const std::string& installFolder,
                        const std::string& stagingFolder, const std::vector<std::string>& paths,
                        std::function<void()> done);

    // The folder part of a path: the text before its last "/" or "\" (the whole path when it
    // has neither).
    static std::string parentFolder(const std::string& path);

private:
    struct DownloadRun;
    struct InstallRun;
    struct RollbackRun;
    // How installFile treats a current version that cannot be moved away: installing refuses to
    // go on, rolling back goes on (the previous version matters more than the new one).
    enum class Displace { kRequired, kBestEffort };
    // installFile's work; `moved` tells whether the current version went to the staging folder.
    void placeFile(const std::string& sourceFolder, const std::string& installFolder,
                   const std::string& stagingFolder, const std::string& path, Displace displace,
                   std::function<void(bool ok, bool moved)> done);
    void moveIntoPlace(const std::string& source, const std::string& target, bool moved,
                       std::function<void(bool ok, bool moved)> done);

    void checkNext(std::shared_ptr<DownloadRun> run);
    void installNext(std::shared_ptr<InstallRun> run);
    void rollbackNext(std::shared_ptr<RollbackRun> run);
};

}  // namespace velmora
