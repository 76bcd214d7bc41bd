/*
 * Brings a verified update's files into place in three chained passes, each driven by a shared run
 * record that its callbacks pass along. checkNext walks the list: it checks the installation
 * folder, then the download folder, and downloads whatever matches in neither. installNext then
 * moves the files that did not match in the installation folder through a staging folder, and
 * rollbackNext moves them back when one fails. Each pass advances its run's index only inside a
 * callback, so the next file starts only after the previous one has finished. placeFile and
 * moveIntoPlace do the two renames that install or restore a single file.
 */
#include "action/update_installer.h"

#include <spdlog/spdlog.h>

#include <chrono>
#include <limits>

#include "action/update_paths.h"
#include "filesystem/filesystem_module.h"
#include "http/url_path_escape.h"

namespace velmora {

// State of one checking and downloading pass. Every continuation holds it through a shared
// pointer, so it lives until the last callback has run, and done receives the run's final result.
struct UpdateInstaller::DownloadRun {
    UpdateDescription description;
    std::string downloadFolder;
    std::string installFolder;
    bool install = false;
    // Position in description.paths and, at the same position, in description.hashes.
    std::size_t index = 0;
    // The paths whose installation-folder copy did not match, in list order.
    std::vector<std::string> installList;
    std::function<void(Error)> done;
};

// State of one install pass: paths is the installList of the download pass and index is the file
// being placed, so paths before index are the ones already installed.
struct UpdateInstaller::InstallRun {
    std::string downloadFolder;
    std::string installFolder;
    std::string stagingFolder;
    std::vector<std::string> paths;
    std::size_t index = 0;
    Done done;
};

// State of one rollback pass over the files to restore, in the order they were installed, with the
// same three folders as the failed install pass.
struct UpdateInstaller::RollbackRun {
    std::string downloadFolder;
    std::string installFolder;
    std::string stagingFolder;
    std::vector<std::string> paths;
    std::size_t index = 0;
    std::function<void()> done;
};

UpdateInstaller::UpdateInstaller(UpdateServices services) : User(std::move(services)) {}

// Example: "/d/bin/a.dll" gives "/d/bin", "/x" gives an empty text, and a name with no separator
// is returned whole.
std::string UpdateInstaller::parentFolder(const std::string& path) {
    const std::size_t separator = path.find_last_of("/\\");
    return separator == std::string::npos ? path : path.substr(0, separator);
}

void UpdateInstaller::run(const UpdateDescription& description, std::string downloadFolder,
                          std::string installFolder, bool install,
                          std::function<void(Error)> done) {
    // The list comes from the network and its paths are joined to local folders: nothing is
    // read, downloaded or moved unless every one of them stays inside its folder.
    if (const std::string problem = updatePathsProblem(description.paths); !problem.empty()) {
        spdlog::error("Refusing the update file list: {}", problem);
        done(kCryptographicError);
        return;
    }
    // The description is copied into the run because the run outlives this call while the checks
    // go on asynchronously.
    auto run = std::make_shared<DownloadRun>();
    run->description = description;
    run->downloadFolder = std::move(downloadFolder);
    run->installFolder = std::move(installFolder);
    run->install = install;
    run->done = std::move(done);
    checkNext(std::move(run));
}

void UpdateInstaller::checkNext(std::shared_ptr<DownloadRun> run) {
    const auto& paths = run->description.paths;
    // Every path has been handled. Without install the download alone is the result; with install
    // only installList goes on, and an empty list succeeds at once.
    if (run->index >= paths.size()) {
        spdlog::info("Update successfully downloaded");
        if (!run->install) {
            run->done(kSuccess);
            return;
        }
        installUpdate(run->downloadFolder, run->installFolder, run->installList,
                      [run](bool ok) { run->done(ok ? kSuccess : kTemporarilyUnavailable); });
        return;
    }
    const std::string& path = paths[run->index];
    // Hashes are read at the same index as paths, so the description must carry at least one hash
    // for each path.
    const std::string& hash = run->description.hashes[run->index];
    // A matching copy in the installation folder needs neither a download nor an install, so it is
    // left off installList.
    checkFile(run->installFolder + path, hash, [this, run, path, hash](bool installed) {
        if (installed) {
            spdlog::info("File already in install folder: {}", path);
            ++run->index;
            checkNext(run);
            return;
        }
        // The path is recorded before the download check, so a file that is already downloaded but
        // not yet installed is still moved in.
        run->installList.push_back(path);
        checkFile(run->downloadFolder + path, hash, [this, run, path, hash](bool downloaded) {
            if (downloaded) {
                spdlog::info("File already in download folder: {}", path);
                ++run->index;
                checkNext(run);
                return;
            }
            // The listed path is a file name, not URL text: "#", "%", "?" or a blank in it
            // would otherwise cut or change the address.
            downloadFile(run->description.updateUrl + escapeUrlPath(path), hash,
                         run->downloadFolder + path, [this, run, path](bool ok) {
                             // A failed download ends the whole run at once: later files are not
                             // examined and nothing is installed.
                             if (!ok) {
                                 spdlog::warn("Error downloading file {}", path);
                                 run->done(kTemporarilyUnavailable);
                                 return;
                             }
                             ++run->index;
                             checkNext(run);
                         });
        });
    });
}

// Reads the whole file, hashes it through the services and compares the hash texts. A missing or
// unreadable file, or a failed hash, reports false rather than an error.
void UpdateInstaller::checkFile(const std::string& path, const std::string& hash, Done done) {
    services_.filesystem->readFile(
        path, step([this, hash, done](std::unique_ptr<std::vector<std::uint8_t>> content) {
            if (!content) {
                done(false);
                return;
            }
            // The read buffer becomes shared so the hashing call can keep it alive while it runs.
            std::shared_ptr<const UpdateServices::Bytes> data = std::move(content);
            services_.hashUpdateFile(
                data, step([hash, done](std::unique_ptr<UpdateServices::Bytes> digest) {
                    // A null digest counts as a mismatch.
                    done(digest && updateHashText(*digest) == hash);
                }));
        }));
}

void UpdateInstaller::downloadFile(const std::string& url, const std::string& hash,
                                   const std::string& destination, Done done) {
    spdlog::info("Starting download from {}", url);
    services_.downloadFile(url, step([this, hash, destination, done](bool ok,
                                                                     UpdateServices::Bytes body) {
        if (!ok) {
            done(false);
            return;
        }
        // The one copy of the file in memory: hashed and written from where it was received.
        auto data = std::make_shared<const UpdateServices::Bytes>(std::move(body));
        // Hashing comes before any folder is made, so a download with the wrong hash creates
        // nothing on disk.
        services_.hashUpdateFile(data, step([this, data, hash, destination,
                                             done](std::unique_ptr<UpdateServices::Bytes> digest) {
            if (!digest) {
                spdlog::warn("Error calculating hash for {}", destination);
                done(false);
                return;
            }
            if (const std::string text = updateHashText(*digest); text != hash) {
                spdlog::warn("Hash mismatch for {}. It is {} instead of {}", destination, text, hash);
                done(false);
                return;
            }
            // The destination's folder may not exist yet for a nested path such as "/bin/x.dll".
            const std::string folder = parentFolder(destination);
            services_.filesystem->recursiveMkdir(folder, step([this, data, folder, destination,
                                                               done](bool made) {
                if (!made) {
                    spdlog::warn("Unable to create folder {} for {}", folder, destination);
                    done(false);
                    return;
                }
                // A whole-file write takes a 32-bit length.
                if (data->size() > std::numeric_limits<std::uint32_t>::max()) {
                    // Example: a body above 4294967295 bytes is refused here rather than cut short
                    // by the cast below.
                    spdlog::warn("Unable to write {} byes to {}", data->size(), destination);
                    done(false);
                    return;
                }
                // data is captured by the write callback, which keeps the buffer alive until the
                // write ends.
                services_.filesystem->writeFile(
                    destination, data->data(), static_cast<std::uint32_t>(data->size()),
                    step([data, destination, done](bool written) {
                        if (written)
                            spdlog::info("File successfully downloaded: {}", destination);
                        else
                            spdlog::warn("Unable to write {} byes to {}", data->size(), destination);
                        done(written);
                    }));
            }));
        }));
    }));
}

void UpdateInstaller::installUpdate(const std::string& downloadFolder,
                                    const std::string& installFolder,
                                    const std::vector<std::string>& paths, Done done) {
    if (paths.empty()) {
        done(true);
        return;
    }
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(
                             std::chrono::system_clock::now().time_since_epoch())
                             .count();
    auto run = std::make_shared<InstallRun>();
    run->downloadFolder = downloadFolder;
    run->installFolder = installFolder;
    // Example: at 1234 seconds with download folder "/d", the staging folder is "/d/_temp_1234".
    run->stagingFolder = downloadFolder + "/_temp_" + std::to_string(seconds);
    run->paths = paths;
    run->done = std::move(done);
    installNext(std::move(run));
}

void UpdateInstaller::installNext(std::shared_ptr<InstallRun> run) {
    if (run->index >= run->paths.size()) {
        spdlog::info("Update installation finished!");
        run->done(true);
        return;
    }
    // Each install must displace the current version (kRequired), so a file that cannot be moved
    // aside stops the pass before anything is overwritten.
    placeFile(run->downloadFolder, run->installFolder, run->stagingFolder, run->paths[run->index],
              Displace::kRequired, [this, run](bool ok, bool moved) {
                  if (ok) {
                      ++run->index;
                      installNext(run);
                      return;
                  }
                  spdlog::error("Error installing {}", run->paths[run->index]);
                  // The failing file is rolled back too when its previous version has already
                  // gone to the staging folder: otherwise it would be missing after the rollback.
                  const auto end = run->paths.begin() + static_cast<std::ptrdiff_t>(run->index) +
                                   (moved ? 1 : 0);
                  // Example: a failure at index 2 rolls back paths 0 and 1, plus path 2 when moved
                  // is true. The pass reports false only after the rollback finishes, whatever the
                  // rollback achieved.
                  rollbackUpdate(run->downloadFolder, run->installFolder, run->stagingFolder,
                                       std::vector<std::string>(run->paths.begin(), end), [run] {
                                           spdlog::error("Update installation failed!");
                                           run->done(false);
                                       });
              });
}

void UpdateInstaller::installFile(const std::string& sourceFolder, const std::string& installFolder,
                                  const std::string& stagingFolder, const std::string& path,
                                  Done done) {
    // The moved flag is dropped here; only installNext needs it, to decide how far to roll back.
    placeFile(sourceFolder, installFolder, stagingFolder, path, Displace::kRequired,
              [done](bool ok, bool) { done(ok); });
}

void UpdateInstaller::placeFile(const std::string& sourceFolder, const std::string& installFolder,
                                const std::string& stagingFolder, const std::string& path,
                                Displace displace, std::function<void(bool ok, bool moved)> done) {
    // All three names are plain concatenations, so path must start with "/" as updatePathsProblem
    // requires.
    const std::string target = installFolder + path;
    const std::string staged = stagingFolder + path;
    const std::string source = sourceFolder + path;
    spdlog::info("Installing file: {}", target);
    services_.filesystem->recursiveMkdir(parentFolder(staged), step([this, target, staged, source, displace,
                                                  done](bool made) {
        if (!made) {
            spdlog::error("Unable to create folder for temp file");
            // In best-effort mode a staging folder that cannot be made does not stop the work: the
            // rename below is still attempted.
            if (displace == Displace::kRequired) {
                done(false, false);
                return;
            }
        }
        services_.filesystem->rename(target, staged, step([this, target, source, displace,
                                                           done](bool moved) {
            // moved is passed on so the caller learns that a staged copy exists even if placing
            // the new file then fails.
            if (moved || displace == Displace::kBestEffort) {
                moveIntoPlace(source, target, moved, done);
                return;
            }
            // A file that is new in this update has nothing to move away; any other failure
            // would let the new file overwrite the only copy of the previous version.
            services_.filesystem->stat(target, step([this, target, source, done](
                                                        std::int32_t, std::int64_t, std::uint64_t,
                                                        bool exists) {
                // The first three stat values are unused; only whether the target exists decides.
                if (exists) {
                    spdlog::error("Unable to move the current version of {} away", target);
                    done(false, false);
                    return;
                }
                // moved is false because there is no previous version of this path to restore.
                moveIntoPlace(source, target, false, done);
            }));
        }));
    }));
}

void UpdateInstaller::moveIntoPlace(const std::string& source, const std::string& target,
                                    bool moved, std::function<void(bool ok, bool moved)> done) {
    // The target's folder is created for files that are new in a subfolder of the installation.
    services_.filesystem->recursiveMkdir(parentFolder(target), step([this, source, target, moved,
                                                                     done](bool made) {
        if (!made) {
            spdlog::error("Unable to create folder for file");
            done(false, moved);
            return;
        }
        services_.filesystem->rename(source, target, step([target, moved, done](bool placed) {
            if (placed) spdlog::info("File installed: {}", target);
            // Only placed decides ok; moved is reported unchanged from the staging step.
            done(placed, moved);
        }));
    }));
}

void UpdateInstaller::rollbackUpdate(const std::string& downloadFolder,
                                     const std::string& installFolder,
                                     const std::string& stagingFolder,
                                     const std::vector<std::string>& paths,
                                     std::function<void()> done) {
    if (paths.empty()) {
        spdlog::info("Rollback not required");
        done();
        return;
    }
    spdlog::info("Starting rollback");
    auto run = std::make_shared<RollbackRun>();
    run->downloadFolder = downloadFolder;
    run->installFolder = installFolder;
    run->stagingFolder = stagingFolder;
    run->paths = paths;
    run->done = std::move(done);
    rollbackNext(std::move(run));
}

void UpdateInstaller::rollbackNext(std::shared_ptr<RollbackRun> run) {
    if (run->index >= run->paths.size()) {
        spdlog::info("Rollback finished");
        run->done();
        return;
    }
    const std::string& path = run->paths[run->index];
    spdlog::info("Rolling back {}", path);
    // The roles of the folders swap: the new version goes back to the download folder and the
    // kept previous version returns from the staging folder.
    placeFile(run->stagingFolder, run->installFolder, run->downloadFolder, path,
              Displace::kBestEffort, [this, run](bool, bool) {
                  ++run->index;
                  rollbackNext(run);
              });
}

}  // namespace velmora
