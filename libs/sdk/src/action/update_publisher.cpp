/*
 * Builds a signed update response from a release folder. scanFolder and scanNext walk the tree one
 * entry at a time, appending each regular file's listed path and hash text to the description.
 * publish then validates the list and signs the encoded description, and write stores the response
 * and logs it. The Level records of all nested folders append to the same two vectors through
 * pointers, so entries appear in the order their files finished hashing.
 */
#include "action/update_publisher.h"

#include <spdlog/spdlog.h>

#include "action/update_paths.h"
#include "filesystem/filesystem_module.h"
#include "request/request_catalogue.h"

namespace velmora {

// One folder level of a scan: its entries and the next one to examine.
struct UpdatePublisher::Level {
    // The folder's path on disk.
    std::string folder;
    // The listed path of this folder, empty at the top level.
    std::string prefix;
    // These point to the caller's vectors and are shared by every nested level.
    Paths* paths = nullptr;
    Paths* hashes = nullptr;
    std::vector<std::string> entries;
    std::size_t index = 0;
    std::function<void(bool)> done;
};

UpdatePublisher::UpdatePublisher(UpdateServices services) : User(std::move(services)) {}

void UpdatePublisher::publish(const std::string& folder, UpdateDescription release,
                              std::shared_ptr<const UpdateServices::Bytes> privateKey,
                              const std::string& output, std::function<void(Error)> done) {
    // The release's own lists are dropped so that only the scanned files are listed and signed.
    auto description = std::make_shared<UpdateDescription>(std::move(release));
    description->paths.clear();
    description->hashes.clear();
    scanFolder(folder, "", description->paths, description->hashes,
               [this, description, privateKey, output, done](bool scanned) {
                   if (!scanned) {
                       done(kNotFound);
                       return;
                   }
                   // A list that every client would refuse must not be signed: the refusal would
                   // look like a wrong signature on every client, run after run.
                   if (const std::string problem = updatePathsProblem(description->paths);
                       !problem.empty()) {
                       spdlog::error("Refusing to publish: {}", problem);
                       done(kWrongParameters);
                       return;
                   }
                   // The same encoded bytes are signed and then embedded in the response, so the
                   // signature covers exactly what is shipped.
                   auto info = std::make_shared<const UpdateServices::Bytes>(
                       buildUpdateInfo(*description));
                   services_.signUpdate(
                       info, privateKey,
                       step([this, info, output,
                             done](std::unique_ptr<UpdateServices::Bytes> signature) {
                           if (!signature) {
                               done(kCryptographicError);
                               return;
                           }
                           write(std::make_shared<const UpdateServices::Bytes>(
                                     buildUpdateResponse(*info, *signature)),
                                 output, done);
                       }));
               });
}

void UpdatePublisher::write(std::shared_ptr<const UpdateServices::Bytes> response,
                            const std::string& output, std::function<void(Error)> done) {
    // A whole-file write: a shorter list never keeps the tail of an older one.
    services_.filesystem->writeFile(
        output, response->data(), static_cast<std::uint32_t>(response->size()),
        step([response, done](bool written) {
            if (!written) {
                done(kIoError);
                return;
            }
            // The written bytes are decoded back with the update request's response format, giving
            // a readable log.
            const auto& wire = *requestWire(RequestKind::Update).response;
            spdlog::info("Update info:\n{}", wire.toText(response->data(), response->size()));
            // The whole response is also logged as URL-safe Base64 text.
            spdlog::info("Base64 info: {}", updateHashText(*response));
            done(kSuccess);
        }));
}

void UpdatePublisher::scanFolder(const std::string& folder, const std::string& prefix,
                                 Paths& paths, Paths& hashes, std::function<void(bool)> done) {
    auto level = std::make_shared<Level>();
    level->folder = folder;
    level->prefix = prefix;
    level->paths = &paths;
    level->hashes = &hashes;
    level->done = std::move(done);
    services_.filesystem->scandir(
        folder, step([this, level](std::unique_ptr<std::vector<std::string>> entries) {
            if (!entries) {
                level->done(false);
                return;
            }
            level->entries = std::move(*entries);
            scanNext(level);
        }));
}

void UpdatePublisher::scanNext(std::shared_ptr<Level> level) {
    if (level->index >= level->entries.size()) {
        level->done(true);
        return;
    }
    // index advances before the asynchronous steps, so each entry is taken only once.
    const std::string name = level->entries[level->index++];
    const std::string path = level->folder + "/" + name;
    // Example: scanning "rel" with an entry "bin" that holds "a.exe" reads "rel/bin/a.exe" and
    // lists "/bin/a.exe".
    const std::string listed = level->prefix + "/" + name;
    services_.filesystem->stat(path, step([this, level, path, listed](std::int32_t kind, std::int64_t,
                                                                      std::uint64_t, bool ok) {
        if (!ok) {
            level->done(false);
            return;
        }
        // Any kind other than a regular file is scanned as a folder, and a failure there fails
        // this level too.
        if (kind != kRegularFileKind) {
            scanFolder(path, listed, *level->paths, *level->hashes, [this, level](bool scanned) {
                if (!scanned) {
                    level->done(false);
                    return;
                }
                scanNext(level);
            });
            return;
        }
        services_.filesystem->readFile(
            path, step([this, level, listed](std::unique_ptr<std::vector<std::uint8_t>> content) {
                if (!content) {
                    level->done(false);
                    return;
                }
                std::shared_ptr<const UpdateServices::Bytes> data = std::move(content);
                services_.hashUpdateFile(
                    data, step([this, level, listed](std::unique_ptr<UpdateServices::Bytes> digest) {
                        if (!digest) {
                            level->done(false);
                            return;
                        }
                        const std::string hash = updateHashText(*digest);
                        spdlog::debug("Detected: {}   Hash: {}", listed, hash);
                        // The path and its hash are pushed together, keeping the two lists aligned
                        // by index as the installer reads them.
                        level->paths->push_back(listed);
                        level->hashes->push_back(hash);
                        scanNext(level);
                    }));
            }));
    }));
}

}  // namespace velmora
