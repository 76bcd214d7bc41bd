#pragma once
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "action/update_services.h"
#include "request/update_info.h"
#include "velmora/error.h"

namespace velmora {

// The publishing side of updates: lists every file under a release folder with its hash text,
// signs the list and writes it as a size-prefixed "UPDR" update response, the very bytes the
// service answers an update request with.
//
// Threads and lifetime: as UpdateInstaller: called on the loop that runs the update, every
// callback exactly once and later on that loop; the owner keeps the publisher for as long as its
// work should go on, and a step that returns after the publisher or the services' owner has
// gone touches nothing.
class UpdatePublisher : private UpdateServices::User {
public:
    using Paths = std::vector<std::string>;

    explicit UpdatePublisher(UpdateServices services);

    // Scans `folder` (depth first, entries in the listing's order), signs a description with
    // `release`'s texts and version and the files found, with the DER private key, and writes the
    // response to `output`. Error kNotFound when the scan fails, kWrongParameters when a listed
    // path is one the installer refuses (updatePathsProblem: a ":" or "\" in a name, an empty or
    // dot name), kCryptographicError when signing fails, kIoError when the output cannot be written
    // (a file in the way that cannot be removed included); kSuccess after logging the written list.
    void publish(const std::string& folder, UpdateDescription release,
                 std::shared_ptr<const UpdateServices::Bytes> privateKey, const std::string& output,
                 std::function<void(Error)> done);

    // Appends `prefix` + "/" + name and the hash text of every file under `folder` to `paths`
    // and `hashes`, which must stay alive until `done`. False when a folder cannot be listed or
    // an entry cannot be examined or read.
    void scanFolder(const std::string& folder, const std::string& prefix, Paths& paths,
                    Paths& hashes, std::function<void(bool ok)> done);

private:
    struct Level;
    void scanNext(std::shared_ptr<Level> level);
    void write(std::shared_ptr<const UpdateServices::Bytes> response, const std::string& output,
               std::function<void(Error)> done);
};

}  // namespace velmora
